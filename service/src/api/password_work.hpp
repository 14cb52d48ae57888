#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "api/client_gate.hpp"
#include "domain/failure.hpp"
#include "metrics/figures.hpp"

namespace zemko::api {

// Password hashing on threads of its own: `threads` hashes run at once and as many more may wait,
// one client address holding at most `threads` of those places; everything past that is refused
// at once (rate_limited). A flood of sign-ins thus neither holds more request workers than
// 2 × threads nor locks out sign-ins from other addresses.
class PasswordWork {
 public:
  explicit PasswordWork(unsigned threads) : gate_(2 * threads, threads), pool_(threads) {}
  ~PasswordWork() { pool_.join(); }

  // Runs `work` (which hashes or verifies) on a hashing thread and answers its result.
  template <typename Work>
  auto run(const std::string& client, Work work) {
    const ClientGate::Pass pass = enter(client);
    return boost::asio::post(
               pool_, boost::asio::use_future([&work] {
                 const metrics::Raised running(metrics::figures().password_hashes_running);
                 return work();
               }))
        .get();
  }

 private:
  ClientGate::Pass enter(const std::string& client) {
    try {
      return gate_.enter(client);
    } catch (const Failure&) {
      ++metrics::figures().password_hashes_refused;
      throw;
    }
  }

  ClientGate gate_;
  boost::asio::thread_pool pool_;
};

}  // namespace zemko::api
