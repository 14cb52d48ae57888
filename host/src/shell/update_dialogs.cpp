#include "shell/update_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace zemko::shell {
namespace {

// Runs `work` on the GUI thread and returns once it has finished.
template <typename Work>
void on_gui_thread(Work work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
  }
}

}  // namespace

bool UpdateDialogs::confirm(const std::string& title, const std::string& message) {
  bool accepted = false;
  on_gui_thread([&] {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                    QString::fromStdString(message));
    QPushButton* accept = box.addButton("立即更新", QMessageBox::AcceptRole);
    QPushButton* decline = box.addButton("下次再说", QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    // Escape and the close button count as declining.
    box.setEscapeButton(decline);
    box.exec();
    accepted = box.clickedButton() == accept;
  });
  return accepted;
}

void UpdateDialogs::show_error(const std::string& title, const std::string& message) {
  on_gui_thread([&] {
    QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(message));
  });
}

void UpdateDialogs::request_restart() {
  restart_requested_ = true;
  on_gui_thread([] { QCoreApplication::quit(); });
}

}  // namespace zemko::shell
