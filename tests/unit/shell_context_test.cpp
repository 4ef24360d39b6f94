/*
 * Checks the fixed data the shell is started with and the predicates that guard it, without
 * starting a shell. build_app_context turns the embedded page table into windows, pages and plugin
 * settings, and the first tests pin those values. The permission tests query the table by
 * operation or command, window and origin, and compare it with the commands the pill's own scripts
 * name. The last tests cover two address checks: a wide one for the application's origin and a
 * narrower one for a single window's page.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "lib/app_context.h"
#include "lib/embedded_files.h"

namespace talvane {
namespace {

TEST(AppContext, IdentityAndWindows) {
  const shell::AppContext context = build_app_context(embedded_page_table());
  EXPECT_EQ(context.product_name, "Talvane");
  EXPECT_EQ(context.version, "1.17.7");
  EXPECT_EQ(context.identifier, "com.talvane.app");
  // The windows are read by position below, so the count has to be certain first. The order is
  // part of the check: settings first, pill second.
  ASSERT_EQ(context.windows.size(), 2u);

  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  // A window names its page without a leading slash, while the page table's keys begin with one,
  // so a lookup has to add it.
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Тальвейн — настройки");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(760, 720));
  EXPECT_FALSE(main.visible);
  // The flags are joined so that each one must hold: && under EXPECT_TRUE, || under EXPECT_FALSE.
  // A failure does not say which flag was wrong.
  EXPECT_TRUE(main.decorations && main.resizable && main.focusable && main.closable);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);

  const auto& pill = context.windows[1];
  EXPECT_EQ(pill.label, "recording");
  EXPECT_EQ(pill.page, "recording.html");
  EXPECT_EQ(pill.title, "");
  EXPECT_EQ(std::pair(pill.width, pill.height), std::pair(400, 96));
  EXPECT_FALSE(pill.visible);
  EXPECT_FALSE(pill.decorations || pill.shadow || pill.resizable || pill.focusable);
  EXPECT_TRUE(pill.transparent && pill.always_on_top && pill.skip_taskbar);
}

TEST(AppContext, PagesServedWithTheirTypes) {
  const shell::AppContext context = build_app_context(embedded_page_table());
  for (const char* page : {"/index.html", "/recording.html"}) {
    auto file = context.pages.find(page);
    ASSERT_TRUE(file) << page;
    EXPECT_NE(file->bytes.find("<html"), std::string_view::npos);
    EXPECT_EQ(shell::content_type_for(file->path), "text/html");
  }
  EXPECT_FALSE(context.pages.find("/missing.html"));
  EXPECT_FALSE(context.pages.find("index.html"));  // keys carry the leading "/"
  // The type is worked out from the path alone; no page table is passed in.
  EXPECT_EQ(shell::content_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(shell::content_type_for("/style.css"), "text/css");
  EXPECT_EQ(shell::content_type_for("/brand-logo.png"), "image/png");
  // The default window icon is a PNG image.
  EXPECT_EQ(context.default_window_icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(AppContext, UpdaterConfiguration) {
  const shell::AppContext context = build_app_context(embedded_page_table());
  ASSERT_EQ(context.plugins.size(), 1u);
  const auto& updater = context.plugins.at("updater");
  // All the keys are compared, not just looked up, so a setting added to the updater fails here
  // until it is listed.
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  // Only the scheme and the end of the address are pinned; the host between them is left open.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with(":8447/latest.json")) << endpoint;
  EXPECT_EQ(updater["requireSignedVersion"], true);

  // The key is the Base64 text of a whole minisign public-key file.
  const std::string pubkey = updater["pubkey"];
  // 152 Base64 characters are 38 groups of four and decode to 38 × 3 = 114 bytes. That is a whole
  // number of groups, so there is no "=" at the end and the variant without padding fits.
  EXPECT_EQ(pubkey.size(), 152u);
  // As long as the encoded text, so the shorter decoded bytes fit; resize later cuts it to the
  // length actually written.
  std::string file(pubkey.size(), '\0');
  size_t length = 0;
  // No characters are given to ignore and no end pointer is passed, so a stray character anywhere,
  // even a trailing newline, makes the decoding fail.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.c_str(),
                              pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
            0);
  file.resize(length);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key")) << file;
  // A minisign public-key file is a comment line and a key line, and both must end in a newline.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

// Each page gets of the framework only what it uses: listening to the back
// end's events. No window may emit, ask the application's identity, or
// reach windows, dialogs, menus, the tray, shortcuts, the updater, the
// login item or notifications.
TEST(Permissions, EachPageMayOnlyListen) {
  const shell::PermissionTable table = build_permission_table();
  // A set, because the order of the grants does not matter. The window list of each grant is
  // compared exactly, order included.
  std::set<std::string> names;
  for (const auto& grant : table.grants()) {
    names.insert(grant.operation);
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "recording"})) << grant.operation;
  }
  EXPECT_EQ(names, (std::set<std::string>{"event.listen", "event.unlisten"}));

  struct Case {
    const char* operation;
    bool allowed;
  };
  const Case cases[] = {
      {"event.listen", true},          {"event.unlisten", true},
      {"event.emit", false},           {"event.emit_to", false},        {"app.version", false},
      {"app.name", false},             {"app.identifier", false},       {"window.outer_position", false},
      {"window.internal_toggle_maximize", false},                         {"webview.internal_toggle_devtools", false},
      {"dialog.open", false},          {"updater.check", false},        {"updater.download_and_install", false},
      {"global_shortcut.register", false},                                {"tray.set_menu", false},
      {"menu.popup", false},           {"path.resolve_directory", false}, {"image.from_path", false},
      {"window.show", false},          {"window.set_focus", false},     {"window.start_dragging", false},
      {"notification.notify", false},  {"autostart.enable", false},     {"global_shortcut.unregister_all", false},
      {"cmd_exit", false},  // application commands are not framework operations
  };
  for (const auto& c : cases) {
    for (const char* window : {"main", "recording"})
      EXPECT_EQ(table.allows(c.operation, window, true), c.allowed) << c.operation << " in " << window;
    // A grant depends on the window and the origin as well as the operation: even event.listen is
    // refused to an unlisted window, and to "main" when the call is not from the application's own
    // page.
    EXPECT_FALSE(table.allows(c.operation, "other", true)) << c.operation;
    EXPECT_FALSE(table.allows(c.operation, "main", false)) << c.operation << " from a foreign origin";
  }
}

TEST(Permissions, ThePillReachesOnlyItsOwnCommands) {
  const shell::PermissionTable table = build_permission_table();
  struct Case {
    const char* command;
    bool in_pill;
  };
  const Case cases[] = {
      {"cmd_cancel_recording", true}, {"cmd_start_pill_drag", true},  {"cmd_active_pill_design", true},
      {"cmd_get_api_key", false},     {"cmd_list_models", false},     {"cmd_save_settings", false},
      {"cmd_exit", false},            {"cmd_set_skin", false},        {"cmd_no_such_command", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows_command(c.command, "recording"), c.in_pill) << c.command;
    // For the settings page this holds even for cmd_no_such_command: the permission table does not
    // know which commands exist, and the name fails later, when it is looked up. For the pill the
    // table is a closed list, so an unknown name is refused here.
    EXPECT_TRUE(table.allows_command(c.command, "main")) << c.command;
  }

  // Every command the pill's scripts name is on its list.
  const std::regex command(R"re("(cmd_[a-z_]+)")re");
  // Counts the names found, so that the check at the end fails if the scan matches nothing, for
  // instance after a script is renamed. Without it the loop would pass by doing nothing.
  int named = 0;
  for (const auto& file : embedded_ui_files()) {
    if (file.path != "/recording.js" && file.path != "/pill_designs.js") continue;
    // The iterator and its matches point into this string, so it has to be a named copy that
    // outlives the loop.
    const std::string text(file.bytes);
    for (std::sregex_iterator it(text.begin(), text.end(), command), end; it != end; ++it, ++named)
      EXPECT_TRUE(table.allows_command((*it)[1].str(), "recording")) << (*it)[1].str() << " in " << file.path;
  }
  EXPECT_GT(named, 5);
}

TEST(Origin, OnlyTheApplicationsOwnPages) {
  struct Case {
    const char* url;
    bool own;
  };
  // The host must end where "localhost" ends: with the address or with a slash. Comparing only the
  // beginning would accept "localhost.evil.example" and the port 8080.
  const Case cases[] = {
      {"talvane://localhost/index.html", true},
      {"talvane://localhost", true},
      {"talvane://localhost/recording.html?x=1", true},
      {"talvane://localhost.evil.example/index.html", false},
      {"talvane://localhost:8080/index.html", false},
      {"talvane://other/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_own_origin(c.url), c.own) << c.url;
  EXPECT_EQ(shell::page_url("index.html"), "talvane://localhost/index.html");
}

// A window's view may show its own page only (navigations, bridge messages).
TEST(Origin, TheWindowsOwnPage) {
  struct Case {
    const char* url;
    bool own;
  };
  // Narrower than the origin check: recording.html and app.js are on the application's origin but
  // are not this window's page. After the exact page name only the end, a query or a fragment may
  // follow, so "index.html/x" is refused.
  const Case cases[] = {
      {"talvane://localhost/index.html", true},
      {"talvane://localhost/index.html?tab=api", true},
      {"talvane://localhost/index.html#top", true},
      {"talvane://localhost/recording.html", false},
      {"talvane://localhost/app.js", false},
      {"talvane://localhost/", false},
      {"talvane://localhost/index.html/x", false},
      {"talvane://localhost/index.htm", false},
      {"talvane://localhost/xindex.html", false},
      {"talvane://localhost.evil/index.html", false},
      {"http://127.0.0.1/index.html", false},
      {"data:text/html,index.html", false},
      {"about:srcdoc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_page_address(c.url, "index.html"), c.own) << c.url;
}

}  // namespace
}  // namespace talvane
