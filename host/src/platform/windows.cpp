// The windows facility: read-only queries of the host's windows, and toggling maximize. Every
// command takes an optional `label`, the caller's own window by default.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include "platform/facilities.h"
#include "platform/geometry.h"

namespace zemko::platform {
namespace {

using Query = std::function<Json(QWidget&)>;

double scale_of(const QWidget& window) { return window.devicePixelRatioF(); }

// With Qt::CustomizeWindowHint unset the answer is true whatever `hint` is; with it set, only the
// buttons named in the flags count.
bool has_hint(const QWidget& window, Qt::WindowType hint) {
  const Qt::WindowFlags flags = window.windowFlags();
  // Without customised hints the window manager shows every standard button.
  return !(flags & Qt::CustomizeWindowHint) || (flags & hint);
}

// Qt 6.4 has no colour-scheme call: the theme is read from the palette the style applies.
const char* theme_of(const QWidget& window) {
  // Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of #202020 has
  // lightness 32 and gives "dark", white has 255 and gives "light".
  return window.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
}

// Compares the whole window type. Qt::Tool shares bits with Qt::Dialog and Qt::Popup, so a plain
// bit test would match those windows too.
bool is_tool(const QWidget& window) { return window.windowType() == Qt::Tool; }

// Pairs each command's short name with a function that reads one property of a window. The inner
// values come from geometry() and size(), which leave out the window frame; the outer ones come
// from frameGeometry(), which includes it. Positions and sizes are passed on with the window's
// scale.
std::vector<std::pair<const char*, Query>> queries() {
  return {
      {"scale_factor", [](QWidget& w) { return Json(scale_of(w)); }},
      {"inner_position",
       [](QWidget& w) { return position_json(w.geometry().topLeft(), scale_of(w)); }},
      {"outer_position",
       [](QWidget& w) { return position_json(w.frameGeometry().topLeft(), scale_of(w)); }},
      {"inner_size", [](QWidget& w) { return size_json(w.size(), scale_of(w)); }},
      {"outer_size", [](QWidget& w) { return size_json(w.frameGeometry().size(), scale_of(w)); }},
      {"is_fullscreen", [](QWidget& w) { return Json(w.isFullScreen()); }},
      {"is_minimized", [](QWidget& w) { return Json(w.isMinimized()); }},
      {"is_maximized", [](QWidget& w) { return Json(w.isMaximized()); }},
      {"is_focused", [](QWidget& w) { return Json(w.isActiveWindow()); }},
      {"is_decorated",
       [](QWidget& w) { return Json(!(w.windowFlags() & Qt::FramelessWindowHint)); }},
      {"is_resizable", [](QWidget& w) { return Json(w.minimumSize() != w.maximumSize()); }},
      {"is_maximizable",
       [](QWidget& w) { return Json(has_hint(w, Qt::WindowMaximizeButtonHint)); }},
      {"is_minimizable",
       [](QWidget& w) { return Json(has_hint(w, Qt::WindowMinimizeButtonHint)); }},
      {"is_closable", [](QWidget& w) { return Json(has_hint(w, Qt::WindowCloseButtonHint)); }},
      {"is_visible", [](QWidget& w) { return Json(w.isVisible()); }},
      {"is_enabled", [](QWidget& w) { return Json(w.isEnabled()); }},
      {"is_always_on_top",
       [](QWidget& w) {
         // The flag test yields a QFlags value, so it is cast to make the JSON a boolean.
         return Json(static_cast<bool>(w.windowFlags() & Qt::WindowStaysOnTopHint));
       }},
      {"title", [](QWidget& w) { return Json(w.windowTitle().toStdString()); }},
      {"theme", [](QWidget& w) { return Json(theme_of(w)); }},
      {"current_monitor", [](QWidget& w) { return monitor_json(w.screen()); }},
      {"is_skip_taskbar", [](QWidget& w) { return Json(is_tool(w)); }},
      // The host never asks the window manager to show a window on every workspace.
      {"is_visible_on_all_workspaces", [](QWidget&) { return Json(false); }},
  };
}

}  // namespace

void add_window_commands(CommandTable& table, Platform&) {
  // Registers one command per entry, so "is_focused" becomes "window:is_focused". The list is a
  // temporary that lives only as long as this loop.
  for (auto& [name, query] : queries()) {
    // The query is captured by copy because the list is gone when the command is called. The
    // window is looked up at each call, so a label is resolved against the windows of that moment.
    table.add_value(std::string("window:") + name, [query = query](const Request& request) {
      return query(*window_for(request));
    });
  }
  table.add_value("window:get_all_windows", [](const Request&) {
    Json labels = Json::array();
    for (const auto& [label, window] : host_windows()) labels.push_back(label);
    return labels;
  });
  table.add_value("window:primary_monitor",
                  [](const Request&) { return monitor_json(QGuiApplication::primaryScreen()); });
  table.add_value("window:available_monitors", [](const Request&) {
    Json monitors = Json::array();
    for (const QScreen* screen : QGuiApplication::screens())
      monitors.push_back(monitor_json(screen));
    return monitors;
  });
  // Takes a point in physical pixels, while Qt describes screens in logical ones, so each screen's
  // rectangle is scaled first. A 1280x720 screen at (1920, 0) with scale 2 covers 2560x1440 from
  // (3840, 0), and the point (4000, 100) falls inside it.
  table.add_value("window:monitor_from_point", [](const Request& request) {
    const double x = request.args.number("x");
    const double y = request.args.number("y");
    for (const QScreen* screen : QGuiApplication::screens()) {
      const double scale = screen->devicePixelRatio();
      const QRect area = screen->geometry();
      // Floating point keeps fractional scales such as 1.25 exact enough, where a QRect would cut
      // them to whole pixels.
      const QRectF physical(area.x() * scale, area.y() * scale, area.width() * scale,
                            area.height() * scale);
      // QRectF counts its edges as inside, so a point on an edge shared by two screens goes to the
      // one listed first.
      if (physical.contains(x, y)) return monitor_json(screen);
    }
    // A point outside every screen is a normal answer, not an error.
    return Json(nullptr);
  });
  table.add_value("window:cursor_position", [](const Request&) {
    // screenAt returns null when no screen contains the cursor's position; the scale then falls
    // back to 1.0.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return position_json(QCursor::pos(), screen ? screen->devicePixelRatio() : 1.0);
  });
  table.add_value("window:toggle_maximize", [](const Request& request) {
    QWidget* window = window_for(request);
    // Equal minimum and maximum sizes mean a fixed size, the same test that window:is_resizable
    // uses, so the two commands agree.
    if (window->minimumSize() == window->maximumSize()) {
      request.args.fail("the window cannot be resized");
    }
    // The answer does not tell the new state; a page that needs it can ask window:is_maximized.
    window->isMaximized() ? window->showNormal() : window->showMaximized();
    return Json(nullptr);
  });
}

}  // namespace zemko::platform
