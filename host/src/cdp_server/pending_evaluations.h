#pragma once

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zemko::cdp {

// The reply of a script that the page evaluated on the host's behalf.
struct EvaluationReply {
  bool ok = false;
  std::string value;
};

// Reply channels of evaluations the host waits for, keyed by request id.
class PendingEvaluations {
 public:
  // Registers `id` before the evaluation is sent; the future receives at most one reply.
  std::future<EvaluationReply> expect(std::uint64_t id);

  // Delivers a reply; one for an id that nobody waits for (any more) is dropped.
  void complete(std::uint64_t id, bool ok, std::string value);

 private:
  std::mutex lock_;
  std::unordered_map<std::uint64_t, std::promise<EvaluationReply>> pending_;
};

}  // namespace zemko::cdp
