/*
 * Checks how usage records written to a folder are handed out in batches to the signed-in user and
 * settled by batch id. A test typically signs a user in, appends records through a spool of its
 * own, takes a batch and acknowledges it, either with nullopt for success or with the reason for a
 * refusal.
 */
#include "usage_delivery/usage_delivery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_data_folder.h"
#include "usage_spool/signed_in_user.h"

namespace zemko::usage_delivery {
namespace {

using testing::usage_record;

class Delivery : public ::testing::Test {
 protected:
  // Opens its own spool on the folder for each record, so delivery_ has to find the record on
  // disk.
  void append(int n, const std::string& user) {
    usage_spool::Spool(folder_.path).append(usage_record(n, user));
  }
  // Gives 0 for a missing file too, as getline fails at once on a stream that did not open.
  std::size_t set_aside_lines() {
    std::ifstream in(folder_.path / usage_spool::kSetAsideFileName);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // Declared before delivery_, which is built from its path, and therefore also destroyed after
  // it.
  testing::TempDataFolder folder_;
  UsageDelivery delivery_{folder_.path};
};

TEST_F(Delivery, TheSignedInUserIsTheFileTheGatewayReads) {
  delivery_.set_user("alice");
  EXPECT_EQ(usage_spool::read_signed_in_user(folder_.path), "alice");
  delivery_.set_user(std::nullopt);
  EXPECT_EQ(usage_spool::read_signed_in_user(folder_.path), std::nullopt);
}

TEST_F(Delivery, NobodySignedInTakesNothingAndWaitsForNothing) {
  append(1, "alice");
  EXPECT_THROW(
      {
        try {
          delivery_.take_batch();
        } catch (const DeliveryRefused& error) {
          EXPECT_STREQ(error.what(), "nobody is signed in");
          // Rethrown so that EXPECT_THROW still sees the exception after its text has been
          // checked.
          throw;
        }
      },
      DeliveryRefused);
  // A record of alice lies in the folder, but without a signed-in user it is not counted.
  EXPECT_EQ(delivery_.waiting(), 0u);
}

// Records stay with the user who made them: another user signed in neither sees nor takes them.
TEST_F(Delivery, AnotherUsersRecordsStayForThatUser) {
  append(1, "alice");
  append(2, "bob");
  delivery_.set_user("bob");
  EXPECT_EQ(delivery_.waiting(), 1u);
  auto batch = delivery_.take_batch();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->records.size(), 1u);
  EXPECT_EQ(batch->records[0].user, "bob");
  delivery_.acknowledge(batch->id, std::nullopt);
  // Bob's only record is settled; alice's must not be offered in its place.
  EXPECT_EQ(delivery_.take_batch(), std::nullopt);
  delivery_.set_user("alice");
  EXPECT_EQ(delivery_.waiting(), 1u);
}

TEST_F(Delivery, AcknowledgedBatchesAreDoneAndUnknownOnesRefused) {
  delivery_.set_user("alice");
  append(1, "alice");
  append(2, "alice");
  // No batch has been taken yet, so no id can be known.
  EXPECT_THROW(delivery_.acknowledge(std::string(32, '0'), std::nullopt), DeliveryRefused);
  auto batch = delivery_.take_batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->records.size(), 2u);
  delivery_.acknowledge(batch->id, std::nullopt);
  // Repeating an acknowledgement is accepted and changes nothing, unlike one for an unknown id.
  delivery_.acknowledge(batch->id, std::nullopt);
  EXPECT_EQ(delivery_.waiting(), 0u);
  // A host started afterwards knows no batch of this one's.
  UsageDelivery restarted(folder_.path);
  EXPECT_THROW(restarted.acknowledge(batch->id, std::nullopt), DeliveryRefused);
}

TEST_F(Delivery, ARefusedBatchIsSetAsideWithALogLine) {
  delivery_.set_user("alice");
  append(1, "alice");
  append(2, "alice");
  auto batch = delivery_.take_batch();
  ASSERT_TRUE(batch);
  ::testing::internal::CaptureStderr();
  delivery_.acknowledge(batch->id, "invalid_request");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      log.find("usage batch " + batch->id + " set aside: 2 records refused (invalid_request)"),
      std::string::npos)
      << log;
  EXPECT_EQ(set_aside_lines(), 2u);
  EXPECT_EQ(delivery_.waiting(), 0u);
  // The repeat must not write the same two records to the set-aside file again.
  delivery_.acknowledge(batch->id, "invalid_request");
  EXPECT_EQ(set_aside_lines(), 2u) << "set aside once";
}

// Only the latest batches are remembered; an older one is forgotten and refused.
TEST_F(Delivery, TheMapOfHandedOutBatchesIsBounded) {
  delivery_.set_user("alice");
  std::vector<std::string> ids;
  // The <= makes one batch more than the limit. With a limit of 3 there would be four ids: the
  // first is forgotten and ids[1] is the oldest still known.
  for (std::size_t i = 0; i <= kHandedOutLimit; ++i) {
    append(static_cast<int>(i), "alice");
    auto batch = delivery_.take_batch();
    ASSERT_TRUE(batch);
    ids.push_back(batch->id);
  }
  EXPECT_THROW(delivery_.acknowledge(ids.front(), std::nullopt), DeliveryRefused);
  delivery_.acknowledge(ids[1], std::nullopt);
  delivery_.acknowledge(ids.back(), std::nullopt);
  // The first batch was never acknowledged, yet nothing waits: records leave this count when they
  // are taken.
  EXPECT_EQ(delivery_.waiting(), 0u);
}

}  // namespace
}  // namespace zemko::usage_delivery
