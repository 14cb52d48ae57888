/*
 * Runs the update flow from the manifest request to the restart request against the fixture's
 * servers, posing as version 0.0.3. A test publishes a package and a manifest, lets
 * run_update_check talk to a scripted UI, and then compares what that left behind: the UI's
 * dialogs and restart count, the recorder's log lines and installer runs, and the requests seen by
 * the primary server. The scripted answer to the confirmation decides whether the flow goes on to
 * the download. The UI and the recorder are read once the flow is over.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/packages.h"
#include "support/update_fixture.h"
#include "update/update_check.h"

namespace zemko::update {
namespace {

using testing::kManifestPath;
using Lines = std::vector<std::string>;

// Answers the confirmation as the user would and records every dialog and the restart request.
class ScriptedUi : public UpdateUi {
 public:
  explicit ScriptedUi(bool accept) : accept_(accept) {}

  bool confirm(const std::string& title, const std::string& message) override {
    confirmations.emplace_back(title, message);
    return accept_;
  }
  void show_error(const std::string& title, const std::string& message) override {
    errors.emplace_back(title, message);
  }
  void request_restart() override { ++restarts; }

  std::vector<std::pair<std::string, std::string>> confirmations;
  std::vector<std::pair<std::string, std::string>> errors;
  int restarts = 0;

 private:
  bool accept_;
};

class UpdateFlow : public testing::UpdateServerTest {
 protected:
  // Runs the flow on the calling thread: the tests read the UI and the recorder straight
  // afterwards, and a flow held at its dialog needs a thread of its own.
  void run(ScriptedUi& ui, const UpdateSettings& update_settings) {
    run_update_check(update_settings, "0.0.3", ui,
                     UpdateCheckOptions{std::chrono::milliseconds(0), {}, hooks()});
  }
  void run(ScriptedUi& ui) { run(ui, settings()); }

  // The package is signed for 0.0.4 whatever the manifest announces. Passing "0.0.5" therefore
  // gives a valid signature for the wrong version, and "v0.0.4" gives the same version spelled
  // differently.
  void offer_package(const std::string& manifest_version = "0.0.4") {
    // The chunks add up to the package, 16384 + 16384 + 100 = 32868, so the progress lines can be
    // predicted one by one.
    publish_package(testing::debian_package_of_size(32868), "0.0.4", {16384, 16384, 100});
    primary_->serve(kManifestPath, testing::json_response(manifest_json(manifest_version)));
  }

  // Adds up bools: a request for the package counts 1 and one for the manifest 0.
  std::size_t package_requests() const {
    std::size_t count = 0;
    for (const auto& request : primary_->requests()) count += request.path == testing::kPackagePath;
    return count;
  }
};

// Expected word for word both for a manifest saying "0.0.4" and for one saying "v0.0.4".
const std::pair<std::string, std::string> kConfirmation{
    "Zemko 更新", "发现新版本 0.0.4，是否现在更新？\n更新将下载并自动重启应用。"};

TEST_F(UpdateFlow, AcceptedUpdateIsDownloadedInstalledAndRestarts) {
  offer_package();
  ScriptedUi ui(true);
  run(ui);
  EXPECT_EQ(ui.confirmations, (std::vector{kConfirmation}));
  // Progress lines give the size of the chunk just received, not a running sum: the last one reads
  // 100/32868 although all bytes are in by then.
  EXPECT_EQ(lines(), (Lines{"[updater] 开始下载 0.0.4 ...", "[updater] 16384/32868 字节",
                            "[updater] 16384/32868 字节", "[updater] 100/32868 字节",
                            "[updater] 安装器即将退出应用"}));
  EXPECT_EQ(recorder_->runs.size(), 1u);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(ui.restarts, 1);
}

// Keeps its confirmation open until the test answers it.
class HeldUi : public ScriptedUi {
 public:
  HeldUi() : ScriptedUi(true) {}
  // Setting asking tells the test that the flow has reached its dialog; the wait then holds the
  // flow there until answer is set. A promise can be set, and its future taken, only once, so a
  // HeldUi serves a single confirmation.
  bool confirm(const std::string& title, const std::string& message) override {
    asking.set_value();
    answer.get_future().wait();
    return ScriptedUi::confirm(title, message);
  }
  std::promise<void> asking;
  std::promise<void> answer;
};

TEST_F(UpdateFlow, ASecondFlowWhileOneIsAskingIsRefusedWithoutADialog) {
  offer_package();
  HeldUi first;
  auto asking = first.asking.get_future();
  std::thread first_flow([&] { run(first); });
  // Without this wait the second flow could start before the first has reached its dialog, and
  // which of them is refused would depend on thread timing.
  asking.wait();

  ScriptedUi second(true);
  run(second);
  // The answer has to come before the join, which would otherwise wait forever on a flow that is
  // itself waiting. After the join no other thread touches first or the recorder.
  first.answer.set_value();
  first_flow.join();

  EXPECT_TRUE(second.confirmations.empty());
  EXPECT_EQ(second.restarts, 0);
  EXPECT_EQ(first.restarts, 1);
  EXPECT_EQ(recorder_->runs.size(), 1u) << "one installation";
  // The refusal is the first line because the first flow logs nothing until its confirmation is
  // answered.
  EXPECT_EQ(lines().front(), "[updater] 另一个更新流程正在进行，本次检查不再询问");
}

TEST_F(UpdateFlow, DeclinedOrClosedConfirmationEndsQuietly) {
  offer_package();
  ScriptedUi ui(false);
  run(ui);
  EXPECT_EQ(ui.confirmations.size(), 1u);
  EXPECT_TRUE(lines().empty());
  // The manifest alone was fetched: the download waits for the user's consent.
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_TRUE(recorder_->runs.empty());
  EXPECT_EQ(ui.restarts, 0);
}

TEST_F(UpdateFlow, ConfirmationShowsTheVersionWithoutItsV) {
  offer_package("v0.0.4");
  ScriptedUi ui(false);
  run(ui);
  EXPECT_EQ(ui.confirmations, (std::vector{kConfirmation}));
}

TEST_F(UpdateFlow, FailedInstallationIsLoggedAndShown) {
  struct Case {
    const char* name;
    std::string manifest_version;
    bool package_missing;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", "0.0.4", true, "Download request failed with status: 404 Not Found"},
      {"signed for another version", "0.0.5", false,
       "The update was signed for version 0.0.4 but the update endpoint announced version 0.0.5. "
       "The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the test's recorder. Without clearing it, a second case that logged nothing
    // would be judged by the lines of the first.
    recorder_->lines.clear();
    offer_package(c.manifest_version);
    // Has to follow offer_package, as it replaces the package published there; the manifest goes
    // on offering it.
    if (c.package_missing)
      primary_->serve(testing::kPackagePath, testing::json_response("missing", 404));
    ScriptedUi ui(true);
    run(ui);
    const auto log = lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[updater] 安装失败: " + c.error);
    EXPECT_EQ(ui.errors, (std::vector<std::pair<std::string, std::string>>{
                             {"Zemko 更新", "更新安装失败：" + c.error}}));
    EXPECT_TRUE(recorder_->runs.empty());
    EXPECT_EQ(ui.restarts, 0);
  }
}

TEST_F(UpdateFlow, FailedCheckIsOneLogLineAndNothingVisible) {
  const auto primary = testing::unreachable_url(kManifestPath);
  const auto fallback = testing::unreachable_url(kManifestPath);
  ScriptedUi ui(true);
  run(ui, settings(primary, fallback));
  const auto log = lines();
  ASSERT_EQ(log.size(), 1u);
  // A find result of 0 means that the line starts with this text; the transport's own wording
  // after it is left open. With both endpoints unreachable, the error names the fallback, the last
  // one tried.
  EXPECT_EQ(log[0].find("[updater] 检查更新失败（忽略）: error sending request for url (" +
                        fallback + "): "),
            0u)
      << log[0];
  EXPECT_TRUE(ui.confirmations.empty());
  EXPECT_TRUE(ui.errors.empty());
}

TEST_F(UpdateFlow, NoUpdateShowsAndLogsNothing) {
  // Two ways to have no update: a 204 answer, and a manifest announcing 0.0.3, the version the
  // flow runs as.
  for (const auto& manifest :
       {testing::CannedResponse{204, {}, true}, testing::json_response(manifest_json("0.0.3"))}) {
    primary_->serve(kManifestPath, manifest);
    ScriptedUi ui(true);
    run(ui);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(ui.confirmations.empty());
  }
}

TEST_F(UpdateFlow, StartedThreadRunsTheCheckAndReturnsAtOnce) {
  auto ui = std::make_shared<ScriptedUi>(true);
  std::promise<std::string> logged;
  UpdateCheckOptions options{std::chrono::milliseconds(0), {}, hooks()};
  // The check runs on another thread, so its line is handed over through a promise and get() below
  // waits for it. set_value throws when called twice; the test relies on a failed check logging a
  // single line.
  options.hooks.log = [&logged](const std::string& line) { logged.set_value(line); };
  start_update_check(
      settings(testing::unreachable_url(kManifestPath), testing::unreachable_url(kManifestPath)),
      "0.0.3", ui, options);
  EXPECT_EQ(logged.get_future().get().find("[updater] 检查更新失败（忽略）: "), 0u);
}

TEST(UpdateLog, LinesGoToStandardErrorWithALineBreak) {
  ::testing::internal::CaptureStderr();
  log_to_stderr("[updater] 开始下载 0.0.4 ...");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updater] 开始下载 0.0.4 ...\n");
}

}  // namespace
}  // namespace zemko::update
