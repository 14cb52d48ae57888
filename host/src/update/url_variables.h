#pragma once

#include <string>
#include <string_view>

#include "update/platform.h"

namespace zemko::update {

// Fills the endpoint URL variables: the percent-encoded spelling of each first, then the plain one.
std::string expand_url_variables(std::string url, std::string_view current_version,
                                 const Platform& platform);

// Percent-encodes control characters, "+" and every non-ASCII byte; the rest passes unchanged.
std::string encode_version_for_url(std::string_view version);

}  // namespace zemko::update
