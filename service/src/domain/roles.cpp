#include "domain/roles.hpp"

#include <nlohmann/json.hpp>

#include "domain/failure.hpp"

namespace zemko {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::owner:
      return "owner";
    case Role::admin:
      return "admin";
    case Role::member:
      return "member";
  }
  return "member";
}

std::optional<Role> parse_role(std::string_view name) {
  for (Role role : {Role::owner, Role::admin, Role::member}) {
    if (role_name(role) == name) return role;
  }
  return std::nullopt;
}

namespace permissions {

void require_member_management(Role caller) {
  if (caller == Role::member) throw Failure("sub_forbidden");
}

void require_invite(Role caller, Role granted) {
  require_member_management(caller);
  // Only the owner makes admins, whether by role change or by invitation.
  if (granted == Role::owner) throw Failure("forbidden");
  if (granted == Role::admin && caller != Role::owner) throw Failure("sub_forbidden");
}

void require_member_change(Role caller, Role target) {
  require_member_management(caller);
  if (target == Role::owner) throw Failure("forbidden");
  if (target == Role::admin && caller != Role::owner) throw Failure("sub_forbidden");
}

void require_role_change(Role caller, Role target) {
  if (target == Role::owner) throw Failure("forbidden");
  if (caller != Role::owner) throw Failure("sub_forbidden");
}

void require_ai_account_management(Role caller) {
  if (caller == Role::member) throw Failure("forbidden");
}

void require_account_deletion(Role caller) {
  if (caller != Role::owner) throw Failure("sub_forbidden");
}

}  // namespace permissions

const nlohmann::json& role_presets() {
  static const nlohmann::json presets = {
      {"permissions",
       {
           {{"code", "AI_ACCOUNT_MANAGE"}, {"label", "AI 账号管理"}},
           {{"code", "AI_ACCOUNT_USE"}, {"label", "AI 账号使用"}},
           {{"code", "SUB_ACCOUNT_MANAGE"}, {"label", "成员管理"}},
           {{"code", "USAGE_VIEW"}, {"label", "用量查看"}},
       }},
      {"roles",
       {
           {"owner", {"AI_ACCOUNT_MANAGE", "AI_ACCOUNT_USE", "SUB_ACCOUNT_MANAGE", "USAGE_VIEW"}},
           {"admin", {"AI_ACCOUNT_MANAGE", "AI_ACCOUNT_USE", "SUB_ACCOUNT_MANAGE"}},
           {"member", {"AI_ACCOUNT_USE", "USAGE_VIEW"}},
       }},
  };
  return presets;
}

}  // namespace zemko
