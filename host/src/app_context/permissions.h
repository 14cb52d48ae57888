#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zemko {

// Facility commands the page may call; bound to one window label and the application origin.
struct PermissionSet {
  std::string window_label;
  std::set<std::string, std::less<>> commands;
};

// The granted set of the main window: the default commands of each facility, nothing else.
PermissionSet main_window_permissions();

// Who is calling: the calling window's label and whether its page came from the application origin.
struct CallerInfo {
  std::string window_label;
  bool from_app_origin = false;
  // The calling document: handles it makes belong to it and go with it. 0: none.
  std::uint64_t page = 0;
};

bool is_command_allowed(const PermissionSet& permissions, std::string_view command,
                        const CallerInfo& caller);

}  // namespace zemko
