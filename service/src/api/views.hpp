#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "domain/roles.hpp"
#include "http/json_writer.hpp"
#include "http/message.hpp"
#include "store/records.hpp"

namespace zemko::api {

// Collects a record's members as an nlohmann object, for answers that nest the record in more.
class JsonObjectBuilder {
 public:
  template <typename T>
  void field(std::string_view name, const T& member) {
    object_[std::string(name)] = member;
  }
  template <typename T>
  void field(std::string_view name, const std::optional<T>& member) {
    object_[std::string(name)] = member ? nlohmann::json(*member) : nlohmann::json(nullptr);
  }
  template <typename T, typename Fields>
  void object_field(std::string_view name, const T& record, Fields fields) {
    JsonObjectBuilder inner;
    fields(inner, record);
    object_[std::string(name)] = inner.take();
  }
  nlohmann::json take() { return std::move(object_); }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

template <typename T, typename Fields>
nlohmann::json object_json(const T& record, Fields fields) {
  JsonObjectBuilder object;
  fields(object, record);
  return object.take();
}

// "2027-01" for the month 202701.
std::string month_text(std::int64_t month);
// What a budget leaves of the month: none without a budget, never below zero.
std::optional<std::int64_t> budget_remaining(const TokenBudget& budget);

// The members of a record's JSON form, with the names the client reads, written to any sink
// with field(name, value) and object_field(name, record, fields): a JsonWriter for a list's
// answer, a JsonObjectBuilder otherwise. They go in name order, the order in which nlohmann
// writes an object, so both give the same bytes.
template <typename Out>
void budget_fields(Out& out, const TokenBudget& budget) {
  out.field("month", month_text(budget.month));
  out.field("monthlyTokens", budget.monthly);
  out.field("remaining", budget_remaining(budget));
  out.field("reserved", budget.reserved);
  out.field("used", budget.used);
}

template <typename Out>
void member_fields(Out& out, const Member& member) {
  const User& user = member.user;
  out.object_field("budget", member.budget, budget_fields<Out>);
  out.field("created_at", user.created_at);
  out.field("display_name", user.display_name);
  out.field("email", user.email);
  out.field("id", user.id);
  out.field("last_login_at", user.last_login_at);
  out.field("role", role_name(user.role));
  out.field("status", user.status);
}

inline nlohmann::json budget_json(const TokenBudget& budget) {
  return object_json(budget, budget_fields<JsonObjectBuilder>);
}
inline nlohmann::json member_json(const Member& member) {
  return object_json(member, member_fields<JsonObjectBuilder>);
}

nlohmann::json session_user_json(const User& user);
nlohmann::json invite_json(const Invite& invite);

// {"items": [...], "page", "size", "total", "totalPages"}, written straight to the answer.
template <typename T, typename Fields>
http::Response paged_response(const PageOf<T>& page, std::int64_t size, Fields fields) {
  http::Response response;
  response.body.reserve(64 + 256 * page.items.size());
  http::JsonWriter out(response.body);
  out.begin_object();
  out.key("items");
  out.begin_array();
  for (const T& item : page.items) {
    out.begin_object();
    fields(out, item);
    out.end_object();
  }
  out.end_array();
  out.field("page", page.page);
  out.field("size", size);
  out.field("total", page.total);
  out.field("totalPages", page.total_pages);
  out.end_object();
  return response;
}

}  // namespace zemko::api
