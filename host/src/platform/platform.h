#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gateway/gateway_state.h"
#include "app_context/app_context.h"
#include "page_bridge/bridge.h"
#include "platform/arguments.h"
#include "platform/handles.h"
#include "platform/page_weights.h"
#include "update/updater.h"

class QTimer;
class QWidget;

namespace zemko::platform {

// What the facilities take from the running host.
struct PlatformSettings {
  const AppContext* context = nullptr;
  std::shared_ptr<gateway::GatewayState> gateway;
  // The debug switch is on: the developer tools may be opened.
  bool devtools_allowed = false;
  update::UpdaterHooks update_hooks;
  // Ends the application so that it starts again (after an installed update).
  std::function<void()> request_restart;
};

class Platform;

// One call as a facility handler sees it.
struct Request {
  const Arguments& args;
  const CallerInfo& caller;
};

using Handler = std::function<BridgeOutcome(const Request&)>;

// Command name to handler; each facility adds its own commands.
class CommandTable {
 public:
  void add(const std::string& command, Handler handler);
  // A handler whose value answers the call at once.
  void add_value(const std::string& command, std::function<Json(const Request&)> handler);
  const Handler* find(const std::string& command) const;
  std::size_t size() const { return handlers_.size(); }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The granted facility commands on Qt. Lives on the GUI thread; work of other threads comes back
// to it through `post`.
class Platform : public FacilityHost, public std::enable_shared_from_this<Platform> {
 public:
  // The facilities keep a weak reference to the platform, so it is always shared.
  static std::shared_ptr<Platform> create(PlatformSettings settings);
  ~Platform() override;

  BridgeOutcome run(const BridgeCall& call) override;
  void page_opened(PageSink sink) override;
  void page_closed(std::uint64_t page) override;

  const PlatformSettings& settings() const { return settings_; }
  Handles& handles() { return handles_; }
  PageWeights& weights() { return weights_; }
  const CommandTable& commands() const { return commands_; }

  // Calls the page function `callback` of `page` with `payload`; nothing when the page is gone.
  void call_back(std::uint64_t page, std::uint64_t callback, const Json& payload);
  // Delivers an event to the listeners of every page, or of the pages of window `target`.
  void emit_event(const std::string& event, const Json& payload,
                  const std::optional<std::string>& target = std::nullopt);
  // Delivers an event to the listeners of one page.
  void emit_to_page(std::uint64_t page, const std::string& event, const Json& payload);
  // A token for a call that is answered later with `settle`.
  std::uint64_t defer() { return next_token_++; }
  void settle(std::uint64_t page, std::uint64_t token, const BridgeOutcome& outcome);
  // Runs `work` on the GUI thread while this platform lives; callable from any thread.
  void post(std::function<void(Platform&)> work);
  bool page_exists(std::uint64_t page) const { return pages_.contains(page); }

 private:
  explicit Platform(PlatformSettings settings);
  void deliver(std::uint64_t page, const Json& message);
  void emit_where(const std::string& event, const Json& payload,
                  const std::function<bool(std::uint64_t page, const PageSink&)>& chosen);
  void add_commands();
  void watch_gateway();

  PlatformSettings settings_;
  CommandTable commands_;
  Handles handles_;
  PageWeights weights_;
  std::map<std::uint64_t, PageSink> pages_;
  std::uint64_t next_token_ = 1;
  std::unique_ptr<QTimer> gateway_watch_;
  std::optional<gateway::GatewayInfo> last_gateway_;
};

// The window of `label` (the caller's own window when the call names none).
QWidget* window_for(const Request& request, const char* key = "label");
// The host's windows, each with its label.
std::vector<std::pair<std::string, QWidget*>> host_windows();
// Marks a top-level widget as the host window `label`.
void mark_host_window(QWidget* window, const std::string& label);

}  // namespace zemko::platform
