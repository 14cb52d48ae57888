#include "relay/budget_hold.hpp"

#include "domain/failure.hpp"

namespace zemko::relay {

std::string BudgetHold::reserve(const BudgetClaim& claim) {
  try {
    held_ = budgets_.reserve(claim);
    return "";
  } catch (const Failure& refused) {
    return refused.code();
  }
}

void BudgetHold::settle(const std::optional<TokenCounts>& usage) {
  if (!held_) return;
  budgets_.settle(*held_, usage ? budget_tokens(*usage) : held_->amount);
  held_.reset();
}

void BudgetHold::give_back() {
  if (!held_) return;
  budgets_.release(*held_);
  held_.reset();
}

}  // namespace zemko::relay
