#pragma once

#include <QString>
#include <QVariant>
#include <functional>

class QMessageBox;
class QWebEnginePage;

namespace zemko::testing {

// Waits, running the event loop, until `done` holds or `seconds` pass; returns `done()`.
bool wait_until(const std::function<bool()>& done, int seconds = 20);

// The message box on screen, if one is.
QMessageBox* visible_message_box();

// Runs `script` in the page and returns its value.
QVariant evaluate(QWebEnginePage* page, const QString& script);

// Evaluates `expression`, a promise, and returns {"ok": bool, "value" or "error"} as JSON text.
QString await_promise(QWebEnginePage* page, const QString& expression);

}  // namespace zemko::testing
