// Team members: list, create, batch, status, role, removal.
#include <set>

#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "api/views.hpp"
#include "domain/failure.hpp"
#include "domain/text_rules.hpp"

namespace zemko::api {
namespace {

constexpr std::size_t max_batch_rows = 50;
constexpr std::size_t random_password_chars = 16;
constexpr std::int64_t max_page_size = 100;

// The shared answer of the handlers that change or remove a member and have nothing to report.
const nlohmann::json ok = {{"ok", true}};

// Each handler here starts with this. It settles only whether the caller manages members at all;
// whether it may touch a certain member depends on that member's role and is checked later, inside
// the store calls.
Caller require_manager(Context& context, const http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_member_management(caller.role);
  return caller;
}

http::Response list_members(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  PageRequest page;
  page.page = query_integer(request, "page", 1, 1, INT32_MAX);
  page.size = query_integer(request, "size", 20, 1, max_page_size);
  return paged_response(context.store.list_members(caller.team_id, page), page.size,
                        member_fields<http::JsonWriter>);
}

http::Response create_member(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  NewMember member;
  member.email = checked_email(input.required_string("email"));
  const std::string password = input.required_string("password");
  // All input is checked before the password is hashed, so that a request bound to fail does not
  // take up hashing time.
  check_password(password);
  // A missing display name is allowed here and becomes an empty one, while a batch row without a
  // name is refused.
  member.display_name = checked_display_name(input.optional_string("display_name").value_or(""));
  member.password_hash = context.password_work.run(request.client, caller.team_id,
                                                   [&] { return context.hasher.hash(password); });
  // One member is stored through the same call as a batch, as a list of one; front() relies on
  // getting one entry back.
  const auto created =
      context.store.create_members(caller.team_id, {member}, origin_of(request, caller));
  return http::json_response(201, {{"user", member_json(created.front())}});
}

// A login address for a batch row without e-mail; ".invalid" never reaches a mail server.
std::string generated_address(std::int64_t team_id) {
  // For team 7 the address ends in @t7.zemko.invalid, after a random label of 10 characters.
  return "member-" + random_label(10) + "@t" + std::to_string(team_id) + ".zemko.invalid";
}

// Keeps the plain password next to the member until the answer is written, since the member itself
// carries only the hash.
struct BatchRow {
  NewMember member;
  std::string password;
};

// Checks the whole list before anything is hashed or stored; the first bad row refuses the batch.
// Both 0 and 51 rows are invalid_request.
std::vector<BatchRow> batch_rows(const nlohmann::json& items, std::int64_t team_id) {
  if (items.empty() || items.size() > max_batch_rows) throw Failure("invalid_request");
  std::vector<BatchRow> rows;
  std::set<std::string> keys;
  for (const nlohmann::json& item : items) {
    if (!item.is_object()) throw Failure("invalid_request");
    const JsonInput row(item);
    BatchRow batch_row;
    batch_row.member.display_name = checked_display_name(row.required_string("display_name"));
    // A name that is there but empty after checking is treated like a missing one.
    if (batch_row.member.display_name.empty()) throw Failure("missing_param");
    const std::string email = trim(row.optional_string("email").value_or(""));
    // An e-mail of only blanks counts as absent and gets a generated address.
    batch_row.member.email = email.empty() ? generated_address(team_id) : checked_email(email);
    // Rows are compared by email_key and not by the text as sent, so spellings that share a key
    // are duplicates. Generated addresses go in too. This sees only the rows of the batch, not
    // members who already exist.
    if (!keys.insert(email_key(batch_row.member.email)).second) throw Failure("duplicate_email");
    rows.push_back(std::move(batch_row));
  }
  return rows;
}

http::Response create_batch(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  std::vector<BatchRow> rows = batch_rows(input.required_array("items"), caller.team_id);
  const std::string mode = input.required_string("password_mode");
  if (mode != "RANDOM" && mode != "FIXED") throw Failure("invalid_request");
  // The fixed password is read only in FIXED mode; in RANDOM mode the member is ignored if sent.
  // It has a length limit of its own and is checked once, before the first hash.
  const std::string fixed = mode == "FIXED" ? input.required_string("fixed_password") : "";
  if (mode == "FIXED") check_password(fixed, max_fixed_password_chars);

  // One hash at a time, each taking its turn: a batch holds at most one hashing thread and
  // counts as many hashes as it has rows.
  std::vector<NewMember> members;
  for (BatchRow& row : rows) {
    row.password = mode == "FIXED" ? fixed : random_password(random_password_chars);
    // The lambda borrows the row by reference, so the row must stay in place until run has
    // returned the hash.
    row.member.password_hash = context.password_work.run(
        request.client, caller.team_id, [&] { return context.hasher.hash(row.password); });
    // The member is copied in row order, and the row stays behind with its password. That order is
    // what ties passwords to accounts below.
    members.push_back(row.member);
  }
  // Reached only when every row has its hash, so a failure during hashing leaves no member
  // created.
  const auto created =
      context.store.create_members(caller.team_id, members, origin_of(request, caller));
  nlohmann::json items = nlohmann::json::array();
  // Passwords are matched by position: created[2] is answered with rows[2].password. This needs
  // create_members to return the members in the order given, or people would be handed each
  // other's passwords.
  for (std::size_t i = 0; i < created.size(); ++i) {
    const User& user = created[i].user;
    // The answer is the only time the generated passwords can be read, as the store is given
    // hashes alone.
    items.push_back({{"id", user.id},
                     {"email", user.email},
                     {"display_name", user.display_name},
                     {"password", rows[i].password},
                     {"role", role_name(user.role)}});
  }
  return http::json_response(201, {{"items", std::move(items)}});
}

http::Response set_status(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  const std::string status = JsonInput::parse(request.body).required_string("status");
  if (status != account_status::active && status != account_status::disabled) {
    throw Failure("invalid_status");
  }
  // The permission check travels into the store as a callback, because the target's role is not
  // known here. It refuses by throwing. Both lambda and caller live only as long as this call, so
  // the callback must not be kept.
  context.store.set_member_status(
      caller.team_id, id, status,
      [&](const User& target) { permissions::require_member_change(caller.role, target.role); },
      origin_of(request, caller));
  return http::json_response(200, ok);
}

http::Response set_role(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  const auto role = parse_role(JsonInput::parse(request.body).required_string("role"));
  // Ownership cannot be given away through this route, not even by the owner. As the role is
  // checked before the caller, an admin who sends an unknown role gets invalid_request, and
  // sub_forbidden only for a valid one.
  if (!role || *role == Role::owner) throw Failure("invalid_request");
  // Managing members is not enough to change roles: this narrows the gate to the owner before the
  // store is asked. The callback then judges the target's present role.
  if (caller.role != Role::owner) throw Failure("sub_forbidden");
  context.store.set_member_role(
      caller.team_id, id, *role,
      [&](const User& target) { permissions::require_role_change(caller.role, target.role); },
      origin_of(request, caller));
  return http::json_response(200, ok);
}

http::Response remove_member(Context& context, http::Request& request) {
  const Caller caller = require_manager(context, request);
  const std::int64_t id = path_id(request);
  // Removal uses the same rule on the target's role as a status change, so whoever may not disable
  // a member may not remove it either.
  context.store.remove_member(
      caller.team_id, id,
      [&](const User& target) { permissions::require_member_change(caller.role, target.role); },
      origin_of(request, caller));
  return http::json_response(200, ok);
}

}  // namespace

void add_member_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/sub-users", bound(context, list_members));
  router.add("POST", "/api/v1/sub-users", bound(context, create_member));
  router.add("POST", "/api/v1/sub-users/batch", bound(context, create_batch));
  router.add("POST", "/api/v1/sub-users/{id}/status", bound(context, set_status));
  router.add("PATCH", "/api/v1/sub-users/{id}/role", bound(context, set_role));
  router.add("DELETE", "/api/v1/sub-users/{id}", bound(context, remove_member));
}

}  // namespace zemko::api
