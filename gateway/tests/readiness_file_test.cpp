/*
 * Checks what ends up in gateway.json: a write stores pid, address and version, a later write
 * replaces them, and a removal takes effect only when the pid it is given matches the stored one.
 * The fixture deletes the folder's parent around each test, so the first write has to create the
 * path itself.
 */
#include "readiness_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace zemko::gateway {
namespace {

namespace fs = std::filesystem;

class ReadinessFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("zemko-readiness-" + std::to_string(::getpid())) / "data";
    fs::remove_all(folder_.parent_path());
  }
  void TearDown() override { fs::remove_all(folder_.parent_path()); }

  nlohmann::json read_back() const {
    std::ifstream in(folder_ / "gateway.json");
    return nlohmann::json::parse(in);
  }

  fs::path folder_;
};

TEST_F(ReadinessFile, WritesPidAddrAndVersionIntoAFreshFolderWithoutLeavingATemporaryFile) {
  write_readiness_file(folder_, {4321, "127.0.0.1:5317", "1.2.3"});

  EXPECT_EQ(read_back(),
            (nlohmann::json{{"pid", 4321}, {"addr", "127.0.0.1:5317"}, {"version", "1.2.3"}}));
  // A temporary file left beside gateway.json would raise the count of entries to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ReadinessFile, ReplacesAnOlderFile) {
  write_readiness_file(folder_, {1, "127.0.0.1:5317", "1.2.3"});
  write_readiness_file(folder_, {2, "127.0.0.1:5318", "1.2.3"});

  EXPECT_EQ(read_back()["pid"], 2);
  EXPECT_EQ(read_back()["addr"], "127.0.0.1:5318");
}

TEST_F(ReadinessFile, RemovesOnlyTheFileOfTheGivenProcess) {
  write_readiness_file(folder_, {2, "127.0.0.1:5318", "1.2.3"});

  // The file names pid 2, so removing on behalf of pid 1 must leave it.
  remove_own_readiness_file(folder_, 1);
  EXPECT_TRUE(fs::exists(folder_ / "gateway.json"));

  remove_own_readiness_file(folder_, 2);
  EXPECT_FALSE(fs::exists(folder_ / "gateway.json"));
}

}  // namespace
}  // namespace zemko::gateway
