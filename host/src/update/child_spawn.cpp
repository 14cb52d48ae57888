/*
 * Launches a program with posix_spawnp and reports either its process id or an error number; a
 * started child is left for the caller to wait for.
 */
#include "update/child_spawn.h"

#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zemko::update {

Spawned spawn_with_standard_streams(const std::string& program,
                                    const std::vector<std::string>& args) {
  // The pointers borrow from `program` and `args`, and the list must end with null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) return {-1, error};
  // Closes every descriptor from 3 upwards in the child, leaving 0, 1 and 2 open.
  int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t child = 0;
  if (error == 0)
    error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The posix_spawn functions return the error number and do not report it through errno.
  if (error != 0) return {-1, error};
  return {child, 0};
}

}  // namespace zemko::update
