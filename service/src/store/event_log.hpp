#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "store/event_records.hpp"

namespace zemko::event_log {

// Failed sign-ins and refused relay calls are counted in one event per team, action, target,
// client address and reason within windows of this many seconds.
inline constexpr std::int64_t aggregation_seconds = 600;

// Writes the event of a change, inside the transaction that makes the change.
void record(db::Connection& connection, std::int64_t team_id, const EventOrigin& origin,
            std::string_view action, const EventTarget& target,
            const std::vector<FieldChange>& changes = {},
            const std::optional<EventSubject>& subject = std::nullopt);

// Counts one more of an aggregated event (see aggregation_seconds).
void count(db::Connection& connection, std::int64_t team_id, const EventOrigin& origin,
           std::string_view action, const EventTarget& target, std::string_view reason);

// The changed fields as an event keeps and shows them: a list of {field, old, new}.
nlohmann::json changes_json(const std::vector<FieldChange>& changes);

// A member as events name it: the display name, else the address.
EventTarget member_target(db::Connection& connection, std::int64_t user_id);

// One page of up to `limit` events, newest first, after `after` when given.
EventPage page(db::Connection& connection, const EventFilter& filter,
               const std::optional<EventCursor>& after, std::int64_t limit);

// Deletes up to `limit` events older than `cutoff`; answers how many it deleted.
std::int64_t prune(db::Connection& connection, std::int64_t cutoff, std::int64_t limit);

}  // namespace zemko::event_log
