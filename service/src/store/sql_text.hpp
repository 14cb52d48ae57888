#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace zemko {

inline std::string sql(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

// A WHERE clause built from fixed SQL fragments; values only ever travel as numbered parameters.
class Conditions {
 public:
  // Adds a value and answers its placeholder ("$3").
  std::string bind(db::Value value) {
    params_.push_back(std::move(value));
    return "$" + std::to_string(params_.size());
  }
  void add(std::string_view condition) {
    clause_ += clause_.empty() ? " WHERE " : " AND ";
    clause_ += condition;
  }
  const std::string& clause() const { return clause_; }
  const std::vector<db::Value>& params() const { return params_; }

 private:
  std::string clause_;
  std::vector<db::Value> params_;
};

}  // namespace zemko
