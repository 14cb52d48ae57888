/*
 * Parses semantic versions, writes them back as text and puts them in order. parse_semver peels
 * off the build part, then the pre-release part, and requires exactly three numbers in what is
 * left. compare works through the same pieces from the most significant down, using one identifier
 * comparison for both pre-release and build lists. Parsed identifiers are never empty, a rule that
 * join depends on.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace zemko::update {
namespace {

// Always returns at least one part, and keeps empty ones: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part. The number and identifier checks later refuse those. The parts
// are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" is accepted but "01" is not. A number too large for 64 bits makes from_chars report an error
// and is refused instead of wrapping around.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Pre-release identifiers that are numeric may not carry leading zeros; build identifiers may.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_strict) {
  std::vector<std::string> identifiers;
  for (auto part : split(text, '.')) {
    if (!valid_identifier_chars(part)) return std::nullopt;
    // As a pre-release, "rc.01" is refused, while "rc.0a" passes because its second part is not
    // all digits.
    if (numeric_strict && all_digits(part) && part.size() > 1 && part.front() == '0')
      return std::nullopt;
    // Copies the part, so the parsed version does not depend on the lifetime of the text.
    identifiers.emplace_back(part);
  }
  return identifiers;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Compare as numbers of any length: strip leading zeros, then length, then digits.
    auto trim = [](const std::string& s) {
      auto first = s.find_first_not_of('0');
      return first == std::string::npos ? std::string_view{} : std::string_view{s}.substr(first);
    };
    auto ta = trim(a);
    auto tb = trim(b);
    // With leading zeros gone, the longer number is the larger: "10" beats "9" although "1" sorts
    // before "9". At equal length, comparing the characters gives the numeric order.
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto order = ta.compare(tb) <=> 0; order != 0) return order;
    // The values are equal here, so only the zeros differ: "01" ranks above "1". This keeps
    // identifiers that are spelled differently from comparing as equal.
    return a.size() <=> b.size();
  }
  // A numeric identifier ranks below one with letters or hyphens, so "1.0.0-1" comes before
  // "1.0.0-alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const auto common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When the shared part is equal, the shorter list ranks lower: "alpha" comes before "alpha.1",
  // and an empty list before any other.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // An empty `joined` marks the first part, which holds because the parser lets no empty
    // identifier through.
    if (!joined.empty()) joined += '.';
    joined += part;
  }
  return joined;
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<Semver> parse_semver(std::string_view text) {
  Semver version;
  // The build part has to be cut off first because it may contain hyphens: in "1.0.0+a-b" the
  // hyphen does not start a pre-release. A second "+" stays in the build text and is refused there
  // as an invalid character.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-x-y" has the single pre-release identifier "x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string to_string(const Semver& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += '-' + join(version.pre_release);
  if (!version.build.empty()) text += '+' + join(version.build);
  return text;
}

std::strong_ordering compare(const Semver& a, const Semver& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // Has to come before the list comparison, which would rank the empty list lowest and so put
  // 1.0.0 below 1.0.0-rc.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Reached only when everything else is equal; 1.0.0+1 then ranks above 1.0.0, and 1.0.0+2 above
  // both.
  return compare_identifiers(a.build, b.build);
}

}  // namespace zemko::update
