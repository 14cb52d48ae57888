/*
 * Helpers for tests that work on real files: records with predictable contents, whole-file binary
 * reads and writes, and a fixture giving each test its own folder.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "usage_spool/journal.h"

namespace zemko::usage_spool::testing {

// record(2) gives "model-2" with counts 2, 4, 6, 8, 2; a negative n would wrap, as the products
// are unsigned.
inline UsageRecord record(int n, std::string user = "alice") {
  return {new_record_id(), 1'700'000'000 + n,
          Usage{"model-" + std::to_string(n), 1u * n, 2u * n, 3u * n, 4u * n, 1u * n},
          std::move(user)};
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes within the statement, so the bytes are flushed before returning.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh folder of the test's own, removed afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    // Parameterized test names contain slashes, which would otherwise nest directories.
    for (char& c : name)
      if (c == '/') c = '-';
    // The process id keeps test processes running in parallel apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("zemko-usage-spool-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

}  // namespace zemko::usage_spool::testing
