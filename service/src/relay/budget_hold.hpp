#pragma once

#include <optional>
#include <string>

#include "store/budget_store.hpp"

namespace zemko::relay {

// A relayed call's reservation against the budgets that apply to it: taken before the call goes
// upstream, settled to what the call really used when its record is written, and given back
// when the call ends without a record (a refused or failed call counts nothing). One call's
// steps run one after another, on the workers.
class BudgetHold {
 public:
  explicit BudgetHold(BudgetStore& budgets) : budgets_(budgets) {}
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  // Empty when reserved, else the code of the refusal, which names the budget that is used up
  // (internal_error when the database failed).
  std::string reserve(const BudgetClaim& claim);
  // `usage` is what the answer reported; a call without (unmetered) counts its reservation.
  void settle(const std::optional<TokenCounts>& usage);
  bool held() const { return held_.has_value(); }
  void give_back();

 private:
  BudgetStore& budgets_;
  std::optional<Reservation> held_;
};

}  // namespace zemko::relay
