#pragma once

#include "store/ai_records.hpp"
#include "store/sql_text.hpp"

namespace zemko {

// The conditions under which the account `id` (alias `a`) is one that `scope` sees.
inline Conditions account_seen_by(const AiAccountScope& scope, std::int64_t id) {
  Conditions where;
  where.add("a.id = " + where.bind(id));
  where.add("a.team_id = " + where.bind(scope.team_id));
  if (scope.bound_user) {
    where.add(
        "EXISTS (SELECT 1 FROM ai_account_binds b WHERE b.ai_account_id = a.id AND "
        "b.user_id = " +
        where.bind(*scope.bound_user) + ")");
  }
  return where;
}

}  // namespace zemko
