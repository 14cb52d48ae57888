#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>

#include "update/update_check.h"

namespace zemko::shell {

// Shows the update flow's dialogs on the GUI thread while the update thread waits. The dialogs
// belong to the main window and block no window: the window stays usable, and closing it closes
// them (counted as declining) and ends the application.
class UpdateDialogs : public update::UpdateUi {
 public:
  // Called on the GUI thread once the main window exists.
  void set_owner(QWidget* owner) { owner_ = owner; }

  bool confirm(const std::string& title, const std::string& message) override;
  void show_error(const std::string& title, const std::string& message) override;
  void request_restart() override;

  bool restart_requested() const { return restart_requested_; }

 private:
  QPointer<QWidget> owner_;
  std::atomic<bool> restart_requested_ = false;
};

}  // namespace zemko::shell
