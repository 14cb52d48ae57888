#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "usage_spool/usage_record.h"

namespace zemko::usage_spool {

// No frame comes near this; a frame that claims more is damage, not a frame.
inline constexpr std::uint32_t kFrameLimit = 64 * 1024;
// The most record ids one done frame names, which keeps every done frame far below the limit.
inline constexpr std::size_t kDoneFrameIds = 500;

// The largest AI account id a record names: the largest integer a JavaScript client reads exactly.
inline constexpr std::int64_t kLargestAccountId = 9'007'199'254'740'991;

// A record as JSON, keys in this order: `id`, `occurredAt`, `model`, `tokens` (`input`, `cached`,
// `cacheWrite`, `output`, `reasoning`), `aiAccountId` when it has one and `user` unless it is empty. The journal, the set-aside
// file and the page's batches all carry this one shape.
nlohmann::ordered_json record_json(const UsageRecord& record);

// A frame of the journal: its JSON text's length and CRC-32 (four bytes each, little endian), then
// the text. A record's text is the record; a done frame's text is `{"done": [record ids]}` and
// says that those records were delivered or set aside and are never delivered again.
std::string encode_record_frame(const UsageRecord& record);
// `ids`: at most kDoneFrameIds record ids.
std::string encode_done_frame(const std::vector<std::string>& ids);

// The frames of a journal's bytes in order, and where the last whole frame ends. Reading stops at
// the first frame that is cut off, too long, fails its checksum or holds neither kind: only a
// torn tail can be like that, since a frame is written whole before the next one starts.
struct JournalContents {
  std::vector<UsageRecord> records;
  std::vector<std::vector<std::string>> done_frames;
  std::size_t valid_size = 0;
};
JournalContents decode_journal(std::string_view bytes);

// 32 lowercase hexadecimal digits, the form of every record id.
bool is_record_id(std::string_view text);
// A fresh record id: 128 random bits from the system's generator.
std::string new_record_id();

}  // namespace zemko::usage_spool
