// Usage: the caller's totals and records over a span, the team's sums for owner and admins, and
// the desktop side's reports.
#include <algorithm>
#include <ctime>

#include "api/ai_views.hpp"
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "domain/failure.hpp"
#include "domain/roles.hpp"
#include "domain/text_rules.hpp"

namespace zemko::api {
namespace {

// Times outside 1970..9999 are no sane record time, and keep every span's arithmetic far from
// the ends of 64 bits.
constexpr std::int64_t latest_time = 253402300799;  // 9999-12-31 23:59:59 UTC
// 92 days; the client's span runs from a first day's 00:00:00 to a last day's 23:59:59.
constexpr std::int64_t longest_span_seconds = 92LL * 86400;
// Serves both as the limit when the client names none and as the highest limit it may name.
constexpr std::int64_t max_listed_records = 500;
constexpr std::size_t max_reported_records = 500;
constexpr std::size_t max_model_chars = 128;
constexpr std::size_t max_record_id_chars = 64;
constexpr std::size_t max_idempotency_key_chars = 128;
constexpr std::int64_t idempotency_kept_seconds = 24LL * 3600;
// Account ids are database ids that a JavaScript client reads exactly.
constexpr std::int64_t max_account_id = 9007199254740991;

// Time zones lie within a day of UTC, and each is a whole number of quarter hours off it.
constexpr std::int64_t largest_offset_minutes = 1439;
constexpr std::int64_t offset_step_minutes = 15;

// The span of `from` and `to`, of the records of `owner`.
UsageSpan span_in(const http::Request& request, std::int64_t owner) {
  // Both ends are required, although they are read as optional: that way an absent one gets its
  // own failure code, apart from a span that is out of order or too long.
  const auto from = optional_query_integer(request, "from", 0, latest_time);
  const auto to = optional_query_integer(request, "to", 0, latest_time);
  if (!from || !to) throw Failure("missing_param");
  // `from` equal to `to` passes. A first day's 00:00:00 to the 92nd day's 23:59:59 is 92 × 86400 -
  // 1 = 7948799 seconds, one below the limit, while a 93rd day would exceed it.
  if (*from > *to || *to - *from > longest_span_seconds) throw Failure("invalid_request");
  return UsageSpan{owner, *from, *to};
}

// The role is checked before the query is read, so a caller without the right is refused whatever
// the span says. The owner is the session's user id, so the query cannot ask for another member's
// usage.
UsageSpan span_of(const Caller& caller, const http::Request& request) {
  permissions::require_usage_view(caller.role);
  return span_in(request, caller.user_id);
}

nlohmann::json summary_json(const UsageSummary& summary) {
  return {{"tokens", tokens_json(summary.tokens)}, {"count", summary.count}};
}

http::Response summary(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  return http::json_response(200, summary_json(context.store.usage_summary(span_of(caller, request))));
}

// `total` comes from the store's page and not from the number of items, which the limit bounds.
http::Response list_records(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const UsageSpan span = span_of(caller, request);
  const std::int64_t limit =
      query_integer(request, "limit", max_listed_records, 1, max_listed_records);
  const UsagePage page = context.store.usage_records(span, limit);
  nlohmann::json items = nlohmann::json::array();
  for (const UsageRecord& record : page.items) items.push_back(usage_record_json(record));
  return http::json_response(200, {{"items", std::move(items)}, {"total", page.total}});
}

// [{key_name: key, "tokens", "count"}] in the order given.
template <typename Key>
nlohmann::json shares_json(const std::vector<std::pair<Key, UsageSummary>>& shares,
                           const char* key_name, nlohmann::json (*key_json)(const Key&)) {
  // The key's JSON form is passed in as a function, so one loop serves numeric, text and optional
  // keys. The key is added to the object that already holds the sums, hence `key_name` must differ
  // from "tokens" and "count".
  nlohmann::json items = nlohmann::json::array();
  for (const auto& [key, summary] : shares) {
    nlohmann::json item = summary_json(summary);
    item[key_name] = key_json(key);
    items.push_back(std::move(item));
  }
  return items;
}

nlohmann::json plain(const std::int64_t& key) { return key; }
nlohmann::json plain_text(const std::string& key) { return key; }
// Usage without an account keeps its entry, with null for the id, so it is not lost from the list
// of shares.
nlohmann::json optional_id(const std::optional<std::int64_t>& key) {
  return key ? nlohmann::json(*key) : nlohmann::json();
}
// `day` counts days from 1970-01-01, so 19723 × 86400 = 1704067200 gives "2024-01-01". The
// conversion is in UTC, so the server's own time zone cannot move the date; a caller's offset has
// to be in the day number already.
nlohmann::json day_text(const std::int64_t& day) {
  const std::time_t start = static_cast<std::time_t>(day * 86400);
  std::tm date{};
  gmtime_r(&start, &date);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &date);
  return text;
}

// Has its own permission check, since `span_in`, unlike `span_of`, checks no role. Only `from` and
// `to` of the span are used further; the team goes into the query from the session.
http::Response team_summary(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  permissions::require_team_usage_view(caller.role);
  const UsageSpan span = span_in(request, caller.team_id);
  // Without `utcOffset` the offset is 0, so the days are those of UTC.
  const std::int64_t offset = optional_query_integer(request, "utcOffset", -largest_offset_minutes,
                                                     largest_offset_minutes)
                                  .value_or(0);
  // The remainder keeps the sign of a negative offset, so one test serves both sides of UTC: -210
  // % 15 is 0 and passes, -200 % 15 is -5 and is refused.
  if (offset % offset_step_minutes != 0) throw Failure("invalid_request");
  const TeamUsage usage =
      context.store.team_usage(TeamUsageQuery{caller.team_id, span.from, span.to, offset});
  nlohmann::json answer = summary_json(usage.totals);
  answer["byMember"] = shares_json(usage.by_member, "userId", plain);
  answer["byAiAccount"] = shares_json(usage.by_ai_account, "aiAccountId", optional_id);
  answer["byModel"] = shares_json(usage.by_model, "model", plain_text);
  answer["byDay"] = shares_json(usage.by_day, "day", day_text);
  return http::json_response(200, answer);
}

// An absent or null kind counts as zero, so a reporter may leave out the kinds it does not
// measure; a negative or too large count is refused rather than clamped.
std::int64_t token_count(const nlohmann::json& tokens, const char* kind) {
  const auto found = tokens.find(kind);
  if (found == tokens.end() || found->is_null()) return 0;
  const std::int64_t count = json_integer(*found);
  if (count < 0 || count > max_token_count) throw Failure("invalid_request");
  return count;
}

// The reporter's id of a record, if it sent one: 1-64 characters of [A-Za-z0-9_-].
std::optional<std::string> record_id_of(const JsonInput& input) {
  std::optional<std::string> id = input.optional_string("id");
  if (!id) return id;
  const bool plain = std::all_of(id->begin(), id->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  // `all_of` is true for empty text, so emptiness needs its own test. The characters allowed are
  // one byte each, so the size in bytes is the length in characters.
  if (id->empty() || id->size() > max_record_id_chars || !plain) throw Failure("invalid_request");
  return id;
}

// Checks and converts one reported record. It throws at the first bad member, which ends the whole
// report, as `report` calls it before anything goes to the store.
UsageRecord record_from(const nlohmann::json& item) {
  if (!item.is_object()) throw Failure("invalid_request");
  const JsonInput input(item);
  UsageRecord record;
  record.record_id = record_id_of(input);
  record.occurred_at = input.required_integer("occurredAt");
  if (record.occurred_at <= 0 || record.occurred_at > latest_time) {
    throw Failure("invalid_request");
  }
  // A record without a model is kept with an empty one, which `team_summary` can then list as a
  // model of its own.
  record.model = input.optional_string("model").value_or("");
  if (char_count(record.model) > max_model_chars || has_control_char(record.model)) {
    throw Failure("invalid_request");
  }
  // The object itself is required, though its kinds are not: an empty `tokens` object is a valid
  // record with five zero counts.
  const nlohmann::json* tokens = input.member("tokens");
  if (!tokens) throw Failure("missing_param");
  if (!tokens->is_object()) throw Failure("invalid_request");
  record.tokens = TokenCounts{token_count(*tokens, "input"), token_count(*tokens, "cached"),
                              token_count(*tokens, "cacheWrite"), token_count(*tokens, "output"),
                              token_count(*tokens, "reasoning")};
  // Only the form and range of the id are checked here; which accounts the caller may name travels
  // with the report as its account scope.
  if (const nlohmann::json* account = input.member("aiAccountId")) {
    const std::int64_t id = json_integer(*account);
    if (id < 1 || id > max_account_id) throw Failure("invalid_request");
    record.ai_account_id = id;
  }
  return record;
}

// An empty key counts as none, and the report then goes to the store without idempotency.
// Otherwise the key is paired with a hash of the body, by which a repeat can be told from a
// different report under the same key.
std::optional<IdempotencyKey> idempotency_of(const http::Request& request, const JsonInput& body) {
  const std::string& key = request.idempotency_key;
  if (key.empty()) return std::nullopt;
  // Allows '!' to '~'. A byte above 127 fails whether `char` is signed, where it is negative, or
  // unsigned, where it is not below 127.
  const bool visible =
      std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 127; });
  if (!visible || key.size() > max_idempotency_key_chars) throw Failure("invalid_request");
  // Compared as parsed JSON, so a retry with other spacing or member order is the same report.
  return IdempotencyKey{key, sha256_hex(body.value().dump()), idempotency_kept_seconds};
}

// Every record is converted before the single store call, so one bad record refuses the report as
// a whole and nothing of it is stored.
http::Response report(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const JsonInput input = JsonInput::parse(request.body);
  const nlohmann::json& items = input.required_array("records");
  if (items.empty() || items.size() > max_reported_records) throw Failure("invalid_request");
  // Team and user come from the session and not from the body, so a reporter can only report as
  // itself.
  UsageReport usage{
      caller.team_id, caller.user_id, {}, idempotency_of(request, input), account_scope_of(caller)};
  for (const nlohmann::json& item : items) usage.records.push_back(record_from(item));
  const UsageOutcome outcome = context.store.report_usage(usage);
  return http::json_response(201,
                             {{"accepted", outcome.accepted}, {"duplicates", outcome.duplicates}});
}

}  // namespace

void add_usage_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/usage/summary", bound(context, summary));
  router.add("GET", "/api/v1/usage/records", bound(context, list_records));
  router.add("GET", "/api/v1/usage/team", bound(context, team_summary));
  router.add("POST", "/api/v1/usage/records", bound(context, report));
}

}  // namespace zemko::api
