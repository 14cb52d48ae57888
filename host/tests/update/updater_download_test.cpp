/*
 * Checks download_and_install with offers built by hand, so no manifest is involved. A test
 * publishes a package, which also provides the signature that offer() puts in, and passes the
 * offer to download(). It then compares the returned status, the callbacks collected in Progress,
 * and the installer runs and bytes held by the recorder.
 */
#include <gtest/gtest.h>

#include "support/packages.h"
#include "support/update_fixture.h"
#include "update/updater.h"

namespace zemko::update {
namespace {

using testing::kPackagePath;

// Collects both callbacks: chunks holds the size of each piece with the announced total, which is
// empty when the server gave no length, and completions counts the calls made at the end of the
// transfer.
struct Progress {
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  int completions = 0;
};

class UpdaterDownload : public testing::UpdateServerTest {
 protected:
  // Copies signature_ as it stands at the time of the call, so a package must be published before
  // making an offer that is meant to succeed.
  Offer offer(const std::string& version = "0.0.4") const {
    return Offer{version,           "", std::nullopt, primary_->url(kPackagePath), signature_,
                 "linux-x86_64-deb"};
  }

  Status download(const Offer& offer, Progress& progress) {
    // This Updater has never run check: the offer carries all that the download needs.
    auto updater = Updater::create(settings(), "0.0.3", {}, hooks());
    EXPECT_TRUE(updater.ok()) << updater.error();
    return updater.value().download_and_install(
        offer,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
          progress.chunks.emplace_back(chunk, total);
        },
        [&] { ++progress.completions; });
  }
};

TEST_F(UpdaterDownload, ReportsEachChunkAgainstTheAnnouncedTotalThenInstalls) {
  const auto package = testing::debian_package_of_size(32868);
  publish_package(package, "0.0.4", {16384, 16384, 100});
  Progress progress;
  auto status = download(offer(), progress);
  ASSERT_TRUE(status.ok()) << status.error();
  using Chunk = std::pair<std::size_t, std::optional<std::uint64_t>>;
  // The total stays the same for each chunk, and the sizes add up to it: 16384 + 16384 + 100 =
  // 32868.
  EXPECT_EQ(progress.chunks, (std::vector<Chunk>{{16384, 32868}, {16384, 32868}, {100, 32868}}));
  EXPECT_EQ(progress.completions, 1);
  ASSERT_EQ(recorder_->runs.size(), 1u);
  EXPECT_EQ(recorder_->installed_bytes.front(), package);
}

TEST_F(UpdaterDownload, WithoutContentLengthReportsNoTotalAndStillInstalls) {
  const auto package = testing::debian_package_of_size(20000);
  publish_package(package, "0.0.4", {16384}, false);
  Progress progress;
  auto status = download(offer(), progress);
  ASSERT_TRUE(status.ok()) << status.error();
  // Guards the loop below, which would pass on an empty list.
  ASSERT_FALSE(progress.chunks.empty());
  for (const auto& [size, total] : progress.chunks) EXPECT_FALSE(total.has_value());
  ASSERT_EQ(recorder_->installed_bytes.size(), 1u);
  EXPECT_EQ(recorder_->installed_bytes.front(), package);
}

TEST_F(UpdaterDownload, AsksForTheFileAsOctetStream) {
  publish_package(testing::debian_package_of_size(1000), "0.0.4");
  Progress progress;
  ASSERT_TRUE(download(offer(), progress).ok());
  const auto requests = primary_->requests();
  // One request in all: downloading does not fetch the manifest again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kPackagePath);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "zemko-updater/0.0.3");
}

TEST_F(UpdaterDownload, RunsNothingUnlessTheFileIsVerifiedAndADebianPackage) {
  const auto package = testing::debian_package_of_size(1000);
  const auto not_a_package = std::string("#!/bin/sh\necho hello\n");
  struct Case {
    const char* name;
    // Empty stands for a 404 answer in place of the file.
    std::string served;
    std::string signed_data;
    std::string offered_version;
    std::string expected;
    // 0 when the server refuses the file, 1 once its bytes have arrived, even if a check then
    // rejects them.
    int completions;
  };
  // In the last case both signature and version are right, so the format check alone keeps the
  // file from the installer.
  const Case cases[] = {
      {"missing file", "", package, "0.0.4", "Download request failed with status: 404 Not Found",
       0},
      {"tampered file", package + "x", package, "0.0.4",
       "the signature does not match the downloaded update", 1},
      {"other version offered", package, package, "0.0.5",
       "The update was signed for version 0.0.4 but", 1},
      {"signed but not a package", not_a_package, not_a_package, "0.0.4",
       "invalid updater binary format", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs and serves signed_data. The serve call below then swaps what is served while the
    // signature stays, which is how a file comes to differ from its signature.
    publish_package(c.signed_data, "0.0.4");
    if (c.served.empty()) {
      primary_->serve(kPackagePath, testing::json_response("missing", 404));
    } else {
      primary_->serve(kPackagePath, testing::CannedResponse{200, {c.served}, true});
    }
    Progress progress;
    auto status = download(offer(c.offered_version), progress);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().substr(0, c.expected.size()), c.expected) << status.error();
    EXPECT_EQ(progress.completions, c.completions);
    // The body of the 404 answer must not be reported as download progress.
    if (c.completions == 0) {
      EXPECT_TRUE(progress.chunks.empty());
    }
    EXPECT_TRUE(recorder_->runs.empty());
  }
}

TEST_F(UpdaterDownload, ConnectionFailureIsReported) {
  Progress progress;
  Offer unreachable = offer();
  unreachable.download_url = testing::unreachable_url(kPackagePath);
  auto status = download(unreachable, progress);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().find("error sending request for url (" + unreachable.download_url + "): "),
      0u);
  EXPECT_TRUE(recorder_->runs.empty());
}

}  // namespace
}  // namespace zemko::update
