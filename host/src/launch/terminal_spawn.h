#pragma once

#include "launch/terminal_command.h"

namespace zemko::launch {

// Starts the terminal in a session of its own, with standard streams only and the command's
// environment, and reaps it on a thread of its own when it ends, so no zombie is left while the
// host runs. Throws NoTerminal when it cannot be started.
void start_terminal(const TerminalCommand& command);

}  // namespace zemko::launch
