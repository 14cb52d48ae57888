/*
 * Builds a top-level widget around one web view from a WindowEntry. The helpers translate the
 * entry into window state and web engine attributes; the constructor applies them, connects the
 * page to the bridge and only then starts the load. Showing the window is left to the caller. When
 * the entry turns zoom hotkeys off, an event filter swallows zoom input before the web engine acts
 * on it.
 */
#include "shell/main_window.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include "page_bridge/bridge.h"
#include "platform/platform.h"
#include "shell/bridge_endpoint.h"

namespace zemko::shell {
namespace {

void apply_settings(QWebEngineSettings* settings, const WindowEntry& entry) {
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, entry.scripts_enabled);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

// How the window first appears: state, stacking and whether showing it takes the focus.
void apply_window_state(QWidget& window, const WindowEntry& entry) {
  window.setWindowFlag(Qt::WindowStaysOnTopHint, entry.always_on_top);
  window.setAttribute(Qt::WA_ShowWithoutActivating, !entry.focus);
  Qt::WindowStates state = Qt::WindowNoState;
  if (entry.maximized) state |= Qt::WindowMaximized;
  if (entry.fullscreen) state |= Qt::WindowFullScreen;
  // Qt keeps the state of a hidden window and applies it on show(), so this has to be set
  // beforehand.
  window.setWindowState(state);
}

// Equal counts because plus is its shifted key on many keyboards. Ctrl+0 matches, a plain 0 does
// not. Qt offers a key as ShortcutOverride before KeyPress, so both types are tested.
bool is_zoom_shortcut(QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    return static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier;
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int code = key->key();
    return (key->modifiers() & Qt::ControlModifier) &&
           (code == Qt::Key_Plus || code == Qt::Key_Minus || code == Qt::Key_Equal ||
            code == Qt::Key_0);
  }
  return false;
}

}  // namespace

MainWindow::MainWindow(const WindowEntry& entry, QWebEngineProfile* profile, Bridge& bridge,
                       const QUrl& app_origin, const QUrl& start_url)
    : label_(entry.label), view_(new QWebEngineView(this)) {
  platform::mark_host_window(this, entry.label);
  setWindowTitle(QString::fromStdString(entry.title));
  resize(entry.width, entry.height);
  setMinimumSize(entry.min_width, entry.min_height);
  // Closing destroys the window, so whoever keeps a pointer to it needs one that notices, such as
  // QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  apply_window_state(*this, entry);

  auto* page = new QWebEnginePage(profile, view_);
  apply_settings(page->settings(), entry);
  install_bridge(page,
                 new BridgeEndpoint(bridge, QString::fromStdString(entry.label), app_origin, page));
  view_->setPage(page);
  if (!entry.zoom_hotkeys) view_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->load(start_url);
}

MainWindow::~MainWindow() {
  // The page must go before the profile it belongs to.
  delete view_->page();
}

// Installing the filter again on a child that has it does not add a second copy, so rescanning on
// every ChildAdded is harmless.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    // The view renders through a child widget that receives the input events.
    for (QObject* child : view_->children()) child->installEventFilter(this);
  }
  if (is_zoom_shortcut(event)) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace zemko::shell
