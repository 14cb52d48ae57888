// The team's event log: a paged list newest first, and exports of a span.
#include <charconv>

#include "api/event_views.hpp"
#include "api/json_input.hpp"
#include "api/routes.hpp"
#include "domain/failure.hpp"
#include "domain/roles.hpp"

namespace zemko::api {
namespace {

constexpr std::int64_t latest_time = 253402300799;  // 9999-12-31 23:59:59 UTC
constexpr std::int64_t max_page_size = 200;
constexpr std::size_t max_name_chars = 64;
// An export covers at most a year; a longer one is asked for in parts.
constexpr std::int64_t longest_export_seconds = 366LL * 86400;
// The events of one piece of an export: one page of the list's keyset query.
constexpr std::int64_t export_page = 1000;

// Action and target kind names are lower-case words joined by underscores.
std::optional<std::string> name_filter(const http::Request& request, const char* key) {
  auto name = query_text(request, key);
  if (!name) return name;
  const bool plain = name->size() <= max_name_chars &&
                     name->find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  if (!plain) throw Failure("invalid_request");
  return name;
}

EventFilter filter_of(const Caller& caller, const http::Request& request) {
  permissions::require_event_log_view(caller.role);
  EventFilter filter;
  filter.team_id = caller.team_id;
  filter.from = query_integer(request, "from", 0, 0, latest_time);
  filter.to = query_integer(request, "to", latest_time, 0, latest_time);
  if (filter.from > filter.to) throw Failure("invalid_request");
  filter.actor_id = optional_query_integer(request, "actor_id", 1, INT64_MAX);
  filter.action = name_filter(request, "action");
  filter.target_kind = name_filter(request, "target_kind");
  filter.target_id = optional_query_integer(request, "target_id", 1, INT64_MAX);
  if (filter.target_id && !filter.target_kind) throw Failure("invalid_request");
  return filter;
}

std::int64_t parse_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.empty()) {
    throw Failure("invalid_request");
  }
  return value;
}

// A cursor is "TIME.ID" of the last event of the page before.
std::optional<EventCursor> cursor_of(const http::Request& request) {
  const auto text = query_text(request, "cursor");
  if (!text) return std::nullopt;
  const auto dot = text->find('.');
  if (dot == std::string::npos || text->size() > 48) throw Failure("invalid_request");
  return EventCursor{parse_number(std::string_view(*text).substr(0, dot)),
                     parse_number(std::string_view(*text).substr(dot + 1))};
}

http::Response list_events(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const EventFilter filter = filter_of(caller, request);
  const std::int64_t limit = query_integer(request, "limit", 50, 1, max_page_size);
  const EventPage page = context.store.list_events(filter, cursor_of(request), limit);
  nlohmann::json items = nlohmann::json::array();
  for (const Event& event : page.items) items.push_back(event_json(event));
  nlohmann::json next = nullptr;
  if (page.next)
    next = std::to_string(page.next->occurred_at) + "." + std::to_string(page.next->id);
  return http::json_response(200, {{"items", std::move(items)}, {"next_cursor", next}});
}

// Every event of the filter, newest first, a page per piece. Each page is read in a transaction of
// its own and after the last event of the page before, so that the export holds one page in memory
// and sees each event that existed when it began once, however many arrive meanwhile.
http::BodyPieces export_pieces(Context& context, const EventFilter& filter, bool csv) {
  return [&context, filter, csv, after = std::optional<EventCursor>(), first = true,
          done = false]() mutable -> std::optional<std::string> {
    if (done) return std::nullopt;
    const EventPage page = context.store.list_events(filter, after, export_page);
    std::string piece = first && csv ? event_csv_header() : "";
    for (const Event& event : page.items) {
      piece += csv ? event_csv_line(event) : event_json(event).dump() + "\n";
    }
    first = false;
    after = page.next;
    done = !after;
    return piece;
  };
}

http::Response export_events(Context& context, http::Request& request) {
  const Caller caller = require_caller(context, request);
  const EventFilter filter = filter_of(caller, request);
  if (!query_text(request, "from") || !query_text(request, "to")) throw Failure("missing_param");
  if (filter.to - filter.from > longest_export_seconds) throw Failure("invalid_request");
  const std::string format = query_text(request, "format").value_or("");
  if (format != "csv" && format != "jsonl") throw Failure("invalid_request");
  http::Response response;
  response.pieces = export_pieces(context, filter, format == "csv");
  response.content_type = format == "csv" ? "text/csv; charset=utf-8" : "application/x-ndjson";
  response.headers.emplace_back(
      "Content-Disposition", "attachment; filename=\"events-" + std::to_string(filter.from) + "-" +
                                 std::to_string(filter.to) + "." + format + "\"");
  return response;
}

}  // namespace

void add_event_routes(http::Router& router, Context& context) {
  router.add("GET", "/api/v1/team/events", bound(context, list_events));
  router.add("GET", "/api/v1/team/events/export", bound(context, export_events));
}

}  // namespace zemko::api
