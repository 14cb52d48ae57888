/*
 * Starts a prepared terminal command as a child process and leaves a detached thread to wait for
 * its end. The argument and environment lists are built first and handed to posix_spawnp; an error
 * on the way there is turned into NoTerminal.
 */
#include "launch/terminal_spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zemko::launch {
namespace {

// The pointers borrow from `texts`, which must outlive the list and stay unchanged. The closing
// null is how the spawn call finds the end.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

[[noreturn]] void refuse(const TerminalCommand& command, int error) {
  throw NoTerminal("no_terminal: " + command.program +
                   " could not be started: " + std::strerror(error));
}

}  // namespace

void start_terminal(const TerminalCommand& command) {
  // By convention the first word is the program's own name.
  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  auto argv = pointers(words);
  auto envp = pointers(command.environment);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // The posix_spawn calls return their error number and do not report it through errno, so it is
  // carried along by hand; the first failure skips the steps after it.
  if (const int error = posix_spawnattr_init(&attributes)) refuse(command, error);
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    posix_spawnattr_destroy(&attributes);
    refuse(command, error);
  }
  // Whatever the host has open (sockets, profile files) stays out of the terminal, and the
  // terminal outlives a host that closes.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  if (error == 0)
    error = posix_spawnp(&child, command.program.c_str(), &actions, &attributes, argv.data(),
                         envp.data());
  // Both are released before the error is looked at, since refuse throws.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) refuse(command, error);
  std::thread([child] {
    int status = 0;
    // A signal may interrupt the wait, which is then taken up again; other errors end the thread.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace zemko::launch
