#pragma once

#include <string>
#include <string_view>

#include "relay/relay_target.hpp"

namespace zemko::relay {

// The body of a relay refusal in the error shape of the family's provider, so that an AI tool
// shows a sensible message; `code` (the service's own) is inside, as the error's "code".
std::string provider_error_body(Family family, unsigned status, std::string_view code);

// Whether a client library should try a refused call again by itself: not once a budget is used
// up, which lasts until the month ends or the budget is raised.
bool worth_retrying(std::string_view code);

}  // namespace zemko::relay
