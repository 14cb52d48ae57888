#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zemko::update::testing {

// Runs a program with its arguments (no shell), its output discarded; throws unless it exits with
// 0.
void run_tool(const std::vector<std::string>& argv);

// A fresh directory under the system's temporary directory, removed with everything in it.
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

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace zemko::update::testing
