// Open and search requests: the tables of searches, sites, folders and installed apps, and the
// opener's refusal of what is no web page.
#include "src/agent/open_intent.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/testing/recording_app.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;

// Turns request sentences into web, app or folder intents against a fixed list of apps, and
// compares the kind, target and label of each with a table. Folder answers depend on HOME, on
// user-dirs.dirs and on GLib's cached folders, which the whole process shares, so a test that
// changes one of them puts it back. The remaining tests cover the URL encoding, the listing of
// desktop entries written below the temporary data folder, and the error values of open_intent.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Several names compete for the same words, such as Notes with Notesnook and the two Visual Studio
// Code entries, so adding or renaming an app can change which row wins. Slack is absent, which is
// why "open slack" ends at its website.
const std::vector<tw::InstalledApp> kApps = {
    {"/apps/spotify.desktop", "Spotify"},
    {"/apps/code.desktop", "Visual Studio Code"},
    {"/apps/code-insiders.desktop", "Visual Studio Code - Insiders"},
    {"/apps/calc.desktop", "Calculator"},
    {"/apps/gimp.desktop", "GNU Image Manipulation Program"},
    {"/apps/notes.desktop", "Notes"},
    {"/apps/notesnook.desktop", "Notesnook"},
    {"/apps/term.desktop", "Terminal"},
    {"/apps/xterm.desktop", "XTerm"},
    {"/apps/lo-writer.desktop", "LibreOffice Writer"},
    {"/apps/writer2.desktop", "Writer Deluxe Edition"},
    {"/apps/dotnet.desktop", ".NET SDK"},
};

// GLib reads the home folder once, so it is set before anything asks.
const fs::path kHome = [] {
  // Runs during static initialisation, before main. setenv copies the string, so the local path
  // may go out of scope.
  const fs::path home = tw_test::XdgHome::root() / "home";
  setenv("HOME", home.c_str(), 1);
  return home;
}();

// The expected intent of a request; "" for none.
struct IntentCase {
  const char* name;
  const char* request;
  const char* kind;  // "web", "app", "folder" or ""
  // Its meaning follows the kind: a URL for "web", the desktop file's path for "app", and a path
  // relative to kHome for "folder".
  const char* target;
  const char* label;
};

class ParseOpenIntent : public ::testing::TestWithParam<IntentCase> {
 protected:
  // Set again before each row, since HOME is shared by the process and another test removes it for
  // a moment.
  void SetUp() override { setenv("HOME", kHome.c_str(), 1); }
};

TEST_P(ParseOpenIntent, Gives) {
  const auto& c = GetParam();
  const auto intent = tw::parse_open_intent(c.request, kApps);
  // The string_view makes this a comparison of text; comparing the two char pointers would compare
  // addresses. The label in the message is evaluated just when the expectation fails, which is
  // when there is an intent to dereference.
  if (std::string_view(c.kind).empty()) {
    EXPECT_FALSE(intent) << tw::intent_label(*intent);
    return;
  }
  ASSERT_TRUE(intent) << c.request;
  std::string kind, target;
  // get_if gives null unless the variant holds that type, so one of the three branches at most
  // fills in kind and target. The comma keeps both assignments under the one if.
  if (auto* web = std::get_if<tw::WebIntent>(&*intent)) kind = "web", target = web->url;
  if (auto* app = std::get_if<tw::AppIntent>(&*intent)) kind = "app", target = app->path;
  if (auto* folder = std::get_if<tw::UserFolderIntent>(&*intent)) {
    kind = "folder";
    // Taken relative to kHome, so the table need not know where the temporary home lies.
    target = fs::relative(folder->path, kHome).string();
  }
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(target, c.target);
  EXPECT_EQ(tw::intent_label(*intent), c.label);
}

// Similar rows fix the precedence. "open notes" takes the exact name over Notesnook; "open writer"
// takes Writer Deluxe Edition, which starts with the word, over LibreOffice Writer; "open visual"
// takes the shorter of two names with that start. "start image" finds a word inside a name, but
// "open sdk" finds nothing, as three letters are too few for that step. In "youtube pe lo-fi music
// chalao" the site and the words around the query fall away, leaving "lo-fi music", sent as
// "lo-fi+music".
INSTANTIATE_TEST_SUITE_P(
    Requests, ParseOpenIntent,
    ::testing::Values(
        IntentCase{"SiteWithPunctuation", "Open YouTube!", "web", "https://www.youtube.com/",
                   "YouTube"},
        IntentCase{"YouTubePlay", "youtube pe lo-fi music chalao", "web",
                   "https://www.youtube.com/results?search_query=lo-fi+music",
                   "YouTube: lo-fi music"},
        IntentCase{"PoliteSearchOnAnEngine", "please search for cats on youtube", "web",
                   "https://www.youtube.com/results?search_query=cats", "YouTube: cats"},
        IntentCase{"GoogleOpening", "google cats", "web", "https://www.google.com/search?q=cats",
                   "Google: cats"},
        IntentCase{"HinglishSearchOnAnEngine", "wikipedia pe mars search karo", "web",
                   "https://en.wikipedia.org/w/index.php?search=mars", "Wikipedia: mars"},
        IntentCase{"HinglishSearchPlain", "best pizza near me dhundo", "web",
                   "https://www.google.com/search?q=best+pizza+near+me",
                   "Google: best pizza near me"},
        IntentCase{"MapsQueryIsAPathSegment", "look up cafe & bar in maps", "web",
                   "https://www.google.com/maps/search/cafe+%26+bar", "Google Maps: cafe & bar"},
        IntentCase{"SearchEncodesUnicode", "search for caf\u00E9", "web",
                   "https://www.google.com/search?q=caf%C3%A9", "Google: caf\u00E9"},
        IntentCase{"QuestionWord", "how do I open chrome", "", "", ""},
        IntentCase{"ShowMeIsAQuestion", "show me how to open youtube", "", "", ""},
        IntentCase{"OpenAlone", "open", "", "", ""}, IntentCase{"KholoAlone", "kholo", "", "", ""},
        IntentCase{"SearchAlone", "search", "", "", ""},
        IntentCase{"UserFolder", "please open my downloads folder", "folder", "Downloads",
                   "Downloads"},
        IntentCase{"HinglishFolder", "desktop kholo", "folder", "Desktop", "Desktop"},
        IntentCase{"BrowserMentionFirst", "chrome pe youtube kholo", "web",
                   "https://www.youtube.com/", "YouTube"},
        IntentCase{"BrowserEnding", "open youtube in chrome", "web", "https://www.youtube.com/",
                   "YouTube"},
        IntentCase{"BareDomain", "open Example.COM", "web", "https://example.com/", "example.com"},
        IntentCase{"TargetWithASpaceIsAnAppName", "go to http://example.com/a b", "", "", ""},
        IntentCase{"AddressWithPath", "visit news.example.org/today", "web",
                   "https://news.example.org/today", "news.example.org"},
        IntentCase{"LeadingDotIsAnAppName", "open .net", "app", "/apps/dotnet.desktop", ".NET SDK"},
        IntentCase{"SiteWithAnInstalledApp", "open spotify", "app", "/apps/spotify.desktop",
                   "Spotify"},
        IntentCase{"SiteWithoutItsApp", "open slack", "web", "https://app.slack.com/", "Slack"},
        IntentCase{"AliasWithSpace", "open vs code", "app", "/apps/code.desktop",
                   "Visual Studio Code"},
        IntentCase{"AliasOneWord", "open code", "app", "/apps/code.desktop", "Visual Studio Code"},
        IntentCase{"AliasAfterTheTargetEnding", "launch calc app", "app", "/apps/calc.desktop",
                   "Calculator"},
        IntentCase{"PrefixShortestName", "open visual", "app", "/apps/code.desktop",
                   "Visual Studio Code"},
        IntentCase{"ExactBeatsPrefix", "open notes", "app", "/apps/notes.desktop", "Notes"},
        IntentCase{"PrefixBeatsWord", "open writer", "app", "/apps/writer2.desktop",
                   "Writer Deluxe Edition"},
        IntentCase{"WordInName", "start image", "app", "/apps/gimp.desktop",
                   "GNU Image Manipulation Program"},
        IntentCase{"WordNeedsFourCharacters", "open sdk", "", "", ""},
        IntentCase{"UnknownApp", "open xyz", "", "", ""},
        IntentCase{"TooShortForAnApp", "open q", "", "", ""},
        IntentCase{"TargetOf41Characters", "open aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "", "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOpenIntentLimits, RequestsOf120CharactersOrMoreAreNoIntent) {
  // "search for " has 11 characters, so the padding has 108 and the first request 119, the longest
  // still accepted; one more "a" makes 120.
  const std::string padding(119 - std::string("search for ").size(), 'a');
  EXPECT_TRUE(tw::parse_open_intent("search for " + padding, kApps));
  EXPECT_FALSE(tw::parse_open_intent("search for " + padding + "a", kApps));
}

TEST(ParseOpenIntentLimits, WithoutAHomeAFolderNameIsAnApp) {
  unsetenv("HOME");
  // Its own list, because no name in kApps starts with "Downloads" and the fallback from folder to
  // app would find nothing.
  const std::vector<tw::InstalledApp> apps = {{"/apps/dl.desktop", "Downloads Manager"}};
  const auto intent = tw::parse_open_intent("open downloads", apps);
  // Restored before the assertion, because a failing ASSERT_TRUE leaves the test at once and HOME
  // would stay unset for the others.
  setenv("HOME", kHome.c_str(), 1);
  ASSERT_TRUE(intent);
  EXPECT_EQ(std::get<tw::AppIntent>(*intent).path, "/apps/dl.desktop");
}

TEST(ParseOpenIntentLimits, TheUsersOwnFolderNamesAreFollowed) {
  const fs::path home = kHome;
  setenv("HOME", home.c_str(), 1);
  // The temporary stream closes at the end of the statement, so the text is on disk before GLib
  // reads it.
  std::ofstream(tw_test::XdgHome::config() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
  // GLib caches the special folders; without the reload it could go on answering with the earlier
  // Downloads path.
  g_reload_user_special_dirs_cache();
  const auto intent = tw::parse_open_intent("downloads kholo", kApps);
  ASSERT_TRUE(intent);
  EXPECT_EQ(std::get<tw::UserFolderIntent>(*intent).path, (home / "Incoming").string());
  // GLib keeps a folder it once knew, so the usual one is named again for the other tests.
  std::ofstream(tw_test::XdgHome::config() / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  g_reload_user_special_dirs_cache();
}

TEST(Encoding, PercentEncodeAndSearchQueries) {
  // Letters, digits and "-._~" stay as they are. Even the slash is encoded, and a character
  // outside ASCII gives one escape for each UTF-8 byte, here %C3%A9.
  EXPECT_EQ(tw::percent_encode("aZ09-._~ /\n\u00E9"), "aZ09-._~%20%2F%0A%C3%A9");
  // Each blank becomes its own "+", so two blanks give "++", and a real plus becomes %2B to stay
  // distinct from them.
  EXPECT_EQ(tw::encode_search_query("a b  c+d"), "a+b++c%2Bd");
  // The list runs against the order of the text, so one pass would stop after the first "please ";
  // the words must be tried again until none fits. The blank at the end of each keeps "my " from
  // cutting into a longer word.
  EXPECT_EQ(tw::strip_leading_words("please please the my x",
                                    std::vector<std::string_view>{"my ", "the ", "please "}),
            "x");
}

TEST(InstalledApps, ShownEntriesWithoutUninstallersInTheirOrder) {
  const fs::path apps = tw_test::XdgHome::data() / "applications";
  fs::create_directories(apps);
  // The extra text is appended last and so still belongs to the [Desktop Entry] group.
  auto entry = [&](const char* file, const char* name, const char* extra = "") {
    std::ofstream(apps / file) << "[Desktop Entry]\nType=Application\nName=" << name
                               << "\nExec=true\n"
                               << extra;
  };
  entry("tw-zeta.desktop", "Zeta Writer");
  entry("tw-hidden.desktop", "Zeta Hidden", "NoDisplay=true\n");
  entry("tw-uninstall.desktop", "Uninstall Zeta");
  entry("tw-readme.desktop", "Zeta ReadMe");
  entry("tw-docs.desktop", "Zeta Documentation");
  entry("tw-help.desktop", "Zeta Help");
  // Stays in the list although "Zeta Help" is dropped: a name that merely begins with the filtered
  // word must survive.
  entry("tw-helper.desktop", "Zeta Helper");
  std::vector<std::string> names;
  // The search may also return apps installed on the machine, so just the entries below the test's
  // own folder are compared.
  for (const auto& app : tw::find_installed_apps())
    if (app.path.starts_with(apps.string())) names.push_back(app.name);
  // Sorted here, so the comparison does not depend on the order in which the entries were found.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta Helper", "Zeta Writer"}));
}

TEST(OpenIntent, AWebIntentOfAnotherSchemeIsNotAWebPage) {
  shell::testing::RecordingApp app;
  // Built by hand and not by parse_open_intent, so the refusal of the scheme is open_intent's own
  // check.
  const auto opened = tw::open_intent(app, tw::WebIntent{"ftp://example.com/", "ftp"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "not a web page");
}

TEST(OpenIntent, AnAppThatIsNotThereIsAnError) {
  shell::testing::RecordingApp app;
  // A missing desktop file comes back as an error value; the wording is left open here.
  EXPECT_FALSE(tw::open_intent(app, tw::AppIntent{"/nowhere/none.desktop", "None"}));
}

}  // namespace
