#pragma once

#include <map>
#include <mutex>
#include <string>

namespace zemko::api {

// Admission by client address: at most `total` holders at once, and at most `per_client` of them
// from one address, so that a flood from one address cannot take the capacity others need. The
// rest are refused at once with Failure("rate_limited") rather than queued.
class ClientGate {
 public:
  ClientGate(unsigned total, unsigned per_client) : total_(total), per_client_(per_client) {}
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  // Held while the admitted work runs; leaving the scope frees the place.
  class Pass {
   public:
    Pass(ClientGate& gate, std::string client) : gate_(&gate), client_(std::move(client)) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_), client_(std::move(other.client_)) {
      other.gate_ = nullptr;
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave(client_);
    }

   private:
    ClientGate* gate_;
    std::string client_;
  };

  // A place for `client`, else Failure("rate_limited") with a retry hint of one second.
  Pass enter(const std::string& client);

 private:
  void leave(const std::string& client);

  const unsigned total_;
  const unsigned per_client_;
  std::mutex mutex_;
  unsigned held_ = 0;
  std::map<std::string, unsigned> held_by_client_;
};

}  // namespace zemko::api
