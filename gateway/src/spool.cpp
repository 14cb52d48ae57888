/*
 * Keeps usage records in an append-only journal of length-prefixed, checksummed JSON frames. Every
 * access opens the file under an exclusive lock that lasts until it is closed, so processes
 * sharing the journal take turns. Appending first cuts off whatever is not a valid frame at the
 * end, then writes the new frame and syncs it. Reading decodes from the start and stops at the
 * first frame that does not hold up. A Spool remembers how far it has checked, so an append
 * usually reads nothing back.
 */
#include "spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

namespace zemko::gateway {
namespace {

using nlohmann::json;

// Four bytes of text length, then four bytes of CRC-32 over the text.
constexpr std::size_t kFrameHead = 8;

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Lowest byte first whatever the machine's own order: 300 is written as 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Needs at least four bytes. Each goes through unsigned char, because a negative char would
// otherwise spread its sign over the higher bits.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

std::uint32_t checksum(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

json to_json(const UsageRecord& record) {
  const Usage& u = record.usage;
  return {{"id", record.id},
          {"occurredAt", record.occurred_at},
          {"model", u.model},
          {"tokens",
           {{"input", u.input},
            {"cached", u.cached},
            {"cacheWrite", u.cache_write},
            {"output", u.output},
            {"reasoning", u.reasoning}}}};
}

// Strict on purpose of the journal's end check: a missing field or a wrong type gives nothing, and
// decode_journal then treats the frame as the end of the valid part.
std::optional<UsageRecord> from_json(std::string_view text) {
  auto document = json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto id = document.find("id");
  const auto occurred_at = document.find("occurredAt");
  const auto model = document.find("model");
  const auto tokens = document.find("tokens");
  const auto end = document.end();
  if (id == end || !id->is_string() || occurred_at == end || !occurred_at->is_number_integer() ||
      model == end || !model->is_string() || tokens == end || !tokens->is_object())
    return std::nullopt;
  UsageRecord record{id->get<std::string>(), occurred_at->get<std::int64_t>(),
                     Usage{model->get<std::string>()}};
  const std::pair<const char*, std::uint64_t*> counts[] = {
      {"input", &record.usage.input},
      {"cached", &record.usage.cached},
      {"cacheWrite", &record.usage.cache_write},
      {"output", &record.usage.output},
      {"reasoning", &record.usage.reasoning}};
  for (const auto& [key, field] : counts) {
    auto value = tokens->find(key);
    // A negative or fractional count is refused here, not converted.
    if (value == tokens->end() || !value->is_number_unsigned()) return std::nullopt;
    *field = value->get<std::uint64_t>();
  }
  return record;
}

// The file, open for reading and appending, with the exclusive lock held until it is closed.
class LockedJournal {
 public:
  // Creates the file when it is missing, readable and writable by its owner only. O_APPEND makes
  // each write land at the current end, wherever that is after a truncate.
  explicit LockedJournal(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("open the usage spool");
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal only interrupts the wait, so the lock is tried again. On any other error the
      // descriptor is closed by hand, as the destructor does not run for a constructor that
      // throws.
      if (errno != EINTR) {
        ::close(fd_);
        fail("lock the usage spool");
      }
    }
  }
  ~LockedJournal() { ::close(fd_); }
  LockedJournal(const LockedJournal&) = delete;
  LockedJournal& operator=(const LockedJournal&) = delete;

  std::size_t size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("read the usage spool's size");
    return static_cast<std::size_t>(status.st_size);
  }

  // Reads until pread returns 0 at the end of the file; a start at or past the end gives an empty
  // string.
  std::string read_from(std::size_t start) const {
    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    for (auto offset = static_cast<off_t>(start);;) {
      ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("read the usage spool");
      if (got == 0) return bytes;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
      offset += got;
    }
  }

  void truncate(std::size_t size) const {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("cut the usage spool");
  }

  // The whole frame or, after a failure, nothing of it.
  void append(std::string_view frame, std::size_t size_before) const {
    std::string_view rest = frame;
    while (!rest.empty()) {
      // A write may take only part of the frame, so the loop goes on with what is left.
      ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // Cutting the partial frame off may change errno, and fail has to report the write's
        // error.
        int error = errno;
        ::ftruncate(fd_, static_cast<off_t>(size_before));
        errno = error;
        fail("write the usage spool");
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fdatasync(fd_) != 0) fail("sync the usage spool");
  }

 private:
  int fd_ = -1;
};

// Makes the journal's name itself durable once the file has been created.
void sync_directory(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open the usage spool's folder");
  int result = ::fsync(fd);
  ::close(fd);
  if (result != 0) fail("sync the usage spool's folder");
}

}  // namespace

std::string encode_frame(const UsageRecord& record) {
  const std::string text = to_json(record).dump();
  std::string frame;
  frame.reserve(kFrameHead + text.size());
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  put_u32(frame, checksum(text));
  frame += text;
  return frame;
}

// Finds the longest run of good frames from the start of the bytes. With a 28-byte frame followed
// by 5 torn bytes, the loop ends with one record and a valid_size of 28.
JournalContents decode_journal(std::string_view bytes) {
  JournalContents contents;
  std::size_t offset = 0;
  while (bytes.size() - offset >= kFrameHead) {
    const std::uint32_t length = get_u32(bytes.substr(offset));
    const std::uint32_t sum = get_u32(bytes.substr(offset + 4));
    // Compared by subtraction, which cannot wrap: the loop condition has already ensured that a
    // whole head is there. A length over the limit is taken for damage.
    if (length > kFrameLimit || bytes.size() - offset - kFrameHead < length) break;
    const auto text = bytes.substr(offset + kFrameHead, length);
    if (checksum(text) != sum) break;
    auto record = from_json(text);
    if (!record) break;
    contents.records.push_back(std::move(*record));
    offset += kFrameHead + length;
  }
  contents.valid_size = offset;
  return contents;
}

// Sixteen random bytes written as 32 lowercase hex digits. getrandom may return fewer bytes than
// asked, hence the loop.
std::string new_record_id() {
  std::array<unsigned char, 16> random;
  std::size_t filled = 0;
  while (filled < random.size()) {
    ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("make a record id");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : random) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

// The frame is built before the lock is taken, so other processes do not wait for the encoding.
void Spool::append(const UsageRecord& record) {
  const std::string frame = encode_frame(record);
  LockedJournal journal(file_);
  // Done once per Spool. The flag is set only after the sync succeeds, so a failed one is tried
  // again at the next append.
  if (!directory_synced_) {
    sync_directory(file_.parent_path());
    directory_synced_ = true;
  }
  // A writer that died mid-frame left a torn tail; the new frame must not land behind it. Only
  // what others appended since this spool's last look needs checking.
  std::size_t size = journal.size();
  // A file shorter than the part already checked has been cut or replaced, so nothing known about
  // it holds and it is checked from the start.
  if (size < verified_end_) verified_end_ = 0;
  // With 100 bytes checked and a size of 160, only the last 60 are read. If 40 of them are whole
  // frames, valid is 140, the file is cut there and the new frame starts at 140.
  if (size != verified_end_) {
    const std::size_t valid =
        verified_end_ + decode_journal(journal.read_from(verified_end_)).valid_size;
    if (valid != size) journal.truncate(valid);
    size = valid;
  }
  journal.append(frame, size);
  // Reached only when the append succeeded; after an exception the old mark stays and the next
  // append checks again from there.
  verified_end_ = size + frame.size();
}

// Waits for the same exclusive lock as a writer, and creates an empty journal when there is none.
// Bytes after the last good frame are skipped but left in the file; cutting them is up to append.
std::vector<UsageRecord> Spool::read_all() const {
  LockedJournal journal(file_);
  return decode_journal(journal.read_from(0)).records;
}

}  // namespace zemko::gateway
