#pragma once

#include "platform/platform.h"

// Each facility adds its commands to the table; one file per facility.
namespace zemko::platform {

void add_application_commands(CommandTable& table, Platform& platform);
void add_event_commands(CommandTable& table, Platform& platform);
void add_image_commands(CommandTable& table, Platform& platform);
void add_menu_commands(CommandTable& table, Platform& platform);
void add_path_commands(CommandTable& table, Platform& platform);
void add_resource_commands(CommandTable& table, Platform& platform);
void add_tray_commands(CommandTable& table, Platform& platform);
void add_updater_commands(CommandTable& table, Platform& platform);
void add_webview_commands(CommandTable& table, Platform& platform);
void add_window_commands(CommandTable& table, Platform& platform);

// The event a host event listener receives: the listener's id, the event name and its payload.
Json event_message(std::uint64_t listener, const std::string& event, const Json& payload);

}  // namespace zemko::platform
