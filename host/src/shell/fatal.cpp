/*
 * Prints the message, shows it in a blocking dialog where one can appear, then exits with code 1.
 */
#include "shell/fatal.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <iostream>

namespace zemko::shell {

void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  const QString platform = QGuiApplication::platformName();
  // A message box needs a QApplication, so a failure before one exists is only printed.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != "offscreen" &&
      platform != "minimal") {
    QMessageBox::critical(nullptr, "Zemko Client", QString::fromStdString(message));
  }
  std::exit(1);
}

}  // namespace zemko::shell
