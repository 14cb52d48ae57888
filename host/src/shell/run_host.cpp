#include "shell/run_host.h"

#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineView>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "cdp_server/pending_evaluations.h"
#include "cdp_server/remote_debugging.h"
#include "gateway/gateway_state.h"
#include "gateway/launch_gateway.h"
#include "launch/launch_session.h"
#include "app_context/app_context.h"
#include "page_bridge/bridge.h"
#include "platform/platform.h"
#include "shell/app_scheme.h"
#include "shell/fatal.h"
#include "shell/main_window.h"
#include "shell/rendering.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/update_dialogs.h"
#include "shell/web_profile.h"
#include "update/child_spawn.h"
#include "update/log.h"
#include "usage_delivery/usage_delivery.h"

namespace zemko::shell {
namespace {

// Qt keeps pointers into argc/argv for the application's lifetime.
struct QtArguments {
  explicit QtArguments(std::vector<std::string> args) : storage(std::move(args)) {
    for (auto& arg : storage) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(storage.size());
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  int count = 0;
};

// Chromium refuses to start its sandbox for root; the host then runs the web view without it.
void allow_running_as_root() {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// The window's additional browser arguments reach the web engine as its Chromium flags.
void apply_browser_arguments(const WindowEntry& entry) {
  if (!entry.additional_browser_args) return;
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.isEmpty()) flags += ' ';
  flags += QByteArray::fromStdString(*entry.additional_browser_args);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QUrl app_origin() {
  return build_settings::kUseDevServer ? QUrl(build_settings::kDevServerUrl)
                                       : QUrl(QString(kAppOrigin) + "/");
}

// How long after the first page's load the gateway starts, and at the latest after start-up.
constexpr std::chrono::milliseconds kGatewayStartAfterLoad{1000};
constexpr std::chrono::milliseconds kGatewayStartAtTheLatest{5000};

// Runs `start`, which spawns a thread; a host that cannot spawn threads stops.
template <typename Start>
void start_background_work(Start start) {
  try {
    start();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

// Everything the running host owns, created in start-up order and torn down in reverse.
class Host {
 public:
  Host(AppContext context, std::vector<std::string> host_args,
       std::optional<std::string> debug_browser_args,
       std::shared_ptr<gateway::GatewayState> gateway)
      : context_(std::move(context)),
        host_args_(std::move(host_args)),
        debug_browser_args_(std::move(debug_browser_args)),
        gateway_(std::move(gateway)),
        bridge_(context_, gateway_, debug_browser_args_.has_value()),
        dialogs_(std::make_shared<UpdateDialogs>()) {
    // The usage the gateway spools in its data folder is delivered from there.
    if (auto folder = gateway::gateway_data_folder(gateway_->options))
      bridge_.register_usage_delivery(std::make_shared<usage_delivery::UsageDelivery>(*folder));
    // Every gateway that starts, a restart's among them, is handed the launches' keys again.
    auto launch = std::make_shared<launch::LaunchSession>(gateway_);
    gateway_->on_started = [weak =
                                std::weak_ptr(launch)](const gateway::GatewayEndpoint& endpoint) {
      if (auto held = weak.lock()) held->gateway_started(endpoint);
    };
    bridge_.register_launch(launch);
  }

  // Runs once the event loop is ready and before any window exists.
  void setup() {
    std::vector<WindowEntry> entries = context_.windows;
    for (WindowEntry& entry : entries) {
      if (debug_browser_args_) entry.additional_browser_args = debug_browser_args_;
    }
    // The web engine reads its flags once, when the profile starts it.
    if (!entries.empty()) apply_browser_arguments(entries.front());
    profile_ = create_web_profile(*context_.assets, !entries.empty() && entries.front().incognito,
                                  nullptr);
    close_windows_on_termination_signals(QCoreApplication::instance());
    for (const WindowEntry& entry : entries) {
      auto* window = new MainWindow(entry, profile_, bridge_, app_origin(), app_origin());
      windows_.emplace_back(window);
      if (entry.visible) window->show();
    }
    if (!windows_.empty()) dialogs_->set_owner(windows_.front());
    bridge_.register_facilities(platform::Platform::create(
        {&context_, gateway_, debug_browser_args_.has_value(), {}, [dialogs = dialogs_] {
           dialogs->request_restart();
         }}));
    update::UpdateCheckOptions options;
    options.host_args = host_args_;
    start_background_work([&] {
      update::start_update_check(context_.update, context_.identity.version, dialogs_, options);
    });
    start_gateway_after_first_frame();
    bridge_.register_pending_evaluations(std::make_shared<cdp::PendingEvaluations>());
  }

  // Launching the gateway (a fork of this process, then the gateway's own start-up) takes
  // processor time that the page's first frame needs: it waits until the first page has loaded
  // and had a moment to draw. Should that page never finish loading, it starts all the same.
  void start_gateway_after_first_frame() {
    if (windows_.empty()) return start_gateway_once();
    QObject* app = QCoreApplication::instance();
    QTimer::singleShot(kGatewayStartAtTheLatest, app, [this] { start_gateway_once(); });
    QObject::connect(
        windows_.front()->view(), &QWebEngineView::loadFinished, app,
        [this, app] {
          QTimer::singleShot(kGatewayStartAfterLoad, app, [this] { start_gateway_once(); });
        },
        Qt::SingleShotConnection);
  }

  void start_gateway_once() {
    if (std::exchange(gateway_started_, true)) return;
    start_background_work([&] { gateway::start_first_gateway(gateway_); });
  }

  // Pages go before their profile, and the profile before the application: only then does the
  // web engine write the page's storage out.
  ~Host() {
    for (const QPointer<MainWindow>& window : windows_) delete window.data();
    delete profile_;
  }

  // The exit handler: acts on the loop's final Exit event only.
  void on_exit() { gateway::stop_gateway(*gateway_); }

  bool restart_requested() const { return dialogs_->restart_requested(); }

  // Another start on this profile asked for the window.
  void bring_to_front() {
    for (const QPointer<MainWindow>& window : windows_) {
      if (!window) continue;
      window->showNormal();
      window->raise();
      window->activateWindow();
    }
  }

 private:
  AppContext context_;
  std::vector<std::string> host_args_;             // without the program path
  std::optional<std::string> debug_browser_args_;  // set when the debug port is on
  std::shared_ptr<gateway::GatewayState> gateway_;
  Bridge bridge_;
  std::shared_ptr<UpdateDialogs> dialogs_;
  QWebEngineProfile* profile_ = nullptr;
  std::vector<QPointer<MainWindow>> windows_;
  bool gateway_started_ = false;  // by the first start, which follows the page's first frame
};

// An installed host keeps its gateway's portable root in its own application data folder. What
// the supervisor logs goes to standard error with the rest of the host's log.
gateway::GatewayOptions gateway_options() {
  gateway::GatewayOptions options;
  options.log = update::log_to_stderr;
  options.installed_portable_root =
      std::filesystem::path(
          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()) /
      gateway::kInstalledPortableFolder;
  return options;
}

AppContext construct_context() {
  try {
    return build_app_context(embedded_asset_table());
  } catch (const std::exception& error) {
    fatal(std::string("the generated application context failed during creation: ") + error.what());
  }
}

void restart_application(const std::vector<std::string>& host_args) {
  update::spawn_with_standard_streams(QCoreApplication::applicationFilePath().toStdString(),
                                      host_args);
}

}  // namespace

int run_host(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const cdp::RemoteDebugging remote_debugging = cdp::take_remote_debugging_decision(args);

  allow_running_as_root();
  apply_rendering_choice();
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtArguments qt_args(cdp::arguments_for_qt(args));
  QApplication app(qt_args.count, qt_args.pointers.data());
  QApplication::setApplicationName("zemko-client");
  QApplication::setOrganizationName("zemko");
  QApplication::setApplicationDisplayName("Zemko Client");

  Host* running = nullptr;
  ProfileClaim claim = claim_profile(
      instance_socket_path(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                           QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
      [&running] {
        if (running) running->bring_to_front();
      });
  if (claim.shown_elsewhere) {
    std::printf("[instance] zemko-client already runs on this profile; its window was shown\n");
    return 0;
  }

  auto gateway = std::make_shared<gateway::GatewayState>();
  gateway->options = gateway_options();
  const std::vector<std::string> host_args(args.begin() + 1, args.end());
  int code = 0;
  bool restart = false;
  {
    Host host(construct_context(), host_args, remote_debugging.browser_arguments, gateway);
    running = &host;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&host] { host.on_exit(); });
    QTimer::singleShot(0, &app, [&host] { host.setup(); });
    code = app.exec();
    restart = host.restart_requested();
    running = nullptr;
  }
  // The profile is free once the host is gone; only then may the next host claim it.
  claim.guard.reset();
  if (restart) restart_application(host_args);
  return code;
}

}  // namespace zemko::shell
