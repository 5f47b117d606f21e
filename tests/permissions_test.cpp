/*
 * Reads the embedded permission data and checks the two results that come from it. The catalogue
 * holds manifests and turns references such as "core:window:deny-close" into command keys, and the
 * table, composed from groups of windows, decides whether a window label may call a key. Most
 * tests share one parsed copy through permissions() and table(), while the tests of broken or
 * conflicting data parse their own small JSON texts. Expected counts are written out, so a change
 * to the data file or to the command list has to be matched here.
 */
#include "src/core/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "embedded/permissions.h"
#include "src/core/dispatch.h"

namespace {

// Parses the data on first use and keeps it for the whole run, so the references handed out stay
// valid in every test.
const tw::Permissions& permissions() {
  static const tw::Permissions built = [] {
    auto read = tw::read_permissions(embedded_permissions());
    if (!read) {
      // An ASSERT macro cannot be used in a function that returns a value, so the failure is
      // recorded and an empty result returned. The initialiser runs once, so the read error is
      // reported in whichever test asks first.
      ADD_FAILURE() << read.error();
      return tw::Permissions{};
    }
    return *read;
  }();
  return built;
}

const tw::PermissionTable& table() {
  return permissions().table;
}

struct AclCase {
  std::string label;
  // Either a bare app command such as "note_save" or a shell command written as
  // "plugin:area|command".
  std::string key;
  bool allowed;
};
// gtest finds this by argument-dependent lookup and prints the label and key instead of the raw
// bytes of the struct.
void PrintTo(const AclCase& c, std::ostream* out) {
  *out << c.label << " " << c.key;
}

class WindowPermissions : public testing::TestWithParam<AclCase> {};

TEST_P(WindowPermissions, TableDecides) {
  const auto& c = GetParam();
  // A label or key that the table does not know must give false like a refused one;
  // "no_such_command" and "main2" rely on that.
  EXPECT_EQ(table().allows(c.label, c.key), c.allowed) << c.label << " → " << c.key;
}

// Test names may not contain characters such as ':' or '|', so these become underscores: the close
// case of main turns into "main_plugin_window_close_Yes_7". The index keeps names apart when two
// keys differ only in replaced characters.
std::string case_name(const testing::TestParamInfo<AclCase>& info) {
  std::string name =
      info.param.label + "_" + info.param.key + (info.param.allowed ? "_Yes" : "_No");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + "_" + std::to_string(info.index);
}

// Each group pairs grants with near misses, so that a group given too much fails as surely as one
// given too little. The last rows vary case, add a trailing space or cut the key short, which
// would pass if the lookup normalised or matched prefixes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPermissions,
    testing::Values(
        // main: most app commands and the shell's, closing included.
        AclCase{"main", "note_save", true}, AclCase{"main", "set_pill_on", true},
        AclCase{"main", "open_screen_settings", true}, AclCase{"main", "perm_helper_event", false},
        AclCase{"main", "ask_mode_set", false}, AclCase{"main", "hq_event", false},
        AclCase{"main", "no_such_command", false}, AclCase{"main", "plugin:window|close", true},
        AclCase{"main", "plugin:window|start_dragging", true},
        AclCase{"main", "plugin:window|set_size", false}, AclCase{"main", "plugin:path|join", true},
        AclCase{"main", "plugin:webview|create_webview", false},
        AclCase{"main", "plugin:clipboard-manager|write_text", false},
        // card: its page events, dragging, no notes.
        AclCase{"card", "note_save", false}, AclCase{"card", "card_event", true},
        AclCase{"card", "card_quiz", true}, AclCase{"card", "plugin:window|close", false},
        AclCase{"card", "plugin:window|start_dragging", true},
        AclCase{"card", "plugin:window|is_visible", true},
        // mark: the marking commands and the ask mode.
        AclCase{"mark", "mark_done", true}, AclCase{"mark", "selftest_event", true},
        AclCase{"mark", "open_screen_settings", true}, AclCase{"mark", "ask_mode_set", true},
        AclCase{"mark", "note_save", false}, AclCase{"mark", "plugin:window|close", false},
        AclCase{"mark", "plugin:window|start_dragging", false},
        // panel and pointer.
        AclCase{"panel", "panel_event", true},
        AclCase{"panel", "plugin:window|start_dragging", true},
        AclCase{"panel", "plugin:window|close", false}, AclCase{"panel", "card_event", false},
        AclCase{"pointer", "pointer_page_ready", true},
        AclCase{"pointer", "plugin:window|start_dragging", false},
        AclCase{"pointer", "plugin:window|close", false},
        // the notch's two windows share one group.
        AclCase{"pill", "note_save", true}, AclCase{"pill", "pill_event", true},
        AclCase{"pill", "editor_font", true}, AclCase{"pill", "ask_mode_set", true},
        AclCase{"pill", "open_screen_settings", false}, AclCase{"pill", "plugin:menu|new", true},
        AclCase{"pill", "plugin:menu|popup", true}, AclCase{"pill", "plugin:menu|append", false},
        AclCase{"pill", "plugin:resources|close", true},
        AclCase{"pill", "plugin:event|listen", true},
        AclCase{"pill", "plugin:window|is_visible", false}, AclCase{"pill-zone", "set_notch", true},
        AclCase{"pill-zone", "note_save", true}, AclCase{"pill-zone", "set_pill_on", false},
        AclCase{"pill-zone", "folder_rename", false},
        AclCase{"pill-zone", "set_reminder_prefs", false},
        // windows that get one page-event command and the event commands.
        AclCase{"overlay", "overlay_event", true}, AclCase{"overlay", "plugin:event|emit", true},
        AclCase{"overlay", "plugin:menu|new", false}, AclCase{"export", "export_reply", true},
        AclCase{"export", "plugin:event|unlisten", true}, AclCase{"export", "note_save", false},
        AclCase{"task", "task_event", true}, AclCase{"task", "plugin:event|emit_to", true},
        AclCase{"task", "plugin:window|close", false}, AclCase{"tour", "tour_event", true},
        AclCase{"tour", "plugin:event|listen", true}, AclCase{"tour", "tour_show", false},
        AclCase{"perm-helper", "perm_helper_event", true},
        AclCase{"perm-helper", "plugin:event|listen", true},
        AclCase{"perm-helper", "platform_info", false},
        // the stage reaches the app only through hq_event.
        AclCase{"stage", "hq_event", true}, AclCase{"stage", "plugin:event|listen", false},
        AclCase{"stage", "plugin:event|emit", false}, AclCase{"stage", "note_save", false},
        AclCase{"stage", "card_event", false},
        // labels are compared exactly.
        AclCase{"Main", "note_save", false}, AclCase{"main2", "note_save", false},
        AclCase{"main ", "plugin:event|listen", false}, AclCase{"", "plugin:event|listen", false},
        AclCase{"tidewick-stage-webview", "hq_event", false},
        // keys are compared exactly.
        AclCase{"main", "Note_save", false}, AclCase{"main", "note_save ", false},
        AclCase{"main", "plugin:window|Close", false}, AclCase{"main", "plugin:window", false}),
    case_name);

// Expected number of keys for one label, split by whether the key begins with "plugin:".
struct WindowCount {
  std::string label;
  std::size_t app_commands;
  std::size_t shell_commands;
};

// Complements the single cases above: a key added to or lost from a window changes its count even
// if no case names that key.
TEST(PermissionTable, EveryLabelGetsItsWholeSet) {
  for (const auto& c :
       {WindowCount{"main", 108, 99}, WindowCount{"card", 2, 98}, WindowCount{"mark", 13, 97},
        WindowCount{"panel", 1, 98}, WindowCount{"pointer", 1, 97}, WindowCount{"pill", 30, 7},
        WindowCount{"pill-zone", 30, 7}, WindowCount{"overlay", 1, 4}, WindowCount{"export", 1, 4},
        WindowCount{"task", 1, 4}, WindowCount{"tour", 1, 4}, WindowCount{"perm-helper", 1, 4},
        WindowCount{"stage", 1, 0}}) {
    std::size_t app = 0, shell = 0;
    // The conditional yields a reference to one of the two counters, so the increment lands on the
    // chosen one.
    for (const auto& key : table().keys_for(c.label)) (key.starts_with("plugin:") ? shell : app)++;
    EXPECT_EQ(app, c.app_commands) << c.label;
    EXPECT_EQ(shell, c.shell_commands) << c.label;
  }
}

// Thirteen labels come from twelve groups because pill and pill-zone share one.
TEST(PermissionTable, ComposedFromTwelveGroups) {
  // 230 is the 131 app commands plus 99 shell commands, the same 99 that main holds.
  EXPECT_EQ(table().allowed().size(), 230u);
  EXPECT_TRUE(table().refused().empty());
  struct GrantCount {
    std::string key;
    // Counts groups, not windows: pill_event has a single grant although two windows hold it.
    std::size_t grants;
  };
  // The event commands have 11 grants because the stage alone among the twelve groups lacks them.
  // Showing a menu has 6 and appending to one 5, the difference being the pill group, which may
  // not append.
  for (const auto& c :
       {GrantCount{"editor_font", 2}, GrantCount{"note_save", 2},
        GrantCount{"open_screen_settings", 2}, GrantCount{"pill_event", 1},
        GrantCount{"account_photo", 1}, GrantCount{"plugin:event|listen", 11},
        GrantCount{"plugin:menu|popup", 6}, GrantCount{"plugin:menu|append", 5},
        GrantCount{"plugin:window|start_dragging", 3}, GrantCount{"plugin:window|close", 1}}) {
    auto it = table().allowed().find(c.key);
    // Stops here when the key is absent, since the next line dereferences the iterator.
    ASSERT_NE(it, table().allowed().end()) << c.key;
    EXPECT_EQ(it->second.size(), c.grants) << c.key;
  }
  auto pill = table().allowed().find("pill_event");
  ASSERT_NE(pill, table().allowed().end());
  EXPECT_EQ(pill->second.front().windows, (std::vector<std::string>{"pill", "pill-zone"}));
}

// Compares three lists that are kept separately: keys granted to some window, commands the
// dispatcher knows, and commands in the app's manifest. A new command therefore has to be added to
// all three, and a granted name without a handler fails as well.
TEST(PermissionTable, EveryAppCommandIsInTheTableAndTheDispatcher) {
  std::set<std::string> dispatched;
  for (const auto& spec : tw::command_table()) dispatched.emplace(spec.name);
  std::set<std::string> granted;
  for (const auto& [key, grants] : table().allowed())
    if (!key.starts_with("plugin:")) granted.insert(key);
  EXPECT_EQ(granted, dispatched);
  const auto& app = permissions().catalogue.manifests.at(std::string(tw::kAppManifest));
  EXPECT_EQ(std::set<std::string>(app.commands.begin(), app.commands.end()), dispatched);
  // The app manifest has no default set, which is why "__app-acl__:default" is among the
  // references that must not resolve further down.
  EXPECT_FALSE(app.default_set.has_value());
}

TEST(PermissionTable, CompiledInTableMatchesTheDataFile) {
  // Goes through build_permissions(), the other way to obtain the table, and compares it with the
  // one parsed here by its size and by main's keys.
  const auto built = tw::build_permissions().table;
  EXPECT_EQ(built.keys_for("main"), table().keys_for("main"));
  EXPECT_EQ(built.allowed().size(), 230u);
}

// The services the core uses itself: each command has its two permissions, the default sets are
// as the services give them, and no window holds any of it.
TEST(PermissionCatalogue, ThePluginManifestsHoldTheirCommandsAndNoWindowHoldsThem) {
  // Expected figures for one plugin manifest. The default members are compared in order.
  struct Plugin {
    std::string key;
    std::size_t commands, permissions;
    std::vector<std::string> default_members;
  };
  // Each command brings an allow and a deny permission, so the second figure is twice the first.
  // The opener is the exception with 3 and 7, because allow-default-urls belongs to no command.
  const std::vector<Plugin> plugins{
      {"autostart", 3, 6, {"allow-disable", "allow-enable", "allow-is-enabled"}},
      {"clipboard-manager", 7, 14, {}},
      {"deep-link", 4, 8, {"allow-get-current"}},
      {"global-shortcut", 5, 10, {}},
      {"log", 1, 2, {"allow-log"}},
      {"opener", 3, 7, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater",
       4,
       8,
       {"allow-check", "allow-download", "allow-download-and-install", "allow-install"}},
  };
  const auto& catalogue = permissions().catalogue;
  for (const auto& plugin : plugins) {
    SCOPED_TRACE(plugin.key);
    const auto& manifest = catalogue.manifests.at(plugin.key);
    EXPECT_EQ(manifest.commands.size(), plugin.commands);
    EXPECT_EQ(manifest.permissions.size(), plugin.permissions);
    // An empty default set is still a set: clipboard-manager and global-shortcut must have one
    // with no members, unlike the app manifest, which has none at all.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(*manifest.default_set, plugin.default_members);
    for (const auto& command : manifest.commands) {
      const auto key = tw::command_key(plugin.key, command);
      // Keys missing from the table are refused for every window, so this one lookup covers all
      // labels.
      EXPECT_TRUE(table().allowed().find(key) == table().allowed().end()) << key;
    }
  }
  // This permission carries a scope of four entries and allows no command itself.
  const auto& urls = catalogue.manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed.empty());
  ASSERT_TRUE(urls.scope_allowed.has_value());
  EXPECT_EQ(urls.scope_allowed->size(), 4u);
  // The set has three members but gives two keys, as the third member adds only scope.
  auto opener = catalogue.resolve("opener:default");
  ASSERT_TRUE(opener.has_value()) << opener.error();
  EXPECT_EQ(opener->allowed, (std::vector<std::string>{"plugin:opener|open_url",
                                                       "plugin:opener|reveal_item_in_dir"}));
}

// Iteration follows the byte order of the keys, where '_' comes before the lower-case letters and
// "core" before "core:app".
TEST(PermissionCatalogue, EighteenManifestsInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : permissions().catalogue.manifests) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "autostart", "clipboard-manager", "core",
                                            "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "deep-link",
                                            "global-shortcut", "log", "opener", "updater"}));
}

// Only the identifier is hyphenated. The command inside the permission keeps its underscores,
// since that is the name the dispatcher compares: "allow-account-photo" allows "account_photo".
TEST(PermissionCatalogue, AppIdentifiersTurnUnderscoresIntoHyphens) {
  const auto& app = permissions().catalogue.manifests.at("__app-acl__");
  // 262 is an allow and a deny for each of 131 commands.
  EXPECT_EQ(app.permissions.size(), 262u);
  for (std::string command : {"account_photo", "note_discard_if_empty", "set_reminder_prefs"}) {
    std::string hyphenated = command;
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    const auto& allow = app.permissions.at("allow-" + hyphenated);
    const auto& deny = app.permissions.at("deny-" + hyphenated);
    EXPECT_EQ(allow.allowed, std::vector<std::string>{command});
    EXPECT_TRUE(allow.denied.empty());
    EXPECT_EQ(deny.denied, std::vector<std::string>{command});
    EXPECT_TRUE(deny.allowed.empty());
  }
  // Byte order puts every "allow-" before every "deny-".
  EXPECT_TRUE(app.permissions.begin()->first.starts_with("allow-"));
  EXPECT_TRUE(app.permissions.rbegin()->first.starts_with("deny-"));
}

TEST(PermissionCatalogue, CoreDefaultSetExpandsToNinetySevenCommands) {
  auto core = permissions().catalogue.resolve("core:default");
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_EQ(core->allowed.size(), 97u);
  EXPECT_TRUE(core->denied.empty());
  std::map<std::string, std::size_t> by_area;
  // Skips the 7 characters of "plugin:" and reads up to the bar. In "plugin:window|close" the bar
  // is at 13, so 13 - 7 = 6 characters give "window".
  for (const auto& key : core->allowed) by_area[key.substr(7, key.find('|') - 7)]++;
  // The nine areas add up to the 97 commands counted above, so a command that moved between areas
  // would show here even with the total unchanged.
  EXPECT_EQ(by_area, (std::map<std::string, std::size_t>{{"app", 8},
                                                         {"event", 4},
                                                         {"image", 5},
                                                         {"menu", 22},
                                                         {"path", 9},
                                                         {"resources", 1},
                                                         {"tray", 16},
                                                         {"webview", 4},
                                                         {"window", 28}}));
  // The nine area sets come in this order.
  EXPECT_EQ(core->allowed.front(), "plugin:path|resolve_directory");
  // First and last entry together show that the resolved list keeps the order of the sets; sorted,
  // it would begin with an app command.
  EXPECT_EQ(core->allowed.back(), "plugin:tray|set_icon_with_as_template");
}

// Covers the forms a reference can take: area and permission, area and default set, and a name
// without a prefix, which is looked up in the app manifest. Deny permissions fill the other list
// and leave the allowed one empty.
TEST(PermissionCatalogue, ReferencesResolveToCommandKeys) {
  struct Case {
    std::string reference;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  const auto& catalogue = permissions().catalogue;
  for (const auto& c :
       {Case{"core:window:allow-start-dragging", {"plugin:window|start_dragging"}, {}},
        Case{"core:window:deny-close", {}, {"plugin:window|close"}},
        Case{"core:event:default",
             {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
              "plugin:event|emit_to"},
             {}},
        Case{"core:resources:default", {"plugin:resources|close"}, {}},
        Case{"allow-hq-event", {"hq_event"}, {}}, Case{"deny-note-save", {}, {"note_save"}},
        Case{"opener:allow-default-urls", {}, {}}}) {
    auto resolved = catalogue.resolve(c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.reference << ": " << resolved.error();
    EXPECT_EQ(resolved->allowed, c.allowed) << c.reference;
    EXPECT_EQ(resolved->denied, c.denied) << c.reference;
  }
  const auto& urls = catalogue.manifests.at("opener").permissions.at("allow-default-urls");
  ASSERT_TRUE(urls.scope_allowed.has_value());
  EXPECT_EQ(urls.scope_allowed->size(), 4u);
  // In turn: an unknown permission in a known manifest, an unknown manifest, a default set that
  // does not exist, and an unknown app permission. Each must be an error, because an empty result
  // would hide a misspelt grant.
  for (auto unknown :
       {"core:window:allow-fly", "nowhere:allow-x", "__app-acl__:default", "allow-no-such-command"})
    EXPECT_FALSE(catalogue.resolve(unknown).has_value()) << unknown;
}

// Every text must come back as an error value, since the callers look at has_value() and catch
// nothing.
TEST(PermissionData, BrokenFilesAreRefusedNotCrashed) {
  struct Case {
    std::string name;
    std::string json;
  };
  // SetLoop names itself as a member, so expansion without a check would not end; it is refused
  // although no window uses the set. DuplicateKey must fail too, as many JSON readers would
  // quietly keep one of the two manifests.
  for (const auto& c : {
           Case{"NotJson", "{"},
           Case{"NoWindows", R"({"manifests": {}})"},
           Case{"UnknownReference",
                R"({"manifests": {"__app-acl__": {"commands": ["a_b"]}},
                    "windows": [{"windows": ["main"], "permissions": ["allow-c"]}]})"},
           Case{"SetLoop",
                R"({"manifests": {"x": {"commands": [], "default": ["x:default"]}},
                    "windows": []})"},
           Case{"NoDefaultSet",
                R"({"manifests": {"x": {"commands": []}},
                    "windows": [{"windows": ["main"], "permissions": ["x:default"]}]})"},
           Case{"CommandNotText", R"({"manifests": {"x": {"commands": [1]}}, "windows": []})"},
           Case{"DuplicateKey",
                R"({"manifests": {"x": {"commands": []}, "x": {"commands": []}},
                    "windows": []})"},
       })
    EXPECT_FALSE(tw::read_permissions(c.json).has_value()) << c.name;
}

// The allow and the deny for main come from separate groups, so the deny has to be applied after
// all groups are merged. It is tied to its own windows: pill keeps the same command.
TEST(PermissionData, DeniedKeysWinOverGrants) {
  auto read = tw::read_permissions(R"({
    "manifests": {"__app-acl__": {"commands": ["note_save"]}},
    "windows": [{"windows": ["main"], "permissions": ["allow-note-save"]},
                {"windows": ["main"], "permissions": ["deny-note-save"]},
                {"windows": ["pill"], "permissions": ["allow-note-save"]}]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->table.allows("main", "note_save"));
  EXPECT_TRUE(read->table.allows("pill", "note_save"));
}

// The key appears in the text exactly as it was called, with the plugin prefix and bar kept.
TEST(PermissionTable, RefusalText) {
  EXPECT_EQ(tw::acl_refusal("note_save"), "Command note_save not allowed by ACL");
  EXPECT_EQ(tw::acl_refusal("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
}

}  // namespace
