// The page's explicit update path against a real HTTPS update server on loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform_harness.h"
#include "support/packages.h"
#include "support/update_fixture.h"

namespace zemko::platform {
namespace {

// Adds a harness wired to the fixture's update server. The tests publish a package, offer it
// through the manifest, then drive the updater commands as page 1 would.
class UpdaterCommands : public update::testing::UpdateServerTest {
 protected:
  // The settings are captured by value and put into the context before the harness creates its
  // platform, so the platform starts with the test server's settings.
  std::unique_ptr<testing::PlatformHarness> host(update::UpdaterHooks hooks) {
    return std::make_unique<testing::PlatformHarness>(
        [settings = settings()](AppContext& context) { context.update = settings; },
        std::move(hooks));
  }

  // Calls a command that answers later and returns the settling message.
  static Json later(testing::PlatformHarness& host, const std::string& command,
                    Json args = Json::object()) {
    const BridgeOutcome outcome = host.call(command, std::move(args));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.pending.has_value()) << command << " answered at once";
    // Pumps events until the settling message arrives. A command with no pending token yields a
    // null Json instead, after the expectations above have recorded the failure.
    return outcome.pending ? host.settled(*outcome.pending) : Json();
  }

  void offer_update() {
    primary_->serve(update::testing::kManifestPath,
                    update::testing::json_response(manifest_json("0.0.4")));
  }
};

TEST_F(UpdaterCommands, CheckAnswersTheOfferOrNull) {
  auto platform = host(hooks());
  // A 204 reply means there is no update: the command still succeeds, with a null value.
  primary_->serve(update::testing::kManifestPath, update::testing::CannedResponse{204, {}, true});
  const Json none = later(*platform, "updater:check");
  EXPECT_EQ(none["ok"], true) << none.dump();
  EXPECT_TRUE(none["value"].is_null());

  publish_package(update::testing::debian_package_of_size(1000), "0.0.4");
  offer_update();
  // The same host must see the new manifest, so a check cannot reuse the earlier empty answer.
  const Json offered = later(*platform, "updater:check");
  ASSERT_EQ(offered["ok"], true) << offered.dump();
  EXPECT_EQ(offered["value"]["version"], "0.0.4");
  EXPECT_EQ(offered["value"]["current_version"], "0.0.3");
  EXPECT_EQ(offered["value"]["date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(offered["value"]["notes"], "Fixes");
  EXPECT_TRUE(offered["value"]["rid"].is_number_unsigned());
}

TEST_F(UpdaterCommands, CheckFailureNamesTheCommand) {
  auto platform = host(hooks());
  // The reply has status 200 but its body is cut-off JSON, so the failure comes from reading the
  // manifest, not from the HTTP status.
  primary_->serve(update::testing::kManifestPath, update::testing::json_response("{", 200));
  const Json failed = later(*platform, "updater:check");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("updater:check: ")) << failed.dump();
}

TEST_F(UpdaterCommands, DownloadReportsProgressVerifiesThenInstallRunsAndRestarts) {
  // The size is the sum of the pieces served below: 16384 + 16384 + 100 = 32868. Three pieces
  // should give three progress calls.
  const auto package = update::testing::debian_package_of_size(32868);
  publish_package(package, "0.0.4", {16384, 16384, 100});
  offer_update();
  auto platform = host(hooks());
  const Json rid = later(*platform, "updater:check")["value"]["rid"];
  // Knowing the offer's id is not enough: install is refused at once, without a pending token,
  // until the download has been verified.
  EXPECT_EQ(platform->call("updater:install", {{"rid", rid}}).error,
            "updater:install: the update was not downloaded and verified yet");

  // The 3 is the page callback number under which the harness records the progress messages.
  const Json downloaded = later(*platform, "updater:download", {{"rid", rid}, {"on_progress", 3}});
  ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
  testing::PlatformHarness::wait_until([&] { return platform->calls_of(1, 3).size() == 3; });
  ASSERT_EQ(platform->calls_of(1, 3).size(), 3u);
  EXPECT_EQ(platform->calls_of(1, 3)[0].dump(), R"({"chunk":16384,"total":32868})");
  EXPECT_TRUE(recorder_->runs.empty()) << "downloading installs nothing";

  const Json installed = later(*platform, "updater:install", {{"rid", rid}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  ASSERT_EQ(recorder_->installed_bytes.size(), 1u);
  // Compares the bytes handed to the installer with those published, so all three pieces must have
  // been put together in order.
  EXPECT_EQ(recorder_->installed_bytes.front(), package);
  EXPECT_EQ(platform->restarts, 1);
}

TEST_F(UpdaterCommands, NothingUnverifiedIsInstalled) {
  publish_package(update::testing::debian_package_of_size(1000), "0.0.4");
  offer_update();
  // The package changes after it was signed.
  primary_->serve(
      update::testing::kPackagePath,
      update::testing::CannedResponse{200, {update::testing::debian_package_of_size(1100)}, true});
  auto platform = host(hooks());
  const Json rid = later(*platform, "updater:check")["value"]["rid"];
  const Json downloaded = later(*platform, "updater:download", {{"rid", rid}});
  EXPECT_EQ(downloaded["ok"], false);
  EXPECT_TRUE(downloaded["error"].get<std::string>().starts_with("updater:download: "));
  // A failed download must leave the offer uninstallable, so its id is still refused here.
  EXPECT_FALSE(platform->call("updater:install", {{"rid", rid}}).ok);
  // With no id given, the command takes the page's latest offer, and must fail on the same
  // mismatched package.
  const Json both = later(*platform, "updater:download_and_install");
  EXPECT_EQ(both["ok"], false);
  EXPECT_TRUE(both["error"].get<std::string>().starts_with("updater:download_and_install: "));
  EXPECT_TRUE(recorder_->runs.empty());
  EXPECT_EQ(platform->restarts, 0);
}

TEST_F(UpdaterCommands, DownloadAndInstallUsesThePagesLatestOfferAndOnlyOneInstallRuns) {
  const auto package = update::testing::debian_package_of_size(2000);
  publish_package(package, "0.0.4");
  offer_update();
  // Two signals between the test and the installer hook: `entered` says the install has begun,
  // `release` lets it end. They are held by shared pointers because a promise cannot be copied,
  // while a callable stored in a std::function must be.
  auto release = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  update::UpdaterHooks blocking = hooks();
  blocking.run_installer = [recorder = recorder_, release_future = release->get_future().share(),
                            entered](const update::InstallerCommand& command) {
    {
      // The hook runs off the test's thread, so the shared record is changed under its mutex.
      std::lock_guard lock(recorder->mutex);
      recorder->runs.push_back(command);
    }
    // A promise can be set only once, so a second run of this hook would throw here.
    entered->set_value();
    release_future.wait();
    return update::success();
  };
  auto platform = host(blocking);
  EXPECT_EQ(
      platform->call("updater:download_and_install").error,
      "updater:download_and_install: no update was offered to this page: call updater:check first");
  ASSERT_EQ(later(*platform, "updater:check")["ok"], true);
  // Uses call rather than later, which would wait for a settling message that cannot come while
  // the installer is blocked.
  const BridgeOutcome first = platform->call("updater:download_and_install");
  ASSERT_TRUE(first.pending.has_value()) << first.error;
  // Blocks until the installer is really running; without this the refusals below would depend on
  // timing.
  entered->get_future().wait();

  // Repeating the command for the same offer is refused immediately, in the outcome itself.
  EXPECT_EQ(platform->call("updater:download_and_install").error,
            "updater:download_and_install: this update is already being downloaded or installed");
  // Another offer of the same update while the first install runs: its install is refused.
  const Json second = later(*platform, "updater:check")["value"]["rid"];
  // A fresh offer has its own id, so this call is accepted and refused only in its settling
  // message, by the rule that one install runs at a time.
  const Json other = later(*platform, "updater:download_and_install", {{"rid", second}});
  EXPECT_EQ(other["error"], "updater:download_and_install: another update is being installed");

  // Must come after both refusals were checked and before waiting for the first call, which cannot
  // settle until the hook returns.
  release->set_value();
  const Json done = platform->settled(*first.pending);
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(recorder_->runs.size(), 1u);
  EXPECT_EQ(platform->restarts, 1);
}

}  // namespace
}  // namespace zemko::platform
