#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemko::update {

// Checks an RFC 3339 date-time; returns the reason when it does not parse, nullopt when it does.
std::optional<std::string> rfc3339_problem(std::string_view text);

}  // namespace zemko::update
