// The resources facility: a page releases a handle it holds (image, menu, menu item, tray icon,
// listener, update offer).
#include "platform/facilities.h"

namespace zemko::platform {

void add_resource_commands(CommandTable& table, Platform& platform) {
  table.add_value("resources:close", [&platform](const Request& request) {
    const std::uint64_t rid = request.args.id("rid");
    if (!platform.handles().release(rid, request.caller.page)) {
      request.args.fail("resource id " + std::to_string(rid) + " is not held by this page");
    }
    return Json(nullptr);
  });
}

}  // namespace zemko::platform
