#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zemko::test {

struct CommandRun {
  int status;  // the exit status, -1 after a signal
  std::string output;
};

// zemko-service run to its end with `arguments`, the rest of a shell command line (paths of the
// tests' own folders need no quoting), after `prefix` (variables to set with env, or a command
// such as runuser that runs it); standard output and error together.
CommandRun run_service(const std::string& arguments, const std::string& prefix = "");

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real zemko-service on a free loopback port with the database that belongs to `dir` (see
// test_database.hpp), with a low password-hash cost so the tests stay fast.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::filesystem::path& dir, std::vector<std::string> extra = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and answers the exit status once the process ended.
  int stop();
  // SIGKILL, as a crash would.
  void kill_hard();
  // Everything the process wrote to standard output and error so far.
  std::string output() const;
  // The port of the metrics address, for a service started with --metrics-listen.
  unsigned short metrics_port() const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace zemko::test
