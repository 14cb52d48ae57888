/*
 * Puts stored values into the forms that answers use: a month number as text, what a budget has
 * left, and users and invitations as JSON objects.
 */
#include "api/views.hpp"

#include <algorithm>
#include <cstdio>

namespace zemko::api {
namespace {

// An absent time becomes an explicit null, so the member is present in each answer.
nlohmann::json optional_time(const std::optional<std::int64_t>& time) {
  return time ? nlohmann::json(*time) : nlohmann::json(nullptr);
}

}  // namespace

// The month is year × 100 + month, so division gives the year and the remainder the month.
std::string month_text(std::int64_t month) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld", static_cast<long long>(month / 100),
                static_cast<long long>(month % 100));
  return text;
}

std::optional<std::int64_t> budget_remaining(const TokenBudget& budget) {
  if (!budget.monthly) return std::nullopt;
  // Tokens reserved count as spent: 1000 monthly with 900 used and 200 reserved is -100, shown as
  // 0.
  return std::max<std::int64_t>(0, *budget.monthly - budget.used - budget.reserved);
}

nlohmann::json session_user_json(const User& user) {
  return {{"id", user.id},
          {"email", user.email},
          {"display_name", user.display_name},
          {"user_type", user.user_type},
          {"role", role_name(user.role)},
          {"team_id", user.team_id},
          {"company_name", user.company_name},
          {"created_at", user.created_at}};
}

nlohmann::json invite_json(const Invite& invite) {
  return {{"id", invite.id},
          {"short_code", invite.short_code},
          {"role", role_name(invite.role)},
          {"status", invite.status},
          {"created_at", invite.created_at},
          {"expires_at", invite.expires_at},
          {"used_at", optional_time(invite.used_at)}};
}

}  // namespace zemko::api
