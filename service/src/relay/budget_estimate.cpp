/*
 * Puts an upper figure on a call's tokens by adding its body size to the output limit it names.
 * The parser drives the reader through events: a key sets a mark when it names a limit, and the
 * value or opening bracket that follows clears it. The depth count keeps nested members with the
 * same names out.
 */
#include "relay/budget_estimate.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace zemko::relay {
namespace {

using Json = nlohmann::json;

// The largest output limit among the body's top-level members; deeper members are skipped.
class OutputLimitReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::int64_t> limit() const { return limit_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  // A negative limit counts as 0, which is still a limit, so the default is not used.
  bool number_integer(number_integer_t n) override { return limit_value(n < 0 ? 0 : n); }
  bool number_unsigned(number_unsigned_t n) override {
    constexpr auto largest = static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast, which would otherwise turn a huge limit into a negative number.
    return limit_value(static_cast<std::int64_t>(std::min(n, largest)));
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Depth 1 is the inside of the outermost object; in {"a": {"max_tokens": 9}} the key arrives
    // at depth 2 and is ignored.
    limit_key_ = depth_ == 1 && (name == "max_tokens" || name == "max_completion_tokens" ||
                                 name == "max_output_tokens");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Forgets limits read before the error, so a broken body falls back to the default.
    limit_.reset();
    return false;
  }

 private:
  bool value() {
    limit_key_ = false;
    return true;
  }
  bool limit_value(std::int64_t n) {
    // With max_tokens 100 and max_output_tokens 300 the result is 300; a repeated key also keeps
    // its larger value.
    if (limit_key_ && depth_ == 1) limit_ = std::max(limit_.value_or(0), n);
    return value();
  }
  bool open() {
    limit_key_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool limit_key_ = false;
  std::optional<std::int64_t> limit_;
};

}  // namespace

std::int64_t estimate_tokens(std::string_view body, std::int64_t default_output) {
  OutputLimitReader reader;
  Json::sax_parse(body.begin(), body.end(), &reader);
  const std::int64_t output = reader.limit().value_or(default_output);
  // Half the range for each addend keeps the sum from overflowing. A body of 2000 bytes with a
  // limit of 500 gives 2500.
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 2;
  return std::min(static_cast<std::int64_t>(body.size()), largest) + std::min(output, largest);
}

}  // namespace zemko::relay
