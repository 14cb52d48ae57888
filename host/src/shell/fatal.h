#pragma once

#include <string>

namespace zemko::shell {

// Ends the process: the message goes to standard error and, when a display exists, a dialog.
[[noreturn]] void fatal(const std::string& message);

}  // namespace zemko::shell
