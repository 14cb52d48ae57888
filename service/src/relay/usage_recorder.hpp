#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/store.hpp"

namespace zemko::relay {

// The one place where relayed calls' usage is written. The records of calls that end while a
// write is under way wait for the next one, and each write stores everything that waited in one
// transaction: one commit (on SQLite one sync of its log) for the group instead of one per call.
// Nothing waits on purpose: a lone call is written at once. Each caller learns when its own
// record is committed, so that a relayed answer's last piece can wait for it.
class UsageRecorder {
 public:
  // Runs on a worker: with null once the report is committed, else with the reason it is not.
  using Written = std::function<void(std::exception_ptr)>;

  explicit UsageRecorder(Store& store) : store_(store) {}
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;

  // Queues the report; the writes run on `workers`, one at a time.
  void write(UsageReport report, boost::asio::any_io_executor workers, Written written);

 private:
  struct Waiting {
    UsageReport report;
    Written written;
  };

  void write_groups();
  void write_group(std::vector<Waiting>& group);

  Store& store_;
  std::mutex mutex_;
  std::vector<Waiting> waiting_;
  bool writing_ = false;
};

// Resumes the calling coroutine on its own executor once `report` is committed, and throws
// there when it could not be. A plain function over a report that the caller's frame owns:
// class objects made inside a co_await expression are not safe with this compiler's coroutines.
inline auto record_usage(UsageRecorder& recorder, UsageReport& report,
                         boost::asio::any_io_executor workers) {
  namespace net = boost::asio;
  return net::async_initiate<decltype(net::use_awaitable), void(std::exception_ptr)>(
      [&recorder, &report, workers](auto handler) {
        auto executor = net::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        recorder.write(std::move(report), workers, [executor, shared](std::exception_ptr error) {
          net::post(executor, [shared, error] { (*shared)(error); });
        });
      },
      net::use_awaitable);
}

}  // namespace zemko::relay
