#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zemko::update {

// Starts `program` (looked up in PATH) with `args`, this process's environment and standard
// streams, and no other descriptor of this process: whatever the host has open (sockets, profile
// files, shared memory) stays out of installers and relaunched hosts.
struct Spawned {
  pid_t pid = -1;
  int error = 0;  // the error number of a failed start; 0 when `pid` runs
};
Spawned spawn_with_standard_streams(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace zemko::update
