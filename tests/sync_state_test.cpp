/*
 * Pins how one account's sync state is named on disk, turned into JSON text and back, loaded and
 * saved. The text tests work on strings alone, while the fixture's tests call load_sync_state,
 * change the state in the returned context and hand that context to save_sync_state. A file that
 * cannot be read gives a fresh State and is moved to a .bad name first, so the next save cannot
 * destroy it. The last tests cover the write helpers themselves, inside a deferred batch and in
 * the naming of temporary files.
 */
#include "src/sync/sync_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/util/files.h"
#include "src/util/uuid.h"

namespace tw::sync {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder name, so tests running at the same time cannot meet. SetUp does
// not create the folder, which lets a first load run against a missing one; remove_all accepts a
// missing folder too.
class SyncStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fs::temp_directory_path() / ("tw-sync-state-" + new_uuid_v4()); }
  void TearDown() override { fs::remove_all(root_); }
  // Parent folders come first because an ofstream does not create them. The stream is a temporary,
  // so it is closed at the end of its statement and the next load sees the whole text.
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path root_;
};

// Replacement goes by character and not by byte: the four bytes of the emoji between a and z give
// one underscore. An empty id is accepted and leaves just the extension.
TEST(SyncStateFileName, ReplacesEachCharacterOutsideLettersDigitsAndHyphen) {
  struct Case {
    const char* user_id;
    const char* file;
  } cases[] = {
      {"ab.c/\xC3\xBC", "ab_c__.json"},  // ü is two bytes and one character
      {"", ".json"},
      {"usr_Selftest-9", "usr_Selftest-9.json"},
      {"a\xF0\x9F\x98\x80z", "a_z.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_file_name(c.user_id), c.file) << c.user_id;
}

TEST(SyncStateText, RoundTripsEveryField) {
  State state;
  state.user_id = "usr_1";
  state.cursors["notes"] = "42";
  state.seen["notes"]["ID-1"] = Seen{1000, "abc"};
  state.html["ID-1"] = 1000;
  state.html_wanted["ID-2"] = 2000;
  state.synced_at = 77;
  state.diagrams.cursor = "c";
  state.diagrams.server["D"] = 3000;
  state.diagrams.pictures = {"D"};
  state.note_links["ID-1"] = NoteLink{"E", std::nullopt};
  state.links_scanned = true;
  const std::string text = state_to_text(state);
  // None of the values above holds a space, so one found here could come only from the writer's
  // formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"user_id":"usr_1","cursors":{"notes":"42"},"seen":)")) << text;
  EXPECT_EQ(state_from_text(text), state);
  EXPECT_EQ(state_to_text(State{}),
            R"({"user_id":null,"cursors":{},"seen":{},"html":{},"html_wanted":{},"synced_at":null,)"
            R"("diagrams":{"cursor":null,"server":{},"pictures":[]},"note_links":{},)"
            R"("links_scanned":false})");
}

// A record and a map treat a repeated key differently: twice "seen" or twice "ms" refuses the
// text, while a map such as cursors accepts it. Integers are judged by their spelling, so 1e3 is
// refused although it equals 1000, and 9223372036854775808 is one more than a signed 64-bit
// integer holds. A record may also be an array read by position, in the writer's order; State may
// stop early, as the two-element case does, but a Seen needs both ms and print.
TEST(SyncStateText, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  } cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \n{}\t\r", true},
      {"text after the object", "{} x", false},
      {"seen without print", R"({"seen":{"notes":{"A":{"ms":1}}}})", false},
      {"fractional synced_at", R"({"synced_at":1.5})", false},
      {"exponent synced_at", R"({"synced_at":1e3})", false},
      {"duplicated seen", R"({"seen":{},"seen":{}})", false},
      {"duplicated key inside a Seen", R"({"seen":{"notes":{"A":{"ms":1,"ms":2,"print":""}}}})",
       false},
      {"duplicated map key", R"({"cursors":{"notes":"1","notes":"2"}})", true},
      {"unknown member", R"({"later":[1,{"x":2}]})", true},
      {"null where not allowed", R"({"cursors":null})", false},
      {"wrong type", R"({"links_scanned":"yes"})", false},
      {"too big integer", R"({"synced_at":9223372036854775808})", false},
      {"array form", R"([null,{"notes":"c"}])", true},
      {"array of all nine fields", R"([null,{},{},{},{},null,{},{},false])", true},
      {"array too long", R"([null,{},{},{},{},null,{},{},false,{}])", false},
      {"seen as an array", R"({"seen":{"notes":{"A":[5,"p"]}}})", true},
      {"seen array missing print", R"({"seen":{"notes":{"A":[5]}}})", false},
      {"not an object", "[1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_text(c.text).has_value(), c.readable) << c.name;
}

TEST(SyncStateText, DefaultsAndLaterMapValues) {
  auto state = state_from_text(
      R"({"cursors":{"notes":"1","notes":"2"},"diagrams":{},"note_links":{"N":{"thumb":"k"}},)"
      R"("seen":{"notes":{"A":[5,"p"]}},"diagrams":{"pictures":["x","x"]}})");
  // "diagrams" twice in the State record makes it unreadable.
  EXPECT_FALSE(state);
  state =
      state_from_text(R"({"cursors":{"notes":"1","notes":"2"},"note_links":{"N":{"thumb":"k"}},)"
                      R"("seen":{"notes":{"A":[5,"p"]}},"diagrams":{"pictures":["x","x"]}})");
  ASSERT_TRUE(state);
  // In a map the later of two equal keys wins.
  EXPECT_EQ(state->cursors.at("notes"), "2");
  // The missing first member becomes the empty text, so a link with only a thumb still loads.
  EXPECT_EQ(state->note_links.at("N"), (NoteLink{"", "k"}));
  EXPECT_EQ(state->seen.at("notes").at("A"), (Seen{5, "p"}));
  // Pictures behave as a set: "x" listed twice is kept once.
  EXPECT_EQ(state->diagrams.pictures.size(), 1u);
  EXPECT_FALSE(state->diagrams.cursor);
  auto empty_diagrams = state_from_text(R"({"diagrams":{}})");
  ASSERT_TRUE(empty_diagrams);
  EXPECT_EQ(empty_diagrams->diagrams, DiagramSync{});
}

TEST_F(SyncStateFileTest, LoadsFreshWhenMissingOrDamagedAndSavesThroughTmp) {
  // Nothing exists under root_ yet. The context keeps the raw id as account, while the path holds
  // the cleaned name.
  auto context = load_sync_state(root_, "ab.c/\xC3\xBC");
  EXPECT_EQ(context.path, root_ / "ab_c__.json");
  EXPECT_EQ(context.account, "ab.c/\xC3\xBC");
  EXPECT_EQ(context.state, State{});

  context.state.synced_at = 5;
  context.state.cursors["notes"] = "9";
  save_sync_state(context);
  EXPECT_FALSE(fs::exists(root_ / "ab_c__.json.tmp"));
  EXPECT_EQ(load_sync_state(root_, "ab.c/\xC3\xBC").state, context.state);

  write(context.path, R"({"seen":{"notes":{"A":{"ms":1}}}})");
  EXPECT_EQ(load_sync_state(root_, "ab.c/\xC3\xBC").state, State{});
  // An unknown member loads and is gone after the next save.
  write(context.path, R"({"synced_at":3,"extra":true})");
  auto reloaded = load_sync_state(root_, "ab.c/\xC3\xBC");
  EXPECT_EQ(reloaded.state.synced_at, 3);
  save_sync_state(reloaded);
  EXPECT_EQ(*read_file(context.path), state_to_text(reloaded.state));
}

TEST_F(SyncStateFileTest, AnAccountOfAHundredThousandNotesLoadsAgain) {
  auto context = load_sync_state(root_, "usr_big");
  for (int i = 0; i < 100'000; ++i) {
    const std::string id = fmt::format("{:08X}-0000-4000-8000-{:012X}", i, i);
    context.state.seen["notes"][id] = Seen{1'893'456'000'000 + i, fmt::format("{:016x}", i)};
    context.state.html[id] = 1'893'456'000'000 + i;
  }
  context.state.synced_at = 7;
  save_sync_state(context);
  // Guards the premise of the test: if the file fitted under kRecordFileCap, loading it again
  // would not show that sync state has a larger bound of its own.
  ASSERT_GT(fs::file_size(context.path), kRecordFileCap) << "not past the other stores' cap";
  EXPECT_EQ(load_sync_state(root_, "usr_big").state, context.state);
  EXPECT_FALSE(fs::exists(root_ / "usr_big.json.bad"));
}

TEST_F(SyncStateFileTest, AFileThatDoesNotReadIsKeptAsideBeforeTheFreshStateIsSaved) {
  const std::string whole = R"({"user_id":"u","synced_at":5,"seen":{"notes":{"A":[5,"p"]}}})";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"garbage", "\x01\x02not json"},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"wrong type", R"({"synced_at":"yesterday"})"},
      {"a key twice", R"({"synced_at":1,"synced_at":2})"},
      {"nested deep", std::string(100'000, '[') + std::string(100'000, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with no .bad file; with one left over, the next damaged file would go to
    // u.json.bad.1 and the checks would look at the wrong copy.
    fs::remove_all(root_);
    write(root_ / "u.json", c.text);
    auto context = load_sync_state(root_, "u");
    EXPECT_EQ(context.state, State{});
    ASSERT_TRUE(fs::exists(root_ / "u.json.bad"));
    EXPECT_EQ(*read_file(root_ / "u.json.bad"), c.text);
    context.state.synced_at = 9;
    save_sync_state(context);
    EXPECT_EQ(load_sync_state(root_, "u").state.synced_at, 9);
    EXPECT_EQ(*read_file(root_ / "u.json.bad"), c.text) << "the kept copy was written over";
  }

  // A link in place of the file, to a state outside the folder: the link is kept aside, what it
  // points at is never read or written.
  fs::remove_all(root_);
  write(root_ / "elsewhere" / "other.json", whole);
  fs::create_symlink(root_ / "elsewhere" / "other.json", root_ / "u.json");
  auto linked = load_sync_state(root_, "u");
  EXPECT_EQ(linked.state, State{});
  EXPECT_TRUE(fs::is_symlink(root_ / "u.json.bad"));
  save_sync_state(linked);
  EXPECT_FALSE(fs::is_symlink(root_ / "u.json"));
  EXPECT_EQ(*read_file(root_ / "elsewhere" / "other.json"), whole);

  // Past the bound: kept aside unread (a sparse file, so nothing is written to the disk).
  fs::remove_all(root_);
  write(root_ / "u.json", "{}");
  fs::resize_file(root_ / "u.json", kSyncStateFileCap + 1);
  EXPECT_EQ(load_sync_state(root_, "u").state, State{});
  EXPECT_TRUE(fs::exists(root_ / "u.json.bad"));
  EXPECT_FALSE(fs::exists(root_ / "u.json"));

  // A second damaged file does not replace the first kept one.
  write(root_ / "u.json", "x");
  (void)load_sync_state(root_, "u");
  EXPECT_TRUE(fs::exists(root_ / "u.json.bad.1"));
  // The size tells the two kept files apart: the first is still one byte over the bound, and the
  // one-byte "x" went to the numbered name.
  EXPECT_EQ(fs::file_size(root_ / "u.json.bad"), kSyncStateFileCap + 1);
}

TEST_F(SyncStateFileTest, AFailedWriteLeavesTheTargetAndTheTmpFile) {
  auto context = load_sync_state(root_, "u");
  context.state.synced_at = 1;
  save_sync_state(context);
  const std::string before = *read_file(context.path);
  // A folder in the way of the rename makes it fail after the temporary file was written.
  fs::create_directories(root_ / "u.json.tmp" / "blocker");
  // Changes the state so that a save that got through would leave a text different from `before`.
  context.state.synced_at = 2;
  save_sync_state(context);
  EXPECT_EQ(*read_file(context.path), before);
  EXPECT_TRUE(fs::exists(root_ / "u.json.tmp"));
}

TEST_F(SyncStateFileTest, WritesInADeferredBatchAreWholeAndInPlace) {
  fs::create_directories(root_);
  {
    DeferredDurability batch;
    ASSERT_TRUE(write_file_atomically(root_ / "a.json", "one"));
    {
      DeferredDurability inner;
      ASSERT_TRUE(write_file_through_tmp(root_ / "b.json", "two"));
    }
    // Written a second time in the same batch: the read below must give the new text while the
    // outer batch is still open.
    ASSERT_TRUE(write_file_atomically(root_ / "a.json", "three"));
    EXPECT_EQ(*read_file(root_ / "a.json"), "three");
  }
  EXPECT_EQ(*read_file(root_ / "b.json"), "two");
  EXPECT_FALSE(fs::exists(root_ / "b.json.tmp"));
  // Counts all entries, since a leftover of write_file_atomically may have a name the test does
  // not know.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

// The ending is added and .json is kept, so the temporary file lies in the target's own folder and
// a rename stays on one file system. A name without an extension gets two dots.
TEST(TmpPath, AddsTmpAfterTheExtension) {
  EXPECT_EQ(tmp_path_for("/a/x.json"), fs::path("/a/x.json.tmp"));
  EXPECT_EQ(tmp_path_for("/a/name"), fs::path("/a/name..tmp"));
}

}  // namespace
}  // namespace tw::sync
