/*
 * Exercises the store of saved answers on real files: an index, and beside it each answer with its
 * optional signature and picture. Tests either save through save_answer_to_history or lay the
 * files down by hand and call read_history_index, then compare the entries in memory with the
 * bytes on disk. The base fixture gives a test its own temporary folder and HistoryState; one
 * fixture built on it adds a saved drawing for the same-ask search, another an app that runs the
 * history commands. Saving and marking take the time as an argument, so the expected times are
 * fixed numbers.
 */
#include "src/stores/history.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/tray_refresh.h"
#include "src/util/files.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/folder_names.h"
#include "tests/support/log_capture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tw_test::file_names;

// Entries hold Unix milliseconds in memory, while index.json holds seconds counted from this
// moment. A stored 86400.5 therefore reads back as this value plus 86400500, and Unix time 0 is
// written as -978307200.0.
constexpr std::int64_t kEpochMillis = 978307200000;  // 2001-01-01T00:00:00Z
// A drawn answer: JSON lines with no white space at either end, so it equals its own trimmed form
// and can be compared directly with the saved file.
constexpr const char* kDrawn = R"({"t":"title","text":"Pumps"})"
                               "\n"
                               R"({"t":"step","text":"Water goes in"})";
// An answer of the other kind. A same-ask search with the text flag true accepts this one and
// refuses kDrawn, and the reverse with false.
constexpr const char* kWords = R"({"t":"words","text":"A pump moves water."})";

// A file that cannot be read gives a marker instead of an empty string, so a missing file cannot
// pass for an empty one and the failed comparison shows the cause.
std::string read(const fs::path& path) {
  auto text = read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// Creates the parent folders, so a test can plant files before anything was saved. The stream is a
// temporary: it is flushed and closed at the end of the statement, before the code under test
// opens the file.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the order of the entries, so comparing the result checks the order of the list as well as
// its members.
std::vector<std::string> ids_of(std::span<const SavedAnswer> entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

// A reproducible grey texture; windows cut from it at different places are the "same picture
// marked a few cells off".
struct Texture {
  // A window must fit in this square: with the default 40 columns and 30 rows, left may be at most
  // 24 and top at most 34. The index is not checked against these limits.
  static constexpr std::uint32_t kSide = 64;
  std::vector<std::uint8_t> cells;
  explicit Texture(std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
      // Unsigned arithmetic wraps, so a seed gives the same cells on every run. The cell is taken
      // from the top byte because the low bits of such a generator repeat after short periods.
      state = state * 1664525u + 1013904223u;
      cells.push_back(static_cast<std::uint8_t>(state >> 24));
    }
  }
  // A map of `columns` × `rows` cells starting at (top, left), made from a picture of
  // `width` × `height` pixels.
  PictureSignature window(std::uint32_t top, std::uint32_t left, std::uint32_t columns = 40,
                          std::uint32_t rows = 30, std::uint32_t width = 120,
                          std::uint32_t height = 90) const {
    // The cells start empty and are filled below; columns and rows measure the map, width and
    // height the picture it came from, here three pixels to a cell by default.
    PictureSignature signature{{}, columns, rows, width, height};
    // Cells are stored row by row. The window at (10, 13) starts at cell 10 * 64 + 13 = 653, three
    // cells after the one at (10, 10), so the two share 37 of their 40 columns.
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < columns; ++c)
        signature.grey.push_back(cells[(top + r) * kSide + left + c]);
    return signature;
  }
};

// A map with no pattern at all, 1200 equal cells. Similarity treats such maps by their grey level,
// with a score of exactly 1 or 0.
PictureSignature uniform(std::uint8_t grey, std::uint32_t width = 120) {
  return PictureSignature{std::vector<std::uint8_t>(40 * 30, grey), 40, 30, width, 90};
}

// An entry in memory alone, with no answer file. The key is the question unchanged, which suits
// the lower-case ids used here; a saved record gets its key from question_key instead.
SavedAnswer entry(std::string id, std::int64_t last_shown) {
  SavedAnswer saved;
  saved.id = std::move(id);
  saved.question = "q " + saved.id;
  saved.key = saved.question;
  saved.step_count = 1;
  saved.created = last_shown;
  saved.last_shown = last_shown;
  return saved;
}

// Each test works in a folder of its own, and the state under test is a plain member, so a test
// may also fill the entries directly without saving.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps tests that run at the same time out of each other's files.
    root_ = fs::temp_directory_path() / ("tw-history-" + new_uuid_v4());
    // The folder lies one level below root_, so tests can plant files just outside it and check
    // that an id such as "../x" does not reach them. It is not created here: saving and writing
    // the index must do that.
    history_.folder = root_ / "history";
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot end the test
    // run.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A record that saving accepts as it stands. Tests change one thing in it, so a refusal can have
  // no other cause.
  AnswerRecord record(std::string question, std::string answer = kDrawn,
                      std::optional<PictureSignature> signature = std::nullopt) {
    AnswerRecord r;
    r.answer = std::move(answer);
    r.step_count = 2;
    r.question = std::move(question);
    // The flag follows the signature, because saving refuses a picture that comes without one.
    r.has_picture = signature.has_value();
    r.signature = std::move(signature);
    r.notebook = true;
    r.title = "Pumps";
    return r;
  }
  std::optional<SavedAnswer> save(const AnswerRecord& r, std::int64_t now = kEpochMillis) {
    return save_answer_to_history(history_, r, now);
  }
  // Dereferences the path without a check, so it is for valid ids. The extension may hold a dot
  // itself, as "kid.answer" does for the answer at another level.
  fs::path file(std::string_view id, std::string_view extension) const {
    return *history_file_path(history_.folder, id, extension);
  }

  fs::path root_;
  HistoryState history_;
};

// ---- files on disk ----

TEST_F(HistoryTest, IndexIsPrettyInKeyOrderWithOptionalKeysOnlyWhenSet) {
  SavedAnswer card = entry("card-1", kEpochMillis);
  card.question = "What is this?";
  card.key = "what is this";
  card.has_picture = true;
  card.title = "Pumps";
  card.step_count = 3;
  // One day and half a second after the start of 2001, to show that the file keeps fractions: it
  // is written as 86400.5.
  card.created = kEpochMillis + 86400500;
  card.times_shown = 2;
  card.notebook = true;
  card.level = ExplainLevel::Kid;
  // The second entry leaves notebook unset and the level at normal, so neither key may appear in
  // its text. Its umlaut must be written as it is, not as an escape.
  SavedAnswer panel = entry("panel-2", 0);
  panel.question = "Büro";
  panel.key = "büro";
  panel.high_quality = true;
  panel.created = 0;
  history_.entries = {card, panel};

  write_history_index(history_);

  EXPECT_EQ(read(history_.folder / "index.json"), R"([
  {
    "id": "card-1",
    "question": "What is this?",
    "key": "what is this",
    "highQuality": false,
    "hasPicture": true,
    "title": "Pumps",
    "stepCount": 3,
    "created": 86400.5,
    "lastShown": 0.0,
    "timesShown": 2,
    "notebook": true,
    "level": "kid"
  },
  {
    "id": "panel-2",
    "question": "Büro",
    "key": "büro",
    "highQuality": true,
    "hasPicture": false,
    "title": "",
    "stepCount": 1,
    "created": -978307200.0,
    "lastShown": -978307200.0,
    "timesShown": 0
  }
])");

  history_.entries[0].level = ExplainLevel::Expert;
  // Clearing the flag must drop the key rather than write false, while the level, still not
  // normal, stays in the entry.
  history_.entries[0].notebook = false;
  EXPECT_EQ(saved_answer_to_json(history_.entries[0]).dump().find("notebook"), std::string::npos);
  EXPECT_EQ(saved_answer_to_json(history_.entries[0])["level"], "expert");

  history_.entries.clear();
  write_history_index(history_);
  EXPECT_EQ(read(history_.folder / "index.json"), "[]");
}

TEST_F(HistoryTest, SavingWritesTheAnswerTrimmedTheSignatureAndThePicture) {
  // White space surrounds the answer, the question and the title, and all three must be saved
  // without it. The key loses the question mark too: "  Why?  " gives the question "Why?" and the
  // key "why".
  AnswerRecord r = record("  Why?  ", std::string("\n  ") + kDrawn + "\n\n",
                          PictureSignature{{7, 255}, 2, 1, 300, 70000});
  r.title = "  Pumps ";
  r.picture_png = std::string("\x89PNG fake", 9);
  r.level = ExplainLevel::Expert;

  auto saved = save(r, kEpochMillis + 1500);

  ASSERT_TRUE(saved);
  EXPECT_TRUE(is_uuid_text(saved->id));
  EXPECT_EQ(saved->question, "Why?");
  EXPECT_EQ(saved->key, "why");
  EXPECT_EQ(saved->title, "Pumps");
  EXPECT_EQ(saved->created, kEpochMillis + 1500);
  EXPECT_EQ(saved->last_shown, kEpochMillis + 1500);
  EXPECT_EQ(saved->times_shown, 0u);
  EXPECT_EQ(read(file(saved->id, "answer")), kDrawn);
  // The layout is a four-byte mark, then columns, rows, width and height as 32-bit numbers with
  // the low byte first, then one byte a cell. 300 is 0x12C, written 2C 01 00 00, and 70000 is
  // 0x11170, written 70 11 01 00. That makes 4 + 16 + 2 = 22 bytes; the length is given because
  // the text holds zero bytes.
  EXPECT_EQ(read(file(saved->id, "sig")), std::string("TWS1"
                                                      "\x02\x00\x00\x00"
                                                      "\x01\x00\x00\x00"
                                                      "\x2C\x01\x00\x00"
                                                      "\x70\x11\x01\x00"
                                                      "\x07\xFF",
                                                      22));
  EXPECT_EQ(read(file(saved->id, "png")), std::string("\x89PNG fake", 9));
  EXPECT_EQ(read(history_.folder / "index.json"), history_index_text(history_.entries));
  EXPECT_THAT(read(history_.folder / "index.json"), ::testing::HasSubstr(R"("created": 1.5,)"));
  EXPECT_THAT(read(history_.folder / "index.json"), ::testing::HasSubstr(R"("level": "expert")"));
  // Saving also puts the signature in the cache, so the next search need not read the file.
  EXPECT_EQ(history_.signatures.count(saved->id), 1u);
}

TEST(HistoryTimes, SecondsSince2001ReadBackToWholeMilliseconds) {
  struct Case {
    double seconds;
    std::int64_t millis;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Values round to the nearest millisecond: 0.0004 s is 0.4 ms and becomes 0, 0.0006 s becomes 1.
  // What is not a number gives Unix time 0, not the start of 2001. Values out of range stop at the
  // limits: 9.3e15 s would be 9.3e18 ms, just above the largest 64-bit value of about 9.22e18.
  const Case cases[] = {
      {0, kEpochMillis},
      {86400.5, kEpochMillis + 86400500},
      {0.0004, kEpochMillis},
      {0.0006, kEpochMillis + 1},
      {-0.0006, kEpochMillis - 1},
      {-978307200.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, kMax},
      {-1e300, kMin},
      {9.3e15, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(history_millis(c.seconds), c.millis) << c.seconds;
  // A time must survive being written and read again. Seconds as a double cannot hold most
  // thousandths exactly, but at this size the error is far below half a millisecond, so rounding
  // restores the number.
  for (std::int64_t millis :
       {std::int64_t(0), kEpochMillis, std::int64_t(1766000000123), std::int64_t(4102444800999)})
    EXPECT_EQ(history_millis(history_seconds(millis)), millis) << millis;
}

// ---- reading the index at start ----

// One entry of `index.json` with every key; `changes` replace or add keys, `without` drops one.
std::string entry_text(std::string_view id,
                       nlohmann::ordered_json changes = nlohmann::ordered_json::object(),
                       std::string_view without = "") {
  // A valid entry with the keys that must be there; notebook and level may be missing and are left
  // out. The lastShown of 10.25 reads back as 10250 ms after the start of 2001.
  nlohmann::ordered_json json = {{"id", id},
                                 {"question", "Q"},
                                 {"key", "q"},
                                 {"highQuality", false},
                                 {"hasPicture", false},
                                 {"title", "T"},
                                 {"stepCount", 1},
                                 {"created", 0},
                                 {"lastShown", 10.25},
                                 {"timesShown", 0}};
  // A key that exists keeps its place and gets the new value; a new one goes to the end.
  for (const auto& [key, value] : changes.items()) json[key] = value;
  if (!without.empty()) json.erase(std::string(without));
  return json.dump();
}

// The entry's text with a key written a second time.
std::string with_key_twice(std::string_view id) {
  std::string text = entry_text(id);
  // The text ends with the closing brace, so the insertion goes just before it. This is done on
  // the text because a JSON object in memory cannot hold one key twice.
  return text.insert(text.size() - 1, R"(,"title":"again")");
}

struct IndexCase {
  const char* name;
  std::string text;  // empty: no index.json
  // The ids expected after reading, in the order of the file.
  std::vector<std::string> kept;
  bool damaged;  // warned about and kept aside before the next write
};

class HistoryIndexTest : public HistoryTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(HistoryIndexTest, KeepsGoodEntriesAndSetsDamagedFilesAside) {
  const IndexCase& c = GetParam();
  // All three ids get an answer file, since an entry without one is dropped. An entry of these
  // that goes missing is then dropped for its text alone.
  for (std::string_view id : {"a", "b", "c"}) write(file(id, "answer"), kDrawn);
  if (!c.text.empty()) write(history_.folder / "index.json", c.text);
  testing::LogCapture logs("history");

  read_history_index(history_);

  EXPECT_EQ(ids_of(history_.entries), c.kept);
  // An entry whose answer file is gone is dropped without a warning and does not count as damage:
  // the index itself was readable. The flag checked below carries the damage on to the next write.
  EXPECT_EQ(logs.has_line_starting("warning history: "), c.damaged);
  EXPECT_EQ(history_.set_aside_index, c.damaged);

  write_history_index(history_);
  // The new index holds the kept entries alone, so the copy set aside is the one place where the
  // dropped text survives.
  EXPECT_EQ(read(history_.folder / "index.json"), history_index_text(history_.entries));
  if (c.damaged) {
    EXPECT_EQ(read(history_.folder / "index.json.bad"), c.text);
    EXPECT_TRUE(logs.has("warning history: the unreadable index.json was kept as index.json.bad"));
  } else {
    EXPECT_FALSE(fs::exists(history_.folder / "index.json.bad"));
  }
}

// Where one entry is bad, its neighbours must still be kept. 4294967296 is 2^32, one more than 32
// bits hold. The 400 nines exceed the range of a double, which ends at about 1.8e308, so the
// number cannot be parsed, yet entry b after it must still load. The case name becomes the test
// name, so it may hold letters and digits but no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryIndexTest,
    ::testing::Values(
        IndexCase{"Missing", "", {}, false}, IndexCase{"Empty", "[]", {}, false},
        IndexCase{"Good", "[" + entry_text("a") + "," + entry_text("b") + "]", {"a", "b"}, false},
        IndexCase{"NotJson", "[{\"id\":", {}, true}, IndexCase{"NotAnArray", "{\"a\":1}", {}, true},
        IndexCase{"EntryWithoutTimesShown",
                  "[" + entry_text("a") + "," + entry_text("b", {}, "timesShown") + ", " +
                      entry_text("c") + "]",
                  {"a", "c"},
                  true},
        IndexCase{"EntryOfWrongTypes",
                  "[" + entry_text("a", {{"notebook", "yes"}}) + "," +
                      entry_text("b", {{"stepCount", -1}}) + "," + entry_text("c") + "]",
                  {"c"},
                  true},
        IndexCase{"StepCountBeyond32Bits",
                  "[" + entry_text("a", {{"stepCount", 4294967296}}) + "]",
                  {},
                  true},
        IndexCase{"EntryNamingAKeyTwice",
                  "[" + with_key_twice("a") + "," + entry_text("b") + "]",
                  {"b"},
                  true},
        IndexCase{"EntryThatIsNoObject", "[1," + entry_text("b") + "]", {"b"}, true},
        IndexCase{"EntryWithANumberTooLongForAnyType",
                  "[" + entry_text("a").insert(1, "\"extra\":" + std::string(400, '9') + ",") +
                      "," + entry_text("b") + "]",
                  {"b"},
                  true},
        IndexCase{"EntryWhoseIdNamesNoFile",
                  "[" + entry_text("a/../b") + "," + entry_text("a") + "]",
                  {"a"},
                  true},
        IndexCase{"AnswerFileMissing",
                  "[" + entry_text("gone") + "," + entry_text("a") + "]",
                  {"a"},
                  false},
        IndexCase{"UnknownKeysIgnored",
                  "[" + entry_text("a", {{"extra", {{"x", {1}}}}}) + "]",
                  {"a"},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, AnIndexThatExistsButCannotBeReadIsNotOverwritten) {
  // A folder in place of the file exists but cannot be read as text, whatever rights the test runs
  // with. The inner folder lets the test see that it was moved aside whole.
  fs::create_directories(history_.folder / "index.json" / "inside");
  testing::LogCapture logs("history");

  read_history_index(history_);
  EXPECT_TRUE(logs.has("warning history: index.json could not be read; starting with none"));

  write_history_index(history_);
  EXPECT_TRUE(fs::is_directory(history_.folder / "index.json.bad" / "inside"));
  EXPECT_EQ(read(history_.folder / "index.json"), "[]");
}

TEST_F(HistoryTest, AnEarlierKeptIndexIsNotReplaced) {
  // With the first name taken, the next damaged index must go to a numbered one, so that neither
  // copy is lost.
  write(history_.folder / "index.json.bad", "first damage");
  write(history_.folder / "index.json", "second damage");
  read_history_index(history_);
  write_history_index(history_);
  EXPECT_EQ(read(history_.folder / "index.json.bad"), "first damage");
  EXPECT_EQ(read(history_.folder / "index.json.bad.1"), "second damage");
  EXPECT_EQ(read(history_.folder / "index.json"), "[]");
}

// Such an entry is never used for a path, and the index holding it is kept aside before the next
// write, so the entry is not lost silently.
TEST_F(HistoryTest, IdsThatCouldNameOtherFilesAreNeverUsedAndTheirIndexIsKeptAside) {
  // Each id's answer file exists where an unchecked path would find it.
  write(root_ / "x.answer", kDrawn);
  write(history_.folder / ".hidden.answer", kDrawn);
  write(history_.folder / "a" / "b.answer", kDrawn);
  write(history_.folder / "ok.answer", kDrawn);
  // One character more than the longest id allowed, which is 64.
  const std::string long_id(65, 'a');
  write(history_.folder / (long_id + ".answer"), kDrawn);
  std::string text = "[";
  for (std::string_view id : {"../x", ".hidden", "a/b", "", "ok", "x.y"})
    text += entry_text(id) + ",";
  text += entry_text(long_id) + "]";
  write(history_.folder / "index.json", text);
  testing::LogCapture logs("history");

  read_history_index(history_);

  EXPECT_THAT(ids_of(history_.entries), ElementsAre("ok"));
  // Entries are counted from 1 in the warnings: the first is "../x" and the seventh the id of 65
  // characters. "ok" is the fifth and the one entry kept.
  EXPECT_TRUE(
      logs.has("warning history: skipping entry 1 of index.json (its id cannot name an "
               "answer file)"));
  EXPECT_TRUE(
      logs.has("warning history: skipping entry 7 of index.json (its id cannot name an "
               "answer file)"));
  EXPECT_TRUE(history_.set_aside_index);
  write_history_index(history_);
  EXPECT_EQ(read(history_.folder / "index.json.bad"), text);
}

TEST_F(HistoryTest, AnEntryWithoutNotebookAndLevelIsAPanelAnswerAtNormal) {
  write(file("a", "answer"), kDrawn);
  write(file("k", "answer"), kDrawn);
  // Entry a lacks both optional keys and must get the defaults; entry k sets both. The created
  // value of 0 in a stands for the start of 2001, not for Unix time 0.
  write(history_.folder / "index.json",
        "[" + entry_text("a") + "," +
            entry_text("k", {{"notebook", true}, {"level", "kid"}, {"created", 86400.5}}) + "]");

  read_history_index(history_);

  ASSERT_EQ(history_.entries.size(), 2u);
  EXPECT_FALSE(history_.entries[0].notebook);
  EXPECT_EQ(history_.entries[0].level, ExplainLevel::Normal);
  EXPECT_EQ(history_.entries[0].created, kEpochMillis);
  EXPECT_EQ(history_.entries[0].last_shown, kEpochMillis + 10250);
  EXPECT_TRUE(history_.entries[1].notebook);
  EXPECT_EQ(history_.entries[1].level, ExplainLevel::Kid);
}

TEST_F(HistoryTest, LoadingRegistersTheStateAndCountsTheAnswers) {
  write(file("a", "answer"), kDrawn);
  // Entry b has no answer file, so it is dropped and the count in the log is 1.
  write(history_.folder / "index.json", "[" + entry_text("a") + "," + entry_text("b") + "]");
  shell::testing::RecordingApp app;
  testing::LogCapture logs("history");

  HistoryState& loaded = load_history(app, StoreFolder{history_.folder, false});

  // The addresses are compared because the app must hold the very state that was returned; a copy
  // would miss later changes.
  EXPECT_EQ(&loaded, &history_state(app));
  EXPECT_EQ(loaded.folder, history_.folder);
  EXPECT_EQ(loaded.cap, 200u);
  EXPECT_THAT(ids_of(loaded.entries), ElementsAre("a"));
  EXPECT_TRUE(logs.has("info history: 1 saved answers"));

  shell::testing::RecordingApp bare;
  // With the flag set, loading warns that there is no data folder but goes on with an empty
  // history.
  load_history(bare, StoreFolder{root_ / "tidewick-history", true});
  EXPECT_TRUE(logs.has_line_starting("warning history: no data folder ("));
  EXPECT_TRUE(logs.has("info history: 0 saved answers"));
}

// ---- saving ----

TEST_F(HistoryTest, SavingRefusesWhatCannotBeKept) {
  struct Case {
    const char* name;
    std::function<void(AnswerRecord&)> change;
    bool saved;
  };
  // Two bytes in UTF-8. 4000 of them take 8000 bytes and are still accepted, so the limit counts
  // characters, not bytes.
  const std::string e_acute = "\u00E9";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The mixed case has 3999 + 2 = 4001 bytes but 4000 characters and is saved. The last two cases
  // give a picture an unusable signature: one has no columns, the other has 3 cells for a map of 2
  // by 2.
  const Case cases[] = {
      {"plain", [](AnswerRecord&) {}, true},
      {"blank answer", [](AnswerRecord& r) { r.answer = " \n\t "; }, false},
      {"zero steps", [](AnswerRecord& r) { r.step_count = 0; }, false},
      {"4000 characters", [&](AnswerRecord& r) { r.question = repeat(e_acute, 4000); }, true},
      {"4001 characters", [&](AnswerRecord& r) { r.question = repeat(e_acute, 4001); }, false},
      {"4001 bytes in 4000 characters",
       [&](AnswerRecord& r) { r.question = repeat("a", 3999) + e_acute; }, true},
      {"picture without signature", [](AnswerRecord& r) { r.has_picture = true; }, false},
      {"signature with a zero side",
       [](AnswerRecord& r) {
         r.has_picture = true;
         r.signature = PictureSignature{{}, 0, 3, 10, 10};
       },
       false},
      {"signature shorter than its map",
       [](AnswerRecord& r) {
         r.has_picture = true;
         r.signature = PictureSignature{{1, 2, 3}, 2, 2, 10, 10};
       },
       false},
  };
  for (const auto& c : cases) {
    // A state and a folder for each case, so one result cannot affect the next. A refused record
    // must not even create the folder, which shows that the checks come before any writing.
    HistoryState history;
    history.folder = root_ / c.name;
    AnswerRecord r = record("What?");
    c.change(r);
    auto saved = save_answer_to_history(history, r, kEpochMillis);
    EXPECT_EQ(saved.has_value(), c.saved) << c.name;
    EXPECT_EQ(history.entries.size(), c.saved ? 1u : 0u) << c.name;
    if (!c.saved) {
      EXPECT_FALSE(fs::exists(history.folder)) << c.name;
    }
  }
}

TEST_F(HistoryTest, AFailedWriteLeavesNothingOfTheNewAnswer) {
  // A plain file where the folder should be makes every write below it fail, whatever rights the
  // test runs with.
  write(root_ / "blocked", "a file where the folder should be");
  history_.folder = root_ / "blocked";
  history_.entries = {entry("old", 1)};
  testing::LogCapture logs("history");

  EXPECT_FALSE(save(record("What?")));

  // The list in memory must not change either: an entry whose answer was never written would point
  // to nothing.
  EXPECT_THAT(ids_of(history_.entries), ElementsAre("old"));
  EXPECT_TRUE(logs.has_line_starting("warning history: could not save an answer ("));
}

TEST_F(HistoryTest, TheSameAskSavedTwiceLeavesOneEntryAndOneSetOfFiles) {
  const Texture texture(1);
  auto first = save(record("Why is the sky blue?", kDrawn, texture.window(10, 10)));
  ASSERT_TRUE(first);
  // An answer at another level belongs to the first entry and has to leave with it; the exact list
  // of files below would show it if it stayed.
  write(*level_answer_path(history_.folder, first->id, ExplainLevel::Kid), kDrawn);

  // The questions differ in case, spacing and the closing mark, and the windows by two rows and
  // one column, so this is the same ask. Its time of 5 is earlier than the first one's, yet it
  // replaces it: the order of saving decides, not the time.
  auto second = save(record("why is the sky  blue", kDrawn, texture.window(12, 9)), 5);

  ASSERT_TRUE(second);
  EXPECT_THAT(ids_of(history_.entries), ElementsAre(second->id));
  EXPECT_THAT(file_names(history_.folder),
              UnorderedElementsAre("index.json", second->id + ".answer", second->id + ".sig"));
  EXPECT_EQ(history_.signatures.size(), 1u);

  // A different ask stays beside it.
  ASSERT_TRUE(save(record("Why is the sky blue?", kDrawn, Texture(2).window(10, 10))));
  EXPECT_EQ(history_.entries.size(), 2u);
}

TEST_F(HistoryTest, BeyondTwoHundredTheAnswerShownLongestAgoLeaves) {
  std::vector<std::string> ids;
  // Fills the history exactly to its cap. The questions must differ, because a repeated ask would
  // replace an entry instead of adding one.
  for (int i = 0; i < 200; ++i) {
    auto saved = save(record(fmt::format("question {}", i)), 1000 + i);
    ASSERT_TRUE(saved);
    ids.push_back(saved->id);
  }
  // The oldest saved was shown again: the second oldest is now shown longest ago.
  mark_answer_shown(history_, ids[0], 5000);

  // The 201st entry pushes one out. The first answer was moved from 1000 to 5000, so the second,
  // at 1001, is now the oldest and goes together with its file. The new entry stands at the front
  // of the list.
  auto newest = save(record("one more"), 6000);

  ASSERT_TRUE(newest);
  EXPECT_EQ(history_.entries.size(), 200u);
  EXPECT_TRUE(find_history_entry(history_.entries, ids[0]));
  EXPECT_FALSE(find_history_entry(history_.entries, ids[1]));
  EXPECT_FALSE(fs::exists(file(ids[1], "answer")));
  EXPECT_EQ(history_.entries.front().id, newest->id);
}

TEST_F(HistoryTest, ShownMarksRaiseTheCountAndAlwaysRewriteTheIndex) {
  history_.entries = {entry("a", 1), entry("b", 2)};

  // An unknown id changes no entry, but the index is still written, here for the first time, since
  // the entries were put straight into memory.
  mark_answer_shown(history_, "unknown", 50);
  EXPECT_EQ(read(history_.folder / "index.json"), history_index_text(history_.entries));
  EXPECT_EQ(history_.entries[0].times_shown, 0u);

  mark_answer_shown(history_, "a", 70);
  EXPECT_EQ(history_.entries[0].last_shown, 70);
  EXPECT_EQ(history_.entries[0].times_shown, 1u);
  EXPECT_EQ(read(history_.folder / "index.json"), history_index_text(history_.entries));
}

TEST(HistoryList, NewestFirstByLastShownEqualTimesInListOrder) {
  const std::vector<SavedAnswer> entries = {entry("a", 5), entry("b", 9), entry("c", 5),
                                            entry("d", 1)};
  // a and c share the time 5 and must stay in list order behind b. The limit cuts after sorting: 2
  // leaves b and a, and 0 leaves nothing.
  EXPECT_THAT(ids_of(newest_history_entries(entries, 10)), ElementsAre("b", "a", "c", "d"));
  EXPECT_THAT(ids_of(newest_history_entries(entries, 2)), ElementsAre("b", "a"));
  EXPECT_THAT(ids_of(newest_history_entries(entries, 0)), IsEmpty());
}

TEST_F(HistoryTest, PathsAndRemovalRefuseIdsThatLeaveTheFolder) {
  write(root_ / "x.answer", "outside");
  // A dot is refused even inside an id, since "ab-1.normal" would otherwise name the file that
  // holds another entry's answer at a level. Letters outside ASCII are refused as well.
  for (std::string_view id : {"../x", "a/b", ".x", "", "x.y", "\xC3\xA9"}) {
    EXPECT_FALSE(history_file_path(history_.folder, id, "answer")) << id;
    EXPECT_FALSE(read_saved_answer(history_.folder, id)) << id;
    EXPECT_FALSE(read_history_picture(history_.folder, id)) << id;
    // Deleting by a bad id must quietly do nothing; the file outside the folder is looked for
    // after the loop.
    delete_history_files(history_.folder, id);
  }
  EXPECT_TRUE(fs::exists(root_ / "x.answer"));
  EXPECT_TRUE(history_file_path(history_.folder, std::string(64, 'Z'), "png"));
  EXPECT_FALSE(history_file_path(history_.folder, std::string(65, 'Z'), "png"));
  // The level is part of the name even when it is normal, so this file stays apart from the
  // entry's main answer file.
  EXPECT_EQ(*level_answer_path(history_.folder, "ab-1", ExplainLevel::Normal),
            history_.folder / "ab-1.normal.answer");
}

TEST_F(HistoryTest, RemovingAnEntryTakesEveryFileOfIt) {
  // The three main files and one answer for each level. Removal must also drop the cached
  // signature, leave b's file alone and write the index, which did not exist before.
  for (std::string_view ext :
       {"answer", "sig", "png", "kid.answer", "normal.answer", "expert.answer"})
    write(file("a", ext), "x");
  write(file("b", "answer"), "x");
  history_.entries = {entry("a", 1), entry("b", 2)};
  history_.signatures["a"] = uniform(3);

  remove_history_entry(history_, "a");

  EXPECT_THAT(ids_of(history_.entries), ElementsAre("b"));
  EXPECT_TRUE(history_.signatures.empty());
  EXPECT_THAT(file_names(history_.folder), UnorderedElementsAre("b.answer", "index.json"));
}

// ---- same-ask matching ----

TEST(QuestionKey, IgnoresCaseSpacingAndTheClosingRun) {
  struct Case {
    const char* question;
    const char* key;
  };
  // White space folds to single spaces, and the run of marks and spaces at the end goes: "end . ?
  // ." gives "end", and a question of marks alone gives an empty key. Marks inside stay, so "3.5"
  // and "what? is this" keep theirs.
  const Case cases[] = {
      {"What is THIS?", "what is this"},
      {"  what \t is\n this  ?!", "what is this"},
      {"what? is this", "what? is this"},
      {"Is it 3.5?", "is it 3.5"},
      {"???  ? ", ""},
      {"", ""},
      {"これは何？。！", "これは何"},
      {"ÉTÉ\u00A0ÉTÉ!", "été été"},    // no-break space is white space
      {"İstanbul", "i\u0307stanbul"},  // full lower-casing may give two characters
      {"end . ? .", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(question_key(c.question), c.key) << c.question;
}

TEST(SignatureFile, OnlyAnExactFileIsASignature) {
  const PictureSignature signature{{1, 2, 3, 4, 5, 6}, 3, 2, 640, 480};
  const std::string good = signature_file_bytes(signature);
  // 4 bytes of mark, 16 of sizes and 3 * 2 = 6 cells.
  ASSERT_EQ(good.size(), 26u);
  auto read_back = parse_signature_file(good);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->grey, signature.grey);
  EXPECT_EQ(read_back->columns, 3u);
  EXPECT_EQ(read_back->rows, 2u);
  EXPECT_EQ(read_back->width, 640u);
  EXPECT_EQ(read_back->height, 480u);

  // Puts zero in one of the 32-bit sizes. Offset 4 holds the columns and offset 8 the rows. The
  // length is given because the literal consists of zero bytes.
  auto with_side = [&](std::size_t at) {
    std::string bytes = good;
    bytes.replace(at, 4, std::string("\0\0\0\0", 4));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The size must fit exactly: 20 bytes are a full header, but this one announces six cells, so it
  // is refused like the file with a byte too many.
  const Case bad[] = {
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte long", good + "x"},
      {"wrong magic", "TWS2" + good.substr(4)},
      {"zero width", with_side(4)},
      {"zero height", with_side(8)},
      {"header only", good.substr(0, 20)},
      {"shorter than a header", good.substr(0, 19)},
      {"empty", ""},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_signature_file(c.bytes)) << c.name;
}

TEST(SignatureMatch, SameTextureShiftedByUpToSixCellsMatches) {
  const Texture texture(7);
  const PictureSignature fresh = texture.window(10, 10);
  struct Case {
    const char* name;
    PictureSignature saved;
    bool matches;
  };
  // Six cells sideways leave 34 * 30 = 1020 of 1200 cells in common, or 85%, and six down leave
  // 80%. Both together leave 34 * 24 = 816, or 68%, which is too little although neither shift is
  // beyond six. The smaller map, also made at three pixels a cell, lies wholly within the fresh
  // one.
  const Case cases[] = {
      {"same", texture.window(10, 10), true},
      {"three cells right", texture.window(10, 13), true},
      {"two up, four left", texture.window(8, 6), true},
      {"six cells right", texture.window(10, 16), true},
      {"six cells down", texture.window(16, 10), true},
      {"six down and right: too little overlap", texture.window(16, 16), false},
      {"seven cells right", texture.window(10, 17), false},
      {"seven cells down", texture.window(17, 10), false},
      {"another picture", Texture(8).window(10, 10), false},
      {"a smaller map of the same place", texture.window(11, 12, 36, 27, 108, 81), true},
  };
  for (const auto& c : cases) {
    const double score = signature_similarity(fresh, c.saved);
    EXPECT_EQ(score >= kSameAskThreshold, c.matches) << c.name << " scored " << score;
  }
}

TEST(SignatureMatch, UniformMapsMatchWithinEightGreyLevels) {
  struct Case {
    std::uint8_t fresh, saved;
    double score;
  };
  // A difference of 7 still matches and 8 no longer does, in either direction. The scores are
  // compared exactly because flat maps give a plain 1 or 0.
  const Case cases[] = {{100, 100, 1}, {100, 107, 1}, {107, 100, 1},
                        {100, 108, 0}, {108, 100, 0}, {0, 255, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(signature_similarity(uniform(c.fresh), uniform(c.saved)), c.score)
        << int(c.fresh) << " vs " << int(c.saved);
  // A flat map never matches a textured one, either way round.
  EXPECT_EQ(signature_similarity(uniform(100), Texture(1).window(0, 0)), 0);
  EXPECT_EQ(signature_similarity(Texture(1).window(0, 0), uniform(100)), 0);
}

TEST(SignatureMatch, SourceSizesWithinAQuarterEitherWay) {
  struct Case {
    std::uint32_t width, height;
    bool match;
  };
  // Each side is compared with 120 by 90, the larger over the smaller, and may reach 1.25: 150 /
  // 120 and 120 / 96 are just that, while 120 / 95 is 1.26. For the height, 112 / 90 is 1.244 and
  // passes, 113 / 90 is 1.256 and does not. One side out of range is enough to refuse.
  const Case cases[] = {{120, 90, true}, {150, 90, true},  {96, 72, true},    {156, 90, false},
                        {95, 90, false}, {120, 112, true}, {120, 113, false}, {120, 71, false}};
  const PictureSignature saved = uniform(1);
  for (const auto& c : cases) {
    PictureSignature fresh = uniform(1);
    fresh.width = c.width;
    fresh.height = c.height;
    EXPECT_EQ(signature_sizes_match(fresh, saved), c.match) << c.width << "x" << c.height;
  }
  PictureSignature zero = uniform(1);
  zero.width = 0;
  zero.height = 0;
  EXPECT_FALSE(signature_sizes_match(uniform(1), zero));  // 120 / max(0, 1)
}

class SameAskTest : public HistoryTest {
 protected:
  void SetUp() override {
    // Has to come first: it sets the folder that the save below writes to.
    HistoryTest::SetUp();
    drawn_ = *save(record("What is this?", kDrawn, texture_.window(10, 10)), 10);
  }
  // Whether there is a picture follows from the signature pointer. The two fixed flags agree with
  // how drawn_ was saved; turning either round stops the match, as the first test below shows.
  std::optional<SavedAnswer> find(std::string_view question, const PictureSignature* signature,
                                  std::optional<bool> text_answer = false) {
    return find_same_ask(history_, question, false, signature != nullptr, signature, true,
                         text_answer);
  }
  const Texture texture_{3};
  SavedAnswer drawn_;
};

TEST_F(SameAskTest, APictureMatchesOnlyWhenItLooksTheSame) {
  const PictureSignature shifted = texture_.window(13, 8);
  const PictureSignature other = Texture(4).window(10, 10);
  // The cells are identical to the saved ones, so the source width alone decides: 156 / 120 is 1.3
  // and too wide, while 150 / 120 is 1.25 and still allowed.
  PictureSignature wider = texture_.window(10, 10);
  wider.width = 156;  // 1.3 times wider
  PictureSignature slightly_wider = texture_.window(10, 10);
  slightly_wider.width = 150;

  EXPECT_EQ(find("what is this", &shifted), drawn_);
  EXPECT_EQ(find("What is this?", &slightly_wider), drawn_);
  EXPECT_FALSE(find("What is this?", &other));
  EXPECT_FALSE(find("What is this?", &wider));
  EXPECT_FALSE(find("What is that?", &shifted));
  EXPECT_FALSE(find("What is this?", nullptr));  // no picture: the entry has one
  EXPECT_FALSE(find_same_ask(history_, "What is this?", true, true, &shifted, true, false));
  EXPECT_FALSE(find_same_ask(history_, "What is this?", false, true, &shifted, false, false));
  EXPECT_FALSE(find_same_ask(history_, "What is this?", false, true, nullptr, true, false));
}

TEST_F(SameAskTest, TheBestScoringCandidateWins) {
  // Saved under a new id beside the first by a different kind, then made the same kind.
  auto second = save(record("What is this?", kWords, texture_.window(20, 20)), 20);
  ASSERT_TRUE(second);
  ASSERT_EQ(history_.entries.size(), 2u);
  // The kind of an answer is read from its file during the search, not from the entry, so
  // replacing the file is enough to change it.
  write(file(second->id, "answer"), kDrawn);

  // One row from the second window at (20, 20), but eleven rows and ten columns from the first at
  // (10, 10), which is beyond the reach of six cells.
  const PictureSignature near_second = texture_.window(21, 20);
  EXPECT_EQ(find("What is this?", &near_second)->id, second->id);
  const PictureSignature near_first = texture_.window(10, 11);
  EXPECT_EQ(find("What is this?", &near_first)->id, drawn_.id);
}

TEST_F(SameAskTest, TheTextAnswerFlagMustAgreeWhenGiven) {
  HistoryState& h = history_;
  auto words = save_answer_to_history(h, record("Explain this", kWords), 30);
  ASSERT_TRUE(words);
  // Asks without a picture, so the question and the kind of answer decide. Without a value for the
  // kind, the answer file plays no part in the match.
  auto find_text = [&](std::optional<bool> text_answer) {
    return find_same_ask(h, "explain this", false, false, nullptr, true, text_answer);
  };
  EXPECT_FALSE(find_text(false));
  EXPECT_EQ(find_text(true), words);
  EXPECT_EQ(find_text(std::nullopt), words);

  // A candidate whose answer file is gone only matches when its kind is not asked for.
  fs::remove(file(words->id, "answer"));
  EXPECT_FALSE(find_text(true));
  EXPECT_EQ(find_text(std::nullopt), words);
}

TEST_F(SameAskTest, SignaturesComeFromTheFileOnceAndABrokenFileNeverMatches) {
  const PictureSignature shifted = texture_.window(11, 11);
  // A second state on the same folder starts with an empty cache: reading the index does not load
  // signatures, the first search that needs one does.
  HistoryState reread;
  reread.folder = history_.folder;
  read_history_index(reread);
  ASSERT_TRUE(reread.signatures.empty());

  // Comparing whole entries also shows that the time of 10 ms survived the index, where it is
  // stored as negative seconds.
  EXPECT_EQ(find_same_ask(reread, "What is this?", false, true, &shifted, true, false), drawn_);
  EXPECT_EQ(reread.signatures.count(drawn_.id), 1u);
  // Served from the cache from now on.
  fs::remove(file(drawn_.id, "sig"));
  EXPECT_TRUE(find_same_ask(reread, "What is this?", false, true, &shifted, true, false));

  // A third state is needed because the one above would still answer from its cache. The signature
  // file is written again, one byte short.
  HistoryState broken;
  broken.folder = history_.folder;
  read_history_index(broken);
  std::string bytes = signature_file_bytes(texture_.window(10, 10));
  bytes.pop_back();
  write(file(drawn_.id, "sig"), bytes);
  EXPECT_FALSE(find_same_ask(broken, "What is this?", false, true, &shifted, true, false));
  // A file that failed to parse leaves nothing in the cache.
  EXPECT_TRUE(broken.signatures.empty());
  EXPECT_TRUE(fs::exists(file(drawn_.id, "sig")));  // nothing is deleted
}

// ---- commands ----

class HistoryCommandsTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    register_history_commands();
    // The commands work on the state the app holds, not on history_. Both are given the same
    // folder, so the file helper of the base fixture finds what the commands write.
    state_ = &app_.manage(std::make_shared<HistoryState>());
    state_->folder = history_.folder;
  }
  tw_test::Answer call(std::string command, Json payload = Json::object()) {
    return tw_test::call_command(app_, "main", std::move(command), std::move(payload));
  }
  // Saves directly into the app's state, not through a command, so it adds nothing to the count of
  // change events.
  SavedAnswer add(std::string question, std::int64_t now, std::optional<std::string> png = {}) {
    AnswerRecord r = record(std::move(question));
    r.picture_png = std::move(png);
    return *save_answer_to_history(*state_, r, now);
  }
  std::size_t changes() const { return app_.events_named("history-changed").size(); }

  shell::testing::RecordingApp app_;
  HistoryState* state_ = nullptr;
};

TEST_F(HistoryCommandsTest, ListIsLatestShownFirstUpToTheLimit) {
  const SavedAnswer a = add("first", kEpochMillis + 1000);
  const SavedAnswer b = add("second", kEpochMillis + 2000);
  // The older answer is shown last and so moves to the front of the list.
  mark_answer_shown(*state_, a.id, kEpochMillis + 3000);

  auto all = call("history_list");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0]["id"], a.id);
  EXPECT_EQ((*all)[1]["id"], b.id);
  // The whole object is compared, so an extra key would fail. Times go out as Unix milliseconds,
  // unlike the seconds in index.json.
  EXPECT_EQ((*all)[0], Json({{"id", a.id},
                             {"question", "first"},
                             {"title", "Pumps"},
                             {"stepCount", 2},
                             {"hasPicture", false},
                             {"highQuality", false},
                             {"notebook", true},
                             {"created", kEpochMillis + 1000},
                             {"lastShown", kEpochMillis + 3000},
                             {"timesShown", 1}}));

  // A limit of 0 is taken literally and gives an empty list, while null counts as no limit given.
  EXPECT_EQ(*call("history_list", {{"limit", 0u}}), Json::array());
  EXPECT_EQ(call("history_list", {{"limit", 1u}})->size(), 1u);
  EXPECT_EQ(call("history_list", {{"limit", nullptr}})->size(), 2u);
}

TEST_F(HistoryCommandsTest, ThumbnailIsTheSavedPngOrNull) {
  // The bytes include a zero, so the length is given. The record does not claim a picture, and the
  // thumbnail is found all the same, so the file decides and not the flag.
  const SavedAnswer with = add("with", 1, std::string("PNG\x00\x01", 5));
  const SavedAnswer without = add("without", 2);

  EXPECT_EQ(*call("history_thumbnail", {{"id", with.id}}), "data:image/png;base64,UE5HAAE=");
  EXPECT_EQ(*call("history_thumbnail", {{"id", without.id}}), nullptr);
  // A real file waits where the path would lead, so the null below means the id was refused and
  // not that nothing was there.
  write(history_.folder.parent_path() / "x.png", "outside");
  EXPECT_EQ(*call("history_thumbnail", {{"id", "../x"}}), nullptr);
  EXPECT_FALSE(call("history_thumbnail", Json::object()));  // the command layer refuses
}

TEST_F(HistoryCommandsTest, DeleteRemovesAValidIdAndIgnoresOthers) {
  const SavedAnswer a = add("first", 1);
  const SavedAnswer b = add("second", 2);

  // A bad id gets the same null as a successful delete, but no event may be sent and no entry may
  // go.
  for (const char* bad : {"../index", "a.b", ""}) {
    EXPECT_EQ(*call("history_delete", {{"id", bad}}), nullptr);
  }
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(state_->entries.size(), 2u);

  EXPECT_EQ(*call("history_delete", {{"id", a.id}}), nullptr);
  EXPECT_THAT(ids_of(state_->entries), ElementsAre(b.id));
  EXPECT_FALSE(fs::exists(file(a.id, "answer")));
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(app_.events_named("history-changed")[0].target, "main");
  EXPECT_EQ(app_.events_named("history-changed")[0].payload, nullptr);

  // Without the file, the write that follows can be seen. A well-formed id that is not in the list
  // still leads to one.
  fs::remove(history_.folder / "index.json");
  EXPECT_EQ(*call("history_delete", {{"id", "unknown-id"}}), nullptr);  // rewrites the index
  EXPECT_EQ(read(history_.folder / "index.json"), history_index_text(state_->entries));
}

TEST_F(HistoryCommandsTest, ClearEmptiesEverythingAndAsksForATrayRebuild) {
  // The wait and the lock let the rebuild arrive from another thread, at any time after the
  // command has returned.
  std::mutex mutex;
  std::condition_variable rebuilt;
  int rebuilds = 0;
  set_tray_rebuild([&] {
    std::lock_guard lock(mutex);
    ++rebuilds;
    rebuilt.notify_all();
  });

  // Clearing an empty history still writes the index and reports the change.
  EXPECT_EQ(*call("history_clear"), nullptr);
  EXPECT_EQ(read(history_.folder / "index.json"), "[]");
  EXPECT_EQ(changes(), 1u);

  add("first", 1, std::string("png"));
  add("second", 2);
  // A cached signature without an entry, to show that the cache is emptied as a whole and not
  // entry by entry.
  state_->signatures["x"] = uniform(1);
  EXPECT_EQ(*call("history_clear"), nullptr);
  EXPECT_TRUE(state_->entries.empty());
  EXPECT_TRUE(state_->signatures.empty());
  EXPECT_THAT(file_names(history_.folder), ElementsAre("index.json"));
  EXPECT_EQ(read(history_.folder / "index.json"), "[]");
  EXPECT_EQ(changes(), 2u);

  {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so a rebuild that has already happened is not
    // missed. At least one is asked for, not one for each clear.
    EXPECT_TRUE(rebuilt.wait_for(lock, std::chrono::seconds(10), [&] { return rebuilds > 0; }));
  }
  // The callback refers to local variables of this test, so it has to be taken away before they go
  // out of scope.
  set_tray_rebuild(nullptr);
}

}  // namespace
}  // namespace tw
