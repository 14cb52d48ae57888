#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gateway/child_process.h"
#include "gateway/descriptor.h"

namespace zemko::gateway {

struct LaunchRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // after the executable's own path
  // Set on top of the host's own environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> extra_environment;
  std::chrono::milliseconds termination_grace;
};

// A launched child and the reading end of the pipe on its standard error. Whoever holds the reading
// end must keep reading it: a child whose pipe is full blocks on its next write.
struct LaunchedProcess {
  ChildProcess child;
  Descriptor standard_error;
};

// Starts the executable with standard output on the null device, standard error on a pipe,
// standard input and the working directory inherited, and no other descriptor of the host. The
// child dies with the host process even when the host is killed: every launch is made from one
// thread that lives as long as the process, because the kernel's parent-death signal follows the
// thread that forked, not the process. Returns the child or the error text of a failed launch
// (including a failed exec).
std::variant<LaunchedProcess, std::string> launch_process(const LaunchRequest& request);

}  // namespace zemko::gateway
