#include "shell/update_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <future>
#include <memory>

namespace zemko::shell {
namespace {

// Fills in a message box and returns the button that counts as accepting, if any.
using Prepare = std::function<QAbstractButton*(QMessageBox&)>;

// Shows a non-modal message box owned by `owner` on the GUI thread and waits on the calling thread
// until it is answered, closed, or destroyed with its owner. Returns whether the accepting button
// was chosen.
bool show_and_wait(const QPointer<QWidget>& owner, const Prepare& prepare) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [owner, prepare, answer] {
        auto* box = new QMessageBox(owner.data());
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QAbstractButton* accept = prepare(*box);
        auto settled = std::make_shared<bool>(false);
        auto settle = [answer, settled](bool accepted) {
          if (std::exchange(*settled, true)) return;
          answer->set_value(accepted);
        };
        QObject::connect(box, &QMessageBox::finished, box, [box, accept, settle] {
          settle(accept != nullptr && box->clickedButton() == accept);
        });
        QObject::connect(box, &QObject::destroyed, [settle] { settle(false); });
        box->show();
      },
      Qt::QueuedConnection);
  return answered.get();
}

}  // namespace

bool UpdateDialogs::confirm(const std::string& title, const std::string& message) {
  return show_and_wait(owner_, [&](QMessageBox& box) -> QAbstractButton* {
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(message));
    QPushButton* accept = box.addButton("立即更新", QMessageBox::AcceptRole);
    QPushButton* decline = box.addButton("下次再说", QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    // Escape and the close button count as declining.
    box.setEscapeButton(decline);
    return accept;
  });
}

void UpdateDialogs::show_error(const std::string& title, const std::string& message) {
  show_and_wait(owner_, [&](QMessageBox& box) -> QAbstractButton* {
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(message));
    box.setStandardButtons(QMessageBox::Ok);
    return nullptr;
  });
}

void UpdateDialogs::request_restart() {
  restart_requested_ = true;
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

}  // namespace zemko::shell
