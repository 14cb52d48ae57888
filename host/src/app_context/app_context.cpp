/*
 * Gathers the host's configuration from constants, build settings and the embedded files into one
 * AppContext. build_app_context checks the version once the identity is set and index.html once
 * the table is attached, so a caller gets either a context that passed both checks or an
 * exception.
 */
#include "app_context/app_context.h"

#include <stdexcept>

#include "build_settings.h"
#include "update/semver.h"

namespace zemko {
namespace {

WindowEntry main_window_entry() {
  WindowEntry entry;
  entry.label = "main";
  entry.create_automatically = false;
  entry.content = "index.html";
  entry.title = "Zemko Client";
  entry.width = 1280;
  entry.height = 800;
  entry.min_width = 960;
  entry.min_height = 600;
  return entry;
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  context.identity = {"Zemko Client", ZEMKO_VERSION, "com.zemko.client", "zemko-client"};
  if (!update::parse_semver(context.identity.version)) {
    throw std::runtime_error("version is not a semantic version: " + context.identity.version);
  }
  context.windows = {main_window_entry()};
  // Only the address is stored, so the table must outlive the context and its copies.
  context.assets = &assets;
  // serve_asset also falls back to this file; a table without it would leave unmatched requests
  // unanswered.
  if (!context.assets->contains("index.html")) {
    throw std::runtime_error("the embedded web client has no index.html");
  }
  context.permissions = main_window_permissions();
  context.bundle = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                     "icons/icon.icns", "icons/icon.ico"},
                    {"binaries/zemko-gateway"}};
  context.update.endpoints = {build_settings::kUpdatePrimaryEndpoint,
                              build_settings::kUpdateFallbackEndpoint};
  context.update.pubkey = build_settings::kUpdatePubkey;
  context.update.require_signed_version = true;
  context.update.install_mode = "passive";
  return context;
}

}  // namespace zemko
