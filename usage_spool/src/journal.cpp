/*
 * Turns usage records and done lists into checksummed frames, and journal bytes back into both.
 * Encoding goes from JSON text to a length and CRC-32 head in front of it. Decoding walks the
 * frames from the start, checks each head before parsing its text, and reports how far the intact
 * part reaches. Parsing is strict: a frame is taken whole or ends the walk, so nothing half-read
 * enters the result. No state is kept between calls.
 */
#include "usage_spool/journal.h"

#include <sys/random.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "usage_spool/signed_in_user.h"

namespace zemko::usage_spool {
namespace {

using nlohmann::json;

constexpr std::size_t kFrameHead = 8;

// Shifting makes the byte order the same on any host: 300 (0x12C) becomes 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the first four bytes and ignores the rest, so `bytes` must hold at least four;
// decode_journal ensures that by asking for a whole head first.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  // The step through unsigned char matters where char is signed: a byte such as 0x80 would
  // otherwise sign-extend and set all the higher bits.
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

std::uint32_t checksum(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The length counts bytes of text without the head. The text must stay within kFrameLimit, because
// decode_journal stops at a longer one.
std::string frame(const std::string& text) {
  std::string out;
  out.reserve(kFrameHead + text.size());
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put_u32(out, checksum(text));
  out += text;
  return out;
}

// The parser stores non-negative integers as unsigned, so -1, 5.0 and "5" all fail here, and so
// does 0. The upper bound also lets record_from read the value as a signed 64-bit integer without
// loss.
bool is_account_id(const json& value) {
  if (!value.is_number_unsigned()) return false;
  const auto id = value.get<std::uint64_t>();
  return id >= 1 && id <= static_cast<std::uint64_t>(kLargestAccountId);
}

std::optional<UsageRecord> record_from(const json& document) {
  const auto id = document.find("id");
  const auto occurred_at = document.find("occurredAt");
  const auto model = document.find("model");
  const auto tokens = document.find("tokens");
  const auto user = document.find("user");
  const auto account = document.find("aiAccountId");
  const auto end = document.end();
  // Each type test comes before the get_ref that relies on it, since get_ref throws on another
  // type. Unknown keys are ignored.
  if (id == end || !id->is_string() || !is_record_id(id->get_ref<const std::string&>()) ||
      occurred_at == end || !occurred_at->is_number_integer() || model == end ||
      !model->is_string() || tokens == end || !tokens->is_object())
    return std::nullopt;
  // Records of an older journal have no user; a present one must be a user id.
  if (user != end && (!user->is_string() || !is_user_id(user->get_ref<const std::string&>())))
    return std::nullopt;
  if (account != end && !is_account_id(*account)) return std::nullopt;
  UsageRecord record{id->get<std::string>(), occurred_at->get<std::int64_t>(),
                     Usage{model->get<std::string>()},
                     user == end ? std::string() : user->get<std::string>()};
  if (account != end) record.ai_account_id = account->get<std::int64_t>();
  // The pointers lead into `record`, so it must stay in place until the loop has filled it.
  const std::pair<const char*, std::uint64_t*> counts[] = {
      {"input", &record.usage.input},
      {"cached", &record.usage.cached},
      {"cacheWrite", &record.usage.cache_write},
      {"output", &record.usage.output},
      {"reasoning", &record.usage.reasoning}};
  // All five counts are required: a missing, negative or fractional one rejects the whole record
  // instead of counting as zero.
  for (const auto& [key, field] : counts) {
    auto value = tokens->find(key);
    if (value == tokens->end() || !value->is_number_unsigned()) return std::nullopt;
    *field = value->get<std::uint64_t>();
  }
  return record;
}

// One malformed id rejects the whole list; an empty list is accepted.
std::optional<std::vector<std::string>> done_from(const json& ids) {
  if (!ids.is_array() || ids.size() > kDoneFrameIds) return std::nullopt;
  std::vector<std::string> done;
  for (const json& id : ids) {
    if (!id.is_string() || !is_record_id(id.get_ref<const std::string&>())) return std::nullopt;
    done.push_back(id.get<std::string>());
  }
  return done;
}

// Adds the frame's contents; false when the text is neither a record nor a done frame.
bool take_frame(std::string_view text, JournalContents& contents) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  const auto document = json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  // The `done` key decides the kind: an object that has it is never tried as a record, even if its
  // list is bad.
  if (auto ids = document.find("done"); ids != document.end()) {
    auto done = done_from(*ids);
    if (!done) return false;
    contents.done_frames.push_back(std::move(*done));
    return true;
  }
  auto record = record_from(document);
  if (!record) return false;
  contents.records.push_back(std::move(*record));
  return true;
}

}  // namespace

nlohmann::ordered_json record_json(const UsageRecord& record) {
  const Usage& u = record.usage;
  nlohmann::ordered_json document = {{"id", record.id},
                                     {"occurredAt", record.occurred_at},
                                     {"model", u.model},
                                     {"tokens",
                                      {{"input", u.input},
                                       {"cached", u.cached},
                                       {"cacheWrite", u.cache_write},
                                       {"output", u.output},
                                       {"reasoning", u.reasoning}}}};
  // ordered_json keeps insertion order, so the account must be added before the user. Absent
  // values are left out, and record_from reads a missing key as absent.
  if (record.ai_account_id) document["aiAccountId"] = *record.ai_account_id;
  if (!record.user.empty()) document["user"] = record.user;
  return document;
}

std::string encode_record_frame(const UsageRecord& record) {
  return frame(record_json(record).dump());
}

// A full list of 500 ids takes 17,510 bytes of JSON, well under kFrameLimit.
std::string encode_done_frame(const std::vector<std::string>& ids) {
  return frame(json{{"done", ids}}.dump());
}

JournalContents decode_journal(std::string_view bytes) {
  JournalContents contents;
  std::size_t offset = 0;
  while (bytes.size() - offset >= kFrameHead) {
    const std::uint32_t length = get_u32(bytes.substr(offset));
    const std::uint32_t sum = get_u32(bytes.substr(offset + 4));
    // `offset` never passes the end, so these subtractions cannot wrap. With 100 bytes left and a
    // claimed length of 100, only 92 follow the head, so the walk stops and valid_size stays at
    // this frame's start.
    if (length > kFrameLimit || bytes.size() - offset - kFrameHead < length) break;
    const auto text = bytes.substr(offset + kFrameHead, length);
    // The offset moves only after the checksum and the contents both pass, so valid_size excludes
    // a rejected frame.
    if (checksum(text) != sum || !take_frame(text, contents)) break;
    offset += kFrameHead + length;
  }
  contents.valid_size = offset;
  return contents;
}

bool is_record_id(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string new_record_id() {
  std::array<unsigned char, 16> random;
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from what
  // is already filled.
  while (filled < random.size()) {
    ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "make a record id");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The high half goes first, so 0x3F gives "3f" and 16 bytes give the 32 digits is_record_id
  // expects.
  for (unsigned char byte : random) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

}  // namespace zemko::usage_spool
