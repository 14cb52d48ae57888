#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "update/updater.h"

namespace zemko::update {

// What the update flow needs from the window shell; every call blocks the update thread
// until the user has answered.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // Returns true only when the accept button was chosen.
  virtual bool confirm(const std::string& title, const std::string& message) = 0;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  virtual void request_restart() = 0;
};

struct UpdateCheckOptions {
  std::chrono::milliseconds delay{4000};
  // The host's own command-line arguments without the program path, handed to a relaunched host.
  std::vector<std::string> host_args;
  UpdaterHooks hooks;
};

// The whole check on the calling thread: delay, check, confirmation, download, install, restart.
void run_update_check(const UpdateSettings& settings, const std::string& current_version,
                      UpdateUi& ui, const UpdateCheckOptions& options = {});

// Starts the detached update check thread; returns at once.
void start_update_check(UpdateSettings settings, std::string current_version,
                        std::shared_ptr<UpdateUi> ui, UpdateCheckOptions options = {});

}  // namespace zemko::update
