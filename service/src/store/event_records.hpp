#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemko {

// Who asks for a change and from where: what every event records beside the change. The actor
// is unset for a caller nobody knows yet (a failed sign-in).
struct EventOrigin {
  std::optional<std::int64_t> actor_id;
  std::string client_address;
  std::string request_id;
};

// What an event is about, named as it was at that time.
struct EventTarget {
  std::string kind;  // member, invite, ai_account, group, relay_key
  std::int64_t id = 0;
  std::string label;
};

// A member changed alongside, where the target alone does not tell (who got access).
struct EventSubject {
  std::int64_t id = 0;
  std::string label;
};

// A field's value before and after; an absent value is null. Never a secret.
struct FieldChange {
  std::string field;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// One change as the log keeps it; `occurrences` counts an aggregated event's repeats.
struct Event {
  std::int64_t id = 0;
  std::int64_t occurred_at = 0;
  std::int64_t last_occurred_at = 0;
  std::int64_t occurrences = 1;
  std::optional<std::int64_t> actor_id;
  std::string actor_name;
  std::string action;
  EventTarget target;
  std::optional<EventSubject> subject;
  std::vector<FieldChange> changes;
  std::string reason;
  std::string client_address;
  std::string request_id;
};

// The position after an event of a newest-first list: older events come after it.
struct EventCursor {
  std::int64_t occurred_at = 0;
  std::int64_t id = 0;
};

// A team's events in [from, to] (Unix seconds), narrowed by each filter set.
struct EventFilter {
  std::int64_t team_id = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::int64_t> actor_id;
  std::optional<std::string> action;
  std::optional<std::string> target_kind;
  std::optional<std::int64_t> target_id;
};

struct EventPage {
  std::vector<Event> items;
  std::optional<EventCursor> next;
};

}  // namespace zemko
