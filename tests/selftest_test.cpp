// The self-test's report files, its run switches and its watchdog.
#include "src/selftest/selftest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "src/core/selftest_flag.h"
#include "src/selftest/selftest_report.h"
#include "src/system/updater.h"
#include "src/util/files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;

// Gives each test a folder path of its own, made from the process id and the test's name. The
// folder is not created here, so the code under test has to make it.
class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("tw-selftest-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended early may have left a folder of the same name.
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // A file that cannot be read gives "<missing>", so the comparison fails with a readable text.
  std::string read(const char* name) { return tw::read_file(folder_ / name).value_or("<missing>"); }
  fs::path folder_;
};

// The folder is left unset: these reports are turned into text, and a test that writes files sets
// the folder first.
tw::Report report_with(std::vector<tw::Check> checks, std::string webview = "2.50.6") {
  tw::Report report;
  report.checks = std::move(checks);
  report.info = tw::environment_facts("1.2.1", webview, std::vector<tw::platform::Monitor>{});
  return report;
}

constexpr const char* kHead = "# tidewick self-test\n\n";

TEST(SelftestReport, AnEmptyReportPassesWithTheHeaderAndTableHeadOnly) {
  auto report = report_with({});
  const json document = json::parse(tw::report_json_text(report, 0.25));
  EXPECT_EQ(document["checks"], json::array());
  EXPECT_EQ(document["ok"], true);
  EXPECT_EQ(document["seconds"], 0.25);
  // The architecture depends on the machine, so it is taken from the JSON and then expected in the
  // Markdown header.
  const std::string arch = document["info"]["arch"];
  EXPECT_EQ(tw::report_md_text(report), std::string(kHead) + "Linux " + arch +
                                            " · app 1.2.1 · webview 2.50.6\n\n" +
                                            "| | Check | Detail | ms |\n|---|---|---|---|\n");
}

TEST(SelftestReport, ADetailKeepsItsBarsAndLineFeedsEverywhereButTheTableRow) {
  auto report = report_with({{"Pipes", "fail", "a|b\nc", 12}});
  const json document = json::parse(tw::report_json_text(report, 1));
  EXPECT_EQ(document["checks"][0]["detail"], "a|b\nc");
  // In a Markdown table a raw bar would open another cell and a line feed would end the row, so
  // they become a slash and a space. The JSON can hold both unchanged.
  EXPECT_THAT(tw::report_md_text(report), testing::EndsWith("| ❌ | Pipes | a/b c | 12 |\n"));
}

TEST(SelftestReport, OnlyFailFailsTheRunAndEachStatusHasItsMark) {
  struct Case {
    std::vector<tw::Check> checks;
    bool ok;
  };
  const Case cases[] = {
      {{{"A", "pass", "", 0}, {"B", "warn", "", 0}}, true},
      {{{"A", "warn", "", 0}}, true},
      {{{"A", "pass", "", 0}, {"B", "fail", "", 0}}, false},
      {{{"A", "odd", "", 0}}, true},  // an unknown word shows as failed but does not fail
  };
  for (const auto& c : cases) {
    // any_check_failed and the report's ok member must give opposite answers for the same checks.
    EXPECT_EQ(tw::any_check_failed(c.checks), !c.ok);
    EXPECT_EQ(json::parse(tw::report_json_text(report_with(c.checks), 1))["ok"], c.ok);
  }
  const std::string md = tw::report_md_text(report_with(
      {{"P", "pass", "", 1}, {"W", "warn", "", 2}, {"F", "fail", "", 3}, {"O", "odd", "", 4}}));
  EXPECT_THAT(
      md,
      HasSubstr(
          "| ✅ | P |  | 1 |\n| ⚠️ | W |  | 2 |\n| ❌ | F |  | 3 |\n| ❌ | O |  | 4 |\n"));
}

TEST(SelftestReport, DurationsAreWholeMillisecondsTruncated) {
  // 999,900,000 ns is 999.9 ms and gives 999, not 1000. A clock difference of -5 ns gives 0 and
  // does not wrap round to a huge unsigned number.
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {0, 0}, {999'999, 0}, {999'900'000, 999}, {1'000'000'000, 1000}, {-5, 0}};
  for (auto [nanoseconds, ms] : cases)
    EXPECT_EQ(tw::whole_ms(std::chrono::nanoseconds(nanoseconds)), ms) << nanoseconds;
}

TEST(SelftestReport, JsonIsPrettyWithEveryObjectInKeyOrder) {
  tw::platform::Monitor monitor;
  monitor.frame = {-1920, 0, 1920, 1080};
  // JSON has no NaN, so this scale and the NaN seconds below must both come out as null.
  monitor.scale = std::numeric_limits<double>::quiet_NaN();
  tw::Report report;
  report.checks = {{"Name", "pass", "seen", 7}};
  report.info = tw::environment_facts("1.2.1", "", std::vector{monitor});
  const std::string text = tw::report_json_text(report, std::nan(""));
  EXPECT_EQ(text.substr(0, 16), "{\n  \"checks\": [\n");
  EXPECT_NE(text.back(), '\n');
  // Key order can be checked only in the text, because parsing into nlohmann's json sorts the keys
  // anyway. Each search finds the first match and is case-sensitive, so the check's own value
  // "Name" is not taken for the key "name".
  const auto at = [&text](const char* key) { return text.find(key); };
  EXPECT_LT(at("\"detail\""), at("\"ms\""));
  EXPECT_LT(at("\"ms\""), at("\"name\""));
  EXPECT_LT(at("\"name\""), at("\"status\""));
  EXPECT_LT(at("\"checks\""), at("\"info\""));
  EXPECT_LT(at("\"arch\""), at("\"monitors\""));
  EXPECT_LT(at("\"position\""), at("\"scale\""));
  EXPECT_LT(at("\"scale\""), at("\"size\""));
  EXPECT_LT(at("\"os\""), at("\"version\""));
  EXPECT_LT(at("\"webview\""), at("\"ok\""));
  EXPECT_LT(at("\"ok\""), at("\"seconds\""));
  const json document = json::parse(text);
  EXPECT_TRUE(document["seconds"].is_null());
  // The frame is split into position and size, and the negative x of a monitor left of the origin
  // is kept.
  EXPECT_EQ(document["info"]["monitors"][0],
            (json{{"position", {-1920, 0}}, {"scale", nullptr}, {"size", {1920, 1080}}}));
  EXPECT_EQ(document["info"]["os"], "Linux");
  // An empty webview version leaves the header line ending in "webview ".
  EXPECT_THAT(tw::report_md_text(report), HasSubstr(" · webview \n\n"));
}

TEST(SelftestReport, UnlistableMonitorsGiveAnEmptyList) {
  const json facts = tw::environment_facts("1.2.1", "2.50.6", std::unexpected("no display"));
  EXPECT_EQ(facts["monitors"], json::array());
  // A failed listing still leaves all five members in place, so readers need not test for a
  // missing one.
  EXPECT_EQ(facts.size(), 5u);
}

TEST_F(TempFolder, EveryRecordingRewritesBothFilesInAFolderItMakes) {
  tw::Report report = report_with({});
  // Neither this folder nor its parent exists yet, so the first write has to make both.
  report.folder = folder_ / "deeper";
  tw::write_selftest_report(report);
  EXPECT_EQ(json::parse(read("deeper/report.json"))["checks"], json::array());
  tw::record_check(report, "First", "warn", "x|y", tw::SteadyClock::now());
  // An outcome that holds an error is recorded as "fail" with the error's text as its detail. The
  // files are read next with no further write call, so recording alone must have updated them.
  tw::record_outcome(report, "Second", tw::SteadyClock::now(), std::unexpected("broke"));
  const json document = json::parse(read("deeper/report.json"));
  ASSERT_EQ(document["checks"].size(), 2u);
  EXPECT_EQ(document["checks"][1]["status"], "fail");
  EXPECT_EQ(document["checks"][1]["detail"], "broke");
  EXPECT_EQ(document["ok"], false);
  EXPECT_THAT(read("deeper/report.md"), HasSubstr("| ⚠️ | First | x/y |"));
}

TEST(SelftestRun, OnlyExactlyOneMakesAQuickRun) {
  // The value is compared whole, with no trimming and no other words for yes; nullptr stands for
  // an unset variable.
  const std::pair<const char*, bool> cases[] = {{"1", true},     {"true", false}, {"1 ", false},
                                                {" 1", false},   {"11", false},   {"", false},
                                                {nullptr, false}};
  for (auto [value, quick] : cases)
    EXPECT_EQ(tw::is_quick_value(value), quick) << (value ? value : "(unset)");
}

TEST(SelftestRun, TheWatchdogLimitIsShortenedOnlyInSelftestMode) {
  ::setenv(tw::kWatchdogVariable, "2", 1);
  // The variable already says 2 but has no effect yet. This must be checked before
  // set_selftest_mode, since the test never turns that mode off again.
  EXPECT_EQ(tw::selftest_watchdog_limit(), std::chrono::seconds(900));
  tw::set_selftest_mode();
  // Only the plain "2" shortens the limit. Zero, a negative number, trailing letters, an empty
  // value and 901, which would lengthen it, all leave 900 seconds.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"2", std::chrono::seconds(2)},     {"0", std::chrono::seconds(900)},
      {"-4", std::chrono::seconds(900)},  {"3s", std::chrono::seconds(900)},
      {"901", std::chrono::seconds(900)}, {"", std::chrono::seconds(900)}};
  for (auto [value, limit] : cases) {
    ::setenv(tw::kWatchdogVariable, value, 1);
    EXPECT_EQ(tw::selftest_watchdog_limit(), limit) << value;
  }
  ::unsetenv(tw::kWatchdogVariable);
}

TEST_F(TempFolder, TheWatchdogWritesTimeoutAndEndsWithThreeLeavingTheReport) {
  tw::Report report = report_with({{"Done before", "pass", "kept", 3}});
  report.folder = folder_;
  tw::write_selftest_report(report);
  // Taken before the watchdog runs, to show afterwards that it left both report files as they
  // were.
  const std::string json_before = read("report.json"), md_before = read("report.md");
  const auto written = fs::last_write_time(folder_ / "report.json");

  // The block runs in a child process, since the watchdog ends the process it runs in. The
  // variable and the mode set there do not reach this process, but the files written to the folder
  // do. The last argument must match what the child prints to stderr.
  EXPECT_EXIT(
      {
        ::setenv(tw::kWatchdogVariable, "1", 1);
        tw::set_selftest_mode();
        tw::selftest_watchdog(folder_, tw::selftest_watchdog_limit());
      },
      testing::ExitedWithCode(3), "selftest: timed out");

  // The text is fixed: it says 900 s although the limit here was one second. With its line feed it
  // is 38 bytes long.
  EXPECT_EQ(read("TIMEOUT"), "the self-test did not finish in 900 s\n");
  EXPECT_EQ(fs::file_size(folder_ / "TIMEOUT"), 38u);
  EXPECT_EQ(read("report.json"), json_before);
  EXPECT_EQ(read("report.md"), md_before);
  // Equal contents alone would not reveal a rewrite with the same text; the unchanged write time
  // does.
  EXPECT_EQ(fs::last_write_time(folder_ / "report.json"), written);
}

TEST(SelftestDetails, DebugFormsAndQuotedAppText) {
  // The expected value is a raw string, so its \n is a backslash and a letter: quotes, line feeds
  // and backslashes all come out escaped.
  EXPECT_EQ(tw::debug_quoted("say \"hi\"\n\\"), R"("say \"hi\"\n\\")");
  EXPECT_EQ(tw::debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(tw::debug_optional_text("typed"), "Some(\"typed\")");
  // Each line break becomes " / ", with \r\n counting as one break. The cut comes after that and
  // counts characters, not bytes: "a\nb" turns into "a / b" and its first two characters are "a ",
  // while "héll" is four characters in five bytes.
  const std::tuple<const char*, std::size_t, const char*> cases[] = {
      {"one\ntwo\r\nthree\rfour", 200, "one / two / three / four"},
      {"héllo wörld", 4, "héll"},
      {"a\nb", 2, "a "},
      {"", 5, ""},
  };
  for (auto [text, chars, quoted] : cases) EXPECT_EQ(tw::quote_app_text(text, chars), quoted);
}

TEST(UpdateFeed, NewerFollowsSemanticVersionOrder) {
  // Parts compare as numbers, so 1.10.0 is newer than 1.9.9 and 2.0.0 is older than 10.0.0. A
  // version with a suffix comes before the same version without one, suffixes compare in letter
  // order, and an equal version is not newer.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1.2.2", "1.2.1", true},         {"1.2.1", "1.2.1", false},
      {"1.10.0", "1.9.9", true},        {"1.2.0", "1.2.1", false},
      {"1.2.1", "1.2.1-beta", true},    {"1.2.1-beta", "1.2.1", false},
      {"1.2.1-rc", "1.2.1-beta", true}, {"2.0.0", "10.0.0", false},
  };
  // Both results of parse_version are dereferenced unchecked, so each text in the table must be a
  // valid version.
  for (auto [offered, current, newer] : cases)
    EXPECT_EQ(tw::version_is_newer(*tw::parse_version(offered), *tw::parse_version(current)), newer)
        << offered << " vs " << current;
}

}  // namespace
