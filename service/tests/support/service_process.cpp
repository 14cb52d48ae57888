/*
 * Runs zemko-service as a child process for the tests, either once to its end through a shell or
 * as a server in the background. A server is forked with its output going to a log file in the
 * test folder, and that log is the only channel back: the constructor polls it for the port, and
 * the metrics port and sanitizer findings are read from it too. A pid above zero means a child
 * that still has to be reaped, so whatever reaps it resets the pid to -1.
 */
#include "support/service_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_database.hpp"

namespace zemko::test {
namespace {

constexpr auto start_deadline = std::chrono::seconds(20);

// In a sanitizer build a finding in the service is a failure of the test that ran it, even when
// the requests that caused it were answered.
void expect_no_sanitizer_report(const std::string& output) {
  // Matches report headings such as "AddressSanitizer:". The failure is recorded without ending
  // the caller, so this also works during destruction.
  if (output.find("Sanitizer:") != std::string::npos) {
    ADD_FAILURE() << "zemko-service reported:\n" << output;
  }
}

}  // namespace

CommandRun run_service(const std::string& arguments, const std::string& prefix) {
  const std::string command =
      prefix + " " + std::string(ZEMKO_SERVICE_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  // Reads up to end of file before pclose, so a long output cannot block the command on a full
  // pipe.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  const int status = pclose(pipe);
  expect_no_sanitizer_report(output);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so the string holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "zemko-service-test-XXXXXX");
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The database goes first because it is found through the folder's path. Nothing may throw out of
// here.
TempDir::~TempDir() {
  try {
    drop_database(path_);
  } catch (const std::exception&) {
    // A server that is already gone took the data with it.
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ServiceProcess::ServiceProcess(const std::filesystem::path& dir, std::vector<std::string> extra) {
  static int started = 0;
  // The counter gives a restart in the same folder a new log; otherwise the old log's listening
  // line could supply a stale port.
  log_ = dir / ("service-" + std::to_string(getpid()) + "-" + std::to_string(++started) + ".log");
  std::vector<std::string> args = {ZEMKO_SERVICE_BINARY,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--db",
                                   database_url(dir),
                                   "--public-url",
                                   "https://team.example",
                                   "--pwhash-ops",
                                   "1",
                                   "--pwhash-mem-kib",
                                   "8",
                                   "--workers",
                                   "20",
                                   "--key-file",
                                   (dir / "service.key").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Room for the race tests' sign-ups at once from one address; flags may still lower it.
    setenv("ZEMKO_SERVICE_HASH_THREADS", "8", 0);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the test
    // process; the parent then reports wait status 32512 (127 * 256).
    _exit(127);
  }
  const std::regex listening(R"(listening on https?://\S+:(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string text = output();
    if (std::regex_search(text, match, listening)) {
      port_ = static_cast<unsigned short>(std::stoi(match[1]));
      return;
    }
    int status = 0;
    // WNOHANG answers 0 while the child still runs, so a match means it has ended and been reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Read again: what the process wrote just before it ended says why.
      throw std::runtime_error("zemko-service exited at start with status " +
                               std::to_string(status) + ": " + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A throwing constructor gets no destructor call, so the child must be ended here.
  kill_hard();
  throw std::runtime_error("zemko-service did not start");
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) stop();
}

// Returns the raw wait status: 0 for a clean exit, 256 for exit code 1, and -1 if no child is
// left. The log is checked after the wait, when it is complete.
int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  expect_no_sanitizer_report(output());
  return status;
}

unsigned short ServiceProcess::metrics_port() const {
  std::smatch match;
  const std::string text = output();
  if (!std::regex_search(text, match, std::regex(R"(metrics on http://[^:]+:(\d+)/metrics)"))) {
    throw std::runtime_error("no metrics address in:\n" + text);
  }
  return static_cast<unsigned short>(std::stoi(match[1]));
}

// Unlike stop(), this does not check the log for sanitizer reports.
void ServiceProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Reads the whole log anew each time; a file not yet created gives an empty string.
std::string ServiceProcess::output() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zemko::test
