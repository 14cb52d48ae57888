#include "gateway/output_line.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>

namespace zemko::gateway {
namespace {

constexpr const char* kMask = "***";

// Secrets after a name, a scheme or in an address: of a match, the first two groups are kept and
// the rest is masked.
const std::regex& named_value() {
  static const std::regex pattern(
      R"(\b(authorization|api[-_]?key|key|[a-z_-]*token|secret|password|passwd))"
      R"((["']?\s*[:=]\s*["']?)(?:(?:bearer|basic)\s+)?[^\s"',;&]+)",
      std::regex::icase);
  return pattern;
}

const std::regex& scheme_credential() {
  static const std::regex pattern(R"(\b(bearer|basic)(\s+)[^\s"',;&]+)", std::regex::icase);
  return pattern;
}

// The second group is empty: the user and password are all masked.
const std::regex& address_user_information() {
  static const std::regex pattern(R"((://)()[^/\s:@]+:[^/\s@]+(?=@))");
  return pattern;
}

// Secrets by their shape alone: provider keys, web tokens, hexadecimal keys and long runs.
const std::regex& token_shape() {
  static const std::regex pattern(
      R"(\bsk-[A-Za-z0-9_-]{8,})"
      R"(|\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}(?:\.[A-Za-z0-9_-]*)?)"
      R"(|\b[0-9A-Fa-f]{32,}\b)"
      R"(|[A-Za-z0-9_+=-]{24,})");
  return pattern;
}

// Runs of the last alternative of `token_shape` are secrets only when they mix upper case, lower
// case and digits, which names and paths rarely do.
bool looks_random(const std::string& run) {
  const auto has = [&run](int (*test)(int)) {
    return std::any_of(run.begin(), run.end(), [test](unsigned char c) { return test(c) != 0; });
  };
  return has(::isupper) && has(::islower) && has(::isdigit);
}

bool is_token(const std::string& match) {
  return match.starts_with("sk-") || match.starts_with("eyJ") ||
         match.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos ||
         looks_random(match);
}

std::string mask_tokens(const std::string& text) {
  std::string masked;
  auto rest = text.cbegin();
  for (std::sregex_iterator match(text.begin(), text.end(), token_shape()), end; match != end;
       ++match) {
    masked.append(rest, (*match)[0].first);
    masked += is_token(match->str()) ? kMask : match->str();
    rest = (*match)[0].second;
  }
  masked.append(rest, text.cend());
  return masked;
}

// Control characters would reach a terminal that shows the host's log.
std::string without_controls(std::string_view raw) {
  std::string text(raw);
  std::replace_if(
      text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
  return text;
}

// The JSON writer replaces each malformed sequence with U+FFFD; reading its output back gives the
// repaired text.
std::string valid_utf8(const std::string& text) {
  using Json = nlohmann::json;
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  std::string masked(text);
  for (const std::regex* pattern :
       {&named_value(), &scheme_credential(), &address_user_information()})
    masked = std::regex_replace(masked, *pattern, std::string("$1$2") + kMask);
  return mask_tokens(masked);
}

std::string shown_output_line(std::string_view raw) {
  return mask_secrets(valid_utf8(without_controls(raw)));
}

}  // namespace zemko::gateway
