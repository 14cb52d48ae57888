#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usage_spool/journal.h"
#include "usage_spool/usage_record.h"

namespace zemko::usage_spool {

inline constexpr const char* kSpoolFileName = "usage-spool.journal";
inline constexpr const char* kLockFileName = "usage-spool.lock";
inline constexpr const char* kSetAsideFileName = "usage-set-aside.jsonl";
inline constexpr std::size_t kBatchLimit = 500;
// A journal shorter than this is never compacted: rewriting it would gain nothing.
inline constexpr std::size_t kCompactionFloor = 32 * 1024;

// The first pending records of one user, and an id that the same records always get.
struct Batch {
  std::string id;
  std::vector<UsageRecord> records;
};

// 32 lowercase hexadecimal digits of BLAKE2b-128 over the record ids joined by "\n".
std::string batch_id(const std::vector<UsageRecord>& records);

// The usage spool in a data folder, shared by every gateway (writers) and host (reader and
// acknowledger) on it. Every operation holds an exclusive `flock` on the lock file, so a
// compaction can replace the journal while a writer waits, and the writer then opens the new one.
// A record is kept once `append` returns; a record marked done is never handed out again.
// Operations throw std::system_error when the files cannot be read or written.
class Spool {
 public:
  explicit Spool(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path journal_file() const { return folder_ / kSpoolFileName; }

  // Cuts off a torn tail that a writer who died left, then writes and syncs the record's frame.
  void append(const UsageRecord& record) { append(std::span(&record, 1)); }
  // All of them with one write and one sync: a group commit for records that queued up together.
  void append(std::span<const UsageRecord> records);
  // Every whole frame of the journal.
  JournalContents read() const;
  // The records of `user` that are neither delivered nor set aside, in journal order.
  std::vector<UsageRecord> pending(const std::string& user) const;
  // The first kBatchLimit pending records of `user`; nothing when none waits.
  std::optional<Batch> take_batch(const std::string& user) const;
  // Marks the records done; ids already done or unknown are skipped. Returns how many were marked.
  std::size_t mark_done(const std::vector<std::string>& ids);
  // Appends the pending records among `ids` to the set-aside file, one JSON line each with the
  // reason, syncs it and then marks them done. Returns how many were set aside.
  std::size_t set_aside(const std::vector<std::string>& ids, const std::string& reason);

 private:
  class Locked;
  std::size_t finish(Locked& locked, const std::vector<UsageRecord>& records);

  std::filesystem::path folder_;
  std::mutex mutex_;  // guards the cached facts below within one process
  bool directory_synced_ = false;
  // The journal file this spool last appended to, and where the frames it checked or wrote end.
  int verified_file_ = -1;
  std::size_t verified_end_ = 0;
};

}  // namespace zemko::usage_spool
