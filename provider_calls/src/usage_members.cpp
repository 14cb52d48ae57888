/*
 * Walks a JSON document that arrives in pieces of any size and keeps the text of just a few
 * members: type, model and usage at the top, and model and usage directly inside a top-level
 * response or message. Each byte goes to string, literal or structure handling, with the stack of
 * open containers and the expected next token carried over between feeds. begin_value starts
 * keeping a wanted member, and end_value has it parsed once it is complete. A failure lasts for
 * the rest of the document, and finish comes last because it moves the members out.
 */
#include "provider_calls/usage_members.h"

#include <array>

namespace zemko::provider_calls {
namespace {

// Longer than every name of interest, so a longer key cut to it never matches one.
constexpr std::size_t kKeyKept = 9;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters of a number, `true`, `false` or `null`; the parser checks the ones kept.
bool is_literal(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (key == name) return true;
  return false;
}

}  // namespace

void UsageMembers::feed(std::string_view bytes) {
  while (!bytes.empty() && !failed_) {
    if (in_string_) {
      bytes.remove_prefix(feed_string(bytes));
      continue;
    }
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (in_literal_) {
      if (is_literal(c)) {
        keep(c);
        continue;
      }
      // A literal has no closing mark, so the byte after it ends it and is then read as structure:
      // in `12,` the comma first completes the 12, then counts as the separator.
      in_literal_ = false;
      end_value();
      if (failed_) return;
    }
    feed_structure(c);
  }
}

// Reads string bytes up to and including its closing quote; returns how many were used. The long
// runs between escapes and quotes are passed over (or kept) in one step.
std::size_t UsageMembers::feed_string(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && in_string_) {
    // The byte after a backslash never closes the string, even if it is a quote. The flag is a
    // member because a piece may end between the two.
    if (escaped_) {
      escaped_ = false;
      keep(bytes[used]);
      if (in_key_ && open_.back().key.size() < kKeyKept) open_.back().key += bytes[used];
      ++used;
      continue;
    }
    const auto stop = bytes.find_first_of("\"\\", used);
    const auto run = bytes.substr(used, stop == std::string_view::npos ? bytes.npos : stop - used);
    if (keeping_) {
      if (kept_text_.size() + run.size() > kMemberLimit) {
        failed_ = true;
        return bytes.size();
      }
      kept_text_.append(run);
    }
    if (in_key_) {
      auto& key = open_.back().key;
      // With 5 characters already kept, at most 4 more are added, so a key split over pieces comes
      // out the same as a whole one.
      key.append(run.substr(0, kKeyKept - std::min(kKeyKept, key.size())));
    }
    used += run.size();
    if (used == bytes.size()) break;
    keep(bytes[used]);
    if (bytes[used] == '\\') {
      escaped_ = true;
    } else {
      in_string_ = false;
      if (in_key_) {
        in_key_ = false;
        expect_ = Expect::colon;
      } else {
        end_value();
      }
    }
    ++used;
  }
  return used;
}

void UsageMembers::feed_structure(char c) {
  if (is_space(c)) return keep(c);
  switch (expect_) {
    case Expect::value_or_close:
      // A close is taken only straight after the opening bracket; after a comma a value must
      // follow, so `[1,]` fails.
      if (c == ']') return close_container();
      [[fallthrough]];
    case Expect::value:
      return begin_value(c);
    case Expect::key_or_close:
      if (c == '}') return close_container();
      [[fallthrough]];
    case Expect::key:
      if (c != '"') break;
      in_string_ = in_key_ = true;
      open_.back().key.clear();
      return keep(c);
    case Expect::colon:
      if (c != ':') break;
      expect_ = Expect::value;
      return keep(c);
    case Expect::comma_or_close:
      if (c == ',') {
        expect_ = open_.back().object ? Expect::key : Expect::value;
        return keep(c);
      }
      if (c == (open_.back().object ? '}' : ']')) return close_container();
      break;
    case Expect::end:
      break;
  }
  failed_ = true;
}

void UsageMembers::begin_value(char c) {
  // The depth is noted before the value's own container is pushed. For `{"usage":{"a":1}}` it is
  // 1: the inner 1 ends at depth 2 and is passed by, and the closing brace brings the depth back
  // to 1, which completes the member.
  if (!keeping_ && wanted_here()) {
    keeping_ = true;
    keep_depth_ = open_.size();
    kept_text_.clear();
  }
  keep(c);
  if (c == '{' || c == '[') {
    if (open_.size() == kDepthLimit) {
      failed_ = true;
      return;
    }
    open_.push_back({c == '{', {}});
    expect_ = c == '{' ? Expect::key_or_close : Expect::value_or_close;
  } else if (c == '"') {
    in_string_ = true;
  } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    in_literal_ = true;
  } else {
    failed_ = true;
  }
}

void UsageMembers::close_container() {
  // The bracket is kept before end_value runs, since that may parse the kept text at once.
  keep(open_.back().object ? '}' : ']');
  open_.pop_back();
  end_value();
}

void UsageMembers::end_value() {
  if (keeping_ && open_.size() == keep_depth_) keep_member();
  expect_ = open_.empty() ? Expect::end : Expect::comma_or_close;
}

// Whether the value about to start is one of the members of interest.
bool UsageMembers::wanted_here() const {
  // Each open container remembers its latest key, so the keys on the stack are the path to this
  // value.
  if (open_.empty() || !open_.front().object) return false;
  if (open_.size() == 1) return is_one_of(open_[0].key, {"type", "model", "usage"});
  return open_.size() == 2 && open_[1].object && is_one_of(open_[0].key, {"response", "message"}) &&
         is_one_of(open_[1].key, {"model", "usage"});
}

void UsageMembers::keep(char c) {
  if (!keeping_) return;
  if (kept_text_.size() == kMemberLimit) {
    failed_ = true;
    return;
  }
  kept_text_ += c;
}

void UsageMembers::keep_member() {
  keeping_ = false;
  // Called with exceptions off, so malformed text comes back as a discarded value.
  auto value = nlohmann::json::parse(kept_text_, nullptr, false);
  if (value.is_discarded()) {
    failed_ = true;
    return;
  }
  if (open_.size() == 1) {
    members_[open_[0].key] = std::move(value);
    return;
  }
  auto& holder = members_[open_[0].key];
  if (!holder.is_object()) holder = nlohmann::json::object();
  holder[open_[1].key] = std::move(value);
}

std::optional<nlohmann::json> UsageMembers::finish() {
  // A document that is a bare literal, such as `12`, has no later byte to end it, so it ends here.
  if (in_literal_) {
    in_literal_ = false;
    end_value();
  }
  if (failed_ || expect_ != Expect::end) return std::nullopt;
  return std::move(members_);
}

}  // namespace zemko::provider_calls
