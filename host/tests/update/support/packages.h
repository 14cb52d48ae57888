#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zemko::update::testing {

// An ar archive of the given members, as Debian packages are built.
std::string ar_archive(const std::vector<std::pair<std::string, std::string>>& members);

// A Debian-package-shaped file of exactly `size` bytes: "debian-binary" first, then filler.
std::string debian_package_of_size(std::size_t size);

// A ZIP archive of the given members, in order.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace zemko::update::testing
