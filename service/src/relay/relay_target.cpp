/*
 * Sorts a raw request target into account, API family and endpoint by comparing strings, with no
 * decoding or normalizing. relay_target strips the prefix, the account id and the family name in
 * turn, then classifies what is left without its query. A bad prefix, id or family gives nothing,
 * while a well-formed target with an unlisted path still gives a result, marked not_relayed.
 */
#include "relay/relay_target.hpp"

#include <algorithm>
#include <charconv>

namespace zemko::relay {
namespace {

constexpr std::size_t max_model_id_chars = 256;

bool is_model_id(std::string_view id) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == ':';
  };
  return !id.empty() && id.size() <= max_model_id_chars && id != "." && id != ".." &&
         std::all_of(id.begin(), id.end(), allowed);
}

Endpoint endpoint_of(Family family, std::string_view method, std::string_view path) {
  if (method == "GET") {
    if (path == "/v1/models") return Endpoint::model_list;
    // 11 is the length of "/v1/models/". A model id may hold no slash or percent sign, so
    // "/v1/models/a/b" is not relayed.
    if (path.starts_with("/v1/models/") && is_model_id(path.substr(11))) {
      return Endpoint::model_list;
    }
    return Endpoint::not_relayed;
  }
  if (method != "POST") return Endpoint::not_relayed;
  if (family == Family::openai) {
    if (path == "/v1/chat/completions") return Endpoint::chat_completions;
    if (path == "/v1/responses") return Endpoint::responses;
  } else if (path == "/v1/messages") {
    return Endpoint::messages;
  }
  return Endpoint::not_relayed;
}

std::optional<std::int64_t> account_id(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Empty text already fails in from_chars, so text[0] is read only when there is a character.
  // "42" passes; "42x", "-1", "007" and numbers beyond 64 bits do not, which leaves one spelling
  // per account.
  if (error != std::errc{} || end != text.data() + text.size() || id <= 0 || text[0] == '0') {
    return std::nullopt;
  }
  return id;
}

}  // namespace

bool is_relay_call(std::string_view target) { return target.starts_with(relay_prefix); }

std::optional<RelayTarget> relay_target(std::string_view method, std::string_view target) {
  if (!is_relay_call(target)) return std::nullopt;
  std::string_view rest = target.substr(relay_prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto id = account_id(rest.substr(0, slash));
  if (!id) return std::nullopt;
  rest.remove_prefix(slash);
  RelayTarget found;
  found.ai_account_id = *id;
  if (rest.starts_with("/openai/v1/") || rest.starts_with("/openai/v1?")) {
    found.family = Family::openai;
    rest.remove_prefix(7);  // "/openai", the "/v1" stays
  } else if (rest.starts_with("/anthropic/")) {
    found.family = Family::anthropic;
    rest.remove_prefix(10);
  } else {
    return std::nullopt;
  }
  found.rest = std::string(rest);
  const std::string_view path = rest.substr(0, rest.find('?'));
  found.endpoint = endpoint_of(found.family, method, path);
  return found;
}

Family family_of(std::string_view ai_type) {
  // Every value but "claude" falls to openai, the empty one included.
  return ai_type == "claude" ? Family::anthropic : Family::openai;
}

}  // namespace zemko::relay
