/*
 * Lets a test drive a web page synchronously by running the Qt event loop on the calling thread
 * until an asynchronous result arrives. evaluate waits through wait_until, and await_promise polls
 * the page through evaluate. A timeout therefore shows up as an invalid QVariant or an empty
 * string.
 */
#include "page_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QWebEnginePage>
#include <functional>

namespace zemko::testing {

bool wait_until(const std::function<bool()>& done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < seconds * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  // Asks once more, so a condition that turns true on the last pass still counts after the
  // deadline.
  return done();
}

QMessageBox* visible_message_box() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible()) return box;
  }
  return nullptr;
}

QVariant evaluate(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool finished = false;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    finished = true;
  });
  wait_until([&] { return finished; });
  return result;
}

QString await_promise(QWebEnginePage* page, const QString& expression) {
  // runJavaScript does not wait for a promise, so the outcome is parked in a window global as JSON
  // text. Clearing it first keeps an earlier call's outcome from being read.
  evaluate(page, QString("window.__settled = undefined; Promise.resolve().then(() => %1)"
                         ".then(v => { window.__settled = JSON.stringify({ok: true, value: v}); },"
                         "      e => { window.__settled = JSON.stringify({ok: false, error: "
                         "String(e.message)}); });")
                     .arg(expression));
  QString settled;
  wait_until([&] {
    settled = evaluate(page, "window.__settled || ''").toString();
    return !settled.isEmpty();
  });
  return settled;
}

}  // namespace zemko::testing
