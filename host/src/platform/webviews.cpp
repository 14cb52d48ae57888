// The web views facility: each host window holds one web view, labelled as its window.
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "platform/facilities.h"
#include "platform/geometry.h"

namespace zemko::platform {
namespace {

QWebEngineView* webview_for(const Request& request) {
  QWidget* window = window_for(request);
  auto* view = window->findChild<QWebEngineView*>();
  if (!view)
    request.args.fail("window `" + window->property("zemkoWindowLabel").toString().toStdString() +
                      "` has no web view");
  return view;
}

// Opens the developer tools of `view` in a window of their own, or closes them; returns whether
// they are open afterwards.
bool toggle_devtools(QWebEngineView* view) {
  QWebEnginePage* page = view->page();
  if (QWebEnginePage* tools = page->devToolsPage()) {
    QWebEngineView* tools_view = QWebEngineView::forPage(tools);
    QWidget* tools_window = tools_view ? tools_view->window() : nullptr;
    page->setDevToolsPage(nullptr);
    delete tools_window;
    return false;
  }
  auto* tools_view = new QWebEngineView();
  auto* tools_page = new QWebEnginePage(page->profile(), tools_view);
  tools_view->setPage(tools_page);
  tools_view->setAttribute(Qt::WA_DeleteOnClose);
  tools_view->setWindowTitle("DevTools");
  tools_view->resize(1000, 700);
  page->setDevToolsPage(tools_page);
  // Closing the tools' window by hand detaches them, so the next toggle opens them again.
  QObject::connect(tools_view, &QObject::destroyed, page, [page = QPointer<QWebEnginePage>(page)] {
    if (page) page->setDevToolsPage(nullptr);
  });
  QObject::connect(view, &QObject::destroyed, tools_view, &QWidget::close);
  tools_view->show();
  return true;
}

}  // namespace

void add_webview_commands(CommandTable& table, Platform& platform) {
  table.add_value("webview:get_all_webviews", [](const Request&) {
    Json views = Json::array();
    for (const auto& [label, window] : host_windows()) {
      if (window->findChild<QWebEngineView*>()) {
        views.push_back(Json{{"label", label}, {"window_label", label}});
      }
    }
    return views;
  });
  table.add_value("webview:webview_position", [](const Request& request) {
    QWebEngineView* view = webview_for(request);
    return position_json(view->mapTo(view->window(), QPoint(0, 0)), view->devicePixelRatioF());
  });
  table.add_value("webview:webview_size", [](const Request& request) {
    QWebEngineView* view = webview_for(request);
    return size_json(view->size(), view->devicePixelRatioF());
  });
  const bool allowed = platform.settings().devtools_allowed;
  table.add_value("webview:toggle_devtools", [allowed](const Request& request) {
    window_for(request);
    if (!allowed) {
      request.args.fail(
          "the developer tools open only when the host was started with the debug key");
    }
    return Json(toggle_devtools(webview_for(request)));
  });
}

}  // namespace zemko::platform
