#include "api/client_gate.hpp"

#include "domain/failure.hpp"

namespace zemko::api {

ClientGate::Pass ClientGate::enter(const std::string& client) {
  const std::lock_guard lock(mutex_);
  unsigned& mine = held_by_client_[client];
  if (held_ >= total_ || mine >= per_client_) {
    if (mine == 0) held_by_client_.erase(client);
    throw Failure("rate_limited", 1);
  }
  ++mine;
  ++held_;
  return Pass(*this, client);
}

void ClientGate::leave(const std::string& client) {
  const std::lock_guard lock(mutex_);
  --held_;
  const auto found = held_by_client_.find(client);
  if (--found->second == 0) held_by_client_.erase(found);
}

}  // namespace zemko::api
