#include "relay/budget_hold.hpp"

#include <cstdio>

#include "domain/failure.hpp"

namespace zemko::relay {

std::string BudgetHold::reserve(const BudgetClaim& claim) {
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

// A step that fails leaves the reservation in the database as it was: it keeps counting until
// the month ends, on the safe side of the budget.
void BudgetHold::settle(const std::optional<TokenCounts>& usage) {
  if (!held_) return;
  try {
    budgets_.settle(*held_, usage ? budget_tokens(*usage) : held_->amount);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zemko-service: relay: budgets not settled: %s\n", error.what());
  }
  held_.reset();
}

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
