#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "asset_table_fixture.h"
#include "page_bridge/bridge.h"
#include "platform/platform.h"

namespace zemko::platform::testing {

// The real bridge with the real facilities, two documents of the main window (pages 1 and 2) that
// record what the host sends them, and the main window as a plain widget.
class PlatformHarness {
 public:
  explicit PlatformHarness(std::function<void(AppContext&)> adjust = {},
                           update::UpdaterHooks hooks = {})
      : context(make_context(fixture, adjust)) {
    window.setLayout(new QVBoxLayout);
    window.resize(1000, 700);
    mark_host_window(&window, "main");
    platform =
        Platform::create({&context, gateway, false, std::move(hooks), [this] { ++restarts; }});
    bridge.register_facilities(platform);
    for (std::uint64_t page : {1, 2}) {
      bridge.page_opened({page, "main", [this, page](const Json& message) {
                            received.push_back({page, message});
                          }});
    }
  }

  BridgeOutcome call(const std::string& command, Json args = Json::object(),
                     std::uint64_t page = 1) {
    return bridge.invoke({command, std::move(args), {"main", true, page}});
  }

  // The value of a call, failing the test when it was refused.
  Json value(const std::string& command, Json args = Json::object(), std::uint64_t page = 1) {
    BridgeOutcome outcome = call(command, std::move(args), page);
    EXPECT_TRUE(outcome.ok) << command << ": " << outcome.error;
    return outcome.value;
  }

  // Waits for the message that settles `token` and returns it.
  Json settled(std::uint64_t token, int seconds = 20) {
    Json found;
    wait_until(
        [&] {
          for (const auto& [page, message] : received) {
            if (message.contains("settle") && message["settle"] == token) found = message;
          }
          return !found.is_null();
        },
        seconds);
    return found;
  }

  // The payloads of the calls of page function `callback` on `page`.
  std::vector<Json> calls_of(std::uint64_t page, std::uint64_t callback) const {
    std::vector<Json> payloads;
    for (const auto& [to, message] : received) {
      if (to == page && message.contains("callback") && message["callback"] == callback) {
        payloads.push_back(message["payload"]);
      }
    }
    return payloads;
  }

  static bool wait_until(const std::function<bool()>& done, int seconds = 20) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < seconds * 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  zemko::testing::AssetTableFixture fixture{zemko::testing::sample_web_build()};
  AppContext context;
  std::shared_ptr<gateway::GatewayState> gateway = std::make_shared<gateway::GatewayState>();
  Bridge bridge{context, gateway};
  std::shared_ptr<Platform> platform;
  QWidget window;
  std::vector<std::pair<std::uint64_t, Json>> received;
  int restarts = 0;

 private:
  static AppContext make_context(zemko::testing::AssetTableFixture& fixture,
                                 const std::function<void(AppContext&)>& adjust) {
    AppContext context = build_app_context(fixture.table());
    if (adjust) adjust(context);
    return context;
  }
};

}  // namespace zemko::platform::testing
