// The verdicts of the self-test's overlay, panel, 3D stage and 3D ask checks: the relay kinds of
// the logged requests, the 3D request's limit and instructions, the second request of a cut reply
// or a repair, the outcome's debug form and the size in a JPEG's frame header.
#include <gtest/gtest.h>

#include "src/selftest/selftest_checks.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;

// Feeds hand-made requests, answer records and bytes to the verdict functions of the self-test and
// compares the exact text they return. No server, window or model takes part: small builders fill
// in just the fields a verdict looks at, and the tables hold one row per outcome. The texts are
// part of what is checked, so rewording a verdict means changing the rows here.
tw::LoggedRequest logged(std::string path) {
  return {std::move(path), Json(), {}};
}

TEST(RelayKinds, AreThePathAfterKindUpToASecondKindOnlyForTheRelay) {
  const std::vector<tw::LoggedRequest> log = {
      logged("/v1/claude/messages?kind=notebook"),
      logged("/v1/me"),
      logged("/v1/claude/messages?kind=hq_3dkind=explain"),
      logged("/v1/claude/messages"),
      logged("/probe-fetch"),
  };
  // Five requests give three kinds. "/v1/me" and "/probe-fetch" are not relay calls and are left
  // out, while the relay call without a kind stays in as an empty string. In "hq_3dkind=explain"
  // the kind ends where the second "kind=" begins, which leaves "hq_3d".
  EXPECT_EQ(tw::relay_kinds(log), (std::vector<std::string>{"notebook", "hq_3d", ""}));
  // The same log read for the probe's own requests: neither the relay calls nor "/v1/me" may
  // appear here.
  EXPECT_EQ(tw::probe_paths(log), std::vector<std::string>{"/probe-fetch"});
  EXPECT_EQ(tw::kind_of_path("/v1/me"), "");
}

struct HqRequest {
  std::string name;
  Json body;
  std::optional<std::string> failure;  // none: passes
};

class HqRequests : public ::testing::TestWithParam<HqRequest> {};

TEST_P(HqRequests, AskForThirtyTwoThousandTokensWithTheModelCatalogue) {
  // The verdict sees nothing but the request body: its token limit and the text of its system
  // prompt.
  const auto outcome = tw::hq_request_outcome(GetParam().body);
  // In the failing rows a pass is turned into the word "passed", so a body that wrongly gets
  // through shows up as a readable difference in text.
  if (!GetParam().failure)
    EXPECT_TRUE(outcome) << outcome.error();
  else
    EXPECT_EQ(outcome ? std::string("passed") : outcome.error(), *GetParam().failure);
}

// Builds the system prompt as a list with one text block. A null limit leaves the key out
// altogether, which the verdict then reports as "max_tokens null".
Json hq_body(Json max_tokens, std::string system) {
  Json body = {{"system", Json::array({{{"type", "text"}, {"text", std::move(system)}}})}};
  if (!max_tokens.is_null()) body["max_tokens"] = std::move(max_tokens);
  return body;
}

// 19 characters for the heading line and 26 for the heart line make the 45 in the expected texts.
// The verdict needs both: the row with the heading alone fails at 19 characters.
const std::string kCatalogue = "Ready-made models:\nheart (the four chambers)\n";

// The limit has to be the whole number 32000, as the JSON number 32000.0 is refused although it is
// equal in value. The first row puts other text before the catalogue, so it may stand anywhere in
// the prompt. A body without a system list counts as a prompt of 0 characters.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HqRequests,
    ::testing::Values(HqRequest{"whole", hq_body(32000, "x " + kCatalogue), std::nullopt},
                      HqRequest{"a fraction never matches", hq_body(32000.0, kCatalogue),
                                "the 3D request: max_tokens 32000.0, prompt 45 chars"},
                      HqRequest{"negative counts as none", hq_body(-5, kCatalogue),
                                "the 3D request: max_tokens -5, prompt 45 chars"},
                      HqRequest{"no limit", hq_body(nullptr, kCatalogue),
                                "the 3D request: max_tokens null, prompt 45 chars"},
                      HqRequest{"no heart", hq_body(32000, "Ready-made models:\n"),
                                "the 3D request: max_tokens 32000, prompt 19 chars"},
                      HqRequest{"no system list", Json{{"max_tokens", 32000}},
                                "the 3D request: max_tokens 32000, prompt 0 chars"}),
    tw_test::RowName{});

// An answer that ended up drawn. Whether it had an error on the way is the one thing the rows
// vary.
tw::PanelAnswerRecord drawn(std::optional<std::string> first_error = std::nullopt) {
  tw::PanelAnswerRecord record;
  record.mode = "hq";
  record.drawn = true;
  record.first_error = std::move(first_error);
  return record;
}

struct Repair {
  std::string name;
  // The tag at its start chooses the rule: "[cut]" is judged by the effort of the second request,
  // "[broken]" by the number of its messages and the first error.
  std::string question;
  Json body;
  tw::PanelAnswerRecord outcome;
  tw::CheckOutcome expected;
};

class Repairs : public ::testing::TestWithParam<Repair> {};

TEST_P(Repairs, AreJudgedByTheirEffortOrMessagesAndTheAnswer) {
  EXPECT_EQ(tw::repair_outcome(GetParam().question, GetParam().body, GetParam().outcome),
            GetParam().expected);
}

// An empty effort leaves out "output_config". The messages are identical and have no content,
// because just their number is judged.
Json repair_body(std::string effort, int messages) {
  Json body = {{"messages", Json::array()}};
  if (!effort.empty()) body["output_config"] = {{"effort", std::move(effort)}};
  for (int i = 0; i < messages; ++i) body["messages"].push_back({{"role", "user"}});
  return body;
}

// Longer than the 60 characters that the verdict quotes, so the row that uses it also checks the
// cut.
const std::string kLongError(100, 'e');

// A cut reply passes when it is asked again at effort low; medium is refused even though the
// answer was drawn. A broken one needs three messages and a recorded first error, and the last two
// rows each take away one of these. On failure the error is shown in debug form, as Some("boom")
// or None.
INSTANTIATE_TEST_SUITE_P(
    Seconds, Repairs,
    ::testing::Values(
        Repair{"cut at low", "[cut] q", repair_body("low", 1), drawn(),
               "max_tokens, asked again at effort low, built"},
        Repair{"cut at medium", "[cut] q", repair_body("medium", 1), drawn(),
               std::unexpected("asked again at effort medium")},
        Repair{"broken with three", "[broken] q", repair_body("", 3), drawn(kLongError),
               "\"" + std::string(60, 'e') + "\" sent back with the code, fixed and built"},
        Repair{"broken with two", "[broken] q", repair_body("", 2), drawn("boom"),
               std::unexpected("2 messages, first error Some(\"boom\")")},
        Repair{"broken without a first error", "[broken] q", repair_body("", 3), drawn(),
               std::unexpected("3 messages, first error None")}),
    tw_test::RowName{});

// Several names change on the way out: failure is printed as error, code as error_code, elapsed_ms
// as ms and chars as answer_chars. `drawn` and `first_error` are left alone here, which gives ok:
// false and None. The quotes inside the error text must come out escaped.
TEST(PanelOutcome, DebugFormNamesEveryFieldInOrder) {
  tw::PanelAnswerRecord record;
  record.mode = "hq";
  record.failure = "The \"scene\" broke";
  record.code = "daily_3d_limit";
  record.notes = {"one", "two"};
  record.title = "T";
  record.steps = 3;
  record.elapsed_ms = 12;
  record.chars = 400;
  EXPECT_EQ(tw::debug_panel_outcome(record),
            "Outcome { mode: \"hq\", ok: false, error: Some(\"The \\\"scene\\\" broke\"), "
            "error_code: Some(\"daily_3d_limit\"), first_error: None, notes: [\"one\", \"two\"], "
            "title: \"T\", steps: 3, ms: 12, answer_chars: 400 }");
}

TEST(JpegSize, IsReadFromTheFrameHeaderAfterOtherSegments) {
  // SOI, an APP0 segment of 4 bytes, then a baseline frame of 461 x 640.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x01\xCD\x02\x80",
                         17);
  // The header stores the height first: 01 CD is 461 and 02 80 is 640, while the result is width,
  // then height. The length of 17 has to be passed to the string above, because the data contains
  // zero bytes that would otherwise end it.
  EXPECT_EQ(tw::jpeg_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{640, 461}));
  EXPECT_EQ(tw::jpeg_size("GIF89a").error(), "not a JPEG picture");
  // A segment's length includes its own two bytes, so 1 is impossible and no next segment can be
  // found from it.
  EXPECT_EQ(tw::jpeg_size(std::string("\xFF\xD8\xFF\xE0\x00\x01", 6)).error(),
            "a damaged JPEG segment");
  // The end marker comes before a frame header, so the file is a JPEG but has no size to report.
  EXPECT_EQ(tw::jpeg_size(std::string("\xFF\xD8\xFF\xD9", 4)).error(), "a JPEG without a frame");
}

}  // namespace
