#pragma once

namespace zemko::shell {

// The host run procedure: decides remote debugging, assembles the window shell, runs the event
// loop and stops the gateway when it ends. Returns the process exit code.
int run_host(int argc, char** argv);

}  // namespace zemko::shell
