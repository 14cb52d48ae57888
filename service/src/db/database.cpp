#include "db/database.hpp"

#include <stdexcept>

namespace zemko::db {

std::int64_t Row::integer(std::size_t column) const {
  return std::get<std::int64_t>(values.at(column));
}

std::string Row::text(std::size_t column) const {
  const Value& value = values.at(column);
  if (std::holds_alternative<std::nullptr_t>(value)) return {};
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

std::optional<std::int64_t> Row::optional_integer(std::size_t column) const {
  const Value& value = values.at(column);
  if (std::holds_alternative<std::nullptr_t>(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

}  // namespace zemko::db
