#pragma once

#include <optional>
#include <string>

#include "store/budget_store.hpp"

namespace zemko::relay {

// A relayed call's reservation against the budgets that apply to it: taken before the call goes
// upstream, settled to what the call really used in the transaction that writes its record, and
// given back when the call ends without a record (a refused or failed call counts nothing). One
// call's steps run one after another.
class BudgetHold {
 public:
  explicit BudgetHold(BudgetStore& budgets) : budgets_(budgets) {}
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  // Empty when reserved, else the code of the refusal, which names the budget that is used up
  // (internal_error when the database failed).
  std::string reserve(const BudgetClaim& claim);
  // What the call's record settles: an unmetered call counts its estimate.
  BudgetSettlement settlement() const;
  // The record that settles the hold is committed: nothing is left to give back.
  void settled() { held_.reset(); }
  // Whether the hold has tokens to give back (a call that meets no budget holds none).
  bool held() const { return held_ && held_->amount > 0; }
  void give_back();

 private:
  BudgetStore& budgets_;
  std::optional<Reservation> held_;
  std::int64_t estimate_ = 0;
};

}  // namespace zemko::relay
