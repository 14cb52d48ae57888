#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemko::provider_calls {

// Real answers nest a few levels; a deeper document is given up.
inline constexpr std::size_t kDepthLimit = 64;
// The most kept of one member; a usage report is a few hundred bytes.
inline constexpr std::size_t kMemberLimit = 64 * 1024;

// Follows one JSON document, fed in pieces of any size, and keeps only the members that usage is
// read from: `type`, `model` and `usage` of the top object, and `model` and `usage` of its
// `response` or `message` object. Everything else (an image of megabytes, a long text) is passed
// over as it arrives, so memory stays within the bounds above however long the document is.
// The members kept are parsed whole; the rest is followed only for its structure.
class UsageMembers {
 public:
  void feed(std::string_view bytes);
  // The members kept, as one small document, once the input was one whole JSON object; nothing
  // for anything else (broken, cut off, too deep, or a member past its bound).
  std::optional<nlohmann::json> finish();

 private:
  enum class Expect { value, value_or_close, key, key_or_close, colon, comma_or_close, end };
  struct Container {
    bool object;
    std::string key;  // the member being read, cut past the longest name of interest
  };

  std::size_t feed_string(std::string_view bytes);
  void feed_structure(char c);
  void begin_value(char c);
  void end_value();
  void close_container();
  bool wanted_here() const;
  void keep(char c);
  void keep_member();

  std::vector<Container> open_;
  Expect expect_ = Expect::value;
  bool in_string_ = false;
  bool in_key_ = false;
  bool escaped_ = false;
  bool in_literal_ = false;
  bool failed_ = false;
  // The member being kept: its text so far, and how many containers were open at its start.
  bool keeping_ = false;
  std::size_t keep_depth_ = 0;
  std::string kept_text_;
  nlohmann::json members_ = nlohmann::json::object();
};

}  // namespace zemko::provider_calls
