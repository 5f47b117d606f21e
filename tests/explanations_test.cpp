// Saved explanations (records, files, loading), Save to Notes from the card, the notes page's
// `note_explanation`, the Play links, and the card's quiz against a mock relay.
#include "src/stores/explanations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/ask/explanation_notes.h"
#include "src/ask/quiz.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/core/capture.h"
#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/export/export.h"
#include "src/mark/mark.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/notes.h"
#include "src/util/base64.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/store_files.h"
#include "tests/support/xdg_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using ::testing::HasSubstr;

// AddGlobalTestEnvironment takes ownership of the raw pointer, so release() gives it up first;
// keeping the unique_ptr would free the object twice. The variable exists so that this
// registration runs during static initialisation, before any test of the program starts.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// A lower-case UUID of 36 characters. Its first eight characters turn up again in the attachment
// name the note tests expect, and its case matters to the lookups below.
constexpr std::string_view kId = "7d1c1a52-5a3e-4c9b-9f7e-2b1d3c4e5f60";
// Two JSON objects on two lines. The line break is an ordinary literal between the raw ones,
// because a raw string would keep the backslash and the n as two characters. Tests compare this
// text byte for byte after it has been saved and played.
constexpr std::string_view kScene = R"({"t":"card","title":"Hover"})"
                                    "\n"
                                    R"({"t":"step","title":"Fan","say":"A fan blows down."})";

using tw_test::read;
using tw_test::write;

// Builds a record holding the required keys. The extra members are pasted right before the closing
// brace, so they must start with a comma. They go in as an argument, not as part of the format
// string, so braces in them stay as written. The creation time carries an offset on purpose:
// 20:07:52 at +05:30 is 14:37:52Z, the same instant as the update time.
std::string record_text(std::string_view extra_members) {
  return fmt::format(
      R"({{"id":"{}","question":"How?","scene":"s","createdAt":"2026-12-16T20:07:52+05:30",)"
      R"("updatedAt":"2026-12-16T14:37:52Z"{}}})",
      kId, extra_members);
}

RgbaImage solid(std::uint32_t width, std::uint32_t height) {
  // Four bytes for each pixel, all 200, alpha included. Widening the width to size_t first keeps
  // the product from wrapping in 32 bits for large pictures.
  RgbaImage image{std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200), width, height};
  return image;
}

// ---- records ----

struct RecordCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no spaces.
  const char* name;
  std::string text;
  bool readable;
};

class RecordReading : public ::testing::TestWithParam<RecordCase> {};

// The local result hides the file helper of the same name inside this test. The error text is read
// just when there is one, since asking an expected that holds a value for its error is undefined.
TEST_P(RecordReading, FollowsTheReadingRules) {
  auto read = deserialize_explanation(GetParam().text);
  EXPECT_EQ(read.has_value(), GetParam().readable) << (read ? "" : read.error());
}

// Missing optional keys, unknown keys and a null noteID are all accepted, while a key given twice
// refuses the whole record. A step may lack its caption but not its title. The cases without a
// scene or an update time are written out in full because record_text puts both in every record it
// makes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReading,
    ::testing::Values(
        RecordCase{"OptionalKeysMissing", record_text(""), true},
        RecordCase{"UnknownKeyIgnored", record_text(R"(,"colour":"red")"), true},
        RecordCase{"NullNoteIsNone", record_text(R"(,"noteID":null)"), true},
        RecordCase{"StepWithoutCaption", record_text(R"(,"steps":[{"title":"a"}])"), true},
        RecordCase{"StepWithoutTitle", record_text(R"(,"steps":[{"caption":"a"}])"), false},
        RecordCase{"DuplicateKey", record_text(R"(,"title":"a","title":"b")"), false},
        RecordCase{"NoScene",
                   fmt::format(R"({{"id":"{}","question":"","createdAt":"2026-12-16T14:37:52Z",)"
                               R"("updatedAt":"2026-12-16T14:37:52Z"}})",
                               kId),
                   false},
        RecordCase{"NoUpdatedAt",
                   fmt::format(R"({{"id":"{}","question":"","scene":"s",)"
                               R"("createdAt":"2026-12-16T14:37:52Z"}})",
                               kId),
                   false},
        RecordCase{"StepsNotAList", record_text(R"(,"steps":{})"), false},
        RecordCase{"NotATime", record_text(R"(,"createdAt":"yesterday")"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the smallest record, checks the defaults, then fills in a step and a note id and writes it
// out. The time that came in with an offset leaves in UTC, so a read followed by a write changes
// the text of the file but not the instant.
TEST(ExplanationRecord, DefaultsAndTimesAreReadAndWrittenInTheFileOrder) {
  auto read = deserialize_explanation(record_text(""));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "");
  EXPECT_TRUE(read->steps.empty());
  EXPECT_EQ(read->source_app, "");
  EXPECT_FALSE(read->note_id);
  EXPECT_FALSE(read->uploaded_for);
  EXPECT_EQ(format_rfc3339(read->created_at), "2026-12-16T14:37:52Z");
  read->steps = {Step{"Fan", ""}};
  read->note_id = "n";
  // Compared as a whole, so key order, the two-space indent and the missing final line break are
  // all part of the file format here. Empty strings are written out, such as the title and the
  // caption. The unset uploaded_for leaves no key at all, whereas noteID appears because it was
  // set above.
  EXPECT_EQ(explanation_file_text(*read), fmt::format(R"({{
  "id": "{}",
  "question": "How?",
  "title": "",
  "steps": [
    {{
      "title": "Fan",
      "caption": ""
    }}
  ],
  "scene": "s",
  "sourceApp": "",
  "noteID": "n",
  "createdAt": "2026-12-16T14:37:52Z",
  "updatedAt": "2026-12-16T14:37:52Z"
}})",
                                                      kId));
}

// ---- the store ----

class ExplanationStore : public ::testing::Test {
 protected:
  // The random part of the name gives each test its own tree, also when several test processes run
  // at once. The folder itself is not created here, so a test can start from a store that has no
  // folder yet.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw-explanations-" + new_uuid_v4());
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // Level name, then message, with no time or logger name. The expected texts below can
    // therefore begin with the level, as in "warning explanations: ...".
    log_sink_->set_pattern("%l %v");
    shell::logger("explanations")->sinks().push_back(log_sink_);
  }
  // The logger outlives the fixture, while the sink writes into a stream the fixture owns. Left in
  // place, the sink would write to a destroyed stream as soon as a later test logged something. It
  // is removed by pointer, so the logger's other sinks stay.
  void TearDown() override {
    auto& sinks = shell::logger("explanations")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    // The overload taking an error code does not throw when the clean-up fails, so a leftover
    // directory cannot turn a passed test into a failed one.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path folder() const { return root_ / "explanations"; }

  fs::path root_;
  shell::testing::RecordingApp app_;
  // Declared before the sink that refers to it: members are destroyed in reverse order, so the
  // stream is still there when the fixture lets go of the sink.
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

// The map is keyed by the id inside the record: abc.json is found under kId, not under "abc". Of
// the six files two load. Two are skipped with a warning, one for its missing keys and one whose
// id is a path instead of a UUID. The other two do not end in ".json" in lower case and are not
// taken for records.
TEST_F(ExplanationStore, LoadingKeysByTheRecordsIdAndSkipsWhatDoesNotRead) {
  const std::string other = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  write(folder() / "abc.json", record_text(""));
  write(folder() / "broken.json", R"({"id":"x"})");
  write(folder() / "escape.json",
        R"({"id":"../../x","question":"","scene":"s","createdAt":"2026-12-16T14:37:52Z",)"
        R"("updatedAt":"2026-12-16T14:37:52Z"})");
  write(folder() / "notes.txt", "x");
  write(folder() / "x.JSON", "x");
  write(folder() / (other + ".json"),
        fmt::format(R"({{"id":"{}","question":"","scene":"t","createdAt":"2026-12-16T14:37:52Z",)"
                    R"("updatedAt":"2026-12-16T14:37:52Z"}})",
                    other));
  auto& state = load_explanations(app_, folder());
  // The map is shared state guarded by this mutex, so it is held for as long as the test uses
  // pointers returned by find_explanation.
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.explanations.size(), 2u);
  ASSERT_NE(find_explanation(state, kId), nullptr);
  EXPECT_EQ(find_explanation(state, kId)->question, "How?");
  // The lookup is exact about case. Code that receives an id from outside, such as a link typed in
  // capitals, has to allow for that before it looks here.
  EXPECT_EQ(find_explanation(state, ascii_upper(kId)), nullptr);
  EXPECT_FALSE(state.last_note_id);
  const std::string log = log_text_.str();
  EXPECT_THAT(log, HasSubstr("warning explanations: skipping unreadable " +
                             (folder() / "broken.json").string()));
  EXPECT_THAT(log, HasSubstr("skipping unreadable " + (folder() / "escape.json").string()));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("notes.txt")));
  // Skipping a file does not delete it: a record this program cannot read stays on disk for
  // whoever can.
  EXPECT_TRUE(fs::exists(folder() / "broken.json"));
}

// A first start has no folder, which is a normal state and not worth a warning, so the log has to
// stay empty as well.
TEST_F(ExplanationStore, AFolderThatIsNotThereIsAnEmptyStore) {
  auto& state = load_explanations(app_, folder());
  EXPECT_TRUE(state.explanations.empty());
  EXPECT_TRUE(log_text_.str().empty());
}

// The folder is deleted after loading, so the write has to create it again. The record was loaded
// from abc.json but is written to a file named after its id, and the second write replaces the
// entry instead of adding one: the size stays at 1.
TEST_F(ExplanationStore, WritingMakesTheFolderAgainAndReplacesTheRecordUnderItsId) {
  write(folder() / "abc.json", record_text(""));
  auto& state = load_explanations(app_, folder());
  std::lock_guard lock(state.mutex);
  fs::remove_all(folder());
  // A copy, because the write replaces the entry in the map that the pointer refers to.
  SavedExplanation changed = *find_explanation(state, kId);
  changed.title = "New";
  ASSERT_TRUE(write_explanation_file(state, changed));
  EXPECT_EQ(find_explanation(state, kId)->title, "New");
  EXPECT_EQ(deserialize_explanation(read(folder() / (std::string(kId) + ".json"))), changed);
  changed.title = "Newer";
  ASSERT_TRUE(write_explanation_file(state, changed));
  EXPECT_EQ(state.explanations.size(), 1u);
  EXPECT_EQ(find_explanation(state, kId)->title, "Newer");
}

// A failed write must leave the map untouched, otherwise memory would show an explanation that is
// gone after the next start.
TEST_F(ExplanationStore, AWriteThatFailsKeepsTheMapAsItWas) {
  auto& state = load_explanations(app_, folder());
  std::lock_guard lock(state.mutex);
  SavedExplanation fresh = *deserialize_explanation(record_text(""));
  // Puts a directory, with a file in it, at the very path the record needs. A file cannot replace
  // a directory that is not empty, so the write fails whatever rights the test runs with.
  write(folder() / (std::string(kId) + ".json") / "blocker", "x");
  auto written = write_explanation_file(state, fresh);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), ::testing::StartsWith("The explanation could not be saved ("));
  EXPECT_TRUE(state.explanations.empty());
  // With this id the file name would lead out of the folder, to x.json right under the root. The
  // write is refused and the check below makes sure nothing landed there.
  fresh.id = "../x";
  EXPECT_FALSE(write_explanation_file(state, fresh));
  EXPECT_FALSE(fs::exists(root_ / "x.json"));
}

// ---- the note of a saved explanation ----

SavedExplanation sample_explanation() {
  // Each value brings one rule into play: a title of blanks gives way to the question, the markup
  // and the ampersand need escaping in HTML but not in plain text, and a caption of blanks counts
  // as no caption.
  SavedExplanation explanation;
  explanation.id = std::string(kId);
  explanation.question = "Why <b>bold</b>?";
  explanation.title = "  ";
  explanation.steps = {Step{"Fan & air", " Blows \"down\". "}, Step{"Nozzle", "   "}};
  explanation.source_app = "Firefox";
  return explanation;
}

// Pins both forms of the note exactly. The three bytes "PNG" become "UE5H" in base64, and the
// attachment's name uses the first eight characters of the id. The second step has a blank caption
// and so gets no paragraph for it. The last raw strings use the delimiter h because the colour's
// closing parenthesis followed by a quote would end a plain one.
TEST(ExplanationNoteContent, HtmlAndTextFollowTheNoteLayout) {
  const auto note = explanation_note(sample_explanation(), std::string("PNG"));
  EXPECT_EQ(note.title, "Why <b>bold</b>?");
  EXPECT_EQ(note.attachment_names, std::vector<std::string>{"Explanation-7d1c1a52.png"});
  EXPECT_EQ(note.html,
            R"(<p><img src="data:image/png;base64,UE5H" alt="Explanation"></p>)"
            R"(<p><a href="tidewick://explanation/7d1c1a52-5a3e-4c9b-9f7e-2b1d3c4e5f60">)"
            R"(<b>▶&nbsp; Play this explanation</b></a></p><p><br></p>)"
            R"(<p><b>1. Fan &amp; air</b></p><p>Blows &quot;down&quot;.</p><p><br></p>)"
            R"(<p><b>2. Nozzle</b></p><p><br></p>)"
            R"h(<p><span style="color: rgba(242, 239, 232, 0.56)">)h"
            R"h(Asked: “Why &lt;b&gt;bold&lt;/b&gt;?” · in Firefox</span></p>)h");
  // The first three bytes are U+FFFC, the object replacement character, standing where the picture
  // is. The same question that is escaped in the HTML appears here as it was typed.
  EXPECT_EQ(note.text,
            "\xEF\xBF\xBC\n▶  Play this explanation\n\n1. Fan & air\nBlows \"down\".\n\n"
            "2. Nozzle\n\nAsked: “Why <b>bold</b>?” · in Firefox");
}

// The mirror of the test above: with no picture there is no image, no attachment and no U+FFFC, so
// both forms begin with the Play link. Without an app the last line ends at the closing quotation
// mark. A title that has text wins over the question and is trimmed.
TEST(ExplanationNoteContent, WithoutPictureOrAppTheNoteLeavesThemOut) {
  auto explanation = sample_explanation();
  explanation.source_app.clear();
  explanation.title = " Hover ";
  const auto note = explanation_note(explanation, std::nullopt);
  EXPECT_EQ(note.title, "Hover");
  EXPECT_TRUE(note.attachment_names.empty());
  EXPECT_TRUE(note.html.starts_with("<p><a href="));
  EXPECT_TRUE(note.text.starts_with("▶  Play"));
  EXPECT_TRUE(note.text.ends_with("Asked: “Why <b>bold</b>?”"));
  // The apostrophe stays as it is, while the double quote must be escaped because the result may
  // stand inside a double-quoted attribute.
  EXPECT_EQ(escape_html(R"(it's <"a"> & b)"), "it's &lt;&quot;a&quot;&gt; &amp; b");
}

// The width is brought down to 480 and the height follows in proportion: 1201 * 480 / 1400 is
// 411.8, which rounds to 412. A picture 300 wide is not enlarged. For 4000 by 1 the height would
// come to 0.12, and it is held at 1 because an image needs at least one row.
TEST(ExplanationThumbnail, IsAtMost480WideInJpeg) {
  struct Size {
    std::uint32_t width, height, want_width, want_height;
  };
  for (auto [width, height, want_width, want_height] :
       {Size{1400, 1201, 480, 412}, Size{300, 200, 300, 200}, Size{4000, 1, 480, 1}}) {
    auto jpeg = explanation_thumbnail(*png_bytes(solid(width, height)));
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8"));
    int w = 0, h = 0;
    // The JPEG's size, from its start-of-frame marker.
    const auto at = jpeg->find("\xFF\xC0");
    // After the two marker bytes come two bytes of length and one of precision, so the height
    // starts at offset 5 and the width at 7, each with its high byte first. A height of 412 is
    // stored as 01 9C. The casts matter where char is signed: 9C would become negative and spoil
    // the sum.
    ASSERT_NE(at, std::string::npos);
    h = (std::uint8_t((*jpeg)[at + 5]) << 8) | std::uint8_t((*jpeg)[at + 6]);
    w = (std::uint8_t((*jpeg)[at + 7]) << 8) | std::uint8_t((*jpeg)[at + 8]);
    EXPECT_EQ(w, int(want_width)) << width;
    EXPECT_EQ(h, int(want_height)) << width;
  }
  EXPECT_FALSE(explanation_thumbnail("not a png"));
}

// ---- Save to Notes, open saved, note_explanation and Play links ----

class SaveToNotesTest : public ExplanationStore {
 protected:
  // The base class comes first because the paths below hang off its root. The states are handed to
  // the app before the card event that closes the set-up, and notes and explanations lie under the
  // same root, so one removal clears both.
  void SetUp() override {
    ExplanationStore::SetUp();
    ::unsetenv("TIDEWICK_SYNC");
    set_up_sync(std::nullopt);
    register_card_commands();
    register_notes_commands();
    register_explanation_commands();
    app_.manage(std::make_shared<CardState>());
    app_.manage(std::make_shared<AskState>());
    app_.manage(std::make_shared<ExportState>());
    app_.manage(std::make_shared<MarkState>());
    app_.manage(std::make_shared<PointerState>());
    load_notes(app_, root_ / "Notes");
    load_explanations(app_, folder());
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
    (void)card_event(app_, Json{{"type", "ready"}});
  }
  void TearDown() override {
    // This setter takes no app, so what it holds is shared by the whole process. Clearing it keeps
    // a later test from reaching a player that belongs to this one.
    set_explanation_link_player({});
    ExplanationStore::TearDown();
  }

  NotesState& notes() { return app_.state<NotesState>(); }
  ExplanationsState& explanations() { return explanations_state(app_); }
  // The card is driven by "nb" events that carry a function name and its arguments. This gives the
  // arguments of every call to one function, in the order sent, which lets tests compare count and
  // content in one step.
  std::vector<Json> card_calls(std::string_view fn) {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("nb"))
      if (e.payload["fn"] == fn) found.push_back(e.payload["args"]);
    return found;
  }
  // The argument has three meanings. The default, an empty string, asks for a real PNG drawn here;
  // none stands for a picture that could not be made and is passed on as an error with its reason;
  // other text is handed over unchanged.
  void save(std::optional<std::string> png = std::string()) {
    if (png && png->empty()) png = *png_bytes(solid(960, 600));
    save_explanation_to_notes(
        app_, SaveToNotes{"How?", "Hover", {Step{"Fan", "Blows"}}, std::string(kScene), "Firefox"},
        png ? std::expected<std::string, std::string>(*png)
            : std::unexpected(std::string("the export window did not load")));
  }
  // Returns a copy taken under the lock, so callers can use it freely afterwards. An empty result
  // means that the store holds no explanation or more than one.
  std::optional<SavedExplanation> only_explanation() {
    std::lock_guard lock(explanations().mutex);
    if (explanations().explanations.size() != 1) return std::nullopt;
    return explanations().explanations.begin()->second;
  }
  // Sends a message through the command as the card's page would. A command that succeeds with
  // nothing also answers null, so the expectation inside is what tells a failure from an empty
  // answer.
  Json event(Json msg) {
    auto answer = tw_test::call_command(app_, "card", "card_event", Json{{"msg", std::move(msg)}});
    EXPECT_TRUE(answer);
    return answer.value_or(Json());
  }

  tw_test::MonitorsInstalled monitors_;
};

// Follows one save through everything it leaves behind: the record, the note, the thumbnail next
// to the record, the remembered note id, the card's message and the log line. The record names the
// note and the note's HTML links to the record, and both directions are checked.
TEST_F(SaveToNotesTest, ASaveMakesOneNoteLinkedBothWaysWithThePictureAndItsThumbnail) {
  save();
  const auto explanation = only_explanation();
  ASSERT_TRUE(explanation);
  ASSERT_TRUE(explanation->note_id);
  EXPECT_TRUE(is_uuid_text(explanation->id));
  EXPECT_EQ(explanation->scene, kScene);
  EXPECT_EQ(explanation->source_app, "Firefox");
  // A new record has to carry one and the same time in both fields; two separate readings of the
  // clock could differ.
  EXPECT_EQ(explanation->created_at, explanation->updated_at);
  Note note;
  std::string html;
  {
    // The note and its HTML are copied out inside this block so that the checks after it run
    // without holding the notes' lock.
    std::lock_guard lock(notes().mutex);
    ASSERT_EQ(notes().notes.size(), 1u);
    note = notes().notes.front();
    html = read_note_html(notes(), note.id).value_or("");
  }
  EXPECT_EQ(note.id, *explanation->note_id);
  EXPECT_EQ(note.title, "Hover");
  EXPECT_THAT(html, HasSubstr(R"(<a href="tidewick://explanation/)" + explanation->id + "\">"));
  EXPECT_THAT(html, HasSubstr(R"(<img src="data:image/png;base64,)"));
  EXPECT_THAT(note.body, HasSubstr("1. Fan\nBlows\n"));
  EXPECT_TRUE(read(folder() / (explanation->id + ".jpg")).starts_with("\xFF\xD8"));
  EXPECT_EQ(last_saved_note_id(app_), note.id);
  EXPECT_EQ(card_calls("saved"), std::vector<Json>{Json::array({"saved", "Saved to Notes"})});
  // A null payload tells the notes page to refresh without choosing a note. The openSaved test
  // below gets a note id in the same event.
  EXPECT_EQ(app_.events_named("notes-changed").front().payload, nullptr);
  EXPECT_THAT(log_text_.str(),
              HasSubstr("info save: explanation " + explanation->id + " kept, note " + note.id));
}

// A missing picture does not stop the save. The note has no image and no attachment, no thumbnail
// file is written, and the reason handed over in place of the picture ends up in the log.
TEST_F(SaveToNotesTest, WithoutAPictureTheNoteIsMadeWithoutOne) {
  save(std::nullopt);
  const auto explanation = only_explanation();
  ASSERT_TRUE(explanation);
  std::lock_guard lock(notes().mutex);
  ASSERT_EQ(notes().notes.size(), 1u);
  EXPECT_TRUE(notes().notes.front().attachment_names.empty());
  EXPECT_THAT(read_note_html(notes(), notes().notes.front().id).value_or(""),
              ::testing::Not(HasSubstr("<img")));
  EXPECT_FALSE(fs::exists(folder() / (explanation->id + ".jpg")));
  EXPECT_THAT(log_text_.str(),
              HasSubstr("info save: no picture for the note (the export window did not load)"));
}

// A save that fails once the note is made takes the note back: a retry makes no duplicate.
TEST_F(SaveToNotesTest, AnExplanationThatCannotBeWrittenLeavesNoNoteBehind) {
  // A plain file now occupies the folder's path, so the folder cannot be created and the record
  // cannot be written. The stores were loaded before this, in the set-up.
  write(folder(), "a file where the folder should be");
  save();
  {
    std::lock_guard lock(notes().mutex);
    EXPECT_TRUE(notes().notes.empty());
  }
  EXPECT_FALSE(only_explanation());
  // The remembered id must not point at the note that was taken back, or openSaved would lead to a
  // note that does not exist.
  EXPECT_FALSE(last_saved_note_id(app_));
  const auto saved = card_calls("saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0][0], "none");
  EXPECT_THAT(saved[0][1].get<std::string>(), ::testing::StartsWith("Could not save. "));
  EXPECT_THAT(log_text_.str(), HasSubstr("warning save: failed: "));
}

// Covers the two answers that save nothing: a scene of blanks means the answer is still arriving,
// and a scene that is already saved with a living note is reported as such. In both cases the
// command itself succeeds and the result reaches the card as a "saved" call.
TEST_F(SaveToNotesTest, TheCardsSaveAnswersAlreadyInNotesWhileTheNoteLives) {
  EXPECT_EQ(event({{"type", "save"}, {"scene", " \n "}}), nullptr);
  EXPECT_EQ(card_calls("saved").back(),
            Json::array({"none", "Wait for the answer to finish, then save it."}));
  save();
  const auto first = only_explanation();
  ASSERT_TRUE(first);
  {
    // An older save of the same script whose note is gone does not count.
    std::lock_guard lock(explanations().mutex);
    // Same scene, sixty seconds older, and linked to a note that does not exist. The search has to
    // pass it by and settle on the record whose note is still there.
    SavedExplanation older = *first;
    older.id = "00000000-0000-4000-8000-000000000000";
    older.note_id = "11111111-1111-4111-8111-111111111111";
    older.updated_at = add_seconds(first->updated_at, -60);
    insert_explanation(explanations().explanations, older.id, older);
    // Forgetting the last note forces the answer to come from the stored records. The check
    // further down shows that a match also sets this id again, so openSaved works afterwards.
    explanations().last_note_id.reset();
  }
  app_.clear_events();
  EXPECT_EQ(event({{"type", "save"}, {"scene", kScene}, {"question", "How?"}}), nullptr);
  EXPECT_EQ(card_calls("saved"), std::vector<Json>{Json::array({"saved", "Already in Notes"})});
  EXPECT_EQ(last_saved_note_id(app_), first->note_id);
  std::lock_guard lock(notes().mutex);
  EXPECT_EQ(notes().notes.size(), 1u);
}

// Before the first save there is no note to open, so the message does nothing and raises no error.
// After a save the card is hidden and the main window is sent the note's id.
TEST_F(SaveToNotesTest, OpenSavedBringsMainForwardOnTheNoteOfTheLatestSave) {
  EXPECT_EQ(event({{"type", "openSaved"}}), nullptr);
  EXPECT_TRUE(app_.events_named("notes-changed").empty());
  save();
  ASSERT_TRUE(ensure_card_window(app_));
  (void)app_.fake_window("card")->show();
  // The save sent its own notes-changed event with a null payload. Without clearing it, front()
  // below would find that one instead of the one that opens the note.
  app_.clear_events();
  EXPECT_EQ(event({{"type", "openSaved"}}), nullptr);
  EXPECT_FALSE(app_.fake_window("card")->is_visible());
  const auto changed = app_.events_named("notes-changed");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front().target, "main");
  EXPECT_EQ(changed.front().payload, *last_saved_note_id(app_));
}

// The note's id is sent in capitals and still has to match. The answer names the explanation and
// carries its thumbnail as a data URL.
TEST_F(SaveToNotesTest, NoteExplanationFindsTheLinkAndItsPictureWhateverTheIdsCase) {
  save();
  const auto explanation = only_explanation();
  ASSERT_TRUE(explanation);
  auto answer = tw_test::call_command(app_, "main", "note_explanation",
                                      Json{{"id", ascii_upper(*explanation->note_id)}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], explanation->id);
  const std::string url = (*answer)["picture"];
  ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  // The prefix checked above is 23 characters long: 5 for "data:", 10 for "image/jpeg" and 8 for
  // ";base64,". What follows must decode to exactly the bytes of the file.
  EXPECT_EQ(base64_decode(url.substr(23), Base64Alphabet::Standard),
            read(folder() / (explanation->id + ".jpg")));
  // A PNG downloaded under the picture's name is told apart by its first bytes.
  write(folder() / (explanation->id + ".jpg"), "\x89PNGrest");
  answer =
      tw_test::call_command(app_, "main", "note_explanation", Json{{"id", *explanation->note_id}});
  EXPECT_TRUE((*answer)["picture"].get<std::string>().starts_with("data:image/png;base64,"));
  // With the file gone the explanation is still found and only the picture is null. A note that
  // belongs to no explanation gets a null answer instead, so the page can tell the two apart.
  fs::remove(folder() / (explanation->id + ".jpg"));
  answer =
      tw_test::call_command(app_, "main", "note_explanation", Json{{"id", *explanation->note_id}});
  EXPECT_EQ(*answer, (Json{{"id", explanation->id}, {"picture", nullptr}}));
  answer = tw_test::call_command(app_, "main", "note_explanation", Json{{"id", "nothing"}});
  EXPECT_EQ(*answer, nullptr);
}

struct LinkIdCase {
  const char* name;
  std::string url;
  // None means that the address is not a Play link.
  std::optional<std::string> id;
};

class PlayLinkIds : public ::testing::TestWithParam<LinkIdCase> {};

TEST_P(PlayLinkIds, TakeOnlyAUuidAfterThePrefix) {
  EXPECT_EQ(explanation_link_id(GetParam().url), GetParam().id);
}

// The prefix matches in any case, and blanks in front and slashes at the end are dropped. The id
// comes back as written, capitals included, although the store's lookup is exact about case.
// "ShortId" is one character too short for a UUID. A path in the id's place is refused before it
// could become a file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayLinkIds,
    ::testing::Values(
        LinkIdCase{"Plain", "tidewick://explanation/" + std::string(kId), std::string(kId)},
        LinkIdCase{"CapitalPrefixAndSlashes", " TIDEWICK://Explanation/" + std::string(kId) + "//",
                   std::string(kId)},
        LinkIdCase{"UpperCaseIdKeptAsWritten", "tidewick://explanation/" + ascii_upper(kId),
                   ascii_upper(kId)},
        LinkIdCase{"ShortId", "tidewick://explanation/" + std::string(kId.substr(1)), std::nullopt},
        LinkIdCase{"PathInsteadOfId", "tidewick://explanation/../../../../etc/passwd/aaaaaaaaaa",
                   std::nullopt},
        LinkIdCase{"OtherScheme", "https://explanation/" + std::string(kId), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The saved scene goes to the card in a single feed between start and end, where a live answer
// would need a request. The link has a capital scheme and a trailing slash to show that the
// command accepts what the link parser accepts.
TEST_F(SaveToNotesTest, APlayLinkPlaysTheSavedExplanationWithNoRequest) {
  save();
  const auto explanation = only_explanation();
  ASSERT_TRUE(explanation);
  // Drops the events the save caused, so the counts below belong to the playback alone.
  app_.clear_events();
  auto answer =
      tw_test::call_command(app_, "main", "note_open_link",
                            Json{{"url", "TIDEWICK://explanation/" + explanation->id + "/"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(card_calls("start"), std::vector<Json>{Json::array({"How?"})});
  EXPECT_EQ(card_calls("feed"), std::vector<Json>{Json::array({kScene})});
  EXPECT_EQ(card_calls("end").size(), 1u);
  EXPECT_EQ(card_calls("level"),
            std::vector<Json>{Json::array({"normal", Json::array({"normal"}), false})});
  auto& ask = app_.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // The played scene also becomes the current answer, as if it had just been asked. No mark
  // rectangle belongs to it, because no part of the screen was marked for this playback.
  EXPECT_EQ(ask.answer, kScene);
  EXPECT_FALSE(ask.mark_rect);
}

// The store is empty here, so the link's id cannot be found locally. The command returns its
// failure to the caller, while the two direct calls further down report theirs as notes-error
// events. That is why two events are expected and not three.
TEST_F(SaveToNotesTest, AnExplanationThisComputerLacksAsksToSignInOrToTurnSyncOn) {
  // The override and the environment variable are both cleared, so a token in the developer's own
  // environment cannot change the outcome.
  set_token_override(std::nullopt);
  ::unsetenv("TIDEWICK_TOKEN");
  auto answer = tw_test::call_command(
      app_, "main", "note_open_link",
      Json{{"url", "tidewick://explanation/" + ascii_upper(std::string(kId))}});
  EXPECT_EQ(answer, std::unexpected(std::string(kSignInToPlay)));

  ::setenv("TIDEWICK_SYNC", "OFF", 1);
  // Sync is off and no token is set, so either sentence could apply. The one about sync has to
  // win: signing in would not help while sync is off.
  fetch_and_play_explanation(app_, std::string(kId));
  ::unsetenv("TIDEWICK_SYNC");
  set_up_sync(root_ / "Sync");
  fetch_and_play_explanation(app_, std::string(kId));
  // Sync set-up is not tied to this app object, so it is undone before the checks that could end
  // the test early.
  set_up_sync(std::nullopt);
  const auto errors = app_.events_named("notes-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].target, "main");
  EXPECT_EQ(errors[0].payload,
            "This explanation was saved on another computer. Turn sync on to play it here.");
  EXPECT_EQ(errors[1].payload, kSignInToPlay);
  EXPECT_THAT(log_text_.str(),
              HasSubstr("warning explanations: could not play one from the account: This"));
  EXPECT_TRUE(card_calls("start").empty());
}

// ---- the quiz ----

struct QuizCase {
  const char* name;
  std::string text;
  std::optional<std::size_t> questions;  // none: the failure below
  // Compared just for cases where questions is none; the others leave it empty.
  std::string failure;
};

std::string question_json(std::string_view question, std::string_view choices, std::string answer,
                          std::string_view extra = "", std::string_view why = " Because. ") {
  return fmt::format(R"({{"question":"{}","choices":{},"answer":{},"why":"{}"{}}})", question,
                     choices, answer, why, extra);
}

// Puts a comma before each question but the first. With no questions it gives a valid document
// with an empty list, which is a case of its own below.
std::string quiz_text(std::vector<std::string> questions) {
  std::string list;
  for (const auto& q : questions) list += (list.empty() ? "" : ",") + q;
  return R"({"questions":[)" + list + "]}";
}

// The blanks around "Fan" are deliberate: the relay test checks that they are gone by the time the
// card gets the choice.
const std::string kGood = question_json("What lifts it?", R"([" Fan ","Wings"])", "0");
// Two different failures: this one means the text did not have the expected form, the next one
// that it did but no usable question was left.
const std::string kUnreadable = "The quiz could not be read. Try again.";
const std::string kEmpty = "The quiz came back empty. Try again.";

class QuizReading : public ::testing::TestWithParam<QuizCase> {};

TEST_P(QuizReading, ChecksEachQuestionAndTheWhole) {
  auto quiz = read_quiz(GetParam().text);
  if (GetParam().questions) {
    ASSERT_TRUE(quiz) << quiz.error();
    EXPECT_EQ(quiz->size(), *GetParam().questions);
  } else {
    EXPECT_EQ(quiz, std::unexpected(GetParam().failure));
  }
}

// Faults come in two grades. A question with too few or too many choices, a blank text or an
// answer past its list is dropped and the rest is kept: with two choices, answer 2 is past the
// end. A wrong form refuses the whole text even beside a good question: a repeated or missing key,
// a negative or fractional answer, a code fence, or prose in front. An empty reason is accepted, a
// missing one is not. Eight good questions are cut to five.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuizReading,
    ::testing::Values(
        QuizCase{"ThreeGood", "\n\n" + quiz_text({kGood, kGood, kGood}) + "\n", 3, ""},
        QuizCase{"EightGiveFive", quiz_text(std::vector<std::string>(8, kGood)), 5, ""},
        QuizCase{"BadOnesDropped",
                 quiz_text({question_json("One", R"(["a"])", "0"),
                            question_json("Seven", R"(["a","b","c","d","e","f","g"])", "0"),
                            question_json("Past", R"(["a","b"])", "2"),
                            question_json("  ", R"(["a","b"])", "0"),
                            question_json("Blank", R"(["a","  "])", "0"), kGood,
                            question_json("NoWhy", R"(["a","b"])", "1", "", "")}),
                 2, ""},
        QuizCase{"DuplicateKey",
                 quiz_text({question_json("Q", R"(["a","b"])", "1", R"(,"why":"")")}), std::nullopt,
                 kUnreadable},
        QuizCase{"DroppedOnesLeaveTheRest",
                 quiz_text({question_json("One", R"(["a"])", "0"),
                            question_json("Past", R"(["a","b"])", "2"), kGood}),
                 1, ""},
        QuizCase{"NegativeAnswer", quiz_text({kGood, question_json("Q", R"(["a","b"])", "-1")}),
                 std::nullopt, kUnreadable},
        QuizCase{"FractionalAnswer", quiz_text({kGood, question_json("Q", R"(["a","b"])", "1.5")}),
                 std::nullopt, kUnreadable},
        QuizCase{"Fenced", "```json\n" + quiz_text({kGood}) + "\n```", std::nullopt, kUnreadable},
        QuizCase{"ProseBefore", "Here it is: " + quiz_text({kGood}), std::nullopt, kUnreadable},
        QuizCase{"MissingWhy", quiz_text({R"({"question":"Q","choices":["a","b"],"answer":0})"}),
                 std::nullopt, kUnreadable},
        QuizCase{"EmptyList", quiz_text({}), std::nullopt, kEmpty},
        QuizCase{"AllDropped", quiz_text({question_json("One", R"(["a"])", "0")}), std::nullopt,
                 kEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown "hint" is read without complaint but not passed on. The expected text is not in
// alphabetical order, so the keys have to be written in this order and the Json type has to keep
// it.
TEST(Quiz, QuestionsComeBackTrimmedWithTheirFourFieldsOnly) {
  auto quiz =
      read_quiz(quiz_text({question_json(" What? ", R"([" a ","b"])", "1", R"(,"hint":"x")")}));
  ASSERT_TRUE(quiz);
  EXPECT_EQ(quiz->front(), (QuizQuestion{"What?", {"a", "b"}, 1, "Because."}));
  EXPECT_EQ(
      quiz_json(*quiz).dump(),
      R"({"questions":[{"question":"What?","choices":["a","b"],"answer":1,"why":"Because."}]})");
}

// Checks the limit of 24,000 characters from three sides: exactly at it the scene goes in whole,
// one character more brings the cut and a line with an ellipsis, and characters of two bytes show
// that bytes are not what is counted.
TEST(Quiz, TheRequestCarriesTheSceneCutByCharacters) {
  const auto body = quiz_request_body(" Why? ", "", std::string(24'000, 'x'));
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  EXPECT_EQ(body["max_tokens"], 3000);
  EXPECT_FALSE(body.contains("stream"));
  // Pins the length of the instructions in bytes. Whoever rewords them has to update this number,
  // so a change cannot slip in unnoticed.
  EXPECT_EQ(body["system"][0]["text"].get<std::string>().size(), 771u);
  EXPECT_EQ(body["system"][0]["cache_control"]["type"], "ephemeral");
  EXPECT_EQ(body["output_config"]["effort"], "low");
  EXPECT_EQ(
      body["output_config"]["format"]["schema"]["properties"]["questions"]["items"]["required"],
      Json::array({"question", "choices", "answer", "why"}));
  const std::string text = body["messages"][0]["content"];
  EXPECT_TRUE(
      text.starts_with("The person asked: Why?\nThe explanation's title: \n\nThe "
                       "explanation they watched (its source: the steps, words and labels "
                       "it showed):\n<explanation>\nxxx"));
  EXPECT_TRUE(text.ends_with("xxx\n</explanation>\n\nWrite the quiz."));
  const std::string longer =
      quiz_request_body("", "", std::string(24'000, 'x') + "é")["messages"][0]["content"];
  EXPECT_TRUE(longer.ends_with("xxx\n…\n</explanation>\n\nWrite the quiz."));
  std::string wide;
  for (int i = 0; i < 24'001; ++i) wide += "é";
  const std::string cut = quiz_request_body("", "", wide)["messages"][0]["content"];
  // The letter takes two bytes, C3 A9, so a whole one must begin exactly two bytes before the line
  // break. Counting the C3 bytes then gives the characters kept: 24,000 of 24,001.
  EXPECT_EQ(cut.find("é\n…"), cut.find("\n…") - 2);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\xC3'), 24'000);
}

class QuizRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    MockRoutes routes;
    // Runs when a request reaches the mock server, outside the test's own flow, hence the lock
    // around the recorded paths and bodies. It reads the answer and the stop reason at that
    // moment, so a test can change them between two calls.
    routes.app_api = [this](std::string_view, std::string_view path,
                            std::string_view body) -> std::optional<MockApiAnswer> {
      std::lock_guard lock(mutex_);
      paths_.emplace_back(path);
      bodies_.emplace_back(body);
      return MockApiAnswer{200, Json{{"content", {{{"type", "text"}, {"text", answer_text_}}}},
                                     {"stop_reason", stop_reason_}}
                                    .dump()};
    };
    server_ = MockServer::start(std::move(routes)).value();
    set_server_base_override(server_->base_url());
    set_token_override("tok-quiz");
  }
  // Both overrides apply to the whole process. Left set, they would send a later test's requests
  // to a server that no longer runs.
  void TearDown() override {
    set_token_override(std::nullopt);
    set_server_base_override(std::nullopt);
  }

  std::mutex mutex_;
  std::vector<std::string> paths_, bodies_;
  std::string answer_text_;
  std::string stop_reason_ = "end_turn";
  // Declared after the fields its handler uses, so it is destroyed before them and no request can
  // reach a recorder that is already gone.
  std::unique_ptr<MockServer> server_;
  shell::testing::RecordingApp app_;
};

TEST_F(QuizRelay, TheCardGetsThreeCheckedQuestionsFromOneWholeRequest) {
  register_quiz_commands();
  // Answer 3 is the last valid index of a list of four, the upper edge of the range check.
  answer_text_ = quiz_text({kGood, kGood, question_json("Last?", R"(["a","b","c","d"])", "3")});
  auto answer = tw_test::call_command(
      app_, "card", "card_quiz", Json{{"question", "How?"}, {"title", "Hover"}, {"scene", kScene}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["questions"].size(), 3u);
  EXPECT_EQ((*answer)["questions"][2]["answer"], 3);
  EXPECT_EQ((*answer)["questions"][0]["choices"][0], "Fan");
  std::lock_guard lock(mutex_);
  // One request for the whole quiz: nothing is asked a second time and nothing is streamed piece
  // by piece.
  ASSERT_EQ(paths_.size(), 1u);
  EXPECT_EQ(paths_[0], "/v1/claude/messages?kind=other");
  EXPECT_EQ(Json::parse(bodies_[0])["messages"][0]["role"], "user");
}

// Each failure becomes a sentence the card can show. The refusal comes with a perfectly good quiz,
// so the stop reason alone must decide and has to be looked at before the text.
TEST_F(QuizRelay, FailuresAreTheCardsSentences) {
  stop_reason_ = "refusal";
  answer_text_ = quiz_text({kGood});
  EXPECT_EQ(make_card_quiz("", "", kScene),
            std::unexpected(std::string("Claude would not make a quiz about this one.")));
  stop_reason_ = "end_turn";
  answer_text_ = "Sure! " + quiz_text({kGood});
  EXPECT_EQ(make_card_quiz("", "", kScene), std::unexpected(kUnreadable));
  EXPECT_EQ(make_card_quiz("q", "t", " \n\t "),
            std::unexpected(std::string("There is no explanation on the card to ask about yet.")));
  std::lock_guard lock(mutex_);
  // Three calls but two requests: the blank scene is turned down before anything is sent.
  EXPECT_EQ(paths_.size(), 2u);
}

// The whole road the card's "Quiz me" takes: the command, the relay request answered whole, and
// the built-in mock relay's own answer read and checked.
TEST(QuizFromTheMockRelay, TheCardGetsTheMocksQuestions) {
  // Started without routes of its own, the server gives its built-in answers, unlike the fixture
  // above, which supplies them.
  auto server = MockServer::start().value();
  set_server_base_override(server->base_url());
  set_token_override("tok-quiz");
  register_quiz_commands();
  shell::testing::RecordingApp app;
  auto answer = tw_test::call_command(
      app, "card", "card_quiz",
      Json{{"question", "Which muscles move the shoulder?"},
           {"title", "muscles of the shoulder"},
           {"scene", std::string(canned_answer(CannedAnswer::ShoulderCard))}});
  // Reset before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // carry the overrides into the tests that follow.
  set_token_override(std::nullopt);
  set_server_base_override(std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["questions"].size(), 3u);
  EXPECT_EQ((*answer)["questions"][0],
            Json::parse(
                R"({"question":"Which muscle lifts the arm out to the side?",)"
                R"("choices":["Biceps","Deltoid","Trapezius","Triceps"],"answer":1,)"
                R"("why":"The deltoid's middle fibres pull the arm up and away from the body."})"));
  const auto log = server->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/claude/messages?kind=other");
  EXPECT_FALSE(log[0].body.contains("stream"));
}

}  // namespace
}  // namespace tw
