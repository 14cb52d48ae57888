#include "usage_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "usage_spool/signed_in_user.h"

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;
using usage_spool::Spool;
using usage_spool::UsageRecord;

UsageRecord record(int n) {
  return {usage_spool::new_record_id(), 1'700'000'000 + n,
          usage_spool::Usage{"model", 1u, 2u, 3u, 4u, 1u}, ""};
}

class UsageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zemko-usage-writer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::set<std::string> users_on_disk() const {
    std::set<std::string> users;
    for (const auto& kept : Spool(folder_).read().records) users.insert(kept.user);
    return users;
  }

  fs::path folder_;
};

// Every call's record is on disk, stamped with the signed-in user, by the time its call hears it
// was kept; each call hears it once.
TEST_F(UsageWriterTest, EveryRecordIsOnDiskBeforeItsCallHearsSo) {
  usage_spool::write_signed_in_user(folder_, "alice");
  Spool spool(folder_);
  std::atomic<int> kept_on_disk = 0;
  std::atomic<int> kept = 0;
  {
    UsageWriter writer(spool);
    std::vector<std::thread> calls;
    for (int t = 0; t < 4; ++t) {
      calls.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          UsageRecord made = record(t * 100 + i);
          writer.keep(made, [&, id = made.id] {
            ++kept;
            for (const auto& on_disk : Spool(folder_).read().records)
              if (on_disk.id == id) ++kept_on_disk;
          });
        }
      });
    }
    for (auto& call : calls) call.join();
  }  // the writer drains its queue before it ends
  EXPECT_EQ(kept, 100);
  EXPECT_EQ(kept_on_disk, 100);
  EXPECT_EQ(Spool(folder_).read().records.size(), 100u);
  EXPECT_EQ(users_on_disk(), std::set<std::string>{"alice"});
}

// Records that queue up while the writer is busy go to disk together in its next write: when the
// first of them is reported kept, the others are already on disk too.
TEST_F(UsageWriterTest, RecordsQueuedWhileItIsBusyAreWrittenTogether) {
  usage_spool::write_signed_in_user(folder_, "alice");
  Spool spool(folder_);
  std::promise<void> busy;
  std::promise<void> all_queued;
  std::promise<std::size_t> on_disk_when_second_kept;
  {
    UsageWriter writer(spool);
    writer.keep(record(0), [&] {
      busy.set_value();
      all_queued.get_future().wait();
    });
    busy.get_future().wait();
    writer.keep(record(1),
                [&] { on_disk_when_second_kept.set_value(Spool(folder_).read().records.size()); });
    for (int i = 2; i < 50; ++i) writer.keep(record(i), [] {});
    all_queued.set_value();
  }
  EXPECT_EQ(on_disk_when_second_kept.get_future().get(), 50u);
}

TEST_F(UsageWriterTest, NothingIsKeptWhileNobodyIsSignedIn) {
  Spool spool(folder_);
  int kept = 0;
  {
    UsageWriter writer(spool);
    writer.keep(record(1), [&] { ++kept; });
    writer.keep(record(2), [&] { ++kept; });
  }
  EXPECT_EQ(kept, 2);
  EXPECT_TRUE(Spool(folder_).read().records.empty());
}

}  // namespace
}  // namespace zemko::gateway
