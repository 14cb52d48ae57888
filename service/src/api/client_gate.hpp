#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zemko::api {

// Fair admission to `running` slots of scarce work, for askers named by keys (a client address,
// a team). At most `running` passes run at once and as many more wait; one asker holds at most
// `running` of these places. Each asker's demand is every attempt it made lately, admitted or
// not, decaying by half every ten seconds. The lightest waiting pass runs next, and when every
// place is taken a newcomer lighter than the heaviest waiting pass takes that pass's place, which
// is refused. A flood thus delays only itself: an asker that floods nothing gets a place and the
// next slot whatever others send. The rest are refused with Failure("rate_limited") rather than
// queued without bound, since every waiting pass holds a request worker.
class ClientGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClientGate(unsigned running)
      : running_(static_cast<int>(running)), places_(2 * running_) {}
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  class Pass;
  // Waits for a slot for work of `askers` (one or more keys), else Failure("rate_limited") with a
  // retry hint of one second, at once or when a lighter asker takes the place.
  Pass enter(std::vector<std::string> askers);

 private:
  struct Ticket {
    std::vector<std::string> askers;
    enum class State { waiting, running, refused } state = State::waiting;
  };
  struct Asker {
    int places = 0;
    double demand = 0;
    Clock::time_point demand_at;
  };

  void leave(const Ticket& ticket);
  void note_demand(const std::vector<std::string>& askers, Clock::time_point now);
  double weight(const std::vector<std::string>& askers) const;
  bool over_share(const std::vector<std::string>& askers) const;
  bool take_place_of_heavier(const std::vector<std::string>& askers);
  void hold(const std::vector<std::string>& askers, int change);
  void start_lightest();
  void forget_idle();

  const int running_;
  const int places_;
  std::mutex mutex_;
  std::condition_variable turn_;
  int held_ = 0;
  int started_ = 0;
  std::vector<Ticket*> waiting_;  // oldest first
  std::map<std::string, Asker> askers_;

 public:
  // Held while the admitted work runs; leaving the scope frees the slot for the next.
  class Pass {
   public:
    Pass(ClientGate& gate, Ticket ticket) : gate_(&gate), ticket_(std::move(ticket)) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_), ticket_(std::move(other.ticket_)) {
      other.gate_ = nullptr;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave(ticket_);
    }

   private:
    ClientGate* gate_;
    Ticket ticket_;
  };
};

}  // namespace zemko::api
