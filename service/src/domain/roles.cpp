/*
 * Decides what a team role may do from one constant table of rights, and publishes that table as
 * JSON. has_right looks a right up, the may_ functions add rules about the role being acted on,
 * and the require_ checks turn a refusal into a Failure. role_presets and allowed_actions read the
 * same table and functions, so a change to the table reaches the checks and the published data
 * together.
 */
#include "domain/roles.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "domain/failure.hpp"

namespace zemko {
namespace {

// parse_role and both JSON builders walk this list: a role left out could not be parsed and would
// be missing from the published matrix.
constexpr std::array<Role, 3> all_roles = {Role::owner, Role::admin, Role::member};

struct RightEntry {
  Right right;
  std::string_view code;
  std::string_view label;
  std::array<bool, 3> granted;  // owner, admin, member
  // The enum value is the index, so the order of Role must match the columns of `granted`:
  // Role::admin is 1 and reads the second flag.
  bool granted_to(Role role) const { return granted[static_cast<std::size_t>(role)]; }
};

// Every role reads its own usage; owner and admins, who set the budgets, the whole team's, and
// the team's event log.
// Only the owner gives the team's AI accounts their secrets or points them elsewhere: whoever may
// change where a secret is sent may take it.
constexpr std::array<RightEntry, 7> rights = {{
    {Right::ai_account_manage, "AI_ACCOUNT_MANAGE", "AI 账号管理", {true, true, false}},
    {Right::ai_account_use, "AI_ACCOUNT_USE", "AI 账号使用", {true, true, true}},
    {Right::sub_account_manage, "SUB_ACCOUNT_MANAGE", "成员管理", {true, true, false}},
    {Right::usage_view, "USAGE_VIEW", "用量查看", {true, true, true}},
    {Right::ai_credential_manage, "AI_CREDENTIAL_MANAGE", "AI 账号凭据管理", {true, false, false}},
    {Right::team_usage_view, "TEAM_USAGE_VIEW", "团队用量查看", {true, true, false}},
    {Right::event_log_view, "EVENT_LOG_VIEW", "团队事件日志", {true, true, false}},
}};

}  // namespace

bool has_right(Role role, Right right) {
  // A right without a row in the table is refused to every role, since no entry matches.
  return std::any_of(rights.begin(), rights.end(), [&](const RightEntry& entry) {
    return entry.right == right && entry.granted_to(role);
  });
}

bool may_invite(Role caller, Role granted) {
  // Only the owner makes admins, whether by role change or by invitation.
  if (granted == Role::owner) return false;
  // An admin inviting a member passes on the right alone; an admin inviting an admin holds the
  // right too but fails the second condition.
  return has_right(caller, Right::sub_account_manage) &&
         (granted != Role::admin || caller == Role::owner);
}

bool may_change_member(Role caller, Role target) {
  // The owner's record is never changed; only the owner acts on admins.
  if (target == Role::owner) return false;
  return has_right(caller, Right::sub_account_manage) &&
         (target != Role::admin || caller == Role::owner);
}

bool may_change_role(Role caller, Role target) {
  // Narrower than may_change_member: an admin may act on a member's record but not change that
  // member's role.
  return caller == Role::owner && target != Role::owner;
}

bool may_delete_account(Role caller) { return caller == Role::owner; }

std::string_view role_name(Role role) {
  switch (role) {
    case Role::owner:
      return "owner";
    case Role::admin:
      return "admin";
    case Role::member:
      return "member";
  }
  // Reached only for a value outside the enumeration, which then gets the name of the role with
  // the fewest rights.
  return "member";
}

std::optional<Role> parse_role(std::string_view name) {
  for (Role role : all_roles) {
    // The match is exact, so "Owner" or an empty name gives nullopt.
    if (role_name(role) == name) return role;
  }
  return std::nullopt;
}

namespace permissions {

void require_member_management(Role caller) {
  if (!has_right(caller, Right::sub_account_manage)) throw Failure("sub_forbidden");
}

void require_usage_view(Role caller) {
  if (!has_right(caller, Right::usage_view)) throw Failure("forbidden");
}

void require_team_usage_view(Role caller) {
  if (!has_right(caller, Right::team_usage_view)) throw Failure("forbidden");
}

void require_invite(Role caller, Role granted) {
  // The order picks the code: a member asking for an owner invitation gets sub_forbidden here,
  // while an admin asking for the same passes this check and gets forbidden below.
  require_member_management(caller);
  if (granted == Role::owner) throw Failure("forbidden");
  if (!may_invite(caller, granted)) throw Failure("sub_forbidden");
}

void require_member_change(Role caller, Role target) {
  require_member_management(caller);
  if (target == Role::owner) throw Failure("forbidden");
  if (!may_change_member(caller, target)) throw Failure("sub_forbidden");
}

void require_role_change(Role caller, Role target) {
  // Unlike require_member_change, the target is looked at first, so even a plain member aiming at
  // the owner gets forbidden.
  if (target == Role::owner) throw Failure("forbidden");
  if (!may_change_role(caller, target)) throw Failure("sub_forbidden");
}

void require_ai_account_management(Role caller) {
  if (!has_right(caller, Right::ai_account_manage)) throw Failure("forbidden");
}

void require_credential_management(Role caller) {
  if (!has_right(caller, Right::ai_credential_manage)) throw Failure("forbidden");
}

void require_credential_removal(Role caller) {
  // Either right is enough, so an admin may remove a credential that it may not set.
  if (!has_right(caller, Right::ai_credential_manage) &&
      !has_right(caller, Right::ai_account_manage)) {
    throw Failure("forbidden");
  }
}

void require_event_log_view(Role caller) {
  if (!has_right(caller, Right::event_log_view)) throw Failure("sub_forbidden");
}

void require_account_deletion(Role caller) {
  if (!may_delete_account(caller)) throw Failure("sub_forbidden");
}

}  // namespace permissions

const nlohmann::json& role_presets() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const nlohmann::json presets = [] {
    nlohmann::json permissions = nlohmann::json::array();
    nlohmann::json roles = nlohmann::json::object();
    // Each role gets its array up front, so a role without any right would still appear, with an
    // empty list.
    for (Role role : all_roles) roles[std::string(role_name(role))] = nlohmann::json::array();
    for (const RightEntry& entry : rights) {
      permissions.push_back({{"code", entry.code}, {"label", entry.label}});
      for (Role role : all_roles) {
        if (entry.granted_to(role)) roles[std::string(role_name(role))].push_back(entry.code);
      }
    }
    return nlohmann::json{{"permissions", std::move(permissions)}, {"roles", std::move(roles)}};
  }();
  return presets;
}

namespace {

// The roles whose holders `caller` may act on, in the order of the role table.
nlohmann::json roles_where(Role caller, bool (*may)(Role, Role)) {
  // Starting from an array makes an empty result [] rather than null; a member gets that for all
  // three lists.
  nlohmann::json names = nlohmann::json::array();
  for (Role target : all_roles) {
    if (may(caller, target)) names.push_back(role_name(target));
  }
  return names;
}

}  // namespace

// Passes the may_ functions themselves to roles_where, so the lists follow the checks. For an
// admin, change_members and invite_roles are ["member"] and change_roles is []; for the owner all
// three are ["admin", "member"].
nlohmann::json allowed_actions(Role role) {
  return {{"role", role_name(role)},
          {"manage_members", has_right(role, Right::sub_account_manage)},
          {"change_members", roles_where(role, may_change_member)},
          {"change_roles", roles_where(role, may_change_role)},
          {"invite_roles", roles_where(role, may_invite)},
          {"manage_ai_accounts", has_right(role, Right::ai_account_manage)},
          {"view_usage", has_right(role, Right::usage_view)},
          {"view_team_usage", has_right(role, Right::team_usage_view)},
          {"view_events", has_right(role, Right::event_log_view)},
          {"delete_account", may_delete_account(role)}};
}

}  // namespace zemko
