// The team event log on SQL: written inside the transactions of the changes it records.
#include "store/event_log.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/clock.hpp"
#include "store/sql_text.hpp"

namespace zemko::event_log {
namespace {

using db::Connection;
using db::Row;
using db::Value;

// read_event reads these columns by position, from 0 for id to 15 for request_id, so a column
// added or moved here shifts the indexes there.
constexpr std::string_view event_columns =
    "id, occurred_at, last_occurred_at, occurrences, actor_id, actor_name, action, target_kind, "
    "target_id, target_label, subject_id, subject_label, changes, reason, client_address, "
    "request_id";

// An absent text is bound as SQL NULL, which keeps it distinct from an empty string.
Value optional_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

// JSON null, which changes_json writes for an absent value, comes back as nullopt, while "" stays
// an empty string.
std::optional<std::string> optional_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The inverse of changes_json: the key names in both must match, since at() throws on a missing
// key. The '[]' that count stores gives an empty list.
std::vector<FieldChange> read_changes(const std::string& text) {
  std::vector<FieldChange> changes;
  for (const nlohmann::json& change : nlohmann::json::parse(text)) {
    changes.push_back(FieldChange{change.at("field").get<std::string>(),
                                  optional_string(change.at("old")),
                                  optional_string(change.at("new"))});
  }
  return changes;
}

// The name is copied into the event, so a later rename leaves old events as they were. NULLIF
// turns an empty display name into NULL, which lets COALESCE fall through to the email. Without an
// actor, or with an id that has no row, the name is "".
std::string actor_name(Connection& connection, const EventOrigin& origin) {
  if (!origin.actor_id) return "";
  const db::Rows rows =
      connection.query("SELECT COALESCE(NULLIF(display_name, ''), email) FROM users WHERE id = $1",
                       {*origin.actor_id});
  return rows.empty() ? "" : rows.front().text(0);
}

Value optional_id(const std::optional<std::int64_t>& id) {
  return id ? Value(*id) : Value(nullptr);
}

Event read_event(const Row& row) {
  Event event;
  event.id = row.integer(0);
  event.occurred_at = row.integer(1);
  event.last_occurred_at = row.integer(2);
  event.occurrences = row.integer(3);
  event.actor_id = row.optional_integer(4);
  event.actor_name = row.text(5);
  event.action = row.text(6);
  event.target = EventTarget{row.text(7), row.integer(8), row.text(9)};
  // The label is read only when an id is present; record writes both or leaves both NULL, and
  // count sets neither.
  if (const auto subject = row.optional_integer(10)) {
    event.subject = EventSubject{*subject, row.text(11)};
  }
  event.changes = read_changes(row.text(12));
  event.reason = row.text(13);
  event.client_address = row.text(14);
  event.request_id = row.text(15);
  return event;
}

}  // namespace

void record(Connection& connection, std::int64_t team_id, const EventOrigin& origin,
            std::string_view action, const EventTarget& target,
            const std::vector<FieldChange>& changes, const std::optional<EventSubject>& subject) {
  // $2 fills both time columns, so a fresh event starts with equal first and last times. The
  // parameters must keep the order of the placeholders; reason is a literal '' and takes none.
  connection.execute(
      "INSERT INTO events (team_id, occurred_at, last_occurred_at, occurrences, actor_id, "
      "actor_name, action, target_kind, target_id, target_label, subject_id, subject_label, "
      "changes, reason, client_address, request_id) VALUES ($1, $2, $2, 1, $3, $4, $5, $6, $7, "
      "$8, $9, $10, $11, '', $12, $13)",
      {team_id, unix_now(), optional_id(origin.actor_id), actor_name(connection, origin),
       std::string(action), target.kind, target.id, target.label,
       subject ? Value(subject->id) : Value(nullptr),
       optional_value(subject ? std::optional(subject->label) : std::nullopt),
       changes_json(changes).dump(), origin.client_address, origin.request_id});
}

void count(Connection& connection, std::int64_t team_id, const EventOrigin& origin,
           std::string_view action, const EventTarget& target, std::string_view reason) {
  const std::int64_t now = unix_now();
  // The first call in a window inserts the row; later ones with the same conflict columns only
  // raise occurrences and last_occurred_at, so actor, label and request id stay those of the first
  // call. Integer division rounds the time down to the window's start: 1234 / 600 * 600 = 1200, so
  // a call at 1799 joins that row and one at 1800 starts another.
  connection.execute(
      "INSERT INTO events (team_id, occurred_at, last_occurred_at, occurrences, actor_id, "
      "actor_name, action, target_kind, target_id, target_label, changes, reason, "
      "client_address, request_id, window_start) VALUES ($1, $2, $2, 1, $3, $4, $5, $6, $7, $8, "
      "'[]', $9, $10, $11, $12) ON CONFLICT (team_id, action, target_kind, target_id, "
      "client_address, reason, window_start) WHERE window_start IS NOT NULL DO UPDATE SET "
      "occurrences = events.occurrences + 1, last_occurred_at = excluded.last_occurred_at",
      {team_id, now, optional_id(origin.actor_id), actor_name(connection, origin),
       std::string(action), target.kind, target.id, target.label, std::string(reason),
       origin.client_address, origin.request_id, now / aggregation_seconds * aggregation_seconds});
}

// An absent value is written as an explicit null rather than left out, because read_changes
// expects all three keys.
nlohmann::json changes_json(const std::vector<FieldChange>& changes) {
  nlohmann::json list = nlohmann::json::array();
  for (const FieldChange& change : changes) {
    list.push_back({{"field", change.field},
                    {"old", change.before ? nlohmann::json(*change.before) : nullptr},
                    {"new", change.after ? nlohmann::json(*change.after) : nullptr}});
  }
  return list;
}

// The label is the name at the time of the call, so calling this before or after a rename decides
// which name the event keeps. An unknown id still gives a target, with an empty label.
EventTarget member_target(Connection& connection, std::int64_t user_id) {
  const db::Rows rows = connection.query(
      "SELECT COALESCE(NULLIF(display_name, ''), email) FROM users WHERE id = $1", {user_id});
  return EventTarget{"member", user_id, rows.empty() ? "" : rows.front().text(0)};
}

EventPage page(Connection& connection, const EventFilter& filter,
               const std::optional<EventCursor>& after, std::int64_t limit) {
  Conditions where;
  where.add("team_id = " + where.bind(filter.team_id));
  if (filter.actor_id) where.add("actor_id = " + where.bind(*filter.actor_id));
  if (filter.action) where.add("action = " + where.bind(*filter.action));
  if (filter.target_kind) where.add("target_kind = " + where.bind(*filter.target_kind));
  if (filter.target_id) where.add("target_id = " + where.bind(*filter.target_id));
  where.add("occurred_at >= " + where.bind(filter.from));
  // The cursor's time also ends the index range: SQLite takes the comparison of (time, id) below
  // as a filter only, and would walk every newer event of the span before the page.
  const std::int64_t latest = after ? std::min(filter.to, after->occurred_at) : filter.to;
  where.add("occurred_at <= " + where.bind(latest));
  // Events keep their first time and their id, so a list read in pages sees each event that
  // existed when it began once, however many arrive meanwhile.
  if (after) {
    // The id breaks ties between events of the same second. After the cursor (500, 7), the events
    // (500, 6) and (499, 90) follow, but (500, 8) does not.
    const std::string time = where.bind(after->occurred_at);
    where.add("(occurred_at, id) < (" + time + ", " + where.bind(after->id) + ")");
  }
  // One row more than asked tells whether another page follows.
  const std::string statement =
      sql({"SELECT ", event_columns, " FROM events", where.clause(),
           " ORDER BY occurred_at DESC, id DESC LIMIT ", where.bind(limit + 1)});
  EventPage page;
  for (const Row& row : connection.query(statement, where.params())) {
    page.items.push_back(read_event(row));
  }
  // With a limit of 20, a 21st row is dropped and the cursor names the 20th, the last one served,
  // so the next page starts with the dropped row. Exactly 20 rows leave next unset. The limit must
  // be at least 1, since back() needs a row that remains.
  if (static_cast<std::int64_t>(page.items.size()) > limit) {
    page.items.pop_back();
    page.next = EventCursor{page.items.back().occurred_at, page.items.back().id};
  }
  return page;
}

// The subquery carries the LIMIT, which keeps each delete bounded; a result below the limit means
// no older events were left to find. Age goes by the first occurrence, so later repeats do not
// keep an aggregated event longer, and an event exactly at the cutoff stays.
std::int64_t prune(Connection& connection, std::int64_t cutoff, std::int64_t limit) {
  return connection.execute(
      "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE occurred_at < $1 LIMIT $2)",
      {cutoff, limit});
}

}  // namespace zemko::event_log
