#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemko::usage_spool {

// Names the user signed in to the desktop client now; absent while nobody is. The host writes it,
// the gateway stamps each record it keeps with it.
inline constexpr const char* kUserFileName = "usage-user";
inline constexpr std::size_t kUserIdLimit = 128;

// 1 to kUserIdLimit characters of A-Z a-z 0-9 . _ : @ -
bool is_user_id(std::string_view text);

// The user the file in `folder` names; nothing when it is absent or does not hold a user id.
std::optional<std::string> read_signed_in_user(const std::filesystem::path& folder);

// Replaces the file atomically (a reader sees the old or the new user, never a mix), or removes
// it for nobody; durable once it returns. Throws std::system_error.
void write_signed_in_user(const std::filesystem::path& folder,
                          const std::optional<std::string>& user);

}  // namespace zemko::usage_spool
