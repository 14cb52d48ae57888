/*
 * Renders a logged event as a JSON object or as a CSV line, from the same fields, with the changes
 * in both taken from event_log::changes_json. A missing actor id or subject is null in JSON and an
 * empty cell in CSV. The CSV header is a separate literal, so a column that is added or moved must
 * be changed there and in the cell array together.
 */
#include "api/event_views.hpp"

#include <array>

#include "store/event_log.hpp"

namespace zemko::api {
namespace {

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json event_json(const Event& event) {
  return {
      {"id", event.id},
      {"occurred_at", event.occurred_at},
      {"last_occurred_at", event.last_occurred_at},
      {"count", event.occurrences},
      {"actor", {{"id", optional_json(event.actor_id)}, {"name", event.actor_name}}},
      {"action", event.action},
      {"target",
       {{"kind", event.target.kind}, {"id", event.target.id}, {"label", event.target.label}}},
      {"subject", event.subject
                      ? nlohmann::json{{"id", event.subject->id}, {"label", event.subject->label}}
                      : nlohmann::json(nullptr)},
      {"changes", event_log::changes_json(event.changes)},
      {"reason", event.reason},
      {"client_address", event.client_address},
      {"request_id", event.request_id},
  };
}

// For example, =1+1 becomes "'=1+1" and a"b becomes "a""b". Commas and line breaks stay as they
// are, since the quotes hold them. Negative numbers get the apostrophe too: -5 becomes "'-5".
std::string csv_cell(std::string_view text) {
  std::string cell = "\"";
  // The empty test must come first, as front() on an empty view is undefined.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    cell += '\'';
  }
  for (const char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
}

std::string event_csv_header() {
  return "id,occurred_at,last_occurred_at,count,actor_id,actor_name,action,target_kind,"
         "target_id,target_label,subject_id,subject_label,changes,reason,client_address,"
         "request_id\r\n";
}

std::string event_csv_line(const Event& event) {
  const auto number = [](std::int64_t value) { return std::to_string(value); };
  const auto optional_number = [&](const std::optional<std::int64_t>& value) {
    return value ? number(*value) : std::string();
  };
  // Cells stand in the order of the header's names. With more than 16 this does not compile, but
  // with fewer the rest would silently be empty cells.
  const std::array<std::string, 16> cells = {
      number(event.id),
      number(event.occurred_at),
      number(event.last_occurred_at),
      number(event.occurrences),
      optional_number(event.actor_id),
      event.actor_name,
      event.action,
      event.target.kind,
      number(event.target.id),
      event.target.label,
      event.subject ? number(event.subject->id) : std::string(),
      event.subject ? event.subject->label : std::string(),
      event_log::changes_json(event.changes).dump(),
      event.reason,
      event.client_address,
      event.request_id,
  };
  std::string line;
  for (const std::string& cell : cells) {
    // The line is empty only before the first cell, because even an empty cell adds its two
    // quotes.
    if (!line.empty()) line += ',';
    line += csv_cell(cell);
  }
  return line + "\r\n";
}

}  // namespace zemko::api
