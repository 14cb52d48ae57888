#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "usage_spool/spool.h"

namespace zemko::usage_delivery {

// A request the page may retry or move on from ("nobody is signed in", "unknown usage batch").
struct DeliveryRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How many handed-out batches are remembered for their acknowledgement; the oldest is forgotten
// first. The page works on one batch at a time, so a few are plenty.
inline constexpr std::size_t kHandedOutLimit = 16;

// Delivers the usage spool of the gateway's data folder for the user signed in to the client:
// says who that is (the file the gateway stamps records from), hands out batches of that user's
// pending records and marks them done once the service took them or refused them for good.
// Used from one thread. File failures throw std::system_error.
class UsageDelivery {
 public:
  explicit UsageDelivery(std::filesystem::path data_folder);

  // Who is signed in now; nothing for nobody.
  void set_user(const std::optional<std::string>& user);
  // The signed-in user's next batch, remembered until acknowledged; nothing when none waits.
  std::optional<usage_spool::Batch> take_batch();
  // The service accepted the batch, or refused it for good with the error code `refused`: then
  // its records go to the set-aside file first, with a log line. Acknowledging again is harmless.
  void acknowledge(const std::string& batch_id, const std::optional<std::string>& refused);
  // Pending records of the signed-in user; 0 while nobody is signed in.
  std::size_t waiting();

 private:
  void remember(const usage_spool::Batch& batch);

  usage_spool::Spool spool_;
  std::unordered_map<std::string, std::vector<std::string>> handed_out_;  // batch id → record ids
  std::deque<std::string> handed_out_order_;                              // oldest first
};

}  // namespace zemko::usage_delivery
