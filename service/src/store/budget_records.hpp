#pragma once

#include <cstdint>
#include <optional>

namespace zemko {

// A budget as read for one calendar month in UTC (year * 100 + month): `used` by settled calls,
// `reserved` by calls running; `monthly` is the budget set, none when unset.
struct TokenBudget {
  std::int64_t month = 0;
  std::optional<std::int64_t> monthly;
  std::int64_t used = 0;
  std::int64_t reserved = 0;
};

}  // namespace zemko
