#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include "asset_table_fixture.h"
#include "test_name.h"

namespace zemko {
namespace {

TEST(AppContext, IdentityAndTheMainWindowEntry) {
  const testing::AssetTableFixture fixture(testing::sample_web_build());
  const AppContext context = build_app_context(fixture.table());

  EXPECT_EQ(context.identity.product_name, "Zemko Client");
  EXPECT_EQ(context.identity.version, "0.0.3");
  EXPECT_EQ(context.identity.identifier, "com.zemko.client");
  EXPECT_EQ(context.identity.package_name, "zemko-client");

  ASSERT_EQ(context.windows.size(), 1u);
  const WindowEntry& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create_automatically);
  EXPECT_EQ(main.content, "index.html");
  EXPECT_EQ(main.title, "Zemko Client");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(960, 600));
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.decorations && main.visible && main.focus && main.drag_drop_enabled);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.always_on_top || main.incognito);
  EXPECT_FALSE(main.zoom_hotkeys);
  EXPECT_TRUE(main.scripts_enabled);
  EXPECT_FALSE(main.additional_browser_args.has_value());
  EXPECT_FALSE(context.content_security_policy.has_value());
}

TEST(AppContext, BundleAndUpdateSettings) {
  const testing::AssetTableFixture fixture(testing::sample_web_build());
  const AppContext context = build_app_context(fixture.table());

  EXPECT_EQ(context.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context.bundle.external_binaries, std::vector<std::string>{"binaries/zemko-gateway"});
  ASSERT_EQ(context.update.endpoints.size(), 2u);
  for (const std::string& endpoint : context.update.endpoints) {
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/latest/zemko-update.json")) << endpoint;
  }
  EXPECT_FALSE(context.update.pubkey.empty());
  EXPECT_TRUE(context.update.require_signed_version);
  EXPECT_EQ(context.update.install_mode, "passive");
}

TEST(AppContext, RefusesAWebBuildWithoutEntryPage) {
  const testing::AssetTableFixture fixture(
      std::map<std::string, std::string>{{"assets/a.js", "x"}});
  EXPECT_THROW(build_app_context(fixture.table()), std::runtime_error);
}

TEST(Permissions, NinetySixCommandsOverTenFacilities) {
  const PermissionSet permissions = main_window_permissions();
  EXPECT_EQ(permissions.window_label, "main");
  EXPECT_EQ(permissions.commands.size(), 96u);
  std::map<std::string, int> per_facility;
  for (const std::string& command : permissions.commands) {
    ++per_facility[command.substr(0, command.find(':'))];
  }
  EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 8},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"updater", 4},
                                                      {"webview", 4},
                                                      {"window", 28}}));
}

struct PermissionCase {
  std::string command;
  std::string label;
  bool from_app_origin;
  bool allowed;
};

class PermissionCheck : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionCheck, GrantsOnlyTheSetToTheMainLocalPage) {
  const PermissionCase& c = GetParam();
  EXPECT_EQ(is_command_allowed(main_window_permissions(), c.command, {c.label, c.from_app_origin}),
            c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PermissionCheck,
    ::testing::Values(PermissionCase{"updater:check", "main", true, true},
                      PermissionCase{"app:version", "main", true, true},
                      PermissionCase{"window:toggle_maximize", "main", true, true},
                      PermissionCase{"window:inner_size", "main", true, true},
                      PermissionCase{"dialog:message", "main", true, false},
                      PermissionCase{"process:exit", "main", true, false},
                      PermissionCase{"process:restart", "main", true, false},
                      PermissionCase{"window:close", "main", true, false},
                      PermissionCase{"window:set_size", "main", true, false},
                      PermissionCase{"webview:create_webview", "main", true, false},
                      PermissionCase{"updater:check", "other", true, false},
                      PermissionCase{"updater:check", "main", false, false}),
    [](const auto& info) {
      return testing::test_name(info.param.command + "_" + info.param.label +
                                (info.param.from_app_origin ? "_AppOrigin" : "_OtherOrigin"));
    });

}  // namespace
}  // namespace zemko
