// The self-test's hooks and the verdicts of its first checks, away from any window.
#include "src/selftest/selftest_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/selftest/selftest_checks.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "tests/support/dispatch_call.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// The mode is switched on halfway and never off again in this test, so the checks of a normal
// start have to come first; after the switch the same command with the same answer leaves an event
// behind.
TEST(PageEvents, KeptOnlyInSelftestModeAndTakenOneAtATime) {
  tw::register_selftest_commands();
  shell::testing::RecordingApp app;
  // A normal start answers the page and keeps nothing.
  EXPECT_EQ(tw_test::call_command(app, "mark", "selftest_event", {{"name", "marked"}}),
            tw_test::Answer(nullptr));
  EXPECT_FALSE(tw::take_page_event("marked"));
  // The name must be a string: the number 3 makes the command fail instead of being turned into
  // text.
  EXPECT_FALSE(tw_test::call_command(app, "mark", "selftest_event", {{"name", 3}}).has_value());
  tw::set_selftest_mode();
  EXPECT_EQ(tw_test::call_command(app, "mark", "selftest_event", {{"name", "marked"}}),
            tw_test::Answer(nullptr));
  EXPECT_TRUE(tw::take_page_event("marked"));
  // Events are counted, not merged into a set. Two "text" events and one "marked" go in, and
  // taking one removes a single event of that name wherever it stands, so "marked" can be taken
  // between the two. Names are matched by case, so "Text" finds nothing and uses nothing up.
  tw::add_page_event("text");
  tw::add_page_event("marked");
  tw::add_page_event("text");
  EXPECT_FALSE(tw::take_page_event("Text"));
  EXPECT_TRUE(tw::take_page_event("text"));
  EXPECT_TRUE(tw::take_page_event("marked"));
  EXPECT_TRUE(tw::take_page_event("text"));  // the second one waited for the next look
  EXPECT_FALSE(tw::take_page_event("text"));
}

// The window and the monitor are given in screen units, the picture in its own pixels, and the
// picture's width over the monitor's gives the scale. A window at x 2000 on a monitor starting at
// 1920 is cut out at column 80.
TEST(WindowPictures, TheWindowIsCutOutOfItsMonitorsPicture) {
  struct Case {
    const char* what;
    double x, y, w, h, left, top, width;
    std::uint32_t pw, ph;
    std::expected<tw::PictureCrop, std::string> crop;
  };
  // With a 1920 pixel picture of a 960 wide monitor the scale is 2, so x 10.6 becomes 21.2 and is
  // cut down to 21. An overhang on the right shortens the crop (1920 - 1800 = 120 columns), while
  // a negative corner moves to 0 and the size stays 100 x 100. A crop with no column left is an
  // error, not an empty crop.
  const Case cases[] = {
      {"inside", 100, 50, 700, 600, 0, 0, 1920, 1920, 1080, tw::PictureCrop{100, 50, 700, 600}},
      {"second monitor", 2000, 10, 100, 100, 1920, 0, 1280, 1280, 1024,
       tw::PictureCrop{80, 10, 100, 100}},
      {"half off the right edge", 1800, 0, 300, 200, 0, 0, 1920, 1920, 1080,
       tw::PictureCrop{1800, 0, 120, 200}},
      {"above and left of the monitor", -50, -20, 100, 100, 0, 0, 1920, 1920, 1080,
       tw::PictureCrop{0, 0, 100, 100}},
      {"picture twice the monitor", 10.6, 10, 20, 20, 0, 0, 960, 1920, 1080,
       tw::PictureCrop{21, 20, 40, 40}},
      {"zero width", 100, 100, 0, 50, 0, 0, 1920, 1920, 1080,
       std::unexpected("the window is off screen")},
      {"past the right edge", 1920, 0, 100, 100, 0, 0, 1920, 1920, 1080,
       std::unexpected("the window is off screen")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::window_crop(c.x, c.y, c.w, c.h, c.left, c.top, c.width, c.pw, c.ph), c.crop)
        << c.what;
}

// The source is 3 x 2, so its odd third column has no partner and must be dropped: the 9s in it
// would show in the result if it were read. Each channel is averaged by itself: red (0 + 100 + 0 +
// 0) / 4 = 25, green 40 / 4 = 10, blue 200 / 4 = 50.
TEST(WindowPictures, HalfSizeAveragesEachTwoByTwo) {
  tw::RgbaImage picture{{0, 0,  0, 255, 100, 0, 0,   255, 9, 9, 9, 9,  //
                         0, 40, 0, 255, 0,   0, 200, 255, 9, 9, 9, 9},
                        3,
                        2};
  const auto half = tw::half_size(picture);
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.height, 1u);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{25, 10, 50, 255}));
}

TEST(WindowPictures, TheRuledScreenHasARuleEvery48Rows) {
  const auto picture = tw::ruled_screen_picture(3, 97);
  // Pixels lie row by row with four bytes each, so the offset is (y * 3 + x) * 4 for this picture
  // of width 3.
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = &picture.pixels[(std::size_t(y) * 3 + x) * 4];
    return std::vector<std::uint8_t>(p, p + 4);
  };
  std::size_t rules = 0;
  // A comparison adds 1 for a rule and 0 for paper, whose red is 236. Height 97 is the smallest at
  // which row 96 exists, so it tells rounding up (3 rules) from rounding down (2).
  for (std::uint32_t y = 0; y < 97; ++y) rules += pixel(1, y)[0] == 210;
  EXPECT_EQ(rules, 3u);  // rows 0, 48 and 96: the height over 48, rounded up
  EXPECT_EQ(pixel(2, 48), (std::vector<std::uint8_t>{210, 206, 198, 255}));
  EXPECT_EQ(pixel(0, 47), (std::vector<std::uint8_t>{236, 233, 226, 255}));
}

// The background's red is 236 or 210, so a red below 120 can come only from the lettering. The
// dark count proves that something was drawn; the outside count proves that it stayed within 60
// pixels to either side of the centre (200, 50) and 20 above and below.
TEST(WindowPictures, TheMarksWordsAreDarkAroundTheirCentreOnly) {
  auto picture = tw::ruled_screen_picture(400, 100);
  tw::draw_text_line(picture, 200, 50, 20, "Lift fan");
  std::size_t dark = 0, outside = 0;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 400; ++x) {
      const auto* p = &picture.pixels[(std::size_t(y) * 400 + x) * 4];
      if (p[0] >= 120) continue;
      ++dark;
      outside += x < 140 || x > 260 || y < 30 || y > 70;
    }
  EXPECT_GT(dark, 100u);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(picture.pixels[3], 255);  // still opaque
}

// A sheet of the engine's paper on a dark screen: its grid lines, its grey title and a step's dark
// heading are no ink, strokes of a palette colour are.
TEST(WindowPictures, InkIsWhatIsDrawnOnThePaperBesidesItsGridAndTitle) {
  // The buffer starts as zeros, alpha included, so the first paint call has to cover all of it to
  // make an opaque screen.
  tw::RgbaImage picture{std::vector<std::uint8_t>(400 * 300 * 4), 400, 300};
  // Fills a rectangle whose right and lower edges are left out, so its area is (x1 - x0) * (y1 -
  // y0). Later calls paint over earlier ones, which makes their order part of the picture.
  const auto paint = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                         std::array<std::uint8_t, 3> rgb) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        auto* p = &picture.pixels[(std::size_t(y) * 400 + x) * 4];
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
      }
  };
  paint(0, 0, 400, 300, {30, 30, 34});
  paint(50, 40, 350, 240, {248, 245, 236});
  // Grid lines one pixel wide, every 20 columns from 60 to 340, in a grey only a little darker
  // than the paper. They must be neither counted as ink nor allowed to split the sheet: the
  // rectangle expected below is still the full 300 x 200.
  for (std::uint32_t x = 60; x < 350; x += 20) paint(x, 40, x + 1, 240, {231, 232, 229});
  paint(150, 44, 250, 56, {122, 120, 118});  // the title
  paint(60, 62, 220, 80, {40, 40, 44});      // a step's heading
  auto blank = tw::paper_ink(picture);
  ASSERT_TRUE(blank);
  EXPECT_EQ((std::array{blank->left, blank->top, blank->width, blank->height}),
            (std::array<std::uint32_t, 4>{50, 40, 300, 200}));
  EXPECT_EQ(blank->ink, 0u);
  EXPECT_LT(blank->share(), tw::kDrawnInkShare);

  // The two strokes share no pixel, so the ink is exactly 120 * 3 + 80 * 2 = 520. They cross grid
  // columns as well, and those pixels count because the stroke's colour has replaced the grid's.
  paint(80, 100, 200, 103, {74, 128, 210});  // a blue box's edge
  paint(220, 150, 300, 152, {208, 82, 70});  // a red arrow's shaft
  auto drawn = tw::paper_ink(picture);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->ink, 120u * 3 + 80u * 2);
  EXPECT_GE(drawn->share(), tw::kDrawnInkShare);

  // Painting the whole screen dark also removes the sheet, and the result is then empty instead of
  // a sheet without ink. Callers have to tell these two apart.
  paint(0, 0, 400, 300, {30, 30, 34});
  EXPECT_FALSE(tw::paper_ink(picture)) << "no paper at all";
}

// A card counts when "streaming" is the boolean false and "steps" holds at least one entry. The
// number 0 is not taken for false. A title of the wrong type does not spoil the card: it reads as
// an empty string and the step count stands.
TEST(CardSummary, OnlyAFinishedCardWithStepsCounts) {
  struct Case {
    std::optional<json> snapshot;
    std::optional<std::pair<std::size_t, std::string>> summary;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {json{{"streaming", true}, {"steps", {1, 2}}, {"title", "t"}}, std::nullopt},
      {json{{"streaming", false}, {"steps", json::array()}, {"title", "t"}}, std::nullopt},
      {json{{"streaming", 0}, {"steps", {1}}, {"title", "t"}}, std::nullopt},
      {json{{"streaming", false}, {"steps", {1, 2, 3}}, {"title", "Hover"}},
       std::pair<std::size_t, std::string>{3, "Hover"}},
      {json{{"streaming", false}, {"steps", {1}}, {"title", 5}},
       std::pair<std::size_t, std::string>{1, ""}},
  };
  for (const auto& c : cases) {
    auto summary = tw::card_summary_of(c.snapshot);
    // This has to stop the test on a mismatch, because the expected summary is dereferenced below
    // whenever an actual one exists.
    ASSERT_EQ(summary.has_value(), c.summary.has_value()) << tw::debug_snapshot(c.snapshot);
    if (summary) {
      EXPECT_EQ(std::pair(summary->steps, summary->title), *c.summary);
    }
  }
  EXPECT_EQ(tw::debug_snapshot(std::nullopt), "None");
  EXPECT_EQ(tw::debug_snapshot(json{{"streaming", true}}), R"(Some({"streaming":true}))");
}

// The text is compared whole, so the field order, the quoting and the Some/None wrapping are all
// fixed. Several members appear under other names: message as error, code as error_code and
// characters as answer_chars. The fields ok and saved are not set here and show their default,
// false.
TEST(AskAnswer, TheOutcomeIsShownWithTheNamesOfItsReport) {
  EXPECT_EQ(tw::debug_outcome(std::nullopt), "None");
  tw::AskOutcome outcome;
  outcome.question = "Why \"blue\"?";
  outcome.message = "The server is busy.";
  outcome.code = "busy";
  outcome.attempts = 2;
  outcome.characters = 1200;
  outcome.needs_sign_in = true;
  EXPECT_EQ(tw::debug_outcome(outcome),
            "Some(Outcome { question: \"Why \\\"blue\\\"?\", ok: false, error: Some(\"The "
            "server is busy.\"), error_code: Some(\"busy\"), needs_sign_in: true, attempts: 2, "
            "answer_chars: 1200, saved: false })");
}

// The readers never throw on a message of an unexpected shape. A value of the wrong type, or an
// array where an object belongs, reads the same as a missing value.
TEST(RequestLog, MessageReadersTakeOnlyWhatIsThere) {
  EXPECT_EQ(tw::picture_data_of(json{{"source", {{"data", "QUJD"}}}}), "QUJD");
  EXPECT_EQ(tw::picture_data_of(json{{"source", {{"data", 5}}}}), std::nullopt);
  EXPECT_EQ(tw::picture_data_of(json::array()), std::nullopt);
  EXPECT_EQ(tw::text_of(json{{"text", "hi"}}), "hi");
  EXPECT_EQ(tw::text_of(json{{"text", nullptr}}), std::nullopt);
  // The bare 7 and the entry whose role is a number are skipped without leaving a gap, so the four
  // entries give two roles.
  const json messages = {{{"role", "user"}}, 7, {{"role", 3}}, {{"role", "assistant"}}};
  EXPECT_EQ(tw::message_roles(messages), (std::vector<std::string>{"user", "assistant"}));
  using Roles = std::vector<std::string>;
  // Both the order and the length matter: the same three roles in another order fail, and so does
  // the list without its last "user".
  EXPECT_TRUE(tw::is_user_assistant_user(Roles{"user", "assistant", "user"}));
  EXPECT_FALSE(tw::is_user_assistant_user(Roles{"user", "user", "assistant"}));
  EXPECT_FALSE(tw::is_user_assistant_user(Roles{"user", "assistant"}));
}

// The arguments are the centre, the two radii, and the first and last index, both included: 0 to
// 44 gives 45 points and 3 to 5 gives three. The angle starts at -0.5 and runs through 1.08 turns,
// so the ring's end overlaps its start.
TEST(RingPoints, FortyFivePointsMakeAJitteredTurnAndABit) {
  // The marking window of 1440 × 900 page pixels.
  const auto points = tw::ring_points(489.6, 378, 172.8, 81, 0, 44);
  ASSERT_EQ(points.size(), 45u);
  EXPECT_DOUBLE_EQ(points[0][0], 489.6 + 172.8 * std::cos(-0.5));
  EXPECT_DOUBLE_EQ(points[0][1], 378 + 81 * std::sin(-0.5));
  const double a1 = 1.0 / 44 * 2 * std::numbers::pi * 1.08 - 0.5;
  // The jitter is added to x in whole pixels, 0 at point 0, 1 at point 1 and 2 at point 44, while
  // the points still follow the ellipse.
  EXPECT_DOUBLE_EQ(points[1][0], 489.6 + 172.8 * std::cos(a1) + 1);
  const double a44 = 44.0 / 44 * 2 * std::numbers::pi * 1.08 - 0.5;
  EXPECT_DOUBLE_EQ(points[44][0], 489.6 + 172.8 * std::cos(a44) + 2);
  EXPECT_EQ(tw::ring_points(0, 0, 1, 1, 3, 5).size(), 3u);
}

// Every x must lie exactly on the ellipse, while every y must equal that of the jittered ring,
// which also shows that the jitter never touches y.
TEST(RingPoints, TheTextCardsRingIsTheSameTurnWithoutJitter) {
  const auto smooth = tw::text_ring_points(489.6, 378, 172.8, 81);
  const auto jittered = tw::ring_points(489.6, 378, 172.8, 81, 0, 44);
  ASSERT_EQ(smooth.size(), 45u);
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    const double angle = double(i) / 44 * 2 * std::numbers::pi * 1.08 - 0.5;
    EXPECT_DOUBLE_EQ(smooth[i][0], 489.6 + 172.8 * std::cos(angle)) << i;
    EXPECT_DOUBLE_EQ(smooth[i][1], jittered[i][1]) << i;
  }
}

// The scale is applied to the position within the page and the monitor's offset is added
// afterwards, unscaled. For point 0, x is 1920 + (400 + 110 * cos(-0.4)) * 2, about 2922.6;
// scaling the sum with the offset would land far to the right of that.
TEST(RingPoints, TheCtrlDragStrokeIsInScreenPixelsOfItsMonitor) {
  const auto points = tw::selftest_mark_stroke(400, 300, 1920, 0, 2, 0, 36);
  ASSERT_EQ(points.size(), 37u);
  EXPECT_DOUBLE_EQ(points[0][0], 1920 + (400 + 110 * std::cos(-0.4)) * 2);
  EXPECT_DOUBLE_EQ(points[0][1], (300 + 64 * std::sin(-0.4)) * 2);
  const double a36 = 2 * std::numbers::pi * 1.06 - 0.4;
  EXPECT_DOUBLE_EQ(points[36][1], (300 + 64 * std::sin(a36)) * 2);
}

// ---- The ask as the server received it ----

tw::RgbaImage picture_with_blue(std::size_t blue) {
  // Every byte starts at 230, alpha included, and the first `blue` pixels in row order are then
  // recoloured. The picture has 40 * 30 = 1200 pixels, so `blue` must not exceed that or the
  // writes run past the buffer.
  tw::RgbaImage picture{std::vector<std::uint8_t>(40 * 30 * 4, 230), 40, 30};
  for (std::size_t i = 0; i < blue; ++i) {
    auto* p = &picture.pixels[i * 4];
    p[0] = 108, p[1] = 178, p[2] = 255;
  }
  return picture;
}

// Builds a request that passes every check, so a test can break one piece and know that the
// verdict comes from it. Its parts depend on each other: the size named in the text must be that
// of the encoded picture, and the system text is 5000 characters because 4999 is already refused.
tw::LoggedRequest good_request(std::size_t blue = 60) {
  tw::LoggedRequest request;
  request.path = std::string(tw::kAskPath);
  request.headers = {{"authorization", "Bearer qvarnplu-zobem"},
                     {"x-device-id", "d"},
                     {"x-app-version", "1.2.1"},
                     {"anthropic-version", "2023-06-01"},
                     {"x-device-hash", std::string(64, 'a')},
                     {"x-ask-source", "mark"}};
  // The picture is really encoded, because the inspection decodes it again to read its size and
  // count the blue pixels.
  const std::string png = tw::png_bytes(picture_with_blue(blue)).value();
  request.body = {{"stream", true},
                  {"system", {{{"type", "text"}, {"text", std::string(5000, 's')}}}},
                  {"messages",
                   {{{"role", "user"},
                     {"content",
                      {{{"type", "image"}, {"source", {{"data", tw::base64_encode(png)}}}},
                       {{"type", "text"},
                        {"text",
                         "The attached screenshot is 40 x 30 pixels.\nQuestion: How does the F-35B "
                         "hover?\nText read from the marked area:\nLIFT FAN"}}}}}}}};
  return request;
}

TEST(AskRequest, EachMissingPieceNamesItself) {
  using Change = std::function<void(tw::LoggedRequest&)>;
  // Each change is applied to a fresh good request, and "ok" stands for no failure. The hash cases
  // fix its form: 63 characters are too few, and 64 capital letters are as good as small ones. A
  // missing hash is reported like an empty one, whereas a missing source shows as None.
  const std::pair<Change, std::string> cases[] = {
      {[](auto&) {}, "ok"},
      {[](auto& r) { r.path = "/v1/claude/messages?kind=other"; },
       "path /v1/claude/messages?kind=other"},
      {[](auto& r) { r.headers["authorization"] = "Bearer other"; }, "no sign-in token"},
      {[](auto& r) { r.headers.erase("x-app-version"); }, "no x-app-version header"},
      {[](auto& r) { r.headers["x-device-hash"] = std::string(63, 'F'); },
       "no computer hash: \"" + std::string(63, 'F') + "\""},
      {[](auto& r) { r.headers.erase("x-device-hash"); }, "no computer hash: \"\""},
      {[](auto& r) { r.headers["x-device-hash"] = std::string(64, 'B'); }, "ok"},
      {[](auto& r) { r.headers.erase("x-ask-source"); }, "X-Ask-Source is None, not mark"},
      {[](auto& r) { r.headers["x-ask-source"] = "typed"; },
       "X-Ask-Source is Some(\"typed\"), not mark"},
      {[](auto& r) { r.body["system"][0]["text"] = std::string(4999, 's'); },
       "not a streamed notebook request"},
      {[](auto& r) { r.body["stream"] = false; }, "not a streamed notebook request"},
      {[](auto& r) { r.body["messages"][0]["content"] = "text"; }, "no content"},
      {[](auto& r) {
         // Replaces the image part with one that has no source, so the type alone is not enough to
         // count as a picture.
         r.body["messages"][0]["content"][0] = {{"type", "image"}};
       },
       "no picture"},
      {[](auto& r) { r.body["messages"][0]["content"][0]["source"]["data"] = "!!"; },
       "the picture is not valid base64"},
      {[](auto& r) {
         // This is valid base64 of something that is not a PNG, so it passes the decoding step and
         // fails at the next one. The expected text ends at the colon because the decoder's own
         // words follow.
         r.body["messages"][0]["content"][0]["source"]["data"] = tw::base64_encode("GIF89a");
       },
       "the picture is not a PNG: "},
      {[](auto& r) {
         // The text is compared with the size of the decoded picture, 40 x 30, so being one pixel
         // off is enough to fail.
         r.body["messages"][0]["content"][1]["text"] = "The attached screenshot is 41 x 30 pixels";
       },
       "the text does not give the picture's size: The attached screenshot is 41 x 30 pixels"},
      {[](auto& r) {
         // The size is right here, so the check goes on to the question. The message puts the text
         // on one line, with " / " in place of the line break.
         r.body["messages"][0]["content"][1]["text"] =
             "The attached screenshot is 40 x 30 pixels\nQuestion: Why?";
       },
       "the question is missing: The attached screenshot is 40 x 30 pixels / Question: Why?"},
  };
  for (const auto& [change, expected] : cases) {
    auto request = good_request();
    change(request);
    int saved = 0;
    // Stands in for the function that stores the picture and counts its calls: a good request must
    // store it exactly once.
    auto seen = tw::inspect_ask_request(&request, tw::kMarkQuestion, [&saved](const auto&) {
      ++saved;
      return std::expected<void, std::string>();
    });
    if (expected == "ok") {
      ASSERT_TRUE(seen.has_value()) << seen.error();
      EXPECT_EQ(seen->width, 40u);
      EXPECT_EQ(saved, 1);
    } else {
      ASSERT_FALSE(seen.has_value()) << expected;
      EXPECT_THAT(seen.error(), StartsWith(expected));
    }
  }
  // A null request is turned down before anything else is touched, so the empty save function is
  // never called.
  EXPECT_EQ(tw::inspect_ask_request(nullptr, tw::kMarkQuestion, nullptr).error(),
            "no request reached the server");
}

// Fifty blue pixels are the lowest count that passes. The last request has the default 60 and gets
// as far as saving, where the save function's error is handed on word for word as the verdict.
TEST(AskRequest, FiftyBluePixelsShowTheMarkFortyNineDoNot) {
  const auto keep = [](const auto&) { return std::expected<void, std::string>(); };
  auto fifty = good_request(50);
  EXPECT_TRUE(tw::inspect_ask_request(&fifty, tw::kMarkQuestion, keep).has_value());
  auto forty_nine = good_request(49);
  EXPECT_EQ(tw::inspect_ask_request(&forty_nine, tw::kMarkQuestion, keep).error(),
            "the mark is not in the picture (49 blue pixels)");
  auto refused = good_request();
  EXPECT_EQ(tw::inspect_ask_request(&refused, tw::kMarkQuestion,
                                    [](const auto&) {
                                      return std::expected<void, std::string>(
                                          std::unexpected("disk full"));
                                    })
                .error(),
            "disk full");
}

TEST(AskRequest, TheScreensWordsGoFencedAtTheEndOfTheRequestText) {
  // Builds the request text with the label, the opening fence, the words, the closing fence and
  // the closing tag, with nothing after it. The failing cases below each disturb one of these
  // parts.
  const auto sent = [](std::string_view words) {
    return "Question: q\n\n<screen_context>\nApp: Finder\n\nText read from the marked area of "
           "the screen (may have small reading errors):\n```\n" +
           std::string(words) + "\n```\n</screen_context>";
  };
  constexpr std::string_view kScreen = "Lift fan pushes air down";
  // The count in the verdict is that of the words as read, spaces and line breaks included: 24
  // here, and 26 for the next reading with its doubled space and exclamation mark.
  EXPECT_EQ(tw::words_outcome(kScreen, "Lift fan pushes air down", sent("Lift fan pushes air down"))
                .value(),
            "24 characters after the question: Lift fan pushes air down");
  // Read in other lines or capitals, with more around them: still the screen's words.
  EXPECT_EQ(
      tw::words_outcome(kScreen, "LIFT FAN\npushes  air down!", sent("LIFT FAN\npushes  air down!"))
          .value(),
      "26 characters after the question: LIFT FAN / pushes  air down!");
  struct Case {
    const char* what;
    std::string words;
    std::optional<std::string> text;
    std::string failure;
  };
  // The words as read must match the screen's and must also fill the fenced block at the very end
  // of the text. "air down" does end the block, but the block starts earlier, so it is refused.
  // Text after the closing tag, a missing fence and a missing label fail in the same way.
  const Case cases[] = {
      {"no request", "x", std::nullopt, "no request"},
      {"other words than the screen's", "Lift fan pulls air up", sent("Lift fan pulls air up"),
       "the screen's words \"Lift fan pushes air down\" were not read in the mark: Lift fan pulls "
       "air up"},
      {"no words", "", sent(""), "no words from the mark after the question: Question: q"},
      {"the words not last", "Lift fan pushes air down",
       sent("Lift fan pushes air down") + "\nAnd more",
       "no words from the mark after the question"},
      {"no closing fence after the words", "Lift fan pushes air down",
       "Question: q\nText read from the marked area:\nLift fan pushes air down",
       "no words from the mark after the question"},
      {"only the end of the words", "air down", sent("Lift fan pushes air down"),
       "no words from the mark after the question"},
      {"no label", "Lift fan pushes air down",
       "Question: q\n```\nLift fan pushes air down\n```\n</screen_context>",
       "no words from the mark after the question"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = tw::words_outcome(kScreen, c.words, c.text);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error(), StartsWith(c.failure));
  }
}

TEST(CardPlacement, AQuarterOfTheMarkMayBeCovered) {
  const tw::FloatRect mark{100, 100, 200, 100};
  struct Case {
    tw::FloatRect card;
    std::string outcome;
  };
  // The card is shrunk by 26 pixels on each side before its overlap is measured. A height of 154
  // leaves y 50 to 152, so 100 * 52 = 5200 of the mark's 20000 square pixels are covered: 26%,
  // just over the limit. The first card starts beyond the mark's right edge at 300 and covers
  // nothing.
  const Case cases[] = {
      {{400, 0, 700, 600}, "pass 0% of the mark covered"},
      // Inner rectangle (26 px in) covers x 200..300 of the mark and y 100..150: a quarter.
      {{174, 24, 200, 152}, "pass 25% of the mark covered"},
      {{174, 24, 200, 154}, "fail the card covers 26% of the mark"},
      {{0, 0, 700, 600}, "fail the card covers 100% of the mark"},
  };
  for (const auto& c : cases) {
    auto outcome = tw::card_placement_outcome(tw::card_cover_share(c.card, 26, mark));
    EXPECT_EQ(outcome ? "pass " + *outcome : "fail " + outcome.error(), c.outcome);
  }
  // A mark without area gives a share of 0 instead of a division by zero, and so passes the
  // placement check.
  EXPECT_DOUBLE_EQ(tw::card_cover_share({0, 0, 100, 100}, 0, {10, 10, 0, 0}), 0.0);
}

TEST(CheckDriver, PagesThatNeverSayReadyEndTheRunAfterTheFirstCheck) {
  shell::testing::RecordingApp app;
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::MarkState>());
  auto& pointer = app.manage(std::make_shared<tw::PointerState>());
  pointer.page_ready = true;  // the card and marking pages never load
  // Each look at the clock is ten seconds on: the 20 s wait ends after a few looks.
  auto now = tw::monotonic_now();
  // The lambda holds `now` by reference, so `now` is declared first and outlives the clock. With
  // the clock moving on at every look, the timeout is reached without 20 real seconds passing.
  tw::ScopedClock clock({.monotonic = [&now] { return now += std::chrono::seconds(10); }});
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("tw-driver-" + std::to_string(::getpid()));
  tw::Report report;
  report.folder = folder;
  tw::run_selftest_checks(app, report, tw::MockHandle{});
  // One entry means that the run stopped at the failed load instead of going on to checks that
  // need the pages. It has to stop the test on a mismatch, as the first entry is read next.
  ASSERT_EQ(report.checks.size(), 1u);
  EXPECT_EQ(report.checks[0].name, "Windows load (card + marking page)");
  EXPECT_EQ(report.checks[0].status, "fail");
  EXPECT_EQ(report.checks[0].detail, "a page did not load in 20 s");
  // The report must reach the disk even when the run ends early, with the overall result set to
  // false.
  EXPECT_EQ(json::parse(tw::read_file(folder / "report.json").value())["ok"], false);
  fs::remove_all(folder);
}

// ---- The log file ----

TEST(LogFile, TheStartAndTheAskMustBeThereAndNoSecret) {
  // The path is used only to word the verdict. The text is passed in by the test, so no such file
  // needs to exist.
  const fs::path file = "/logs/tidewick.log";
  const std::string good =
      "tidewick 1.2.1 on Linux x86_64 starting\nask: answered, 9 characters\nend";
  const std::vector<std::string> tokens{"sess_abc"};
  struct Case {
    std::string text;
    std::string outcome;
  };
  // A line break at the end does not start another line: the good text has 3 lines with or without
  // it, and adding "more" makes 4, with \r\n counted as one break. The last four texts keep the
  // needed lines and still fail, so finding those lines does not outweigh a secret. Of the secrets
  // only sess_abc is in the list passed in.
  const Case cases[] = {
      {good, "pass /logs/tidewick.log (3 lines, no token or question in it)"},
      {good + "\n", "pass /logs/tidewick.log (3 lines, no token or question in it)"},
      {good + "\r\nmore\r\n", "pass /logs/tidewick.log (4 lines, no token or question in it)"},
      {"starting\n", "fail /logs/tidewick.log lacks the start or the ask lines"},
      {good + "\nHow does the F-35B hover?", "fail /logs/tidewick.log holds a token or a question"},
      {good + "\ntoken qvarnplu-zobem", "fail /logs/tidewick.log holds a token or a question"},
      {good + "\nclient-7", "fail /logs/tidewick.log holds a token or a question"},
      {good + "\nsess_abc", "fail /logs/tidewick.log holds a token or a question"},
  };
  for (const auto& c : cases) {
    auto outcome = tw::log_text_outcome(file, c.text, tokens);
    EXPECT_EQ(outcome ? "pass " + *outcome : "fail " + outcome.error(), c.outcome) << c.text;
  }
}

TEST(LogFile, TheFirstDotLogFileByNameIsRead) {
  const fs::path folder = fs::temp_directory_path() / ("tw-logs-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, since the first check needs an
  // empty folder.
  fs::remove_all(folder);
  fs::create_directories(folder);
  EXPECT_EQ(tw::first_log_file(folder).error(), "no .log file in " + folder.string());
  // The names are picked so that each rule decides something: A.LOG and a.log.1 would sort before
  // b.log if they counted, and c.log shows that the lowest name wins among those left.
  for (const char* name : {"b.log", "A.LOG", "a.log.1", "c.log"})
    std::ofstream(folder / name) << "x";
  EXPECT_EQ(tw::first_log_file(folder).value(), folder / "b.log");
  // A folder that cannot be read gives an error starting with its path, which differs from the
  // message for a folder without logs.
  EXPECT_THAT(tw::first_log_file(folder / "missing").error(),
              StartsWith((folder / "missing").string() + ": "));
  fs::remove_all(folder);
}

}  // namespace
