/*
 * Admits work by how much its askers have demanded lately. enter counts the attempt, takes a place
 * or refuses, then sleeps on turn_ until start_lightest or take_place_of_heavier changes the state
 * of its ticket. The Pass it returns calls leave when destroyed, which frees the slot and starts
 * the next. held_ counts waiting and running passes, started_ only the running ones. The private
 * helpers take no lock themselves and rely on mutex_ being held by enter or leave.
 */
#include "api/client_gate.hpp"

#include <algorithm>
#include <cmath>

#include "domain/failure.hpp"

namespace zemko::api {
namespace {

constexpr std::chrono::duration<double> demand_half_life = std::chrono::seconds(10);
constexpr std::size_t forget_above = 4096;

}  // namespace

ClientGate::Pass ClientGate::enter(std::vector<std::string> askers) {
  std::unique_lock lock(mutex_);
  note_demand(askers, Clock::now());
  // With running_ 2 there are 4 places: an asker already holding 2 is refused even if others are
  // free, and a fifth pass must displace a heavier one. The share test comes first, so a newcomer
  // over its share displaces nobody.
  if (over_share(askers) || (held_ >= places_ && !take_place_of_heavier(askers))) {
    throw Failure("rate_limited", 1);
  }
  // waiting_ points at this local ticket. Whoever changes its state also erases that pointer under
  // the same lock, so none is left when enter returns.
  Ticket ticket{std::move(askers)};
  hold(ticket.askers, 1);
  waiting_.push_back(&ticket);
  start_lightest();
  // If start_lightest has just chosen this ticket, the condition already holds and there is no
  // wait.
  turn_.wait(lock, [&ticket] { return ticket.state != Ticket::State::waiting; });
  // The places were given back by take_place_of_heavier, so nothing is released here.
  if (ticket.state == Ticket::State::refused) throw Failure("rate_limited", 1);
  return Pass(*this, std::move(ticket));
}

void ClientGate::leave(const Ticket& ticket) {
  const std::lock_guard lock(mutex_);
  // Slot and places are returned before start_lightest runs, since it starts a pass only while
  // started_ is below running_.
  --started_;
  hold(ticket.askers, -1);
  start_lightest();
}

void ClientGate::note_demand(const std::vector<std::string>& askers, Clock::time_point now) {
  if (askers_.size() > forget_above) forget_idle();
  for (const std::string& key : askers) {
    Asker& asker = askers_[key];
    const std::chrono::duration<double> since = now - asker.demand_at;
    // A demand of 4 noted ten seconds ago becomes 4 * 0.5 + 1 = 3. A new asker starts from 0 and
    // gets 1, whatever its initial time.
    asker.demand = asker.demand * std::exp2(-since / demand_half_life) + 1;
    asker.demand_at = now;
  }
}

// The demand of the heaviest of `askers` now.
double ClientGate::weight(const std::vector<std::string>& askers) const {
  const Clock::time_point now = Clock::now();
  double heaviest = 0;
  for (const std::string& key : askers) {
    const auto found = askers_.find(key);
    if (found == askers_.end()) continue;
    const std::chrono::duration<double> since = now - found->second.demand_at;
    heaviest = std::max(heaviest, found->second.demand * std::exp2(-since / demand_half_life));
  }
  return heaviest;
}

bool ClientGate::over_share(const std::vector<std::string>& askers) const {
  return std::any_of(askers.begin(), askers.end(), [this](const std::string& key) {
    const auto found = askers_.find(key);
    return found != askers_.end() && found->second.places >= running_;
  });
}

// Refuses the heaviest waiting pass (the newest of equals) when it is heavier than `askers`.
bool ClientGate::take_place_of_heavier(const std::vector<std::string>& askers) {
  auto heaviest = waiting_.end();
  // Starting from the newcomer's own weight means only a heavier pass can be chosen: a newcomer of
  // 2 against waiting 3, 5 and 1 displaces the 5, while one of 6 displaces none.
  double heaviest_weight = weight(askers);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const double candidate = weight((*it)->askers);
    if (candidate > heaviest_weight ||
        (heaviest != waiting_.end() && candidate == heaviest_weight)) {
      heaviest = it;
      heaviest_weight = candidate;
    }
  }
  if (heaviest == waiting_.end()) return false;
  Ticket& refused = **heaviest;
  waiting_.erase(heaviest);
  refused.state = Ticket::State::refused;
  hold(refused.askers, -1);
  // All waiters share turn_, so waking just one could pick a ticket that is still waiting and
  // leave the refused one asleep.
  turn_.notify_all();
  return true;
}

void ClientGate::hold(const std::vector<std::string>& askers, int change) {
  held_ += change;
  // A pass counts once in held_ but once under each of its keys, so an address and a team are each
  // charged a place.
  for (const std::string& key : askers) askers_[key].places += change;
}

// Starts the lightest waiting passes (the oldest of equals) while slots are free.
void ClientGate::start_lightest() {
  while (started_ < running_ && !waiting_.empty()) {
    auto lightest = waiting_.begin();
    double lightest_weight = weight((*lightest)->askers);
    for (auto it = std::next(waiting_.begin()); it != waiting_.end(); ++it) {
      const double candidate = weight((*it)->askers);
      if (candidate < lightest_weight) {
        lightest = it;
        lightest_weight = candidate;
      }
    }
    (*lightest)->state = Ticket::State::running;
    waiting_.erase(lightest);
    ++started_;
    turn_.notify_all();
  }
}

// Keeps the table of askers small: first those quiet for a while, then every asker holding no
// place (their demand is forgotten).
void ClientGate::forget_idle() {
  const Clock::time_point now = Clock::now();
  std::erase_if(askers_, [now](const auto& entry) {
    const std::chrono::duration<double> since = now - entry.second.demand_at;
    // Four half-lives are 40 seconds, after which demand has shrunk to a sixteenth.
    return entry.second.places == 0 && since > 4 * demand_half_life;
  });
  if (askers_.size() > forget_above) {
    // Askers holding places must stay, or the later hold with -1 would start a fresh entry and
    // take its count below zero.
    std::erase_if(askers_, [](const auto& entry) { return entry.second.places == 0; });
  }
}

}  // namespace zemko::api
