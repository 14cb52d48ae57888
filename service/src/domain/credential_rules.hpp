#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zemko {

// Only accounts synchronised through the service hold a credential in it.
inline constexpr std::string_view cloud_sync_scope = "CLOUD_SYNC";

constexpr std::size_t min_secret_chars = 16;
constexpr std::size_t max_secret_chars = 4096;
constexpr std::size_t max_base_url_chars = 2048;

// "API_KEY" or "BEARER_TOKEN", else Failure("invalid_credential_kind").
void check_credential_kind(std::string_view kind);
// 16 to 4096 printable ASCII characters without spaces, as a bearer header carries them, else
// Failure("invalid_secret").
void check_secret(std::string_view secret);
// An https:// URL of at most 2048 printable characters naming a host, without user information
// or fragment, else Failure("invalid_base_url").
void check_base_url(std::string_view url);
// The provider of `ai_type` needs a base URL ("workbuddy": an OpenAI-compatible API of the
// team's choice): Failure("base_url_required") when none is given.
void check_credential_target(std::string_view ai_type, const std::optional<std::string>& base_url);
// What the record shows of a secret: its last four characters.
std::string last_four(std::string_view secret);

}  // namespace zemko
