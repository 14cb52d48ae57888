#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app_context/asset_server.h"
#include "app_context/permissions.h"
#include "update/update_check.h"

namespace zemko {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

// One window of the configuration; the window shell creates its window from a copy.
struct WindowEntry {
  std::string label;
  bool create_automatically = false;
  std::string content;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool scripts_enabled = true;
  bool drag_drop_enabled = true;
  // Chromium switches handed to the web view; set only at creation time.
  std::optional<std::string> additional_browser_args;
};

struct BundleResources {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

// The immutable build-time configuration of the host.
struct AppContext {
  AppIdentity identity;
  std::vector<WindowEntry> windows;
  const AssetTable* assets = nullptr;
  std::optional<std::string> content_security_policy;
  PermissionSet permissions;
  BundleResources bundle;
  update::UpdateSettings update;
};

// Builds the context from the compiled-in data and the embedded web client; throws
// std::runtime_error when it is inconsistent.
AppContext build_app_context(const AssetTable& assets);

}  // namespace zemko
