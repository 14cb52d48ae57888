#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/roles.hpp"
#include "store/budget_records.hpp"

namespace zemko {

// Account states. Removed and deleted accounts stay in the table so that their addresses can
// never register again.
namespace account_status {
inline constexpr std::string_view active = "active";
inline constexpr std::string_view disabled = "disabled";
inline constexpr std::string_view removed = "removed";
inline constexpr std::string_view deleted = "deleted";
}  // namespace account_status

struct User {
  std::int64_t id = 0;
  std::int64_t team_id = 0;
  std::string email;
  std::string display_name;
  std::string user_type;  // "main" for the team's owner, "sub" for every member
  Role role = Role::member;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_login_at;
  std::string company_name;
};

// A member as the team's member answers show it: with this month's budget.
struct Member {
  User user;
  TokenBudget budget;
};

// The signed-in user behind a valid session token.
struct Caller {
  std::int64_t user_id = 0;
  std::int64_t team_id = 0;
  Role role = Role::member;
  std::string email;
};

struct Credentials {
  User user;
  std::string password_hash;
  bool team_open = true;
};

// An invitation named by its link token or by its short code.
struct InviteRef {
  enum class Kind { token, code };
  Kind kind = Kind::token;
  std::string value;  // token: SHA-256 of the token; code: normalised short code
};

struct Invite {
  std::int64_t id = 0;
  std::string short_code;
  Role role = Role::member;
  std::string status;  // active, used, revoked, expired (computed at read time)
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> used_at;
};

struct InvitePreview {
  std::string company_name;
  std::string owner_display_name;
  Role role = Role::member;
  std::int64_t expires_at = 0;
};

struct NewAccount {
  std::string email;
  std::string password_hash;
  std::string display_name;
  std::string company_name;
  std::optional<InviteRef> invite;
};

struct NewMember {
  std::string email;
  std::string password_hash;
  std::string display_name;
};

struct NewInvite {
  std::int64_t team_id = 0;
  std::int64_t created_by = 0;
  Role role = Role::member;
  std::string token_hash;
  std::int64_t expires_at = 0;
};

struct PageRequest {
  std::int64_t page = 1;
  std::int64_t size = 20;
};

// One page of a list; `page` is the page actually served (a page beyond the end is served as
// the last page).
template <typename T>
struct PageOf {
  std::vector<T> items;
  std::int64_t total = 0;
  std::int64_t page = 1;
  std::int64_t total_pages = 1;
};

struct NewSession {
  std::string token_hash;
  std::int64_t expires_at = 0;
};

// A sign-in whose password matched `verified_hash`, from the client key `client`.
struct VerifiedSignIn {
  std::int64_t user_id = 0;
  std::string email_key;
  std::string verified_hash;
  std::string client;
};

}  // namespace zemko
