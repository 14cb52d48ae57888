#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client_gate.hpp"
#include "api/client_key.hpp"
#include "domain/failure.hpp"
#include "metrics/figures.hpp"

namespace zemko::api {

// Password hashing on threads of its own, shared fairly (see ClientGate) by client addresses and,
// for signed-in callers, by teams: each hash or check counts against whoever asks for it, so a
// request that needs many hashes takes its turn for each. A flood of sign-ins thus neither holds
// more request workers than 2 × threads nor keeps sign-ins from other addresses waiting.
class PasswordWork {
 public:
  explicit PasswordWork(unsigned threads) : gate_(threads), pool_(threads) {}
  ~PasswordWork() { pool_.join(); }

  // Runs `work` (one hash or check) on a hashing thread for a client that is not signed in.
  template <typename Work>
  auto run(const std::string& client, Work work) {
    return run(client, std::nullopt, work);
  }

  // Runs `work` (one hash or check) on a hashing thread for a client and, when signed in, the
  // caller's team.
  template <typename Work>
  auto run(const std::string& client, std::optional<std::int64_t> team_id, Work work) {
    std::vector<std::string> askers{client_key(client)};
    if (team_id) askers.push_back("team " + std::to_string(*team_id));
    const ClientGate::Pass pass = enter(std::move(askers));
    return boost::asio::post(
               pool_, boost::asio::use_future([&work] {
                 const metrics::Raised running(metrics::figures().password_hashes_running);
                 return work();
               }))
        .get();
  }

 private:
  ClientGate::Pass enter(std::vector<std::string> askers) {
    try {
      return gate_.enter(std::move(askers));
    } catch (const Failure&) {
      ++metrics::figures().password_hashes_refused;
      throw;
    }
  }

  ClientGate gate_;
  boost::asio::thread_pool pool_;
};

}  // namespace zemko::api
