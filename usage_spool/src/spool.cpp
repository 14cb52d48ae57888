#include "usage_spool/spool.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "file_io.h"

namespace zemko::usage_spool {
namespace {

namespace fs = std::filesystem;

std::unordered_set<std::string> done_ids(const JournalContents& contents) {
  std::unordered_set<std::string> done;
  for (const auto& frame : contents.done_frames) done.insert(frame.begin(), frame.end());
  return done;
}

// Records that are still to be delivered: attributed to a user and not yet done.
std::vector<UsageRecord> pending_records(const JournalContents& contents) {
  const auto done = done_ids(contents);
  std::vector<UsageRecord> pending;
  for (const auto& record : contents.records)
    if (!record.user.empty() && !done.contains(record.id)) pending.push_back(record);
  return pending;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

nlohmann::ordered_json set_aside_line(const UsageRecord& record, const std::string& reason) {
  return {{"reason", reason}, {"record", record_json(record)}};
}

int open_file(const fs::path& file, int flags) {
  int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) file_io::fail("open the usage spool");
  return fd;
}

struct FileStatus {
  dev_t device;
  ino_t inode;
  std::size_t size;
};

bool same_file(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

FileStatus status_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) file_io::fail("read the usage spool's size");
  return {status.st_dev, status.st_ino, static_cast<std::size_t>(status.st_size)};
}

}  // namespace

Spool::~Spool() {
  if (verified_file_ >= 0) ::close(verified_file_);
}

std::string batch_id(const std::vector<UsageRecord>& records) {
  std::string joined;
  for (const auto& record : records) {
    if (!joined.empty()) joined += '\n';
    joined += record.id;
  }
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(joined.data()),
                     joined.size(), nullptr, 0);
  return hex(digest, sizeof digest);
}

// The spool's lock held, and its journal open for reading and appending. The journal is opened
// only once the lock is held, so it is the file a compaction may just have put in place.
class Spool::Locked {
 public:
  explicit Locked(const fs::path& folder) {
    fs::create_directories(folder);
    lock_ = open_file(folder / kLockFileName, O_RDWR | O_CREAT);
    while (::flock(lock_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(lock_);
        file_io::fail("lock the usage spool");
      }
    }
    try {
      journal_ = open_file(folder / kSpoolFileName, O_RDWR | O_CREAT | O_APPEND);
    } catch (...) {
      ::close(lock_);
      throw;
    }
  }
  ~Locked() {
    ::close(journal_);
    ::close(lock_);  // releases the lock
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  int journal() const { return journal_; }
  JournalContents read() const { return decode_journal(file_io::read_from(journal_, 0)); }

 private:
  int lock_ = -1;
  int journal_ = -1;
};

void Spool::append(std::span<const UsageRecord> records) {
  if (records.empty()) return;
  std::string frames;
  for (const UsageRecord& record : records) frames += encode_record_frame(record);
  std::lock_guard guard(mutex_);
  Locked locked(folder_);
  if (!directory_synced_) {
    file_io::sync_directory(folder_);
    directory_synced_ = true;
  }
  // A writer that died mid-frame left a torn tail; new frames must not land behind it. Only
  // what others appended since this spool's last look needs checking, unless a compaction has
  // put a new file in place since then. The file last looked at stays open, so no new file can
  // be given its inode number and pass for it.
  const FileStatus file = status_of(locked.journal());
  if (verified_file_ < 0 || !same_file(status_of(verified_file_), file)) {
    if (verified_file_ >= 0) ::close(verified_file_);
    verified_file_ = ::fcntl(locked.journal(), F_DUPFD_CLOEXEC, 0);
    verified_end_ = 0;
  }
  if (file.size < verified_end_) verified_end_ = 0;
  std::size_t size = file.size;
  if (size != verified_end_) {
    const std::size_t valid =
        verified_end_ +
        decode_journal(file_io::read_from(locked.journal(), verified_end_)).valid_size;
    if (valid != size && ::ftruncate(locked.journal(), static_cast<off_t>(valid)) != 0)
      file_io::fail("cut the usage spool");
    size = valid;
  }
  file_io::append_synced(locked.journal(), frames, size, "write the usage spool");
  verified_end_ = verified_file_ >= 0 ? size + frames.size() : 0;
}

JournalContents Spool::read() const { return Locked(folder_).read(); }

std::vector<UsageRecord> Spool::pending(const std::string& user) const {
  std::vector<UsageRecord> mine;
  for (auto& record : pending_records(read()))
    if (record.user == user) mine.push_back(std::move(record));
  return mine;
}

std::optional<Batch> Spool::take_batch(const std::string& user) const {
  auto records = pending(user);
  if (records.empty()) return std::nullopt;
  if (records.size() > kBatchLimit) records.resize(kBatchLimit);
  auto id = batch_id(records);
  return Batch{std::move(id), std::move(records)};
}

namespace {

// The pending records of a journal whose ids are among `ids`, in journal order.
std::vector<UsageRecord> pending_among(const JournalContents& contents,
                                       const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  std::vector<UsageRecord> records;
  for (auto& record : pending_records(contents))
    if (wanted.contains(record.id)) records.push_back(std::move(record));
  return records;
}

}  // namespace

std::size_t Spool::mark_done(const std::vector<std::string>& ids) {
  std::lock_guard guard(mutex_);
  Locked locked(folder_);
  std::vector<UsageRecord> records = pending_among(locked.read(), ids);
  return finish(locked, records);
}

std::size_t Spool::set_aside(const std::vector<std::string>& ids, const std::string& reason) {
  std::lock_guard guard(mutex_);
  Locked locked(folder_);
  std::vector<UsageRecord> records = pending_among(locked.read(), ids);
  if (records.empty()) return 0;
  std::string lines;
  for (const auto& record : records) lines += set_aside_line(record, reason).dump() + "\n";
  int fd = open_file(folder_ / kSetAsideFileName, O_WRONLY | O_CREAT | O_APPEND);
  try {
    file_io::append_synced(fd, lines, status_of(fd).size, "write the set-aside usage");
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  file_io::sync_directory(folder_);
  return finish(locked, records);
}

// Writes the done frames for `records` (pending ones), then compacts the journal when delivered
// frames make up at least half of a journal past the floor: the pending records go to a new file
// that replaces the old one. Writers wait for the lock meanwhile and then open the new file.
std::size_t Spool::finish(Locked& locked, const std::vector<UsageRecord>& records) {
  std::string frames;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < records.size(); ++i) {
    ids.push_back(records[i].id);
    if (ids.size() == kDoneFrameIds || i + 1 == records.size()) {
      frames += encode_done_frame(ids);
      ids.clear();
    }
  }
  if (frames.empty()) return 0;
  const FileStatus before = status_of(locked.journal());
  const auto contents = locked.read();
  // A torn tail must not end up before the done frames.
  if (contents.valid_size != before.size &&
      ::ftruncate(locked.journal(), static_cast<off_t>(contents.valid_size)) != 0)
    file_io::fail("cut the usage spool");
  file_io::append_synced(locked.journal(), frames, contents.valid_size, "write the usage spool");

  const std::size_t size = contents.valid_size + frames.size();
  std::unordered_set<std::string> now_done;
  for (const auto& record : records) now_done.insert(record.id);
  std::string kept;
  for (const auto& record : pending_records(contents))
    if (!now_done.contains(record.id)) kept += encode_record_frame(record);
  if (size < kCompactionFloor || kept.size() * 2 > size) return records.size();
  const auto temporary = folder_ / (std::string(kSpoolFileName) + ".compact");
  int fd = open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
  try {
    file_io::append_synced(fd, kept, 0, "write the compacted usage spool");
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), journal_file().c_str()) != 0)
    file_io::fail("replace the usage spool");
  file_io::sync_directory(folder_);
  return records.size();
}

}  // namespace zemko::usage_spool
