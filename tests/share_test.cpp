// Share links: the link check, the list read from the server, the error sentences, the
// explanation id and record, the thumbnail, and the share task and the four commands against
// the self-test's mock server over real HTTP (no display here: the card's picture and the
// clipboard both fail, which a share must survive).
#include "src/export/share.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "src/card/card.h"
#include "src/card/share.h"
#include "src/core/capture.h"
#include "src/export/export.h"
#include "src/util/text.h"
#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using Json = nlohmann::json;
using testing::eventually;
using testing::LogCapture;
using testing::SignInWorld;

TEST(ShareLinks, OnlyOurOwnLinksAreTakenForShareLinks) {
  // A link is accepted only as a whole: https, the bare host or its www form, no port or user
  // name, and a code of letters and digits with nothing after it. The rows also fix the shortest
  // code: "abc12" with five characters is refused, "abc123" with six is taken.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"https://tidewick.app/s/abc123", true},
      {"https://www.tidewick.app/s/ABCdef0123", true},
      {"https://tidewick.app/s/abc12", false},
      {"https://tidewick.app/s/abc123?x=1", false},
      {"https://tidewick.app/s/abc123/", false},
      {"https://tidewick.app/s/abc-123", false},
      {"http://tidewick.app/s/abc123", false},
      {"https://evil@tidewick.app/s/abc123", false},
      {"https://tidewick.app.evil.com/s/abc123", false},
      {"https://tidewick.app:8443/s/abc123", false},
      {" https://tidewick.app/s/abc123", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_share_link(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
    // The error may be read only when there is no value; on an accepted link, reading it would be
    // undefined behaviour.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), kNotAShareLink);
    }
  }
  // The upper end of the range: 64 characters are still a code, 65 are not.
  EXPECT_TRUE(is_share_code(std::string(64, 'a')));
  EXPECT_FALSE(is_share_code(std::string(65, 'a')));
}

TEST(ShareLinks, TheListKeepsLiveWellFormedEntriesInTheServersOrder) {
  // Three of the nine entries survive. An entry without "live" counts as live, so abc123 stays,
  // while gone01 says false and goes. A hyphen in the code, plain http, a broken link, no link at
  // all and an entry that is no object each drop only that entry, never the whole list.
  const Json answer = Json::parse(R"({"shares": [
    {"id": "abc123", "url": "https://tidewick.app/s/abc123", "title": "  Lift fan  ",
     "question": "How does it hover?", "views": 12, "created_at": 1790000000000},
    {"id": "gone01", "url": "https://tidewick.app/s/gone01", "live": false},
    {"id": "kept01", "url": "https://tidewick.app/s/kept01", "live": true, "title": "   ",
     "question": "  Why?  ", "views": 12.5, "created_at": "1790000000000"},
    {"id": "ab-123", "url": "https://tidewick.app/s/ab-123"},
    {"id": "http01", "url": "http://tidewick.app/s/http01"},
    {"id": "short1", "url": "https:/"},
    {"id": "nourl1"},
    "not an entry",
    {"id": "views2", "url": "https://tidewick.app/s/views2", "views": "7",
     "created_at": 99999999999999999999}
  ]})");
  // Compared as text, so the order of the keys counts too. kept01 has a blank title and takes its
  // trimmed question, "Why?", while the question itself keeps its spaces. Numbers must be whole
  // and of the number type: 12.5, "7" and the quoted time all become 0, and so does the time of
  // twenty nines, which is too large for a 64-bit integer.
  EXPECT_EQ(read_share_links(answer).dump(),
            R"([{"code":"abc123","url":"https://tidewick.app/s/abc123","title":"Lift fan",)"
            R"("question":"How does it hover?","views":12,"createdAt":1790000000000},)"
            R"({"code":"kept01","url":"https://tidewick.app/s/kept01","title":"Why?",)"
            R"("question":"  Why?  ","views":0,"createdAt":0},)"
            R"({"code":"views2","url":"https://tidewick.app/s/views2","title":"",)"
            R"("question":"","views":0,"createdAt":0}])");
  // An answer of the wrong shape gives an empty list, not an error.
  EXPECT_EQ(read_share_links(Json{{"shares", "no"}}).dump(), "[]");
  EXPECT_EQ(read_share_links(Json()).dump(), "[]");
}

TEST(ShareLinks, ErrorSentences) {
  // The server's code is looked at as well as the status: "invalid_token" asks for a sign-in even
  // with 400, and two answers with 409 get different sentences. A code without a sentence of its
  // own, like "huge", falls back to the status. Status 0 means that no answer came.
  const struct {
    ServerError error;
    const char* text;
  } cases[] = {
      {{"", "invalid_token", 400}, "Sign in to tidewick to share a link."},
      {{"", "sign_in_required", 403}, "Sign in to tidewick to share a link."},
      {{"", std::nullopt, 0}, "Couldn\u2019t reach tidewick. Check your internet and try again."},
      {{"", std::nullopt, 401}, "Sign in to tidewick to share a link."},
      {{"", "not_shareable", 409}, "Only explanations on this card can be shared for now."},
      {{"", "conflict", 409}, "Couldn\u2019t make the link (error 409). Try again in a moment."},
      {{"", "huge", 413}, "This explanation is too big to share."},
      {{"", std::nullopt, 429}, "Too many links at once. Wait a minute and try again."},
      {{"", std::nullopt, 500}, "Couldn\u2019t make the link (error 500). Try again in a moment."},
  };
  for (const auto& c : cases) EXPECT_EQ(share_error_text(c.error), c.text) << c.error.status;
}

// One JSON object on each line. The two "step" lines are what the step_count of 2 in the tests
// below counts, so a step added here changes those numbers.
constexpr std::string_view kScene =
    "{\"t\":\"card\",\"title\":\"lift fan\",\"w\":560,\"h\":340}\n"
    "{\"t\":\"step\",\"title\":\"A fan pushes air down\",\"say\":\"Air goes down.\"}\n"
    "{\"t\":\"box\",\"x\":10,\"y\":10,\"w\":80,\"h\":40}\n"
    "{\"t\":\"step\",\"title\":\"The jet turns down\",\"say\":\"The nozzle turns.\"}\n";

TEST(ShareLinks, TheExplanationIdAndRecord) {
  // The id depends on the user and on every byte of the scene: one newline more gives another id.
  // Sharing the same answer twice therefore names the same explanation, which is how it can keep
  // its link.
  const std::string id = share_explanation_id("usr_1", kScene);
  EXPECT_EQ(id, share_explanation_id("usr_1", kScene));
  EXPECT_NE(id, share_explanation_id("usr_2", kScene));
  EXPECT_NE(id, share_explanation_id("usr_1", std::string(kScene) + "\n"));
  ASSERT_EQ(id.size(), 36u);
  // In the 36-character form, groups of 8 and 4 digits with their hyphens fill positions 0 to 13.
  // Position 14 is the first digit of the third group, where a UUID holds its version.
  EXPECT_EQ(id[14], '5');  // a name-based (SHA-1) id
  EXPECT_EQ(id, ascii_lower(id));

  // The title here is only white space, so the trimmed question takes its place. The one time
  // passed in becomes both created_at and updated_at.
  const auto item = share_item(id, kScene, "  How does it hover?\n", " \t ", "u/k/answers/1",
                               std::nullopt, 1'790'000'000'000);
  EXPECT_EQ(item.dump(), R"({"id":")" + id +
                             R"(","question":"How does it hover?","mode":"quick",)"
                             R"("format":"notebook","answer_r2_key":"u/k/answers/1",)"
                             R"("thumb_r2_key":null,"title":"How does it hover?","step_count":2,)"
                             R"("note_id":null,"saved_at":null,"source_app":null,)"
                             R"("created_at":1790000000000,"updated_at":1790000000000})");

  const std::string long_question(4001, 'q');
  // 499 letters and two é make 501 characters but 503 bytes. The cut at 500 characters keeps the
  // first é whole, where a cut at 500 bytes would split it and leave broken UTF-8.
  const std::string long_title = std::string(499, 't') + "\xC3\xA9\xC3\xA9";
  const auto cut = share_item(id, kScene, long_question, long_title, "k", "thumb", 1);
  EXPECT_EQ(cut["question"].get<std::string>().size(), 4000u);
  EXPECT_EQ(cut["title"], std::string(499, 't') + "\xC3\xA9");  // characters, not bytes
  EXPECT_EQ(cut["thumb_r2_key"], "thumb");
}

std::string png_of(std::uint32_t width, std::uint32_t height) {
  // Four bytes for each pixel. The cast comes first so that the product is worked out in
  // std::size_t and not in 32 bits.
  RgbaImage image{std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200), width, height};
  return png_bytes(image).value();
}

// The size of a JPEG as a real decoder reads it; none when it does not decode.
std::optional<std::pair<int, int>> decoded_jpeg_size(const std::string& jpeg) {
  // The loader is tied to JPEG, so a picture in another format fails to decode instead of being
  // recognised and passed.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  if (!loader) return std::nullopt;
  // Closing is part of the check: a file that was cut short may show its error only there. When
  // the write fails, the loader is already closed and the second call is skipped.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()),
                                            jpeg.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  // The pixbuf belongs to the loader. Its size must be read before the loader is released, and it
  // needs no release of its own.
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::pair<int, int>> size;
  if (pixbuf) size = std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  g_object_unref(loader);
  return size;
}

TEST(ShareLinks, TheThumbnailIsAJpegAtMost1200Wide) {
  // Wide pictures shrink in proportion: 2400 × 100 is halved to 1200 × 50. Narrower ones are never
  // enlarged. For 3000 × 1 the height would come to 0.4, and it is held at 1 because a picture
  // can't have a height of none.
  const struct {
    std::uint32_t width, height;
    int jpeg_width, jpeg_height;
  } cases[] = {
      {2400, 100, 1200, 50}, {1200, 1120, 1200, 1120}, {600, 560, 600, 560}, {3000, 1, 1200, 1}};
  for (const auto& c : cases) {
    auto jpeg = share_thumbnail_jpeg(png_of(c.width, c.height));
    ASSERT_TRUE(jpeg) << jpeg.error();
    // The bytes every JPEG file starts with. Decoding it below then proves that the rest is a
    // picture as well.
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8\xFF"));
    const auto size = decoded_jpeg_size(*jpeg);
    ASSERT_TRUE(size) << c.width;
    EXPECT_EQ(*size, std::pair(c.jpeg_width, c.jpeg_height)) << c.width;
  }
  EXPECT_FALSE(share_thumbnail_jpeg("not a png"));
}

// ---- the task and the commands ----

class ShareCommands : public SignInWorld {
 protected:
  // The base class sets up first and tears down last, so the share's own states are added to a
  // world that is already complete.
  void SetUp() override {
    SignInWorld::SetUp();
    app_.manage(std::make_shared<ShareState>());
    app_.manage(std::make_shared<CardState>());
    app_.manage(std::make_shared<ExportState>());
    register_share_commands();
    card_page_ready(app_);
  }
  void TearDown() override {
    // The token override is not part of the app, so it would outlast the test. The test of a
    // missing sign-in depends on finding none.
    set_token_override(std::nullopt);
    SignInWorld::TearDown();
  }
  // The card's "shared" messages so far, as their argument lists.
  std::vector<Json> shared_messages() {
    // The messages travel as "nb" events that name a page function. Each argument list begins with
    // "shared" or "none", followed by the sentence for the card, and a finished share adds its
    // link. The list only grows during a test, so later waits count its entries.
    std::vector<Json> out;
    for (const auto& event : app_.events_named("nb"))
      if (event.payload["fn"] == "shared") out.push_back(event.payload["args"]);
    return out;
  }
  Json share_message(std::string_view scene = kScene) {
    return Json{{"scene", scene}, {"question", "How does it hover?"}, {"title", "Lift fan"}};
  }
  // Requests in the order in which the mock server saw them, such as "GET /v1/me".
  std::vector<std::string> api_targets() {
    std::vector<std::string> out;
    for (const auto& seen : api_seen()) out.push_back(seen.method + " " + seen.target);
    return out;
  }
  ShareState& share() { return app_.state<ShareState>(); }
  // The share task runs on another thread, so the flag is read under its mutex.
  bool busy() {
    std::lock_guard lock(share().mutex);
    return share().busy;
  }
  // As a member it captures from before SetUp runs, so nothing logged during a test is missed.
  LogCapture share_log_{"share"};
};

TEST_F(ShareCommands, RefusedAtOnceWithoutAnAnswerOrASignIn) {
  // None of the three has a sign-in, yet the first two are told to wait for an answer: the scene
  // is checked before the token. A blank scene and a missing one are treated alike. The messages
  // are read without waiting, so a refusal has to be sent before share_card returns.
  share_card(app_, Json{{"scene", "  \n"}});
  share_card(app_, Json{{"question", 12}});
  share_card(app_, share_message());
  EXPECT_EQ(shared_messages(),
            (std::vector<Json>{
                {"none", kWaitToShare}, {"none", kWaitToShare}, {"none", kSignInToShare}}));
  // Without a sign-in the list is empty rather than an error, and the server is not asked.
  EXPECT_EQ(call("shares_list"), Json::array());
  EXPECT_TRUE(api_seen().empty());
  EXPECT_FALSE(busy());
}

TEST_F(ShareCommands, ASecondPressWhileOneRunsChangesNothing) {
  // With a token and a good scene nothing else could refuse this share, so the flag set by hand
  // below is the only thing that stops it.
  set_token_override("tok-share");
  {
    std::lock_guard lock(share().mutex);
    share().busy = true;
  }
  share_card(app_, share_message());
  EXPECT_TRUE(shared_messages().empty());
  EXPECT_TRUE(api_seen().empty());
}

TEST_F(ShareCommands, ALinkIsMadeListedStoppedAndTheSameAnswerKeepsItsLink) {
  set_token_override("tok-share");
  // Without the export window there is no picture. The share has to go on all the same, with a
  // null thumbnail key and a line in the log.
  app_.fail_window("export", "no web view here");
  share_card(app_, share_message());
  // The share works in the background, so the test waits for its message. The busy flag, the last
  // link and the "shares-changed" event are then checked without waiting, so the task has to
  // finish those before it tells the card.
  ASSERT_TRUE(eventually([&] { return !shared_messages().empty(); }));
  ASSERT_FALSE(busy());

  const auto first = shared_messages().front();
  ASSERT_EQ(first[0], "shared") << first.dump();
  // No display: the clipboard refused, and the card says the link is ready.
  EXPECT_EQ(first[1], kLinkReady);
  const std::string url = first[2];
  EXPECT_TRUE(parse_share_link(url)) << url;
  {
    std::lock_guard lock(share().mutex);
    EXPECT_EQ(share().last_link, url);
  }
  ASSERT_EQ(app_.events_named("shares-changed").size(), 1u);
  EXPECT_EQ(app_.events_named("shares-changed")[0].target, "main");

  // Without a signed-in person the user comes from v1/me; no picture means no thumbnail upload.
  const std::string id = share_explanation_id(std::string(kMockApiUser), kScene);
  // Each step needs the one before it: the user is part of the id and the file's key, the record
  // points at the uploaded answer, and the link points at the record.
  EXPECT_EQ(api_targets(),
            (std::vector<std::string>{"GET /v1/me", "PUT /v1/files/answers/" + id,
                                      "POST /v1/sync/explanations", "POST /v1/shares"}));
  EXPECT_EQ(api_seen()[1].body, kScene);
  const Json pushed = Json::parse(api_seen()[2].body)["items"][0];
  EXPECT_EQ(pushed["thumb_r2_key"], nullptr);
  // The answer is uploaded under its id alone, but the record names it with the user's folder in
  // front.
  EXPECT_EQ(pushed["answer_r2_key"], "u/usr_selftest/answers/" + id);
  EXPECT_EQ(pushed["step_count"], 2);
  EXPECT_TRUE(share_log_.has_line_starting("info share: no picture for the link ("));
  EXPECT_TRUE(share_log_.has("info share: link for " + id + " (new)"));

  // The same answer again: the same id and the server's same link.
  app_.fail_window("export", "no web view here");
  share_card(app_, share_message());
  // Two messages in all, as the first one is still in the list.
  ASSERT_TRUE(eventually([&] { return shared_messages().size() == 2; }));
  EXPECT_EQ(shared_messages()[1][2], url);
  EXPECT_TRUE(share_log_.has("info share: link for " + id + " (the same one again)"));

  auto listed = call("shares_list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["url"], url);
  EXPECT_EQ((*listed)[0]["title"], "Lift fan");
  const std::string code = (*listed)[0]["code"];

  // Stopping gives back null. It takes the link off the list and also clears last_link, which
  // still held this same link.
  EXPECT_EQ(call("share_stop", {{"code", code}}), Json());
  EXPECT_EQ(call("shares_list"), Json::array());
  {
    std::lock_guard lock(share().mutex);
    EXPECT_EQ(share().last_link, std::nullopt);
  }
  // Already gone at the server (404) still counts as stopped.
  EXPECT_EQ(call("share_stop", {{"code", code}}), Json());
  // Five characters are too few for a code, so it is refused before any request. The next line
  // confirms it: the server's last request is still the one for the real code.
  EXPECT_EQ(call("share_stop", {{"code", "abcde"}}), std::unexpected(std::string(kNotAShareCode)));
  EXPECT_EQ(api_targets().back(), "DELETE /v1/shares/" + code);
}

TEST_F(ShareCommands, ServerFailuresEndInTheCardsErrorSentence) {
  set_token_override("tok-share");
  app_.fail_window("export", "no web view here");
  // The failure hits the third step, after the user was read and the answer uploaded. No link
  // comes of it, so the list of links must not be announced as changed.
  force_api_status("/v1/sync/explanations", 413);
  share_card(app_, share_message());
  ASSERT_TRUE(eventually([&] { return !shared_messages().empty(); }));
  EXPECT_EQ(shared_messages().front(), Json({"none", "This explanation is too big to share."}));
  // The flag has to be cleared after a failure too, or the second share below would be ignored
  // like a press during a running one.
  EXPECT_FALSE(busy());
  EXPECT_TRUE(app_.events_named("shares-changed").empty());

  // Nothing is expected to listen on this port, so the very first request, v1/me, can't connect.
  // The card gets the sentence for a server that was not reached, and the log names the request.
  set_server_base_override("http://127.0.0.1:1");
  app_.fail_window("export", "no web view here");
  share_card(app_, share_message());
  ASSERT_TRUE(eventually([&] { return shared_messages().size() == 2; }));
  EXPECT_EQ(shared_messages()[1],
            Json({"none", "Couldn\u2019t reach tidewick. Check your internet and try again."}));
  EXPECT_TRUE(share_log_.has_line_starting("info share: v1/me: not reached ("));
}

TEST_F(ShareCommands, CopyAndOpenTakeOnlyShareLinks) {
  // Both commands check the link before they do anything with it, by the same rule as
  // parse_share_link: a query after a good code is refused, and so is another host with a
  // well-formed path.
  for (const char* command : {"share_copy", "share_open"}) {
    EXPECT_EQ(call(command, {{"url", "https://tidewick.app/s/abc123?next=evil"}}),
              std::unexpected(std::string(kNotAShareLink)))
        << command;
    EXPECT_EQ(call(command, {{"url", "https://example.com/s/abc123"}}),
              std::unexpected(std::string(kNotAShareLink)))
        << command;
  }
}

}  // namespace
}  // namespace tw
