#include "cdp_server/pending_evaluations.h"

namespace zemko::cdp {

std::future<EvaluationReply> PendingEvaluations::expect(std::uint64_t id) {
  std::lock_guard guard(lock_);
  std::promise<EvaluationReply> channel;
  auto reply = channel.get_future();
  pending_.insert_or_assign(id, std::move(channel));
  return reply;
}

void PendingEvaluations::complete(std::uint64_t id, bool ok, std::string value) {
  std::lock_guard guard(lock_);
  auto entry = pending_.extract(id);
  if (entry.empty()) return;
  // Setting a promise whose future is gone is harmless: the value is simply dropped.
  entry.mapped().set_value(EvaluationReply{ok, std::move(value)});
}

}  // namespace zemko::cdp
