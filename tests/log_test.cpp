/*
 * Checks logging from the single line up to the whole setup. A record passes its logger's level
 * filter, is formatted as one UTC line and goes to the error stream, to a size-capped file, or to
 * both; GLib's own messages join the same path through a layer chosen by their domain. The setup
 * made by init_logging is shared by the whole process, so the fixture that uses it installs a file
 * before each test and takes it away afterwards. Tests that touch the disk work in a temporary
 * folder of their own.
 */
#include "shell/log.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/log_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using shell::format_log_line;
using spdlog::level::level_enum;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-log-XXXXXX").string();
    // mkdtemp fills in the six X's and creates the folder, so two tests running at once do not
    // share a log file.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& path) {
  // Binary mode keeps the byte count equal to the file's size, which the cap tests compare. A file
  // that can't be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  // Built on sys_days, so the result is UTC whatever the machine's zone.
  return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) + seconds(s);
}

TEST(LogLine, FormatsUtcDateTimeTargetAndLevel) {
  struct Case {
    sys_seconds time;
    level_enum level;
    const char* expected;
  };
  // The rows cover zero padding of one-digit fields and the last second of a year. Critical has no
  // word of its own and is written as ERROR, like err.
  const Case cases[] = {
      {at(2024, 3, 5, 7, 8, 9), level_enum::info,
       "[2024-03-05][07:08:09][tidewick_desktop_lib::settings][INFO] settings: saved\n"},
      {at(2009, 12, 31, 23, 59, 59), level_enum::warn,
       "[2009-12-31][23:59:59][tidewick_desktop_lib::settings][WARN] settings: saved\n"},
      {at(1970, 1, 2, 0, 0, 0), level_enum::err,
       "[1970-01-02][00:00:00][tidewick_desktop_lib::settings][ERROR] settings: saved\n"},
      {at(2030, 6, 1, 12, 0, 0), level_enum::critical,
       "[2030-06-01][12:00:00][tidewick_desktop_lib::settings][ERROR] settings: saved\n"},
      {at(2030, 6, 1, 12, 0, 0), level_enum::debug,
       "[2030-06-01][12:00:00][tidewick_desktop_lib::settings][DEBUG] settings: saved\n"},
      {at(2030, 6, 1, 12, 0, 0), level_enum::trace,
       "[2030-06-01][12:00:00][tidewick_desktop_lib::settings][TRACE] settings: saved\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.time, "tidewick_desktop_lib::settings", c.level, "settings: saved"),
              c.expected);
  }
}

TEST(LogLine, FormatterUsesTheRecordsTimeNotTheLocalZone) {
  // A local zone far from UTC must not shift the date.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  spdlog::details::log_msg msg(spdlog::source_loc{}, "tidewick_desktop_lib::sync", level_enum::info,
                               "sync: done");
  // This zone is 14 hours ahead of UTC, so local formatting would print 12:30 on 1 February. The
  // 999 milliseconds are cut off, not rounded up to 22:30:01.
  msg.time = at(2025, 1, 31, 22, 30, 0) + milliseconds(999);
  spdlog::memory_buf_t out;
  shell::LogLineFormatter().format(msg, out);
  EXPECT_EQ(fmt::to_string(out),
            "[2025-01-31][22:30:00][tidewick_desktop_lib::sync][INFO] sync: done\n");
  // The zone belongs to the whole process, so it is taken back before other tests run.
  unsetenv("TZ");
  tzset();
}

// The cap is exactly 2,000,000 bytes: landing on it keeps the file, one byte more restarts it
// (only when the file already holds something), and an oversize first line is kept whole.
TEST(LogFile, RestartsOnlyWhenANonEmptyFileWouldPassTheCap) {
  constexpr std::size_t cap = 2'000'000;
  const std::string message = "test: boundary";
  // The date and time have a fixed width, so a length measured now also holds for the lines
  // written later. Here it is 49 bytes: 22 for date and time, 5 for the target, 7 for the level
  // and its space, 14 for the message and 1 for the line feed.
  const std::size_t line =
      format_log_line(system_clock::now(), "cap", level_enum::info, message).size();
  struct Case {
    const char* name;
    std::size_t existing;  // bytes already in the file
    std::size_t message_bytes;
    bool restarts;
  };
  // With a 49-byte line, 1,999,951 existing bytes land on the cap and 1,999,952 pass it by one. In
  // the last row the message is shortened by the 35 bytes around it, so the whole line is exactly
  // 2,000,000 bytes.
  const Case cases[] = {
      {"lands exactly on the cap", cap - line, message.size(), false},
      {"one byte past the cap", cap - line + 1, message.size(), true},
      {"file already at the cap", cap, message.size(), true},
      {"empty file, line longer than the cap", 0, cap + 10, false},
      {"empty file, line exactly the cap", 0, cap - (line - message.size()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "tidewick.log";
    std::ofstream(path, std::ios::binary) << std::string(c.existing, 'x');
    auto sink = shell::CappedFileSink::open(path, cap);
    ASSERT_TRUE(sink) << sink.error();
    spdlog::logger log("cap", *sink);
    const std::string text =
        c.message_bytes == message.size() ? message : std::string(c.message_bytes, 'm');
    log.info(text);
    // The bytes around the message stay the same, so only the message length is swapped.
    const std::size_t written = line - message.size() + text.size();
    const auto content = slurp(path);
    if (c.restarts) {
      EXPECT_EQ(content.size(), written);
      // The old content is all "x", so a leading bracket shows that the file now begins with the
      // new line.
      EXPECT_TRUE(content.starts_with("[")) << content.substr(0, 40);
    } else {
      EXPECT_EQ(content.size(), c.existing + written);
    }
    // Counts the folder's entries: a restart must reuse the file, not move the old one aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no second log file";
  }
}

TEST(LogFile, OversizeFileIsReplacedByTheNextLine) {
  TempDir dir;
  const auto path = dir.path() / "tidewick.log";
  auto sink = shell::CappedFileSink::open(path, 100);
  ASSERT_TRUE(sink);
  spdlog::logger log("t", *sink);
  log.info(std::string(300, 'a'));
  // The line is already past the cap of 100, yet it is kept whole because the file was empty.
  EXPECT_GT(fs::file_size(path), 300u);
  log.info("small: line");
  const auto content = slurp(path);
  // Sizes are compared rather than text, since the clock may have moved on between the two calls.
  EXPECT_EQ(content.size(),
            format_log_line(system_clock::now(), "t", level_enum::info, "small: line").size());
  EXPECT_TRUE(content.ends_with("[t][INFO] small: line\n")) << content;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "state" / "app.tidewick.desktop" / "logs" / "tidewick.log";
    auto ok = shell::init_logging({.file = path_, .to_stderr = false});
    ASSERT_TRUE(ok) << ok.error();
  }
  // Setting up again without a file makes logging let go of this one before dir_ is destroyed and
  // its folder removed.
  void TearDown() override { (void)shell::init_logging({.to_stderr = false}); }
  std::string log_text() const { return slurp(path_); }

  TempDir dir_;
  fs::path path_;
};

TEST_F(LoggingTest, CreatesTheFileInAMissingFolder) {
  shell::logger("settings")->info("settings: saved");
  const auto text = log_text();
  EXPECT_TRUE(text.ends_with("][tidewick_desktop_lib::settings][INFO] settings: saved\n")) << text;
}

TEST_F(LoggingTest, ModulesPassInfoAndLayersPassOnlyWarn) {
  struct Case {
    std::shared_ptr<spdlog::logger> log;
    std::string target;
    bool info_passes;
  };
  // The loggers are fetched once, before the loop sets logging up again, so a logger already held
  // must follow each new setup.
  const Case cases[] = {
      {shell::logger("sync"), "tidewick_desktop_lib::sync", true},
      {shell::logger(""), "tidewick_desktop_lib", true},
      {shell::layer_logger(shell::kGtkLayer), "gtk", false},
      {shell::layer_logger(shell::kWebkitLayer), "webkit", false},
      {shell::layer_logger(shell::kHttpLayer), "http", false},
      {shell::layer_logger(shell::kCurlLayer), "curl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Starts each case with an empty file, so the lines of the case before are not counted.
    fs::remove(path_);
    ASSERT_TRUE(shell::init_logging({.file = path_, .to_stderr = false}));
    c.log->debug("x: debug");
    c.log->info("x: info");
    c.log->warn("x: warn");
    c.log->error("x: error");
    std::string expected;
    const auto line = [&](const char* level, const char* msg) {
      expected += "[" + c.target + "][" + level + "] " + msg + "\n";
    };
    // The debug line is not expected in any case, so it must be dropped for modules as well as for
    // layers.
    if (c.info_passes) line("INFO", "x: info");
    line("WARN", "x: warn");
    line("ERROR", "x: error");
    // Strip the 22-character date and time prefix of each line.
    std::string seen, text = log_text(), row;
    std::istringstream rows(text);
    while (std::getline(rows, row)) seen += row.substr(22) + "\n";
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(LoggingTest, WritesTheFileAndTheErrorStreamButNeverStdout) {
  ASSERT_TRUE(shell::init_logging({.file = path_, .to_stderr = true}));
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  shell::logger("tray")->warn("tray: rebuilt");
  const auto out = ::testing::internal::GetCapturedStdout();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.ends_with("[tidewick_desktop_lib::tray][WARN] tray: rebuilt\n")) << err;
  // Both outputs must get the same bytes, time included, so one record is compared with itself.
  EXPECT_EQ(err, log_text());
}

TEST_F(LoggingTest, AFileThatCannotBeOpenedStillLeavesTheErrorStream) {
  // A regular file stands where a folder is needed, so the log's folder can't be made, whatever
  // the user's rights.
  const auto blocked = dir_.path() / "blocked";
  std::ofstream(blocked) << "a file where the folder should be";
  auto result = shell::init_logging({.file = blocked / "tidewick.log", .to_stderr = true});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("blocked/tidewick.log"), std::string::npos) << result.error();
  ::testing::internal::CaptureStderr();
  // The failed call must still have set up the error stream, or this line would be lost.
  shell::logger("lib")->info("lib: still here");
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().ends_with("lib: still here\n"));
}

TEST_F(LoggingTest, GlibRecordsReachTheirLayerAtWarnAndAbove) {
  shell::route_glib_logs();
  shell::route_glib_logs();  // a second call must not trip GLib's one-writer rule
  // MESSAGE ranks below WARNING in GLib, so it is held back like INFO. CRITICAL comes out as
  // ERROR, and the original domain is kept in front of the text because several domains share a
  // layer.
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message that stays out");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning %d", 1);
  g_log("WebKitGTK", G_LOG_LEVEL_WARNING, "web warning");
  g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "gio critical");
  g_log("WebKit", G_LOG_LEVEL_INFO, "web info stays out");
  std::string seen, row;
  std::istringstream rows(log_text());
  while (std::getline(rows, row)) seen += row.substr(22) + "\n";
  EXPECT_EQ(seen,
            "[gtk][WARN] Gtk: gtk warning 1\n"
            "[webkit][WARN] WebKitGTK: web warning\n"
            "[gtk][ERROR] GLib-GIO: gio critical\n");
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the path itself and does not follow a link, so a link can't lend its target's
  // mode to the result.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Whatever the umask: the folders the log makes and the log itself are the user's only, and a
// link planted where the log goes is not written through.
class LogFileUnderUmask : public ::testing::Test {
 protected:
  // A umask of 0 removes no permission bits, so the modes seen in these tests come from the
  // logging code alone. The mask is process-wide, so TearDown puts the old one back.
  void SetUp() override { old_ = ::umask(0); }
  void TearDown() override { ::umask(old_); }
  mode_t old_ = 022;
  TempDir dir_;
};

TEST_F(LogFileUnderUmask, FoldersAndFileAreTheOwnersOnly) {
  const auto path = dir_.path() / "state" / "app.tidewick.desktop" / "logs" / "tidewick.log";
  auto sink = shell::CappedFileSink::open(path, 1 << 20);
  ASSERT_TRUE(sink) << sink.error();
  EXPECT_EQ(mode_of(path), 0600u);
  // The three folders that open had to create, from "logs" up to "state". The temporary folder
  // above them was there before.
  for (const auto& folder : {path.parent_path(), path.parent_path().parent_path(),
                             path.parent_path().parent_path().parent_path()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST_F(LogFileUnderUmask, AnEarlierLogOpenToOthersIsMadePrivate) {
  const auto path = dir_.path() / "tidewick.log";
  std::ofstream(path) << "old line\n";
  fs::permissions(path, fs::perms(0666));
  auto sink = shell::CappedFileSink::open(path, 1 << 20);
  ASSERT_TRUE(sink) << sink.error();
  // Opening must tighten a file that already exists, not only set the mode of a new one.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(LogFileUnderUmask, ALinkInTheLogsPlaceIsNotFollowed) {
  const auto target = dir_.path() / "elsewhere";
  std::ofstream(target) << "";
  const auto path = dir_.path() / "tidewick.log";
  fs::create_symlink(target, path);
  auto sink = shell::CappedFileSink::open(path, 1 << 20);
  // Opening has to fail outright. The target is checked as well, to show that nothing reached it
  // through the link.
  EXPECT_FALSE(sink);
  EXPECT_TRUE(slurp(target).empty());
}

TEST(LogLayers, GlibDomainsMapToTheirLayer) {
  // An empty domain falls to the GTK layer, while JavaScriptCore counts as WebKit although its
  // name does not begin that way.
  const std::pair<const char*, std::string_view> cases[] = {
      {"Gtk", shell::kGtkLayer},
      {"Gdk", shell::kGtkLayer},
      {"GLib-GObject", shell::kGtkLayer},
      {"", shell::kGtkLayer},
      {"WebKit", shell::kWebkitLayer},
      {"WebKitGTK", shell::kWebkitLayer},
      {"JavaScriptCore", shell::kWebkitLayer},
  };
  for (const auto& [domain, layer] : cases) {
    EXPECT_EQ(shell::glib_layer_for_domain(domain), layer) << domain;
  }
}

}  // namespace
