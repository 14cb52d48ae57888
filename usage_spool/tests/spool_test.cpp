#include "usage_spool/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "test_records.h"

namespace zemko::usage_spool {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::record;
using testing::write_bytes;

std::vector<std::string> ids_of(const std::vector<UsageRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

ino_t inode_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_ino;
}

// Runs `body` in a child process, which exits 0 when it returns.
pid_t in_child(const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  return child;
}

void expect_clean_exit(pid_t child) {
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BatchId, IsBlake2b128OfTheIdsJoinedByNewlines) {
  auto with_id = [](std::string id) {
    UsageRecord r;
    r.id = std::move(id);
    return r;
  };
  // Known answers of BLAKE2b with a 16-byte digest.
  EXPECT_EQ(batch_id({with_id(std::string(32, '0'))}), "89ba0e6797deef83e988be31c85d429d");
  EXPECT_EQ(batch_id({with_id(std::string(32, '0')), with_id(std::string(32, 'f'))}),
            "27720acfcaad3bc060103242243bf81d");
}

class SpoolFolder : public testing::TempFolder {
 protected:
  fs::path journal() const { return folder_ / kSpoolFileName; }
};

TEST_F(SpoolFolder, AppendsSurviveANewSpoolOnTheSameFolder) {
  std::vector<UsageRecord> records;
  {
    Spool spool(folder_);
    for (int i = 0; i < 5; ++i) {
      records.push_back(record(i));
      spool.append(records.back());
    }
  }
  EXPECT_EQ(Spool(folder_).read().records, records);
  EXPECT_TRUE(fs::exists(folder_ / kLockFileName));
}

TEST_F(SpoolFolder, AnEmptyOrMissingFolderHasNothingWaiting) {
  Spool spool(folder_ / "not-made-yet");
  EXPECT_EQ(spool.take_batch("alice"), std::nullopt);
  EXPECT_TRUE(spool.pending("alice").empty());
  EXPECT_EQ(spool.mark_done({new_record_id()}), 0u);
}

// Each user's batch holds only that user's pending records, the first ones in journal order;
// records of nobody (an older journal) are never handed out.
TEST_F(SpoolFolder, BatchesAndWaitingCountsArePerUser) {
  Spool spool(folder_);
  std::map<std::string, std::vector<UsageRecord>> by_user;
  for (int i = 0; i < 12; ++i) {
    const std::string user = i % 3 == 0 ? "alice" : i % 3 == 1 ? "bob" : "";
    auto r = record(i, user);
    spool.append(r);
    by_user[user].push_back(r);
  }
  struct Case {
    std::string user;
    std::size_t waiting;
  };
  for (const Case& c : {Case{"alice", 4}, Case{"bob", 4}, Case{"carol", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(spool.pending(c.user).size(), c.waiting);
    auto batch = spool.take_batch(c.user);
    if (c.waiting == 0) {
      EXPECT_EQ(batch, std::nullopt);
      continue;
    }
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->records, by_user[c.user]);
    EXPECT_EQ(batch->id, batch_id(by_user[c.user]));
  }
  // Done records leave the batch and the count; the others keep their order.
  EXPECT_EQ(spool.mark_done({by_user["alice"][1].id, by_user["bob"][0].id}), 2u);
  EXPECT_EQ(
      spool.pending("alice"),
      (std::vector<UsageRecord>{by_user["alice"][0], by_user["alice"][2], by_user["alice"][3]}));
  EXPECT_EQ(spool.pending("bob").size(), 3u);
}

TEST_F(SpoolFolder, ABatchHoldsAtMostTheLimitAndKeepsItsIdUntilDone) {
  Spool spool(folder_);
  std::vector<UsageRecord> records;
  for (int i = 0; i < static_cast<int>(kBatchLimit) + 20; ++i) {
    records.push_back(record(i));
    spool.append(records.back());
  }
  auto first = spool.take_batch("alice");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->records.size(), kBatchLimit);
  EXPECT_EQ(first->records.front(), records.front());
  // Taking again (a retry after a restart, another host) gives the same batch and id.
  auto again = Spool(folder_).take_batch("alice");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(spool.mark_done(ids_of(first->records)), kBatchLimit);
  EXPECT_EQ(spool.mark_done(ids_of(first->records)), 0u) << "done twice is harmless";
  auto rest = spool.take_batch("alice");
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->records.size(), 20u);
  EXPECT_NE(rest->id, first->id);
}

TEST_F(SpoolFolder, SetAsideRecordsAreWrittenOutThenDone) {
  Spool spool(folder_);
  auto refused = record(1);
  auto other = record(2, "bob");
  spool.append(refused);
  spool.append(other);
  EXPECT_EQ(spool.set_aside({refused.id, other.id, new_record_id()}, "invalid_request"), 2u);
  EXPECT_EQ(spool.set_aside({refused.id}, "invalid_request"), 0u) << "already set aside";
  EXPECT_TRUE(spool.pending("alice").empty());
  std::stringstream lines(read_bytes(folder_ / kSetAsideFileName));
  std::vector<nlohmann::json> written;
  for (std::string line; std::getline(lines, line);) written.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["reason"], "invalid_request");
  EXPECT_EQ(written[0]["record"]["id"], refused.id);
  EXPECT_EQ(written[0]["record"]["user"], "alice");
  EXPECT_EQ(written[0]["record"]["tokens"]["output"], 4);
  EXPECT_EQ(written[1]["record"]["id"], other.id);
}

// Once delivered frames make up half a journal past the floor, a new file holds only the pending
// records, of every user.
TEST_F(SpoolFolder, CompactionKeepsOnlyPendingRecords) {
  Spool spool(folder_);
  std::vector<UsageRecord> alice, bob;
  for (int i = 0; i < 400; ++i) {
    alice.push_back(record(i));
    spool.append(alice.back());
    if (i % 10 == 0) {
      bob.push_back(record(i, "bob"));
      spool.append(bob.back());
    }
    if (i % 50 == 0) spool.append(record(i, ""));
  }
  const auto size_before = fs::file_size(journal());
  const auto inode_before = inode_of(journal());
  ASSERT_GT(size_before, kCompactionFloor);
  const std::vector<UsageRecord> delivered(alice.begin(), alice.begin() + 300);
  spool.mark_done(ids_of(delivered));
  EXPECT_NE(inode_of(journal()), inode_before);
  EXPECT_LT(fs::file_size(journal()), size_before / 2);
  auto contents = Spool(folder_).read();
  EXPECT_TRUE(contents.done_frames.empty());
  EXPECT_EQ(contents.records.size(), 100u + bob.size());
  EXPECT_EQ(Spool(folder_).pending("alice"),
            std::vector<UsageRecord>(alice.begin() + 300, alice.end()));
  EXPECT_EQ(Spool(folder_).pending("bob"), bob);
  EXPECT_FALSE(fs::exists(folder_ / (std::string(kSpoolFileName) + ".compact")));
}

// A writer remembers where the frames it checked end. After a compaction the journal is another
// file, where that place may fall inside a frame: cutting there would lose records.
TEST_F(SpoolFolder, AWriterNoticesTheJournalWasReplaced) {
  Spool writer(folder_);
  auto long_model = record(0);
  long_model.usage.model = std::string(300, 'm');
  writer.append(long_model);
  Spool other(folder_);
  std::vector<UsageRecord> alice;
  for (int i = 0; i < 400; ++i) {
    alice.push_back(record(i));
    other.append(alice.back());
  }
  auto delivered = ids_of({alice.begin(), alice.begin() + 250});
  delivered.push_back(long_model.id);
  other.mark_done(delivered);
  ASSERT_GT(fs::file_size(journal()), encode_record_frame(long_model).size());
  writer.append(record(1, "bob"));
  EXPECT_EQ(Spool(folder_).pending("alice").size(), 150u);
  EXPECT_EQ(Spool(folder_).pending("bob").size(), 1u);
  EXPECT_EQ(decode_journal(read_bytes(journal())).valid_size, fs::file_size(journal()));
}

// A writer that died mid-frame leaves a torn tail; the next append or done frame cuts it off.
TEST_F(SpoolFolder, WritesAfterATornTailLandOnAWholeFrame) {
  Spool spool(folder_);
  auto kept = record(1);
  spool.append(kept);
  const auto torn = encode_record_frame(record(2)).substr(0, 20);
  write_bytes(journal(), read_bytes(journal()) + torn);
  auto next = record(3);
  Spool(folder_).append(next);
  EXPECT_EQ(Spool(folder_).read().records, (std::vector<UsageRecord>{kept, next}));
  // The spool that wrote before also notices the tail another writer left behind.
  write_bytes(journal(), read_bytes(journal()) + torn);
  auto after = record(4);
  spool.append(after);
  EXPECT_EQ(Spool(folder_).read().records, (std::vector<UsageRecord>{kept, next, after}));
  write_bytes(journal(), read_bytes(journal()) + torn);
  EXPECT_EQ(spool.mark_done({kept.id}), 1u);
  EXPECT_EQ(Spool(folder_).pending("alice"), (std::vector<UsageRecord>{next, after}));
}

// Gateways of two hosts on one data folder append to one journal at the same time.
TEST_F(SpoolFolder, WritersAtOnceInterleaveWholeFrames) {
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      Spool spool(folder_);
      for (int i = 0; i < kEach; ++i) spool.append(record(w * kEach + i));
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(Spool(folder_).read().records.size(), 4u * kEach);
  EXPECT_EQ(decode_journal(read_bytes(journal())).valid_size, fs::file_size(journal()));
}

// Reads 32-character ids from a pipe until its writers have closed it.
std::set<std::string> read_ids(int fd) {
  std::set<std::string> ids;
  char id[32];
  while (::read(fd, id, sizeof id) == static_cast<ssize_t>(sizeof id))
    ids.insert(std::string(id, sizeof id));
  ::close(fd);
  return ids;
}

// Another process keeps appending while this one delivers and compacts: every record appended
// is either delivered or still pending.
TEST_F(SpoolFolder, CompactionRacingAppendsFromAnotherProcessLosesNothing) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Few enough that their ids fit the pipe's buffer, which is read once the writer is done.
  constexpr int kRecords = 1500;
  pid_t writer = in_child([&] {
    ::close(pipe_fds[0]);
    Spool spool(folder_);
    for (int i = 0; i < kRecords; ++i) {
      auto r = record(i);
      spool.append(r);
      if (::write(pipe_fds[1], r.id.data(), r.id.size()) != 32) ::_exit(3);
    }
  });
  ::close(pipe_fds[1]);
  Spool spool(folder_);
  std::set<std::string> delivered;
  std::set<ino_t> journals;
  bool writer_done = false;
  while (!writer_done || !spool.pending("alice").empty()) {
    writer_done = writer_done || ::waitpid(writer, nullptr, WNOHANG) == writer;
    if (auto batch = spool.take_batch("alice")) {
      EXPECT_EQ(spool.mark_done(ids_of(batch->records)), batch->records.size());
      for (const auto& r : batch->records) EXPECT_TRUE(delivered.insert(r.id).second) << r.id;
    }
    journals.insert(inode_of(journal()));
  }
  const auto appended = read_ids(pipe_fds[0]);
  EXPECT_EQ(appended.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(delivered, appended);
  EXPECT_GT(journals.size(), 1u) << "the journal was never compacted";
}

// Two hosts drain one spool at once: every record is marked done by exactly one of them, and a
// batch id always names the same records.
TEST_F(SpoolFolder, TwoProcessesDeliveringAtOnceMarkEachRecordOnce) {
  constexpr int kRecords = 2600;
  {
    Spool spool(folder_);
    for (int i = 0; i < kRecords; ++i) spool.append(record(i));
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Each child reports, per batch: its id, then each record id it marked done.
  auto deliverer = [&] {
    ::close(pipe_fds[0]);
    Spool spool(folder_);
    while (auto batch = spool.take_batch("alice")) {
      std::string report = batch->id;
      const auto ids = ids_of(batch->records);
      std::string all;
      for (const auto& id : ids) all += id;
      const std::size_t marked = spool.mark_done(ids);
      report += std::to_string(1000000 + marked) + std::to_string(1000000 + ids.size()) + all;
      if (::write(pipe_fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size()))
        ::_exit(3);
    }
  };
  pid_t first = in_child(deliverer);
  pid_t second = in_child(deliverer);
  ::close(pipe_fds[1]);
  const std::string reports = read_bytes("/proc/self/fd/" + std::to_string(pipe_fds[0]));
  ::close(pipe_fds[0]);
  expect_clean_exit(first);
  expect_clean_exit(second);

  std::size_t marked_total = 0;
  std::set<std::string> seen;
  std::map<std::string, std::string> records_of_batch;
  for (std::size_t at = 0; at < reports.size();) {
    const std::string id = reports.substr(at, 32);
    const std::size_t marked = std::stoul(reports.substr(at + 32, 7)) - 1000000;
    const std::size_t count = std::stoul(reports.substr(at + 39, 7)) - 1000000;
    const std::string all = reports.substr(at + 46, 32 * count);
    at += 46 + 32 * count;
    auto [known, fresh] = records_of_batch.emplace(id, all);
    EXPECT_TRUE(fresh || known->second == all) << "batch " << id << " named other records";
    for (std::size_t i = 0; i < count; ++i) seen.insert(all.substr(32 * i, 32));
    marked_total += marked;
  }
  EXPECT_EQ(marked_total, static_cast<std::size_t>(kRecords));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  EXPECT_TRUE(Spool(folder_).pending("alice").empty());
}

// A writer killed at any moment: every record whose append returned is there, the journal reads
// without error, and the next append works.
TEST_F(SpoolFolder, SigkillDuringAppendsLosesNoKeptRecord) {
  std::set<std::string> kept;
  for (int round = 0; round < 10; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = in_child([&] {
      ::close(pipe_fds[0]);
      Spool spool(folder_);
      for (int i = 0;; ++i) {
        auto r = record(i);
        spool.append(r);
        if (::write(pipe_fds[1], r.id.data(), r.id.size()) != 32) ::_exit(3);
      }
    });
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    kept.merge(read_ids(pipe_fds[0]));
  }
  ASSERT_FALSE(kept.empty());
  auto after = record(-1);
  Spool(folder_).append(after);
  std::set<std::string> found;
  for (const auto& r : Spool(folder_).read().records) found.insert(r.id);
  for (const auto& id : kept) EXPECT_TRUE(found.count(id)) << id;
  EXPECT_TRUE(found.count(after.id));
  EXPECT_EQ(decode_journal(read_bytes(journal())).valid_size, fs::file_size(journal()));
}

}  // namespace
}  // namespace zemko::usage_spool
