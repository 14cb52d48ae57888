/*
 * Tests the usage journal on two levels: encode_frame and decode_journal on bytes in memory, and
 * Spool on a real file in a folder made for each test. Records go in through append and are
 * compared with what read_all or decode_journal gives back. valid_size serves as the measure of
 * damage, since it reaches the full size only when the journal ends on a whole frame. The file
 * tests go on to torn tails, parallel writers and a killed child process.
 */
#include "spool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;

// Two calls with the same n still differ, because each draws a new id; a test must keep the record
// it appended to compare it later. The counts follow n, so record(2) carries 2, 4, 6, 8 and 2.
// They are unsigned products, so a negative n wraps to a large count.
UsageRecord record(int n) {
  return {new_record_id(), 1'700'000'000 + n,
          Usage{"model-" + std::to_string(n), 1u * n, 2u * n, 3u * n, 4u * n, 1u * n}};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SpoolFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep tests that run in parallel processes from sharing a journal.
    folder_ = fs::temp_directory_path() /
              ("zemko-spool-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path file() const { return folder_ / kSpoolFileName; }

  fs::path folder_;
};

TEST(RecordId, IsThirtyTwoHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_record_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(Journal, FramesReadBackInOrder) {
  std::string bytes;
  std::vector<UsageRecord> records;
  for (int i = 0; i < 3; ++i) {
    records.push_back(record(i));
    bytes += encode_frame(records.back());
  }
  auto contents = decode_journal(bytes);
  EXPECT_EQ(contents.records, records);
  EXPECT_EQ(contents.valid_size, bytes.size());
}

// A frame cut anywhere, or damaged, ends the journal there; the frames before it stay readable.
TEST(Journal, ATornOrDamagedTailIsIgnored) {
  const auto first = encode_frame(record(1));
  const auto last = encode_frame(record(2));
  // Cut 0 leaves the first frame alone and the last cut drops a single byte, so each proper prefix
  // of the second frame is tried.
  for (std::size_t cut = 0; cut < last.size(); ++cut) {
    auto contents = decode_journal(first + last.substr(0, cut));
    ASSERT_EQ(contents.records.size(), 1u) << "cut at " << cut;
    ASSERT_EQ(contents.valid_size, first.size()) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < last.size(); ++at) {
    auto damaged = last;
    // The XOR flips exactly one bit, so the byte is sure to change.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    auto contents = decode_journal(first + damaged);
    ASSERT_EQ(contents.records.size(), 1u) << "byte " << at;
  }
  // The explicit length of 8 keeps the four zero bytes, at which a plain C string would stop.
  std::string huge = first + std::string("\xff\xff\xff\x7f\0\0\0\0", 8);
  EXPECT_EQ(decode_journal(huge).valid_size, first.size());
}

TEST_F(SpoolFile, AppendsSurviveANewSpoolOnTheSameFile) {
  std::vector<UsageRecord> records;
  {
    Spool spool(file());
    for (int i = 0; i < 5; ++i) {
      records.push_back(record(i));
      spool.append(records.back());
    }
  }
  EXPECT_EQ(Spool(file()).read_all(), records);
}

// A writer that died mid-frame leaves a torn tail; the next append cuts it off first.
TEST_F(SpoolFile, AnAppendAfterATornTailLandsOnAWholeFrame) {
  Spool spool(file());
  auto kept = record(1);
  spool.append(kept);
  const auto torn = encode_frame(record(2)).substr(0, 20);
  write_bytes(file(), read_bytes(file()) + torn);
  auto next = record(3);
  Spool(file()).append(next);
  EXPECT_EQ(Spool(file()).read_all(), (std::vector<UsageRecord>{kept, next}));
  // The spool that wrote before also notices the tail another writer left behind.
  write_bytes(file(), read_bytes(file()) + torn);
  // This spool last wrote before `next` was added. Cutting back to the end it wrote itself would
  // lose `next`, so it has to find the end of the last whole frame in the file as it is now.
  auto after = record(4);
  spool.append(after);
  EXPECT_EQ(Spool(file()).read_all(), (std::vector<UsageRecord>{kept, next, after}));
}

// Gateways of two hosts on one data folder append to one journal at the same time.
TEST_F(SpoolFile, WritersAtOnceInterleaveWholeFrames) {
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each thread opens its own Spool, so the writers share nothing but the file.
      Spool spool(file());
      for (int i = 0; i < kEach; ++i) spool.append(record(w * kEach + i));
    });
  }
  for (auto& writer : writers) writer.join();
  auto records = Spool(file()).read_all();
  EXPECT_EQ(records.size(), 4u * kEach);
  EXPECT_EQ(decode_journal(read_bytes(file())).valid_size, fs::file_size(file()));
}

// A writer killed at any moment: every record whose append returned is there, the journal reads
// without error, and the next append works.
TEST_F(SpoolFile, SigkillDuringAppendsLosesNoKeptRecord) {
  std::set<std::string> kept;
  for (int round = 0; round < 10; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      Spool spool(file());
      for (int i = 0;; ++i) {
        auto r = record(i);
        spool.append(r);
        // The id goes out only after append has returned, so an id in the pipe vouches for a kept
        // record. A pipe write this short is not split, so the parent reads whole ids. _exit
        // leaves without running the exit handlers the child inherited from the test process.
        if (::write(pipe_fds[1], r.id.data(), r.id.size()) != 32) ::_exit(3);
      }
    }
    ::close(pipe_fds[1]);
    // The wait grows from 5 ms in round 0 to 68 ms in round 9, so the kills land at different
    // points of the child's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    char id[32];
    // The ids have no terminating zero, hence the explicit size. The loop ends at end of file,
    // which needs the parent's own write end closed first.
    while (::read(pipe_fds[0], id, sizeof id) == static_cast<ssize_t>(sizeof id))
      kept.insert(std::string(id, sizeof id));
    ::close(pipe_fds[0]);
  }
  // Without a single reported id the loop over `kept` would pass without checking anything.
  ASSERT_FALSE(kept.empty());
  auto after = record(-1);
  Spool(file()).append(after);
  std::set<std::string> found;
  for (const auto& r : Spool(file()).read_all()) found.insert(r.id);
  // The check runs one way only: the file may also hold a record whose append finished just before
  // the kill, with its id not yet sent.
  for (const auto& id : kept) EXPECT_TRUE(found.count(id)) << id;
  EXPECT_TRUE(found.count(after.id));
  EXPECT_EQ(decode_journal(read_bytes(file())).valid_size, fs::file_size(file()));
}

}  // namespace
}  // namespace zemko::gateway
