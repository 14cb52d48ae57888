/*
 * Hands a user's pending usage records out in batches and settles them when an acknowledgement
 * comes back. The signed-in user is read from the spool folder on each call rather than cached.
 * `take_batch` notes the record ids under the batch id, and `acknowledge` needs that note to know
 * which records to settle.
 */
#include "usage_delivery/usage_delivery.h"

#include <iostream>

#include "usage_spool/signed_in_user.h"

namespace zemko::usage_delivery {

UsageDelivery::UsageDelivery(std::filesystem::path data_folder) : spool_(std::move(data_folder)) {}

void UsageDelivery::set_user(const std::optional<std::string>& user) {
  usage_spool::write_signed_in_user(spool_.folder(), user);
}

std::optional<usage_spool::Batch> UsageDelivery::take_batch() {
  auto user = usage_spool::read_signed_in_user(spool_.folder());
  if (!user) throw DeliveryRefused("nobody is signed in");
  auto batch = spool_.take_batch(*user);
  if (batch) remember(*batch);
  return batch;
}

void UsageDelivery::acknowledge(const std::string& batch_id,
                                const std::optional<std::string>& refused) {
  // The entry is not erased afterwards, so a repeated acknowledgement still finds its ids.
  auto found = handed_out_.find(batch_id);
  if (found == handed_out_.end()) throw DeliveryRefused("unknown usage batch");
  if (!refused) {
    spool_.mark_done(found->second);
    return;
  }
  const std::size_t count = spool_.set_aside(found->second, *refused);
  std::cerr << "zemko-client: usage batch " << batch_id << " set aside: " << count
            << " records refused (" << *refused << ") in "
            << (spool_.folder() / usage_spool::kSetAsideFileName).string() << std::endl;
}

std::size_t UsageDelivery::waiting() {
  auto user = usage_spool::read_signed_in_user(spool_.folder());
  return user ? spool_.pending(*user).size() : 0;
}

void UsageDelivery::remember(const usage_spool::Batch& batch) {
  std::vector<std::string> ids;
  for (const auto& record : batch.records) ids.push_back(record.id);
  // `second` is false for a batch handed out again: its ids are replaced and it keeps its place,
  // so the queue holds each id once. The 17th distinct batch pushes out the first, whose
  // acknowledgement is then refused as unknown.
  if (handed_out_.insert_or_assign(batch.id, std::move(ids)).second) {
    handed_out_order_.push_back(batch.id);
    if (handed_out_order_.size() > kHandedOutLimit) {
      handed_out_.erase(handed_out_order_.front());
      handed_out_order_.pop_front();
    }
  }
}

}  // namespace zemko::usage_delivery
