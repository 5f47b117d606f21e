// What the server is told about this computer: its name and its time zone.
#include "src/platform/device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/loopback.h"

namespace tw::platform {
namespace {

using tw::testing::TempDir;

// A null variable is removed from the environment while "" is set but empty, and the two are
// separate cases.
struct NameCase {
  const char* name;
  const char* computername;  // nullptr: unset
  const char* hostname;
  std::optional<std::string> expected;  // none: the system's host name
};
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class ComputerName : public ::testing::TestWithParam<NameCase> {
 protected:
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  void TearDown() override {
    ::unsetenv("COMPUTERNAME");
    ::unsetenv("HOSTNAME");
  }
};

TEST_P(ComputerName, TakesTheFirstVariableThatHoldsMoreThanWhiteSpace) {
  auto set = [](const char* variable, const char* value) {
    if (value) {
      ::setenv(variable, value, 1);
    } else {
      ::unsetenv(variable);
    }
  };
  set("COMPUTERNAME", GetParam().computername);
  set("HOSTNAME", GetParam().hostname);
  std::string expected;
  if (GetParam().expected) {
    expected = *GetParam().expected;
  } else {
    // The zeroed buffer is passed one byte short, so its last byte stays a terminator even if
    // gethostname cuts a long name.
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    expected = host[0] ? host : "Computer";
  }
  EXPECT_EQ(computer_name(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputerName,
    ::testing::Values(NameCase{"computername", "DESK-1", "laptop", "DESK-1"},
                      NameCase{"empty_computername", "", "laptop", "laptop"},
                      NameCase{"blank_computername", " \t", "laptop", "laptop"},
                      NameCase{"kept_unchanged", " DESK 1 ", nullptr, " DESK 1 "},
                      NameCase{"neither_gives_the_host_name", nullptr, "  ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemName, IsTheKernelsNameInLowerCase) {
  EXPECT_EQ(system_name(), "linux");
}

class TimeZone : public ::testing::Test {
 protected:
  // The zone files hold only a few bytes, enough for a lookup that asks whether a name exists
  // under zoneinfo(). All three sources point into the temporary folder, so the machine's own
  // settings play no part.
  void SetUp() override {
    for (const char* zone : {"Europe/Berlin", "America/Argentina/Salta", "UTC"}) {
      std::filesystem::create_directories((zoneinfo() / zone).parent_path());
      std::ofstream(zoneinfo() / zone) << "TZif";
    }
    sources_.zoneinfo = zoneinfo();
    sources_.localtime = root_.path() / "localtime";
    sources_.timezone_file = root_.path() / "timezone";
  }
  std::filesystem::path zoneinfo() const { return root_.path() / "usr/share/zoneinfo"; }
  void link_localtime(const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, sources_.localtime);
  }

  TempDir root_;
  TimeZoneSources sources_;
};

TEST_F(TimeZone, TzComesFirstWhenItNamesAZone) {
  link_localtime(zoneinfo() / "UTC");
  for (const char* tz : {"Europe/Berlin", ":Europe/Berlin"}) {
    sources_.tz = tz;
    EXPECT_EQ(time_zone_from(sources_), "Europe/Berlin") << tz;
  }
  // After the colon, a full path into the database is cut down to the zone name below zoneinfo().
  sources_.tz = ":" + (zoneinfo() / "America/Argentina/Salta").string();
  EXPECT_EQ(time_zone_from(sources_), "America/Argentina/Salta");
  // Each of these is passed over and the lookup goes on to the link, which is why the answer is
  // UTC: a rule text, an unknown zone, a path that climbs out of the database, and an empty value.
  for (const char* not_a_zone :
       {"CET-1CEST,M3.5.0,M10.5.0/3", "Mars/Olympus", "../../etc/passwd", ""}) {
    sources_.tz = not_a_zone;
    EXPECT_EQ(time_zone_from(sources_), "UTC") << not_a_zone;
  }
}

TEST_F(TimeZone, TheLocalTimeLinkNamesTheZone) {
  // The relative target climbs out of root_ and so misses the database built in SetUp; the name
  // has to come from the text of the link.
  link_localtime("../usr/share/zoneinfo/Europe/Berlin");
  EXPECT_EQ(time_zone_from(sources_), "Europe/Berlin");
}

TEST_F(TimeZone, ThePosixVariantOfTheDatabaseNamesTheSameZone) {
  // SetUp makes no posix folder, so this link dangles. The posix/ part must be dropped before the
  // name is looked up.
  link_localtime(zoneinfo() / "posix/Europe/Berlin");
  EXPECT_EQ(time_zone_from(sources_), "Europe/Berlin");
}

TEST_F(TimeZone, TheTimezoneFileIsTheLastWord) {
  std::ofstream(sources_.timezone_file) << "America/Argentina/Salta\n";
  EXPECT_EQ(time_zone_from(sources_), "America/Argentina/Salta");
  // The temporary stream truncates the file and closes it at the end of the statement, so the
  // lookup below reads the complete new text.
  std::ofstream(sources_.timezone_file) << "Atlantis/Lost\n";
  EXPECT_EQ(time_zone_from(sources_), std::nullopt);
}

TEST_F(TimeZone, NothingNamesAZone) {
  std::ofstream(sources_.localtime) << "TZif";  // a copy, not a link
  EXPECT_EQ(time_zone_from(sources_), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
