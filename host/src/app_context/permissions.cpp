/*
 * Decides which facility commands a window's page may call. The constant lists name the commands
 * of each facility, main_window_permissions joins them with their prefixes into a flat set of full
 * names, and is_command_allowed looks a call's name up in such a set after checking where the call
 * came from. A command is refused unless it is listed, so granting or withdrawing one means
 * editing the lists.
 */
#include "app_context/permissions.h"

#include <array>
#include <span>

namespace zemko {
namespace {

// Both members are views that own nothing; they stay valid because the literals and the constexpr
// arrays they refer to live as long as the program.
struct Facility {
  std::string_view prefix;
  std::span<const std::string_view> commands;
};

// The size is part of each list's type and must change with its entries. One name too many does
// not compile, but a size left too large adds empty names, which would enter the set as "app:".
constexpr std::array<std::string_view, 8> kApplication{
    "name",        "version", "identifier", "framework_version",
    "bundle_type", "listen",  "unlisten",   "supports_multiple_windows"};
// "listen" and "unlisten" also stand in the application list. The prefix keeps them apart, so
// "event:listen" and "app:listen" are granted separately.
constexpr std::array<std::string_view, 4> kEvents{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImages{"from_bytes", "from_path", "from_pixels", "rgba",
                                                  "size"};
// "set_as_window_menu" and "set_as_windows_menu" are two different commands, not a repeated entry.
constexpr std::array<std::string_view, 22> kMenus{"new",
                                                  "append",
                                                  "prepend",
                                                  "insert",
                                                  "remove",
                                                  "remove_at",
                                                  "items",
                                                  "get",
                                                  "popup",
                                                  "create_default",
                                                  "set_as_app_menu",
                                                  "set_as_window_menu",
                                                  "text",
                                                  "set_text",
                                                  "is_enabled",
                                                  "set_enabled",
                                                  "set_accelerator",
                                                  "set_as_windows_menu",
                                                  "set_as_help_menu",
                                                  "is_checked",
                                                  "set_checked",
                                                  "set_icon"};
constexpr std::array<std::string_view, 8> kPaths{
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"new",
                                                 "get_by_id",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_menu",
                                                 "set_tooltip",
                                                 "set_title",
                                                 "set_visible",
                                                 "set_temp_dir_path",
                                                 "set_icon_as_template",
                                                 "set_show_menu_on_left_click",
                                                 "get_all"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "install",
                                                   "download_and_install"};
constexpr std::array<std::string_view, 4> kWebviews{"get_all_webviews", "webview_position",
                                                    "webview_size", "toggle_devtools"};
// Apart from toggle_maximize these names ask for information. A name that is absent, such as
// "set_title", is refused for a window even though the tray list has one spelled the same.
constexpr std::array<std::string_view, 28> kWindows{"get_all_windows",
                                                    "scale_factor",
                                                    "inner_position",
                                                    "outer_position",
                                                    "inner_size",
                                                    "outer_size",
                                                    "is_fullscreen",
                                                    "is_minimized",
                                                    "is_maximized",
                                                    "is_focused",
                                                    "is_decorated",
                                                    "is_resizable",
                                                    "is_maximizable",
                                                    "is_minimizable",
                                                    "is_closable",
                                                    "is_visible",
                                                    "is_enabled",
                                                    "is_always_on_top",
                                                    "title",
                                                    "theme",
                                                    "current_monitor",
                                                    "primary_monitor",
                                                    "monitor_from_point",
                                                    "available_monitors",
                                                    "cursor_position",
                                                    "is_skip_taskbar",
                                                    "is_visible_on_all_workspaces",
                                                    "toggle_maximize"};

// This table puts the lists into effect: a list without a row here grants nothing. The prefix is
// the exact text before the colon in a command's full name, so changing it renames every command
// of that facility.
constexpr std::array<Facility, 10> kGrantedFacilities{{
    {"app", kApplication},
    {"event", kEvents},
    {"image", kImages},
    {"menu", kMenus},
    {"path", kPaths},
    {"resources", kResources},
    {"tray", kTray},
    {"updater", kUpdater},
    {"webview", kWebviews},
    {"window", kWindows},
}};

}  // namespace

PermissionSet main_window_permissions() {
  // This label has to equal the one main_window_entry gives the window; if only one of them
  // changes, is_command_allowed refuses every facility command from that window.
  PermissionSet permissions{"main", {}};
  for (const Facility& facility : kGrantedFacilities) {
    for (std::string_view command : facility.commands) {
      // "window" and "title" become "window:title", the form is_command_allowed expects. The set
      // holds its own strings, so it does not depend on the views. The ten lists yield 96 names.
      permissions.commands.insert(std::string(facility.prefix) + ":" + std::string(command));
    }
  }
  return permissions;
}

// The three conditions must hold together: a listed command is still refused when it comes from
// another window or from a page of another origin. The caller's page number plays no part.
bool is_command_allowed(const PermissionSet& permissions, std::string_view command,
                        const CallerInfo& caller) {
  // Names match whole and case-sensitively, with no wildcards, so "window:Title" or a bare "title"
  // is refused. The set's transparent comparison lets the string_view be looked up without
  // building a string.
  return caller.from_app_origin && caller.window_label == permissions.window_label &&
         permissions.commands.contains(command);
}

}  // namespace zemko
