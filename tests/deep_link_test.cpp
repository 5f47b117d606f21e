/*
 * Checks both halves of the app's URL scheme: picking a link out of the command line, and
 * registering the program as the desktop's handler for it. The argument and list-editing tests are
 * plain input and output tables. The registration tests work on real files under the test's own
 * data and config folders, cleared before each test: they call the registering function, then read
 * back the desktop entry and the list of default applications. The last one asks GIO for the
 * handler, which shows that the desktop accepts what was written.
 */
#include "shell/deep_link.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/glib_ptr.h"
#include "tests/support/desktop_file.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw_test::slurp;
using tw_test::XdgHome;

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of it and deletes it, hence the release; the pointer exists only to
// give the call a place at namespace scope.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<XdgHome>().release());

const std::vector<std::string> kSchemes = {"app.tidewick.desktop"};

// A link is taken only when it is the sole argument after the program name. The scheme matches in
// any letter case and comes back in lower case, while the rest of the link keeps its case and its
// spaces.
TEST(DeepLinkFromArgs, TakesOnlyALoneUrlOfTheAppsScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  // Port 99999 is above 65535, so that URL is not valid, and the byte sequences with ff, fe and a
  // lone c3 are not valid UTF-8. The c3 literal is split because "b", "a" and "c" are hex digits
  // and would be read as part of the escape.
  const Case cases[] = {
      {{"tidewick", "app.tidewick.desktop://callback?code=1"},
       "app.tidewick.desktop://callback?code=1"},
      {{"tidewick", "APP.Tidewick.DESKTOP://callback?Code=X"},
       "app.tidewick.desktop://callback?Code=X"},
      {{"tidewick", "app.tidewick.desktop:opaque"}, "app.tidewick.desktop:opaque"},
      {{"tidewick", "app.tidewick.desktop://callback?x=a b"},
       "app.tidewick.desktop://callback?x=a b"},
      {{"tidewick", "app.tidewick.desktop://callback", "more"}, std::nullopt},
      {{"tidewick"}, std::nullopt},
      {{}, std::nullopt},
      {{"tidewick", "https://example.com/app.tidewick.desktop://x"}, std::nullopt},
      {{"tidewick", "app.tidewick.desktopx://callback"}, std::nullopt},
      {{"tidewick", "app.tidewick.desktop"}, std::nullopt},
      {{"tidewick", "/home/u/app.tidewick.desktop://x"}, std::nullopt},
      {{"tidewick", "--selftest"}, std::nullopt},
      {{"tidewick", ""}, std::nullopt},
      {{"tidewick", "app.tidewick.desktop://host:99999/"}, std::nullopt},
      {{"tidewick", "app.tidewick.desktop://callback?code=\xff\xfe"}, std::nullopt},
      {{"tidewick",
        "app.tidewick.desktop://call\xc3"
        "back"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::deep_link_from_args(c.args, kSchemes), c.link)
        << ::testing::PrintToString(c.args);
  }
  // With no schemes to match, even a well-formed link is refused.
  EXPECT_EQ(shell::deep_link_from_args(std::vector<std::string>{"t", "app.tidewick.desktop://x"},
                                       std::vector<std::string>{}),
            std::nullopt);
}

TEST(MimeappsList, SetsTheDefaultAndKeepsEverythingElse) {
  constexpr const char* key = "x-scheme-handler/app.tidewick.desktop";
  constexpr const char* id = "app.tidewick.desktop.desktop";
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  // Each expected value is the whole file, so a lost comment, blank line or neighbouring entry
  // shows up. The older handler has spaces around its equals sign, so keys must be compared
  // without them, and the ".extra" case demands a match of the full key, not of a prefix. The last
  // case, where the output equals the input, is what lets a caller see that nothing needs writing.
  const Case cases[] = {
      {"empty file", "",
       "[Default Applications]\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
      {"other groups only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
      {"added inside the group, before the next one",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Removed Associations]\n"
       "image/png=gimp.desktop;\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n\n"
       "[Removed Associations]\nimage/png=gimp.desktop;\n"},
      {"an older handler replaced in place",
       "[Default Applications]\na/b=c.desktop\nx-scheme-handler/app.tidewick.desktop = "
       "old.desktop\n"
       "d/e=f.desktop\n",
       "[Default Applications]\na/b=c.desktop\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\nd/e=f.desktop\n"},
      {"duplicates of the key collapse into one",
       "[Default Applications]\nx-scheme-handler/app.tidewick.desktop=a.desktop\n"
       "x-scheme-handler/app.tidewick.desktop=b.desktop\n",
       "[Default Applications]\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
      {"the same key in another group is left alone",
       "[Added Associations]\nx-scheme-handler/app.tidewick.desktop=a.desktop;\n"
       "[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/app.tidewick.desktop=a.desktop;\n"
       "[Default Applications]\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
      {"a key that only starts the same is another key",
       "[Default Applications]\nx-scheme-handler/app.tidewick.desktop.extra=z.desktop\n",
       "[Default Applications]\nx-scheme-handler/app.tidewick.desktop.extra=z.desktop\n"
       "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
      {"already set: unchanged",
       "[Default "
       "Applications]\nx-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n",
       "[Default "
       "Applications]\nx-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::with_default_application(c.before, key, id), c.after) << c.name;
  }
}

class RegisterSchemes : public ::testing::Test {
 protected:
  void SetUp() override { XdgHome::clear(); }

  static fs::path entry() { return XdgHome::data() / "applications/app.tidewick.desktop.desktop"; }
  static fs::path mimeapps() { return XdgHome::config() / "mimeapps.list"; }
  static shell::UrlSchemeHandler handler(fs::path program = "/opt/tidewick/tidewick") {
    return {"app.tidewick.desktop", "tidewick", std::move(program), kSchemes};
  }
  // The inode tells a replaced file from an untouched one even when the contents are equal. A
  // missing file gives 0.
  static ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

TEST_F(RegisterSchemes, WritesTheHandlerEntryAndTheDefault) {
  ASSERT_TRUE(shell::register_url_schemes(handler()));
  EXPECT_EQ(slurp(entry()),
            "[Desktop Entry]\nType=Application\nName=tidewick\nExec=/opt/tidewick/tidewick %u\n"
            "Terminal=false\nMimeType=x-scheme-handler/app.tidewick.desktop;\n");
  EXPECT_EQ(slurp(mimeapps()),
            "[Default Applications]\n"
            "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n");
}

TEST_F(RegisterSchemes, ProgramPathsSurviveTheExecQuoting) {
  // Each path must come back as exactly one argument after the entry is parsed. It passes through
  // two layers, the quoting of Exec and the escapes of desktop-entry strings, so backslashes,
  // quotes and newlines are the hard cases. A literal percent sign needs escaping as well, or the
  // "%u" in "/opt/100%/x%u" would be taken for the place of the URL.
  const char* programs[] = {
      "/opt/tidewick/tidewick",
      "/opt/my apps/tide wick",
      "/opt/a$b/`c`",
      "/opt/100%/x%u",
      "/opt/back\\slash",
      "/opt/q\"uote'/x",
      "/opt/semi;colon&(x)",
      "/opt/tab\there",
      "/home/u/~/x",
      "/opt/ends\\",
      "/opt/two\\\\back",
      "/opt/new\nline",
  };
  for (const char* program : programs) {
    ASSERT_TRUE(shell::register_url_schemes(handler(program))) << program;
    EXPECT_EQ(tw_test::desktop_exec_argv(entry()), std::vector<std::string>{program})
        << slurp(entry());
  }
}

TEST_F(RegisterSchemes, RewritesOnlyWhenTheContentChanges) {
  std::ofstream(mimeapps()) << "[Default Applications]\ntext/html=firefox.desktop\n";
  ASSERT_TRUE(shell::register_url_schemes(handler()));
  // Taken after the first registration, which writes both files; the second one has the same
  // content and must leave both inodes alone.
  const auto entry_inode = inode(entry());
  const auto list_inode = inode(mimeapps());
  ASSERT_TRUE(shell::register_url_schemes(handler()));
  EXPECT_EQ(inode(entry()), entry_inode);
  EXPECT_EQ(inode(mimeapps()), list_inode);
  EXPECT_EQ(slurp(mimeapps()),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n");

  // A moved program changes the Exec line only. The list refers to the entry by its id, which
  // stays the same, so that file is not rewritten.
  ASSERT_TRUE(shell::register_url_schemes(handler("/opt/moved/tidewick")));
  EXPECT_NE(inode(entry()), entry_inode);
  EXPECT_EQ(inode(mimeapps()), list_inode);
}

// Another start (or another program) changing the list under the folder's lock keeps its change:
// the list is read only once that writer is done.
TEST_F(RegisterSchemes, AWriterHoldingTheFolderLockIsWaitedForAndKeepsItsChange) {
  fs::create_directories(XdgHome::config());
  // The lock is taken on the config folder itself, so it holds even while the list file does not
  // exist or is being replaced.
  const int folder = ::open(XdgHome::config().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  // flock locks belong to the open file description, so a thread that opens the folder anew waits
  // here just as another process would. A timeout below means the registration is still blocked.
  auto registered =
      std::async(std::launch::async, [] { return shell::register_url_schemes(handler()); });
  EXPECT_EQ(registered.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the list was written while another writer held the folder";
  // Written before the lock is released: a registration that had read the list before waiting
  // would overwrite this line with its older copy.
  std::ofstream(mimeapps()) << "[Default Applications]\ntext/html=firefox.desktop\n";
  ::flock(folder, LOCK_UN);
  ::close(folder);
  ASSERT_TRUE(registered.get());
  EXPECT_EQ(slurp(mimeapps()),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop\n");
}

TEST_F(RegisterSchemes, RefusesWhatWouldBreakTheFiles) {
  struct Case {
    const char* name;
    shell::UrlSchemeHandler handler;
  };
  // A newline in a scheme would start a new line, or even a new group, in the written files, and a
  // semicolon would split the MimeType list. URL schemes must begin with a letter.
  const Case cases[] = {
      {"relative program", {"app.tidewick.desktop", "tidewick", "tidewick", kSchemes}},
      {"no scheme", {"app.tidewick.desktop", "tidewick", "/opt/t", {}}},
      {"scheme with a newline",
       {"app.tidewick.desktop", "tidewick", "/opt/t", {"evil\n[Default Applications]"}}},
      {"scheme with a semicolon", {"app.tidewick.desktop", "tidewick", "/opt/t", {"a;b"}}},
      {"scheme starting with a digit", {"app.tidewick.desktop", "tidewick", "/opt/t", {"1app"}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(shell::register_url_schemes(c.handler)) << c.name;
  }
  // Neither file may exist afterwards, so the whole handler has to be checked before the first
  // write.
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(mimeapps()));
}

TEST_F(RegisterSchemes, AListThatCannotBeReadIsNotReplaced) {
  // A folder in place of the list makes reading it fail, which must not be treated like an empty
  // list. The folder inside it would be lost if the path were cleared to make room for a new file.
  fs::create_directories(mimeapps() / "keep");
  EXPECT_FALSE(shell::register_url_schemes(handler()));
  EXPECT_TRUE(fs::is_directory(mimeapps() / "keep"));
}

// GIO is what xdg-open and browsers' launchers use on this desktop: it must pick our entry.
TEST_F(RegisterSchemes, GioTakesTheEntryAsTheSchemesDefaultHandler) {
  const auto folder = XdgHome::data() / "my apps";
  fs::create_directories(folder);
  // GIO skips an entry whose program it cannot find, so the path has to lead to a real executable.
  // The spaces in both names put the Exec quoting through GIO's own parser.
  fs::create_symlink("/bin/true", folder / "tide wick");
  ASSERT_TRUE(shell::register_url_schemes(handler(folder / "tide wick")));
  shell::GObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme("app.tidewick.desktop"));
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(g_app_info_get_id(app.get()), "app.tidewick.desktop.desktop");
}

}  // namespace
