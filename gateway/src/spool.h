#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "usage.h"

namespace zemko::gateway {

// One metered call as the spool keeps it.
struct UsageRecord {
  std::string id;                // 32 lowercase hexadecimal digits, made by the gateway
  std::int64_t occurred_at = 0;  // Unix seconds
  Usage usage;

  bool operator==(const UsageRecord&) const = default;
};

inline constexpr const char* kSpoolFileName = "usage-spool.journal";
// No record comes near this; a frame that claims more is damage, not a record.
inline constexpr std::uint32_t kFrameLimit = 64 * 1024;

// A record's frame in the journal: its JSON text's length and CRC-32 (four bytes each, little
// endian), then the text.
std::string encode_frame(const UsageRecord& record);

// The records of a journal's bytes in order, and where the last whole frame ends. Reading stops at
// the first frame that is cut off, too long, fails its checksum or holds no record: only a torn
// tail can be like that, since a frame is written whole before the next one starts.
struct JournalContents {
  std::vector<UsageRecord> records;
  std::size_t valid_size = 0;
};
JournalContents decode_journal(std::string_view bytes);

// A fresh record id: 128 random bits from the system's generator.
std::string new_record_id();

// The journal file of the spool, shared by every gateway (and reader) on the same data folder.
// An append holds an exclusive `flock` on the file while it cuts off a torn tail left by a
// writer that died, writes the frame and syncs it to disk; a record is kept once append returns.
class Spool {
 public:
  explicit Spool(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  // Throws std::system_error when the record cannot be written and synced.
  void append(const UsageRecord& record);
  // Every whole record in the journal.
  std::vector<UsageRecord> read_all() const;

 private:
  std::filesystem::path file_;
  bool directory_synced_ = false;
  std::size_t verified_end_ = 0;  // where the frames this spool has checked or written end
};

}  // namespace zemko::gateway
