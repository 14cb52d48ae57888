// The tray facility: tray icons that pages make, with an icon, a menu and a tooltip. Clicks reach
// the page as the event "zemko://tray" with {id, rid, click, position}. Where the desktop has no
// tray area, making one fails and says so.
#include <QCursor>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/facilities.h"
#include "platform/menu_node.h"

namespace zemko::platform {
namespace {

// Each tray lives as a TrayIcon in the platform's handle table, owned by the page that made it,
// and the commands look it up there by rid or by its text id. Making one runs in a fixed order:
// check the arguments, build the icon with image and menu, register the handle, connect the click
// signal, show. Later commands change the same shared TrayIcon, and the click handler reads it
// when the click comes, so a new menu or flag takes effect without reconnecting.
constexpr char kTrayEvent[] = "zemko://tray";

struct TrayIcon {
  std::string id;
  std::unique_ptr<QSystemTrayIcon> icon;
  std::shared_ptr<Image> image;
  // Held here because QSystemTrayIcon::setContextMenu does not take ownership; the shared pointer
  // keeps the menu alive while the icon shows it.
  std::shared_ptr<MenuNode> menu;
  bool menu_on_left_click = true;
};

using Tray = std::shared_ptr<TrayIcon>;

Tray tray_of(Platform& platform, const Request& request) {
  return platform.handles().get<TrayIcon>(request.args, "rid", request.caller.page, "a tray icon");
}

// Unknown, and a value outside the enum, both end at "unknown", so the page gets a string in
// either case.
const char* click_name(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return "left";
    case QSystemTrayIcon::DoubleClick:
      return "double";
    case QSystemTrayIcon::MiddleClick:
      return "middle";
    case QSystemTrayIcon::Context:
      return "right";
    case QSystemTrayIcon::Unknown:
      break;
  }
  return "unknown";
}

// A missing `key` clears the image: the icon is then set to an empty QIcon. The handle is looked
// up for the calling page, so a page names its own images here.
void set_image(Platform& platform, const Request& request, TrayIcon& tray, const char* key) {
  tray.image = request.args.has(key) ? platform.handles().get<Image>(
                                           request.args, key, request.caller.page, "an image")
                                     : nullptr;
  tray.icon->setIcon(tray.image ? QIcon(QPixmap::fromImage(tray.image->pixels)) : QIcon());
}

void set_menu(Platform& platform, const Request& request, TrayIcon& tray, const char* key) {
  tray.menu = request.args.has(key) ? platform.handles().get<MenuNode>(
                                          request.args, key, request.caller.page, "a menu")
                                    : nullptr;
  if (tray.menu && !tray.menu->is_menu()) request.args.invalid(key, "a menu, not a menu item");
  tray.icon->setContextMenu(tray.menu ? tray.menu->menu.get() : nullptr);
}

Json new_tray(Platform& platform, const Request& request) {
  // The arguments are checked first, so a wrong type is named on every desktop.
  const auto id = request.args.optional_string("id");
  const auto tooltip = request.args.optional_string("tooltip");
  const auto menu_on_left_click = request.args.optional_boolean("show_menu_on_left_click");
  // The results of these two calls are dropped on purpose: they check the types here, and
  // set_image and set_menu resolve the ids to objects further down.
  request.args.optional_id("icon");
  request.args.optional_id("menu");
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    request.args.fail("not available on this platform: the desktop has no system tray area");
  }
  auto tray = std::make_shared<TrayIcon>();
  tray->icon = std::make_unique<QSystemTrayIcon>();
  // Image and menu are resolved before the handle is added, so a rejected one leaves no rid
  // behind.
  set_image(platform, request, *tray, "icon");
  set_menu(platform, request, *tray, "menu");
  tray->icon->setToolTip(QString::fromStdString(tooltip.value_or("")));
  tray->menu_on_left_click = menu_on_left_click.value_or(true);
  const std::uint64_t page = request.caller.page;
  // The rid must exist before the next steps: the fallback id is built from it (rid 7 gives
  // "tray-7") and the click handler sends it with each event.
  const std::uint64_t rid = platform.handles().add(page, tray);
  tray->id = id.value_or("tray-" + std::to_string(rid));
  // The handler captures a weak platform, as the platform's handle table holds the tray and a
  // strong reference would close a cycle. `raw` is a plain pointer for the same reason: the
  // connection belongs to the icon inside that TrayIcon and ends with it.
  QObject::connect(
      tray->icon.get(), &QSystemTrayIcon::activated,
      [weak = platform.weak_from_this(), page, rid,
       raw = tray.get()](QSystemTrayIcon::ActivationReason reason) {
        auto alive = weak.lock();
        if (!alive) return;
        // Qt opens the context menu itself on the context click; a left click needs this explicit
        // popup. popup() returns at once, so the event below goes out without waiting for the menu
        // to close.
        if (reason == QSystemTrayIcon::Trigger && raw->menu_on_left_click && raw->menu) {
          raw->menu->menu->popup(QCursor::pos());
        }
        const QPoint at = QCursor::pos();
        alive->emit_to_page(page, kTrayEvent,
                            Json{{"id", raw->id},
                                 {"rid", rid},
                                 {"click", click_name(reason)},
                                 {"position", Json{{"x", at.x()}, {"y", at.y()}}}});
      });
  // Shown last, when image, menu, tooltip and click handler are all in place.
  tray->icon->show();
  return Json{{"rid", rid}, {"id", tray->id}};
}

// Ids are compared within the calling page only, so two pages may use the same id. Nothing keeps
// one page from reusing an id; then the tray visited last is the one returned.
std::optional<std::uint64_t> find_by_id(Platform& platform, std::uint64_t page,
                                        const std::string& id) {
  std::optional<std::uint64_t> found;
  platform.handles().each<TrayIcon>([&](std::uint64_t rid, std::uint64_t owner, TrayIcon& tray) {
    if (owner == page && tray.id == id) found = rid;
  });
  return found;
}

// Being noreturn lets a handler that must return Json end with this call. With "template icons"
// the message reads "not available on this platform: template icons exist only on macOS".
[[noreturn]] void macos_only(const Request& request, const char* what) {
  request.args.fail(std::string("not available on this platform: ") + what +
                    " exist only on macOS");
}

}  // namespace

void add_tray_commands(CommandTable& table, Platform& platform) {
  Platform& p = platform;
  table.add_value("tray:new", [&p](const Request& r) { return new_tray(p, r); });
  table.add_value("tray:get_by_id", [&p](const Request& r) {
    const auto rid = find_by_id(p, r.caller.page, r.args.string("id"));
    return rid ? Json(*rid) : Json(nullptr);
  });
  table.add_value("tray:remove_by_id", [&p](const Request& r) {
    const auto rid = find_by_id(p, r.caller.page, r.args.string("id"));
    // False when the page has no tray with that id, instead of an error as with an unknown rid in
    // resources:close.
    return Json(rid && p.handles().release(*rid, r.caller.page));
  });
  table.add_value("tray:get_all", [&p](const Request& r) {
    Json all = Json::array();
    p.handles().each<TrayIcon>([&](std::uint64_t rid, std::uint64_t owner, TrayIcon& tray) {
      if (owner == r.caller.page) all.push_back(Json{{"rid", rid}, {"id", tray.id}});
    });
    return all;
  });
  table.add_value("tray:set_icon", [&p](const Request& r) {
    // The temporary shared pointer from tray_of lasts until the whole call is done, so the
    // reference passed on stays valid.
    set_image(p, r, *tray_of(p, r), "icon");
    return Json(nullptr);
  });
  table.add_value("tray:set_menu", [&p](const Request& r) {
    set_menu(p, r, *tray_of(p, r), "menu");
    return Json(nullptr);
  });
  table.add_value("tray:set_tooltip", [&p](const Request& r) {
    Tray tray = tray_of(p, r);
    tray->icon->setToolTip(QString::fromStdString(r.args.optional_string("tooltip").value_or("")));
    return Json(nullptr);
  });
  table.add_value("tray:set_title", [&p](const Request& r) -> Json {
    // The rid and the title's type are checked before the refusal, so a wrong argument is reported
    // as such.
    tray_of(p, r);
    r.args.optional_string("title");
    r.args.fail("not available on this platform: Qt's tray icons show no title");
  });
  table.add_value("tray:set_visible", [&p](const Request& r) {
    Tray tray = tray_of(p, r);
    tray->icon->setVisible(r.args.boolean("visible"));
    return Json(nullptr);
  });
  // Qt hands icons to the tray area directly and writes no temporary files, so there is nothing
  // to move; the path is still checked.
  table.add_value("tray:set_temp_dir_path", [&p](const Request& r) {
    tray_of(p, r);
    // The empty check must come before front(), which is undefined on an empty string.
    // "/tmp/icons" passes, while "icons" and "" are rejected.
    if (auto path = r.args.optional_string("path");
        path && (path->empty() || path->front() != '/')) {
      r.args.invalid("path", "an absolute path or null");
    }
    return Json(nullptr);
  });
  table.add_value("tray:set_icon_as_template", [&p](const Request& r) -> Json {
    tray_of(p, r);
    r.args.boolean("as_template");
    macos_only(r, "template icons");
  });
  table.add_value("tray:set_show_menu_on_left_click", [&p](const Request& r) {
    Tray tray = tray_of(p, r);
    // Only the flag changes here; the click handler reads it at the next left click.
    tray->menu_on_left_click = r.args.boolean("enable");
    return Json(nullptr);
  });
}

}  // namespace zemko::platform
