/*
 * Checks credential input by its form alone: nothing is looked up or contacted, and a refusal is a
 * thrown Failure. Secrets and base URLs share one character test.
 */
#include "domain/credential_rules.hpp"

#include <algorithm>

#include "domain/failure.hpp"

namespace zemko {
namespace {

bool printable_without_space(std::string_view text) {
  // Non-ASCII bytes fail either way: as negative values where char is signed, as values above 0x7f
  // where it is not.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

void check_credential_kind(std::string_view kind) {
  if (kind != "API_KEY" && kind != "BEARER_TOKEN") throw Failure("invalid_credential_kind");
}

void check_secret(std::string_view secret) {
  if (secret.size() < min_secret_chars || secret.size() > max_secret_chars ||
      !printable_without_space(secret)) {
    throw Failure("invalid_secret");
  }
}

void check_base_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() > max_base_url_chars || !url.starts_with(scheme) ||
      !printable_without_space(url)) {
    throw Failure("invalid_base_url");
  }
  // With the next slash at index 17 the count is 17 - 8 = 9; without one, npos leaves a huge count
  // that substr cuts to the end.
  const std::string_view authority =
      url.substr(scheme.size(), url.find('/', scheme.size()) - scheme.size());
  if (authority.empty() || authority.front() == ':' ||
      authority.find_first_of("@?") != std::string::npos || url.find('#') != std::string::npos) {
    throw Failure("invalid_base_url");
  }
}

void check_credential_target(std::string_view ai_type, const std::optional<std::string>& base_url) {
  if (ai_type == "workbuddy" && !base_url) throw Failure("base_url_required");
}

std::string last_four(std::string_view secret) {
  // The min keeps the start from wrapping below zero; a three-character secret comes back whole.
  return std::string(secret.substr(secret.size() - std::min<std::size_t>(4, secret.size())));
}

}  // namespace zemko
