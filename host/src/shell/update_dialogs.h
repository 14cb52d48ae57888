#pragma once

#include <atomic>

#include "update/update_check.h"

namespace zemko::shell {

// Shows the update flow's dialogs on the GUI thread while the update thread waits.
class UpdateDialogs : public update::UpdateUi {
 public:
  bool confirm(const std::string& title, const std::string& message) override;
  void show_error(const std::string& title, const std::string& message) override;
  void request_restart() override;

  bool restart_requested() const { return restart_requested_; }

 private:
  std::atomic<bool> restart_requested_ = false;
};

}  // namespace zemko::shell
