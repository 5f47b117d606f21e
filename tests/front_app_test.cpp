// The front app's context: which window counts as the front app, its friendly name, the page
// address among its edit fields, and how the two reads of its text race their deadlines.
#include "src/mark/front_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tw::platform::PixelRect;
using tw::platform::TopWindow;

// Backslashes and slashes both end the folder part. The stem is looked up whatever its case, and
// one the table lacks comes back unchanged, as "firefox-esr" does. Endings are stripped
// repeatedly, so "tool.exe.exe" gives "tool", but ".Exe" is not an ending: "chrome.Exe" keeps it
// and so misses the table.
TEST(FriendlyNames, TableThenTheStemAsItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Office\\EXCEL.EXE", "Microsoft Excel"},
      {"Code.exe", "Visual Studio Code"},
      {"olk.exe", "Outlook"},
      {"Slack.exe", "Slack"},
      {"tool.exe.exe", "tool"},
      {"/usr/share/code/code", "Visual Studio Code"},
      {"/usr/lib/firefox/firefox", "Firefox"},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
      {"/usr/bin/gedit", "gedit"},
      // Names only one of the two contexts knew: both now give them.
      {"brave", "Brave"},
      {"whatsapp.exe", "WhatsApp"},
      {"POWERPNT.EXE", "Microsoft PowerPoint"},
      {"WindowsTerminal.exe", "Windows Terminal"},
      // Any letter case of the stem; only ".exe" and ".EXE" are endings.
      {"ChRoMe.exe", "Google Chrome"},
      {"chrome.EXE", "Google Chrome"},
      {"Tool.Exe", "Tool.Exe"},
      {"chrome.Exe", "chrome.Exe"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(tw::friendly_app_name(path), name) << path;
}

// Builds a window that qualifies by default, so a case states only what it changes. The id equals
// the pid, which lets a test tell by either number which window was used.
TopWindow window(std::string app, int pid, PixelRect frame = {0, 0, 800, 600}) {
  TopWindow made;
  made.id = std::uint32_t(pid);
  made.pid = pid;
  made.frame = frame;
  made.app_name = std::move(app);
  // Reads made.app_name, because app has been moved from by now.
  made.title = "title of " + made.app_name;
  return made;
}

// A pid of -1 in windows stands for this test process, whose real pid is known only at run time.
struct PickCase {
  const char* name;
  std::vector<TopWindow> windows;
  std::optional<int> picked;  // the pid of the window taken
};

class FrontWindowPick : public testing::TestWithParam<PickCase> {};

TEST_P(FrontWindowPick, TakesTheFirstWindowThatCanBeTheFrontApp) {
  const int own = ::getpid();
  // A copy, since the parameter is const and the -1 entries are replaced below.
  auto windows = GetParam().windows;
  for (auto& w : windows)
    if (w.pid == -1) w.pid = own;
  auto picked = tw::pick_front_window(windows, own);
  // Checks first that both sides agree on whether there is a window, so that the pid is compared
  // only when one was picked.
  ASSERT_EQ(picked.has_value(), GetParam().picked.has_value());
  if (picked) {
    EXPECT_EQ(picked->pid, GetParam().picked);
  }
}

// This helper and the two below take the window by value and return the changed copy, so they can
// be wrapped around window() inside a table.
TopWindow minimised(TopWindow w) {
  w.minimised = true;
  return w;
}
// An empty frame stands for a window whose position and size could not be read.
TopWindow frameless(TopWindow w) {
  w.frame.reset();
  return w;
}
TopWindow without_pid(TopWindow w) {
  w.pid.reset();
  return w;
}

// The skipping cases mostly put a good window second, so the expected 30 shows that the search
// goes on and doesn't give up. The size limits are inclusive: 199 by 150 and 200 by 149 each miss
// by one pixel, while 200 by 150 counts. Ignored names match whole and in any case, so "TIDEWICK"
// is skipped but "dockyard" is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontWindowPick,
    testing::Values(
        PickCase{"OwnWindowIsPassedOver", {window("tool", -1), window("gedit", 20)}, 20},
        PickCase{
            "MinimisedIsPassedOver", {minimised(window("gedit", 20)), window("xterm", 30)}, 30},
        PickCase{
            "NarrowIsPassedOver", {window("gedit", 20, {0, 0, 199, 150}), window("xterm", 30)}, 30},
        PickCase{
            "LowIsPassedOver", {window("gedit", 20, {0, 0, 200, 149}), window("xterm", 30)}, 30},
        PickCase{"ExactlyTwoHundredByOneFiftyCounts", {window("gedit", 20, {5, 5, 200, 150})}, 20},
        PickCase{"UnreadableFrameIsPassedOver",
                 {frameless(window("gedit", 20)), window("xterm", 30)},
                 30},
        PickCase{"SearchPanelIsPassedOverForTheWindowBehind",
                 {window("SearchHost", 20), window("chrome", 30)},
                 30},
        PickCase{
            "OwnProgramNameInCapitalsIsIgnored", {window("TIDEWICK", 20), window("xterm", 30)}, 30},
        PickCase{"ANameThatOnlyContainsAnIgnoredOneCounts", {window("dockyard", 20)}, 20},
        PickCase{
            "NoneQualifies", {minimised(window("gedit", 20)), window("tool", -1)}, std::nullopt},
        PickCase{"EmptyList", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A window without a process id is still a window; only its pid is unknown.
TEST(FrontWindowPick, AWindowWithoutProcessIsTaken) {
  // With no pid there is nothing to equal our own, so the window isn't taken for one of ours.
  const std::vector<TopWindow> windows{without_pid(window("xterm", 20))};
  auto picked = tw::pick_front_window(windows, ::getpid());
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->app_name, "xterm");
  EXPECT_FALSE(picked->pid);
}

// An empty link means that none of the fields reads as an address.
struct LinkCase {
  const char* name;
  std::vector<std::string> fields;
  const char* link;
};

class FieldLink : public testing::TestWithParam<LinkCase> {};

TEST_P(FieldLink, IsTheFirstFieldThatReadsAsAnAddress) {
  EXPECT_EQ(tw::link_from_fields(GetParam().fields), GetParam().link);
}

// The host ends at the first slash: "intranet/page.html" leaves "intranet", which has no dot, so
// it is refused. "localhost:8080/app" fails the same way. In the case of the first six fields,
// "seventh.com" would read as an address but stands one place too far.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldLink,
    testing::Values(
        LinkCase{"BareHostGetsHttps", {"example.org/page?q=1"}, "https://example.org/page?q=1"},
        LinkCase{"HttpIsTakenAsItIs", {"http://intranet/x"}, "http://intranet/x"},
        LinkCase{"HttpsIsTakenAsItIs", {"https://a.b/c"}, "https://a.b/c"},
        LinkCase{"TrimmedFirst", {"  news.site.com \n"}, "https://news.site.com"},
        LinkCase{"HostWithPortButNoDot", {"localhost:8080/app"}, ""},
        LinkCase{"DotOnlyAfterTheSlash", {"intranet/page.html"}, ""},
        LinkCase{"StartsWithADot", {".example.org"}, ""},
        LinkCase{"HostEndsWithADot", {"example./page"}, ""},
        LinkCase{"WhiteSpaceInsideIsNoAddress", {"search for a.b"}, ""},
        LinkCase{"NoBreakSpaceCountsAsWhiteSpace", {"a.b\u00a0c"}, ""},
        LinkCase{"EmptyFieldsAreSkipped", {"", "  ", "docs.rs/tokio"}, "https://docs.rs/tokio"},
        LinkCase{
            "FirstAddressWins", {"words here", "one.com", "http://two.com"}, "https://one.com"},
        LinkCase{"OnlyTheFirstSixFieldsAreLookedAt",
                 {"a", "b", "c", "d", "e", "f", "seventh.com", "eighth.com"},
                 ""},
        LinkCase{
            "TheSixthFieldIsLookedAt", {"a", "b", "c", "d", "e", "sixth.com"}, "https://sixth.com"},
        LinkCase{"NoFields", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessibleRead, LineBreaksAreTidiedAndEmptyReadsGiveNothing) {
  // Both "\r\n" and a lone "\r" become a single "\n", and the white space around the whole text
  // goes. The link comes from the fields by the same rule as above.
  auto tidy = tw::window_text_from({"\r\n  first\r\nsecond\rthird\n\r\n", {"site.org"}});
  ASSERT_TRUE(tidy);
  EXPECT_EQ(tidy->document, "first\nsecond\nthird");
  EXPECT_EQ(tidy->link, "https://site.org");

  // A link alone is enough for a result; its document is then empty.
  auto link_only = tw::window_text_from({" \r\n ", {"site.org"}});
  ASSERT_TRUE(link_only);
  EXPECT_EQ(link_only->document, "");

  // Here the text is blank after trimming and the field has spaces in it, so neither part is left
  // and there is no result at all.
  EXPECT_FALSE(tw::window_text_from({"\r\n\t ", {"not a link"}}));
  EXPECT_FALSE(tw::window_text_from({}));
}

// ---- the whole task over sources the test controls ----

class FrontAppTask : public testing::Test {
 protected:
  // The sources read the fixture's members at the time of the call, so a test can change windows_,
  // accessible_ or picture_ between two runs without setting the sources again.
  void SetUp() override {
    sources_.windows = [this]() -> std::expected<std::vector<TopWindow>, std::string> {
      return windows_;
    };
    sources_.read_accessible = [this](const TopWindow&) -> std::optional<tw::UiaWindowText> {
      ++accessible_reads_;
      return accessible_;
    };
    sources_.read_picture = [this](const TopWindow& w) -> std::optional<std::string> {
      ++picture_reads_;
      pictured_ = w.id;
      return picture_;
    };
    // Short deadlines: a read that answers does so at once; one that hangs never does.
    sources_.accessible_wait = 200ms;
    sources_.picture_wait = 200ms;
  }
  // Wakes a read that a test left waiting, so its thread can end. Tests that never took the future
  // are unaffected.
  void TearDown() override { release_.set_value(); }

  std::vector<TopWindow> windows_{window("chrome.exe", 4242)};
  // Left empty, this makes the accessible read answer at once with nothing, which differs from a
  // read that hangs.
  std::optional<tw::UiaWindowText> accessible_;
  std::optional<std::string> picture_;
  // Atomic because a read can outlast the call that started it, and so has to run on another
  // thread than the test.
  std::atomic<int> accessible_reads_{0};
  std::atomic<int> picture_reads_{0};
  std::atomic<std::uint32_t> pictured_{0};
  std::promise<void> release_;
  tw::FrontAppSources sources_;
};

TEST_F(FrontAppTask, ALongAccessibleTextIsTakenAndNoPictureIsRead) {
  // The link comes first here and the text second, the reverse of what window_text_from is given.
  // The 9000 characters of the picture would win on length, so the 5000 expected below show that
  // it was never asked.
  accessible_ = tw::UiaWindowText{"https://example.org", std::string(5000, 'a')};
  picture_ = std::string(9000, 'p');
  const auto context = tw::detect_foreground_app(sources_);
  EXPECT_TRUE(context.found);
  EXPECT_EQ(context.app, "Google Chrome");
  EXPECT_EQ(context.title, "title of chrome.exe");
  EXPECT_EQ(context.process_id, 4242u);
  EXPECT_EQ(context.link, "https://example.org");
  EXPECT_EQ(context.text.size(), 5000u);
  EXPECT_EQ(context.source, "accessibility");
  EXPECT_EQ(context.selection, "");
  EXPECT_EQ(picture_reads_, 0);
}

TEST_F(FrontAppTask, A299CharacterTextIsAlsoReadFromThePictureWhichWinsOnlyWhenLonger) {
  // One short of the 300 characters that make the accessible text sufficient alone. The picture
  // has the same length, and a tie keeps the accessible text.
  accessible_ = tw::UiaWindowText{"", std::string(299, 'a')};
  picture_ = std::string(299, 'p');
  auto context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(picture_reads_, 1);
  EXPECT_EQ(pictured_, 4242u);
  EXPECT_EQ(context.text, std::string(299, 'a'));
  EXPECT_EQ(context.source, "accessibility");

  // One character longer than the 299 still held in accessible_, so now the picture's text is
  // taken.
  picture_ = std::string(300, 'p');
  context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(context.text, std::string(300, 'p'));
  EXPECT_EQ(context.source, "screen");

  // At exactly 300 the picture is no longer read. The counter is cleared because the two runs
  // before have each added one.
  accessible_ = tw::UiaWindowText{"", std::string(300, 'a')};
  picture_reads_ = 0;
  context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(picture_reads_, 0);
  EXPECT_EQ(context.source, "accessibility");
}

TEST_F(FrontAppTask, AHangingAccessibleReadLeavesTheLinkEmptyAndThePictureIsRead) {
  // get_future may be called only once per promise. The shared future is captured by value, so the
  // waiting read holds its own handle and doesn't depend on this local.
  auto released = release_.get_future().share();
  sources_.read_accessible = [released](const TopWindow&) -> std::optional<tw::UiaWindowText> {
    // Blocks until TearDown, well past the 200 ms deadline. The late answer carries a link and a
    // text, and neither may show up in the context.
    released.wait();
    return tw::UiaWindowText{"https://late.example", "late"};
  };
  picture_ = "words on the screen";
  const auto context = tw::detect_foreground_app(sources_);
  EXPECT_TRUE(context.found);
  EXPECT_EQ(context.link, "");
  EXPECT_EQ(context.text, "words on the screen");
  EXPECT_EQ(context.source, "screen");
}

TEST_F(FrontAppTask, AHangingPictureReadLeavesTheTextAsItWas) {
  auto released = release_.get_future().share();
  accessible_ = tw::UiaWindowText{"", "short"};
  sources_.read_picture = [released](const TopWindow&) -> std::optional<std::string> {
    released.wait();
    // Longer than "short", so it would win if it came in time; the result shows that a late
    // picture is dropped.
    return std::string(1000, 'x');
  };
  const auto context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(context.text, "short");
  EXPECT_EQ(context.source, "accessibility");
}

TEST_F(FrontAppTask, NothingReadableLeavesTheTextAndSourceEmptyButTheWindowFound) {
  // The picture read does answer, but with an empty text. That counts as nothing read, so source
  // isn't set to "screen".
  picture_ = "";
  const auto context = tw::detect_foreground_app(sources_);
  EXPECT_TRUE(context.found);
  EXPECT_EQ(context.text, "");
  EXPECT_EQ(context.source, "");
  EXPECT_EQ(picture_reads_, 1);
}

TEST_F(FrontAppTask, TextsAreCutTo14000Characters) {
  std::string wide;
  // Each "é" takes two bytes in UTF-8, so the limit of 14000 characters falls at 28000 of the
  // 30000 bytes. A cut counted in bytes would keep only 7000 characters.
  for (int i = 0; i < 15000; ++i) wide += "é";
  accessible_ = tw::UiaWindowText{"", wide};
  auto context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(context.text, std::string(wide, 0, 28000));

  // Without an accessible text the picture's is used, so the same limit is checked on the second
  // path.
  accessible_.reset();
  picture_ = wide;
  context = tw::detect_foreground_app(sources_);
  EXPECT_EQ(context.text, std::string(wide, 0, 28000));
  EXPECT_EQ(context.source, "screen");
}

TEST_F(FrontAppTask, NoWindowOrNoListGivesAnEmptyContext) {
  // The only window is minimised, so none is picked and no read is started.
  windows_ = {minimised(window("gedit", 20))};
  auto context = tw::detect_foreground_app(sources_);
  EXPECT_FALSE(context.found);
  EXPECT_EQ(context.app, "");
  EXPECT_EQ(context.title, "");
  EXPECT_EQ(accessible_reads_, 0);

  // A list that can't be had ends like one without a usable window: an empty context, with the
  // error text not passed on as found.
  sources_.windows = []() -> std::expected<std::vector<TopWindow>, std::string> {
    return std::unexpected(std::string("no window manager"));
  };
  context = tw::detect_foreground_app(sources_);
  EXPECT_FALSE(context.found);
  EXPECT_EQ(picture_reads_, 0);
}

}  // namespace
