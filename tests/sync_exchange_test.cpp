/*
 * Exercises one sync pass from both ends: the requests it sends and the local changes it makes.
 * ScriptedApi starts a local mock server whose answers come from a handler the test supplies, so
 * paging and batching are judged by the requests that arrived. The fingerprint and purge tests
 * need no server and compare results with written-out values. ApplyTest works on a temporary
 * device: each PassContext takes a fresh snapshot of the local rows, while the seen map lives in
 * the device and carries over from one pass to the next, so later blocks build on earlier ones.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "src/sync/exchange.h"
#include "src/sync/rows.h"
#include "src/util/uuid.h"
#include "tests/support/sync_world.h"

namespace tw::sync {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One id in both letter cases. Rows and the seen map are looked up by the upper-case form, so a
// test that feeds in the lower-case one also checks that ids are normalised.
constexpr const char* kId = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
constexpr const char* kLowerId = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// An app API whose answers a test writes; it keeps every request.
class ScriptedApi : public ::testing::Test {
 protected:
  using Handler =
      std::function<MockApiAnswer(std::string_view, std::string_view, std::string_view)>;
  // Call this before the code under test: it starts the mock and points the process-wide base
  // address at it. State that a handler shares with the test is atomic in these tests, because
  // requests are answered outside the lock.
  void serve(Handler handler) {
    MockRoutes routes;
    routes.app_api = [this, handler](std::string_view method, std::string_view path,
                                     std::string_view body) -> std::optional<MockApiAnswer> {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::string(method), std::string(path), std::string(body)});
      }
      return handler(method, path, body);
    };
    server_ = MockServer::start(std::move(routes)).value();
    set_server_base_override(server_->base_url());
  }
  void TearDown() override {
    // The server goes first, while the members its route writes to still exist. The override is
    // process-wide and would otherwise send later tests to an address that no longer answers.
    server_.reset();
    set_server_base_override(std::nullopt);
  }
  struct Request {
    std::string method, path, body;
  };
  // Returns a copy made under the lock, so a test can walk the list without holding the mutex the
  // route needs.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  const SyncCaller caller_{"tok", "dev", "1"};
  // Declared before the mutex and the list, so it would be destroyed after them; the reset in
  // TearDown is what ends it in time.
  std::unique_ptr<MockServer> server_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

TEST_F(ScriptedApi, PullsPagesUntilTheServerIsDone) {
  std::atomic<int> pages{0};
  serve([&](std::string_view, std::string_view, std::string_view) {
    const int page = ++pages;
    Json items = Json::array({Json{{"id", page}}});
    Json answer{{"items", items}, {"has_more", page < 3}};
    // Only page one names a cursor, so the result must keep it when pages two and three leave it
    // out. The space, slash and plus have to be percent-encoded in the next request's query.
    if (page == 1) answer["cursor"] = "a b/c+d";
    return mock_json_ok(answer);
  });
  auto pulled = pull_kind_pages(caller_, "notes", std::nullopt);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->items.size(), 3u);
  EXPECT_EQ(pulled->cursor, "a b/c+d");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/v1/sync/notes?limit=500");
  EXPECT_EQ(sent[1].path, "/v1/sync/notes?limit=500&cursor=a%20b%2Fc%2Bd");
}

TEST_F(ScriptedApi, AnEmptyFirstPageKeepsTheCursorAndEndlessPagesStopAtAThousand) {
  std::atomic<bool> endless{false};
  serve([&](std::string_view, std::string_view, std::string_view) {
    // The answer has no cursor, so the "c1" passed in must come back unchanged.
    return mock_json_ok(Json{{"items", Json::array()}, {"has_more", endless.load()}});
  });
  auto pulled = pull_kind_pages(caller_, "snippets", "c1");
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(pulled->items.empty());
  EXPECT_EQ(pulled->cursor, "c1");
  endless = true;
  ASSERT_TRUE(pull_kind_pages(caller_, "snippets", std::nullopt));
  // One request from the first pull plus kMaxPullPages from the second. Reaching the cap ends the
  // pull as a success, not as an error.
  EXPECT_EQ(requests().size(), 1u + kMaxPullPages);
}

TEST_F(ScriptedApi, PushesInBatchesOfTwoHundred) {
  serve([&](std::string_view, std::string_view, std::string_view body) {
    Json results = Json::array();
    const Json parsed = Json::parse(body);
    for (const auto& item : parsed["items"]) {
      // The id goes back in lower case on purpose; push_rows must report it in upper case.
      Json result{{"id", ascii_lower(item["id"].get<std::string>())}, {"status", "saved"}};
      if (item["title"] == "old")
        result = {{"id", item["id"]}, {"status", "stale"}, {"item", {{"x", 1}}}};
      results.push_back(result);
    }
    results.push_back(5);  // not an object: an entry with nothing in it
    return mock_json_ok(Json{{"results", results}});
  });
  std::vector<Json> rows;
  // Just row 0 is titled "old", so exactly one result is stale. 450 rows split into 200, 200 and
  // 50.
  for (int i = 0; i < 450; ++i)
    rows.push_back(Json{{"id", kLowerId}, {"title", i == 0 ? "old" : ""}});
  auto results = push_rows(caller_, "notes", rows);
  ASSERT_TRUE(results);
  std::vector<std::size_t> batches;
  for (const auto& request : requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/sync/notes");
    batches.push_back(Json::parse(request.body)["items"].size());
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{200, 200, 50}));
  // 450 row results plus the one stray entry of each of the three batches. The first stray sits at
  // index 200, right after results 0 to 199, and has an empty id.
  ASSERT_EQ(results->size(), 453u);
  EXPECT_EQ((*results)[0].status, "stale");
  EXPECT_EQ((*results)[0].item, (Json{{"x", 1}}));
  EXPECT_EQ((*results)[1].id, kId);
  EXPECT_EQ((*results)[1].status, "saved");
  EXPECT_FALSE((*results)[1].item);
  EXPECT_TRUE((*results)[200].id.empty());
  // With no rows the push succeeds without asking the server, so the request count stays at three.
  EXPECT_TRUE(push_rows(caller_, "notes", {})->empty());
  EXPECT_EQ(requests().size(), 3u);
}

TEST(RowFingerprint, LeavesOutBookkeepingAndMilliseconds) {
  // Against the copy below, 1'000'999 ms and 1'000'000 ms are both second 1000, and "k1" and "k2"
  // both count as "has a key", so the two prints agree.
  const Json base{{"id", kId}, {"title", "T"}, {"deleted_at", 1'000'999}, {"content_r2_key", "k1"}};
  Json other = base;
  other.update({{"user_id", "u"},
                {"revision", 4},
                {"synced_at", 9},
                {"created_at", 1},
                {"updated_at", 2},
                {"deleted_at", 1'000'000},
                {"content_r2_key", "k2"}});
  EXPECT_EQ(row_fingerprint(base), row_fingerprint(other));
  // A value that is not an object is hashed like an object without members.
  EXPECT_EQ(row_fingerprint(Json(5)), row_fingerprint(Json::object()));
  Json retitled = base;
  retitled["title"] = "U";
  EXPECT_NE(row_fingerprint(base), row_fingerprint(retitled));
  Json no_key = base;
  // An empty key counts as no key, which flips the flag and so changes the print.
  no_key["content_r2_key"] = "";
  EXPECT_NE(row_fingerprint(base), row_fingerprint(no_key));
  // The hashed text: members by key, times in seconds, the key as a flag.
  EXPECT_EQ(row_fingerprint(base),
            fmt::format("{:x}",
                        fnv1a64(std::string(R"({"content_r2_key":true,"deleted_at":1000,"id":")") +
                                kId + R"(","title":"T"})")));
  // Pins the hash function itself, since the comparison above uses fnv1a64 on its expected side
  // and would not notice a change in it.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fmt::format("{:x}", fnv1a64("a")), "af63dc4c8601ec8c");

  const Json row{{"id", kId}, {"updated_at", 5000}};
  EXPECT_TRUE(row_needs_push(row, std::nullopt));
  // The seen time of 5123 is later than the row's 5000 and the prints match, so nothing goes up.
  // At 4999 the row is newer; at an equal 5000 the differing print alone asks for a push.
  EXPECT_FALSE(row_needs_push(row, Seen{5123, row_fingerprint(row)}));
  EXPECT_TRUE(row_needs_push(row, Seen{4999, row_fingerprint(row)}));
  EXPECT_TRUE(row_needs_push(row, Seen{5000, ""}));
  EXPECT_EQ(format_status_tally({}), "{}");
  EXPECT_EQ(format_status_tally({{"invalid", 1}, {"missing_ref", 2}}),
            R"({"invalid": 1, "missing_ref": 2})");
}

TEST(PurgeRows, WhichRowsMeanGoneForGood) {
  // In these cases a snippet is gone once its deletion time is above zero, and the text "0" reads
  // as zero. A deleted note is gone only when it has neither title nor content key; folders and
  // reminders stay.
  struct Case {
    const char* kind;
    Json row;
    bool purge;
  } cases[] = {
      {"snippets", Json{{"deleted_at", 1}}, true},
      {"snippets", Json{{"deleted_at", "0"}}, false},
      {"notes", Json{{"deleted_at", 5}, {"title", "kept in the Trash"}}, false},
      {"notes", Json{{"deleted_at", 5}, {"title", ""}, {"content_r2_key", nullptr}}, true},
      {"folders", Json{{"deleted_at", 5}}, false},
      {"reminders", Json{{"deleted_at", 5}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_purge_row(c.kind, c.row), c.purge) << c.kind << c.row;
  const std::string text_id = note_html_uuid(kId);
  // The id inside the key is matched without regard to case, and the path spells it in upper case.
  EXPECT_EQ(
      note_html_path_for_row(kId, Json{{"content_r2_key", "u/x/notes/" + ascii_lower(text_id)}}),
      "v1/files/notes/" + text_id);
  EXPECT_FALSE(note_html_path_for_row(
      kId, Json{{"content_r2_key", "u/x/notes/" + text_id}, {"has_rich_text", true}}));
  // A key built from a different note id gives no path, so a row cannot lead to another note's
  // text.
  EXPECT_FALSE(note_html_path_for_row(
      kId, Json{{"content_r2_key", "u/x/notes/" + note_html_uuid(kLowerId + std::string("x"))}}));
}

class ApplyTest : public ::testing::Test {
 protected:
  // The rows are copied as they are at this moment, so change the device before calling this. The
  // context is the device's own: what one pass records in seen is there for the next.
  PassContext pass() {
    PassContext pass{*device_->app, caller_, device_->context, "usr_1"};
    for (const char* kind : testing::kSyncKinds)
      pass.local_rows[kind] = local_rows(*device_->app, kind, "usr_1");
    return pass;
  }
  Json note_row(std::int64_t updated, std::string title = "T") {
    return Json{{"id", kId}, {"title", title}, {"created_at", 1000}, {"updated_at", updated}};
  }
  // The lookup creates an empty map for notes if there is none yet, so it can be used before the
  // first pass.
  SeenMap& seen() { return device_->context.state.seen["notes"]; }
  const SyncCaller caller_{"tok", "dev", "1"};
  testing::TempDevice temp_;
  testing::Device* device_ = &temp_.device;
};

TEST_F(ApplyTest, NewerWinsAndAnAppliedRowIsNotAppliedTwice) {
  {
    auto p = pass();
    // The bool sits inside a result: true means applied, false means the row was passed over, and
    // a failure would be an error instead.
    ASSERT_EQ(apply_pulled_row(p, "notes", note_row(1'714'558'830'500)), true);
    EXPECT_TRUE(p.changes.notes);
    EXPECT_EQ(seen().at(kId).ms, 1'714'558'830'500);
    // The print is taken from the row as read back from the device, not from the pulled one, while
    // the time keeps the pulled half second.
    EXPECT_EQ(seen().at(kId).print, row_fingerprint(p.local_rows["notes"].at(kId)));
    // Not pushed back: the row from the file is not newer than what was pulled.
    EXPECT_FALSE(row_needs_push(p.local_rows["notes"].at(kId), seen().at(kId)));
  }
  {
    auto p = pass();
    EXPECT_EQ(apply_pulled_row(p, "notes", note_row(1'714'558'830'500)), false);
    EXPECT_FALSE(p.changes.notes);
  }
  // Edited here at 10:20:31; a pulled version of 10:20:30.500 loses and the note goes up.
  {
    auto& notes = device_->notes();
    // 1'714'558'831 s is 400 ms later than the pulled 1'714'558'830'600 ms, so the local edit
    // wins.
    notes.notes.at(0).updated_at = UtcTime{1'714'558'831, 0};
    notes.notes.at(0).title = "mine";
    auto p = pass();
    EXPECT_EQ(apply_pulled_row(p, "notes", note_row(1'714'558'830'600, "theirs")), false);
    // The losing version's time is recorded with an empty print, which leaves the note due for a
    // push.
    EXPECT_EQ(seen().at(kId), (Seen{1'714'558'830'600, ""}));
    EXPECT_EQ(notes.notes.at(0).title, "mine");
    EXPECT_TRUE(row_needs_push(p.local_rows["notes"].at(kId), seen().at(kId)));
  }
  // A purge row for a note that is newer here keeps the note and forgets what was in step.
  {
    auto p = pass();
    Json purge{{"id", kId}, {"updated_at", 1'714'558'830'700}, {"deleted_at", 1'714'558'830'700}};
    EXPECT_EQ(apply_pulled_row(p, "notes", purge), false);
    // Without a seen entry the note counts as never exchanged, so row_needs_push would answer true
    // for it.
    EXPECT_FALSE(seen().contains(kId));
    EXPECT_EQ(device_->notes().notes.size(), 1u);
    // Now the purge is nine seconds later than the local edit, so the same row removes the note.
    purge["updated_at"] = purge["deleted_at"] = 1'714'558'840'000;
    EXPECT_EQ(apply_pulled_row(p, "notes", purge), true);
    EXPECT_TRUE(device_->notes().notes.empty());
  }
  // Rows without a valid id are ignored.
  auto p = pass();
  EXPECT_EQ(apply_pulled_row(p, "notes", Json{{"id", "abc"}}), false);
}

TEST_F(ApplyTest, ADroppedRunWritesNothing) {
  shell::CancelToken cancel;
  cancel.cancel();
  auto p = pass();
  p.cancel = &cancel;
  auto applied = apply_pulled_row(p, "notes", note_row(5000));
  // Cancelling gives an error rather than false, so a dropped run can't be mistaken for a row that
  // was passed over.
  ASSERT_FALSE(applied);
  EXPECT_TRUE(device_->notes().notes.empty());
  EXPECT_FALSE(seen().contains(kId));
  EXPECT_FALSE(fs::exists(device_->root / "Notes" / kLowerId));
}

}  // namespace
}  // namespace tw::sync
