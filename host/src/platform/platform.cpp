/*
 * Runs the commands that pages send and carries answers and events back to them. create builds the
 * object and then lets each facility fill the command table, which run consults for every call. A
 * page takes part from page_opened to page_closed; between the two, settle, call_back and the
 * events all end in deliver, which uses the sink the page registered. Events go to the listeners
 * found among the handles. A timer turns gateway changes into events, and the functions at the end
 * find the host's windows by label.
 */
#include "platform/platform.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/facilities.h"
#include "platform/listeners.h"

namespace zemko::platform {
namespace {

constexpr char kLabelProperty[] = "zemkoWindowLabel";
constexpr int kGatewayWatchMs = 250;

}  // namespace

void CommandTable::add(const std::string& command, Handler handler) {
  // emplace leaves an existing entry as it is, so the first handler added under a name stays.
  handlers_.emplace(command, std::move(handler));
}

void CommandTable::add_value(const std::string& command,
                             std::function<Json(const Request&)> handler) {
  add(command, [handler = std::move(handler)](const Request& request) {
    return BridgeOutcome::success(handler(request));
  });
}

const Handler* CommandTable::find(const std::string& command) const {
  auto found = handlers_.find(command);
  return found == handlers_.end() ? nullptr : &found->second;
}

Platform::Platform(PlatformSettings settings) : settings_(std::move(settings)) {}

std::shared_ptr<Platform> Platform::create(PlatformSettings settings) {
  // A shared_ptr has to own the object before weak_from_this gives anything usable, which post and
  // the menu items rely on.
  std::shared_ptr<Platform> platform(new Platform(std::move(settings)));
  platform->add_commands();
  platform->watch_gateway();
  return platform;
}

void Platform::add_commands() {
  add_application_commands(commands_, *this);
  add_event_commands(commands_, *this);
  add_image_commands(commands_, *this);
  add_menu_commands(commands_, *this);
  add_path_commands(commands_, *this);
  add_resource_commands(commands_, *this);
  add_tray_commands(commands_, *this);
  add_updater_commands(commands_, *this);
  add_webview_commands(commands_, *this);
  add_window_commands(commands_, *this);
}

Platform::~Platform() = default;

BridgeOutcome Platform::run(const BridgeCall& call) {
  const Handler* handler = commands_.find(call.command);
  if (!handler) return BridgeOutcome::failure(call.command + " is not available on this platform");
  try {
    const Arguments args(call.command, call.args);
    // A CommandError from anywhere inside the handler, such as a full page in PageWeights::charge,
    // becomes a failed answer with its text.
    return (*handler)(Request{args, call.caller});
  } catch (const CommandError& error) {
    return BridgeOutcome::failure(error.what());
  }
}

void Platform::page_opened(PageSink sink) {
  const std::uint64_t page = sink.page;
  pages_.insert_or_assign(page, std::move(sink));
}

void Platform::page_closed(std::uint64_t page) {
  // The sink goes first, so nothing is delivered to the page while its handles are being released.
  pages_.erase(page);
  handles_.release_page(page);
  weights_.forget(page);
}

void Platform::deliver(std::uint64_t page, const Json& message) {
  auto found = pages_.find(page);
  if (found != pages_.end() && found->second.deliver) found->second.deliver(message);
}

void Platform::call_back(std::uint64_t page, std::uint64_t callback, const Json& payload) {
  deliver(page, Json{{"callback", callback}, {"payload", payload}});
}

void Platform::emit_event(const std::string& event, const Json& payload,
                          const std::optional<std::string>& target) {
  emit_where(event, payload, [&](std::uint64_t, const PageSink& sink) {
    return !target || sink.window_label == *target;
  });
}

void Platform::emit_to_page(std::uint64_t page, const std::string& event, const Json& payload) {
  emit_where(event, payload,
             [page](std::uint64_t candidate, const PageSink&) { return candidate == page; });
}

void Platform::emit_where(const std::string& event, const Json& payload,
                          const std::function<bool(std::uint64_t, const PageSink&)>& chosen) {
  // Holds numbers rather than references, because a callback may release listeners. deliver looks
  // the page up again, so one that closes midway gets nothing more.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> calls;
  handles_.each<Listener>([&](std::uint64_t rid, std::uint64_t page, Listener& listener) {
    // Listeners marked `application` are passed over here even when the event name matches.
    if (listener.application || listener.event != event) return;
    auto sink = pages_.find(page);
    if (sink == pages_.end() || !chosen(page, sink->second)) return;
    calls.emplace_back(page, listener.callback, rid);
  });
  // A listener may unlisten while it is called; the calls are collected first.
  for (const auto& [page, callback, rid] : calls) {
    call_back(page, callback, event_message(rid, event, payload));
  }
}

void Platform::settle(std::uint64_t page, std::uint64_t token, const BridgeOutcome& outcome) {
  Json message{{"settle", token}, {"ok", outcome.ok}};
  if (outcome.ok) {
    message["value"] = outcome.value;
  } else {
    message["error"] = outcome.error;
  }
  deliver(page, message);
}

void Platform::post(std::function<void(Platform&)> work) {
  // Queued on the application object, so the work runs later, in that object's thread, even when
  // post is called from there. The weak pointer drops the work if the platform is gone by then.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak = weak_from_this(), work = std::move(work)] {
        if (auto platform = weak.lock()) work(*platform);
      },
      Qt::QueuedConnection);
}

// The gateway's status changes reach pages as the event "zemko://gateway-status".
void Platform::watch_gateway() {
  if (!settings_.gateway) return;
  gateway_watch_ = std::make_unique<QTimer>();
  // The timer belongs to the platform and its connection ends with it, so `this` is enough.
  // Snapshots are compared every 250 ms; a status that changes and changes back between two ticks
  // is not reported.
  QObject::connect(gateway_watch_.get(), &QTimer::timeout, [this] {
    const gateway::GatewayInfo info = gateway::snapshot_gateway(*settings_.gateway);
    if (last_gateway_ == info) return;
    last_gateway_ = info;
    emit_event("zemko://gateway-status", gateway_info_json(info));
  });
  gateway_watch_->start(kGatewayWatchMs);
}

Json event_message(std::uint64_t listener, const std::string& event, const Json& payload) {
  return Json{{"event", event}, {"id", listener}, {"payload", payload}};
}

std::vector<std::pair<std::string, QWidget*>> host_windows() {
  std::vector<std::pair<std::string, QWidget*>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // The property is there once mark_host_window has set it; on other top-level widgets, such as
    // popped-up menus, it is invalid.
    const QVariant label = widget->property(kLabelProperty);
    if (label.isValid()) windows.emplace_back(label.toString().toStdString(), widget);
  }
  return windows;
}

void mark_host_window(QWidget* window, const std::string& label) {
  window->setProperty(kLabelProperty, QString::fromStdString(label));
}

QWidget* window_for(const Request& request, const char* key) {
  // Without the argument, the caller's own window is meant.
  const std::string label = request.args.optional_string(key).value_or(request.caller.window_label);
  for (const auto& [name, window] : host_windows()) {
    if (name == label) return window;
  }
  request.args.fail("there is no window `" + label + "`");
}

}  // namespace zemko::platform
