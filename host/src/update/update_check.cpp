/*
 * Runs one update from check to restart request: wait, look for an offer, ask the user, download
 * and install. start_update_check does this on a thread of its own, while run_update_check blocks
 * its caller throughout. A failed check only reaches the log, since the user has not asked for
 * anything yet; a failed installation is also shown in a dialog.
 */
#include "update/update_check.h"

#include <mutex>
#include <thread>

namespace zemko::update {
namespace {

constexpr const char* kDialogTitle = "Zemko 更新";

std::string confirmation_text(const std::string& version) {
  return "发现新版本 " + version + "，是否现在更新？\n更新将下载并自动重启应用。";
}

// Progress names each chunk's own size against the announced total; without a total it stays quiet.
ProgressCallback progress_logger(const LogSink& log) {
  // The sink is captured by copy, so the callback does not depend on the reference passed in.
  return [log](std::size_t chunk, std::optional<std::uint64_t> total) {
    if (total) log("[updater] " + std::to_string(chunk) + "/" + std::to_string(*total) + " 字节");
  };
}

// The Updater goes back through `updater` because the same object that found the offer later
// downloads it. It stays empty when creation fails, and the failure returned then makes the caller
// stop before using it.
Result<std::optional<Offer>> check_for_update(const UpdateSettings& settings,
                                              const std::string& current_version,
                                              const UpdateCheckOptions& options,
                                              std::optional<Updater>& updater) {
  auto created = Updater::create(settings, current_version, options.host_args, options.hooks);
  if (!created.ok()) return Failure{created.error()};
  updater.emplace(std::move(created.value()));
  return updater->check();
}

}  // namespace

void run_update_check(const UpdateSettings& settings, const std::string& current_version,
                      UpdateUi& ui, const UpdateCheckOptions& options) {
  std::this_thread::sleep_for(options.delay);
  // Called below without a test, so the hooks must carry a log sink that is set.
  const auto& log = options.hooks.log;
  std::optional<Updater> updater;
  auto offer = check_for_update(settings, current_version, options, updater);
  if (!offer.ok()) return log("[updater] 检查更新失败（忽略）: " + offer.error());
  // Having nothing to offer is a normal outcome and ends the run without a log line from here.
  if (!offer.value()) return;
  // One update flow at a time: with the dialogs no longer blocking the application, a second flow
  // could otherwise ask again and install over the first.
  static std::mutex one_flow;
  // try_to_lock gives up at once instead of queueing a second question behind the first. The lock
  // is taken after the check, so checks may overlap, and it is held until the function returns,
  // covering the dialog, the download and the restart request. Declining releases it, and a later
  // check can ask again.
  std::unique_lock flow(one_flow, std::try_to_lock);
  if (!flow.owns_lock()) return log("[updater] 另一个更新流程正在进行，本次检查不再询问");
  const auto& version = offer.value()->version;
  if (!ui.confirm(kDialogTitle, confirmation_text(version))) return;
  log("[updater] 开始下载 " + version + " ...");
  auto installed = updater->download_and_install(*offer.value(), progress_logger(log),
                                                 [&log] { log("[updater] 安装器即将退出应用"); });
  if (!installed.ok()) {
    log("[updater] 安装失败: " + installed.error());
    ui.show_error(kDialogTitle, "更新安装失败：" + installed.error());
    return;
  }
  ui.request_restart();
}

void start_update_check(UpdateSettings settings, std::string current_version,
                        std::shared_ptr<UpdateUi> ui, UpdateCheckOptions options) {
  // The thread is detached and can outlive this call, so it owns what it uses: settings, version
  // and options are moved into it, and the shared pointer keeps the UI object alive until the run
  // ends.
  std::thread([settings = std::move(settings), current_version = std::move(current_version),
               ui = std::move(ui), options = std::move(options)] {
    run_update_check(settings, current_version, *ui, options);
  }).detach();
}

}  // namespace zemko::update
