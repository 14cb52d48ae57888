#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zemko {

enum class Role { owner, admin, member };

std::string_view role_name(Role role);
std::optional<Role> parse_role(std::string_view name);

// The rights of the published role matrix. The matrix and the checks below both read one table,
// so what the service says a role may do is what it lets the role do.
enum class Right {
  ai_account_manage,
  ai_account_use,
  sub_account_manage,
  usage_view,
  ai_credential_manage,
  team_usage_view,
  event_log_view
};

bool has_right(Role role, Right right);

// Whether `caller` may hand out an invitation that grants `granted`: only the owner makes admins.
// Who may not is never shown a usable code of such an invitation either.
bool may_invite(Role caller, Role granted);
// Whether `caller` may disable, enable or remove a member whose role is `target`.
bool may_change_member(Role caller, Role target);
// Whether `caller` may give a member whose role is `target` another role.
bool may_change_role(Role caller, Role target);
// Whether `caller` may delete its own account.
bool may_delete_account(Role caller);

// Who may do what inside a team. Each check throws Failure("sub_forbidden") when the caller's
// role lacks the right, and Failure("forbidden") when nobody may do it (the owner's record is
// never changed or removed).
namespace permissions {

// Listing and creating members, batches, listing and revoking invitations.
void require_member_management(Role caller);
// Reading one's own usage.
void require_usage_view(Role caller);
// Reading the usage of the whole team, per member, AI account, model and day.
void require_team_usage_view(Role caller);
// Creating an invitation that grants `granted`.
void require_invite(Role caller, Role granted);
// Changing the status of, or removing, a member whose role is `target`.
void require_member_change(Role caller, Role target);
// Changing the role of a member whose role is `target`.
void require_role_change(Role caller, Role target);
// Creating, changing and deleting AI accounts, their groups and binds (members: forbidden).
void require_ai_account_management(Role caller);
// Setting, replacing or re-pointing the credential of an AI account (the owner only).
void require_credential_management(Role caller);
// Removing the credential of an AI account: who sets credentials or manages AI accounts.
void require_credential_removal(Role caller);
// Reading and exporting the team's event log.
void require_event_log_view(Role caller);
// Deleting one's own account (a sub-account may not).
void require_account_deletion(Role caller);

}  // namespace permissions

// The published role matrix: {"permissions": [{code, label}], "roles": {role: [codes]}}.
const nlohmann::json& role_presets();

// What a caller of `role` may do, made from the same rules as the checks above, so that a page
// offers exactly what the service will do for it.
nlohmann::json allowed_actions(Role role);

}  // namespace zemko
