// The events facility: pages listen to named events and emit them to every page or to the pages
// of one window; the host emits its own events (such as "zemko://gateway-status") the same way.
#include <algorithm>
#include <cctype>

#include "platform/facilities.h"
#include "platform/listeners.h"

namespace zemko::platform {
namespace {

constexpr std::size_t kMaxEventName = 256;

// Letters, digits and "-", "/", ":", "_" only, as event names are compared as they stand.
std::string event_name(const Arguments& args) {
  std::string event = args.string("event");
  const bool valid = !event.empty() && event.size() <= kMaxEventName &&
                     std::all_of(event.begin(), event.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
                     });
  if (!valid) {
    args.invalid("event", "a name of 1 to 256 letters, digits, `-`, `/`, `:` or `_`");
  }
  return event;
}

}  // namespace

void add_event_commands(CommandTable& table, Platform& platform) {
  table.add_value("event:listen", [&platform](const Request& request) {
    auto listener = std::make_shared<Listener>(
        Listener{event_name(request.args), request.args.id("handler"), false});
    return Json(platform.handles().add(request.caller.page, std::move(listener)));
  });
  table.add_value("event:unlisten", [&platform](const Request& request) {
    const std::string event = event_name(request.args);
    auto listener =
        platform.handles().get<Listener>(request.args, "id", request.caller.page, "a listener");
    if (listener->application || listener->event != event) {
      request.args.fail("listener " + std::to_string(request.args.id("id")) +
                        " does not listen to `" + event + "`");
    }
    platform.handles().release(request.args.id("id"), request.caller.page);
    return Json(nullptr);
  });
  table.add_value("event:emit", [&platform](const Request& request) {
    platform.emit_event(event_name(request.args), request.args.value("payload"));
    return Json(nullptr);
  });
  table.add_value("event:emit_to", [&platform](const Request& request) {
    const std::string target = request.args.string("target");
    const std::string event = event_name(request.args);
    const auto windows = host_windows();
    const bool known = std::any_of(windows.begin(), windows.end(),
                                   [&](const auto& window) { return window.first == target; });
    if (!known) request.args.fail("there is no window `" + target + "`");
    platform.emit_event(event, request.args.value("payload"), target);
    return Json(nullptr);
  });
}

}  // namespace zemko::platform
