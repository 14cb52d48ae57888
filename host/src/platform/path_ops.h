#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text operations on POSIX paths; they never touch the file system.
namespace zemko::platform::paths {

bool is_absolute(std::string_view path);
// Collapses repeated separators, "." and "..", keeping a trailing separator; "" becomes ".".
std::string normalize(std::string_view path);
// Joins the non-empty parts with "/" and normalises the result.
std::string join(const std::vector<std::string>& parts);
// Resolves the parts from right to left until an absolute path is formed, starting from `base`.
std::string resolve(const std::vector<std::string>& parts, std::string_view base);
std::string dirname(std::string_view path);
// The last part; `suffix` is removed from its end when it is not the whole part.
std::string basename(std::string_view path, std::optional<std::string_view> suffix = {});
// The last part's extension from its last "." (none for a leading dot), "" when none.
std::string extname(std::string_view path);

}  // namespace zemko::platform::paths
