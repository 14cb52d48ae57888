/*
 * Gives the usage delivery tests a temporary data folder path and ready-made usage records.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "usage_spool/journal.h"

namespace zemko::testing {

// A gateway data folder of the test's own, removed afterwards.
struct TempDataFolder {
  // Must run inside a test, since current_test_info is null elsewhere. The process id and test
  // name keep folders apart; leftovers are deleted, but nothing is created.
  TempDataFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           ("zemko-usage-delivery-" + std::to_string(::getpid()) + "-" + test->name()) / "data";
    std::filesystem::remove_all(path.parent_path());
  }
  ~TempDataFolder() { std::filesystem::remove_all(path.parent_path()); }

  std::filesystem::path path;
};

// Values follow n: 1 gives model-1, time 1700000001 and a fourth number of 5.
inline usage_spool::UsageRecord usage_record(int n, std::string user) {
  return {usage_spool::new_record_id(), 1'700'000'000 + n,
          usage_spool::Usage{"model-" + std::to_string(n), 1u, 2u, 3u, 4u + n, 1u},
          std::move(user)};
}

}  // namespace zemko::testing
