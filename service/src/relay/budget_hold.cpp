#include "relay/budget_hold.hpp"

#include <algorithm>
#include <cstdio>

#include "domain/failure.hpp"

namespace zemko::relay {

std::string BudgetHold::reserve(const BudgetClaim& claim) {
  estimate_ = std::min(claim.estimate, max_token_estimate);
  try {
    held_ = budgets_.reserve(claim);
    return "";
  } catch (const Failure& refused) {
    return refused.code();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: relay: budgets not reserved: %s\n", error.what());
    return "internal_error";
  }
}

BudgetSettlement BudgetHold::settlement() const {
  return BudgetSettlement{held_ ? held_->month : 0, estimate_, held_ ? held_->amount : 0};
}

// A step that fails leaves the reservation in the database as it was: it keeps counting until
// the month ends, on the safe side of the budget.
void BudgetHold::give_back() {
  if (!held_) return;
  try {
    budgets_.release(*held_);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: relay: reservation not given back: %s\n", error.what());
  }
  held_.reset();
}

}  // namespace zemko::relay
