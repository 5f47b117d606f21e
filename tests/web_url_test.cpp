// Web addresses as browsers read them: the parser's results are compared with Node's URL on a
// table of tricky inputs; then the task card's web-link rule and the plan steps' times.
#include "src/agent/web_url.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "src/agent/taskcard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A row carries no expected result: Node supplies it when the test runs, so a new input needs only
// a name and the text.
struct UrlCase {
  const char* name;
  const char* input;
};

// Grouped by the rule they stress.
constexpr std::array kUrlCases = {
    // Scheme and slashes.
    UrlCase{"PlainHttps", "https://example.com"},
    UrlCase{"UpperCaseSchemeAndHost", "HTTPS://EXAMPLE.COM/Path"},
    UrlCase{"NoSlashesAfterScheme", "https:example.com/a"},
    UrlCase{"ManySlashes", "http:////example.com/"},
    UrlCase{"Backslashes", "https:\\\\example.com\\a\\b"},
    UrlCase{"MixedSlashes", "https:/\\/example.com/x"},
    UrlCase{"OtherSchemeRefused", "ftp://example.com/"},
    UrlCase{"NoScheme", "example.com"},
    UrlCase{"SchemeOnly", "https://"},
    // Spaces, tabs and controls.
    UrlCase{"OuterSpaces", "  \t https://example.com/a \n "},
    UrlCase{"InnerTabsAndNewlines", "https://exa\tmple.com/a\nb"},
    UrlCase{"SpaceInPath", "https://example.com/a b"},
    UrlCase{"SpaceInHost", "https://exa mple.com/"},
    UrlCase{"SpaceInQueryAndFragment", "https://example.com/?q=a b#c d"},
    // Ports.
    UrlCase{"DefaultHttpsPort", "https://example.com:443/"},
    UrlCase{"DefaultHttpPort", "http://example.com:80/"},
    UrlCase{"HttpPortOnHttps", "https://example.com:80/"},
    UrlCase{"LeadingZerosPort", "https://example.com:0008080/"},
    UrlCase{"EmptyPort", "https://example.com:/a"},
    UrlCase{"PortTooBig", "https://example.com:65536/"},
    UrlCase{"PortNotANumber", "https://example.com:8o/"},
    // Credentials.
    UrlCase{"UserAndPassword", "https://user:pa ss@example.com/"},
    UrlCase{"TwoAtSigns", "https://a@b@example.com/"},
    UrlCase{"EmptyCredentials", "https://:@example.com/"},
    UrlCase{"AtWithoutHost", "https://user@/x"},
    UrlCase{"ColonInPassword", "https://u:p:q@example.com"},
    // IPv4.
    UrlCase{"DottedQuad", "http://192.168.0.1/"},
    UrlCase{"OneNumber", "http://3232235521/"},
    UrlCase{"HexAndOctal", "http://0xC0.0250.1/"},
    UrlCase{"TrailingDot", "http://1.2.3.4./"},
    UrlCase{"PartTooBig", "http://1.2.3.256/"},
    UrlCase{"TooManyParts", "http://1.2.3.4.5/"},
    UrlCase{"NumberLookingLastLabel", "http://example.0x10/"},
    UrlCase{"BadOctal", "http://09.1.1.1/"},
    // IPv6.
    UrlCase{"Loopback", "http://[::1]:8080/"},
    UrlCase{"CompressedLongestRun", "http://[2001:db8:0:0:1:0:0:1]/"},
    UrlCase{"FullZeros", "http://[0:0:0:0:0:0:0:0]/"},
    UrlCase{"UpperHex", "http://[2001:DB8::ABCD]/"},
    UrlCase{"EmbeddedIpv4", "http://[::ffff:192.168.1.1]/"},
    UrlCase{"TwoDoubleColons", "http://[1::2::3]/"},
    UrlCase{"UnclosedBracket", "http://[::1/"},
    UrlCase{"SingleZeroNotCompressed", "http://[1:0:2:3:4:5:6:7]/"},
    // IDNA.
    UrlCase{"Umlaut", "https://m\u00FCnchen.de/"},
    UrlCase{"UpperCaseUnicode", "https://M\u00DCNCHEN.DE/"},
    UrlCase{"Sharp", "https://fa\u00DF.de/"},
    UrlCase{"Cyrillic", "https://\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/"},
    UrlCase{"FullWidthDots", "https://example\u3002com/"},
    UrlCase{"PunycodeKept", "https://xn--mnchen-3ya.de/"},
    UrlCase{"BadPunycode", "https://xn--a.com/"},
    UrlCase{"PercentEncodedHost", "https://%65xample.com/"},
    UrlCase{"PercentEncodedUnicodeHost", "https://m%C3%BCnchen.de/"},
    UrlCase{"ForbiddenHostCharacter", "https://exa<mple.com/"},
    UrlCase{"PercentSpaceInHost", "https://ex%20ample.com/"},
    UrlCase{"UnderscoreHost", "https://my_host.example.com/"},
    // Percent-encoding of paths, queries and fragments.
    UrlCase{"UnicodePath", "https://example.com/caf\u00E9"},
    UrlCase{"PathSpecials", "https://example.com/a\"<>`{}|^'/"},
    UrlCase{"QuerySpecials", "https://example.com/?a=\"<>`{}|^'"},
    UrlCase{"FragmentSpecials", "https://example.com/#a\"<>`{}|^'"},
    UrlCase{"PercentKept", "https://example.com/%zz/%41?%"},
    UrlCase{"UnicodeQuery", "https://example.com/?q=\u00FC\u20AC"},
    UrlCase{"HashInQuery", "https://example.com/?a#b#c"},
    UrlCase{"QuestionInFragment", "https://example.com/#a?b"},
    // Dot segments.
    UrlCase{"DotSegments", "https://example.com/a/./b/../c"},
    UrlCase{"EncodedDotSegments", "https://example.com/a/%2e/b/%2E%2e/c"},
    UrlCase{"AboveTheRoot", "https://example.com/../../x"},
    UrlCase{"TrailingDoubleDot", "https://example.com/a/b/.."},
    UrlCase{"TrailingDot", "https://example.com/a/."},
    UrlCase{"BackslashDotSegments", "https://example.com\\a\\..\\b"},
};

// Node's serialisation of each input, or null when it throws.
json node_results() {
  // Order matters here: the results come back as a plain array and are matched to kUrlCases by
  // index.
  json inputs = json::array();
  for (const auto& c : kUrlCases) inputs.push_back(c.input);
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's inputs.
  const fs::path file =
      fs::temp_directory_path() / ("tw-url-" + std::to_string(getpid()) + ".json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Node opens the file.
  std::ofstream(file) << inputs.dump();
  // The inputs travel in a file because their quotes, backslashes and newlines would not survive
  // the shell. With -e there is no script path, so argv[1] is the file name. The try sits inside
  // the map, so an address that throws becomes null in its own place and the others still get
  // their answers.
  const std::string command =
      "node -e \"const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1],"
      "'utf8'));console.log(JSON.stringify(a.map(s=>{try{return new URL(s).href}catch(e){"
      "return null}})))\" " +
      file.string();
  // Only standard output is collected. The JSON line may be longer than the buffer, so fgets
  // delivers it in pieces that are joined in out.
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  fs::remove(file);
  // With exceptions switched off, empty or broken output gives a discarded value, which is no
  // array, so the caller's first check reports that Node did not answer.
  return json::parse(out, nullptr, false);
}

TEST(WebUrl, SerialisesAsNodeDoes) {
  const json node = node_results();
  // This has to stop the test, not just record a failure, because the loop below indexes node by
  // the row number of kUrlCases.
  ASSERT_TRUE(node.is_array() && node.size() == kUrlCases.size()) << "node did not answer";
  for (std::size_t i = 0; i < kUrlCases.size(); ++i) {
    const auto parsed = tw::parse_web_url(kUrlCases[i].input);
    // A refused address becomes JSON null, the same value Node's side holds for an input that
    // threw, so one comparison covers both refusals and serialised text.
    const json ours = parsed ? json(parsed->href()) : json(nullptr);
    // Addresses of other schemes are no web addresses here, whatever Node makes of them.
    const bool web = node[i].is_string() && (node[i].get<std::string>().starts_with("http://") ||
                                             node[i].get<std::string>().starts_with("https://"));
    EXPECT_EQ(ours, web ? node[i] : json(nullptr))
        << kUrlCases[i].name << ": " << kUrlCases[i].input;
  }
}

// The link is the exact text web_link must return, already in serialised form, not a copy of what
// was typed.
struct LinkCase {
  const char* name;
  const char* text;
  const char* link;  // "" for none
};

class WebLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WebLink, Gives) {
  const auto link = tw::web_link(GetParam().text);
  // A missing link is turned into the empty string, which is how the table writes a refusal.
  EXPECT_EQ(link.value_or(""), GetParam().link);
}

// A user name or a password alone is enough to refuse an address, and so is a scheme other than
// http or https. Accepted text comes back serialised: outer spaces go, scheme and host turn to
// lower case, an empty path becomes a slash, and the space in the query becomes %20.
INSTANTIATE_TEST_SUITE_P(
    Links, WebLink,
    ::testing::Values(
        LinkCase{"UserName", "https://me@example.com/", ""},
        LinkCase{"Password", "https://:secret@example.com/", ""},
        LinkCase{"Mailto", "mailto:a@example.com", ""},
        LinkCase{"Ftp", "ftp://example.com/file", ""},
        LinkCase{"FilePath", "/home/me/file.txt", ""}, LinkCase{"BareWord", "example", ""},
        LinkCase{"CapitalHostAndNoPath", "  HTTPS://Example.COM ", "https://example.com/"},
        LinkCase{"HttpWithQuery", "http://example.com/a?b=c d", "http://example.com/a?b=c%20d"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty time means the text must be refused. Otherwise all the fields of StepTime have to
// match, including the last one, which is true only in the row that gives a date without a time.
struct TimeCase {
  const char* name;
  const char* text;
  std::optional<tw::StepTime> time;
};

class ParseStepTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseStepTime, Gives) {
  EXPECT_EQ(tw::parse_step_time(GetParam().text), GetParam().time);
}

// The T form may carry seconds, while the form with a space may not. A zone letter or an offset is
// refused rather than dropped, so a time with a zone is not mistaken for one without. Values are
// checked against the calendar and the clock: 30 February and hour 24 both give nothing. A bare
// date fills the time with zeros.
INSTANTIATE_TEST_SUITE_P(
    Times, ParseStepTime,
    ::testing::Values(
        TimeCase{"DateAndTime", "2025-03-04T09:30", tw::StepTime{2025, 3, 4, 9, 30, 0, false}},
        TimeCase{"WithSeconds", "2025-03-04T09:30:15", tw::StepTime{2025, 3, 4, 9, 30, 15, false}},
        TimeCase{"WithASpace", " 2025-03-04 09:30 ", tw::StepTime{2025, 3, 4, 9, 30, 0, false}},
        TimeCase{"DateOnly", "2025-03-04", tw::StepTime{2025, 3, 4, 0, 0, 0, true}},
        TimeCase{"ZoneLetter", "2025-03-04T09:30:00Z", std::nullopt},
        TimeCase{"Offset", "2025-03-04T09:30+05:30", std::nullopt},
        TimeCase{"Word", "tomorrow", std::nullopt}, TimeCase{"Empty", "", std::nullopt},
        TimeCase{"NoSuchDay", "2025-02-30", std::nullopt},
        TimeCase{"NoSuchHour", "2025-03-04T24:00", std::nullopt},
        TimeCase{"SpaceWithSeconds", "2025-03-04 09:30:00", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
