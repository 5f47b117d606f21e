/*
 * Checks how 3D diagrams are written as records, kept on disk, listed, deleted and restored,
 * brought over from the answer history and exchanged with the sync. The plain tests compare text
 * forms and their parsers; the fixture loads a store over a temporary folder, acts through store
 * functions or page commands, then compares the list in memory with the files, events, timers and
 * log lines. Hooks replace the timer and the rename, so a test decides when an undo window ends
 * and which rename fails. The list is guarded by the state's mutex, and helpers that read or
 * change it take that lock themselves, so tests call them outside their own locked blocks.
 */
#include "src/diagrams/diagrams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "shell/testing/recording_app.h"
#include "src/ask/ask.h"
#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/diagrams/diagram_commands.h"
#include "src/mark/mark.h"
#include "src/stores/history.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/ask_states.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/store_files.h"
#include "tests/support/xdg_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest takes ownership of the environment and deletes it, hence the release(). Registering
// it from a global initialiser puts it in place before the tests run.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Ends in a line break on purpose: a scene kept by the store is trimmed, so expectations about
// script files trim this text too, while the packed form carries it unchanged.
constexpr std::string_view kScene = "stage.title('Gears');\nstage.step('Mesh');\n";
constexpr std::string_view kOtherScene = "stage.title('Gears, again');\n";
// The space after \xE0 is needed: a hex escape takes as many hex digits as follow, and the a of
// the text is one.
constexpr std::string_view kJpegBytes = "\xFF\xD8\xFF\xE0 a tile \xFF\xD9";

using tw_test::at;
using tw_test::read;
using tw_test::write;

// A missing folder gives an empty list, because the error code overload does not throw. Names are
// sorted since directory order is unspecified.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixed id and times make the record text the same on every run. The opening time and import id
// stay unset, so tests can add them one at a time.
Diagram sample(std::string id = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b") {
  Diagram d;
  d.id = std::move(id);
  d.question = "How does a gearbox work?";
  d.title = "Gearbox";
  d.steps = {"Input shaft", "Mesh"};
  d.created_at = at("2026-03-04T09:15:02Z");
  d.updated_at = at("2026-03-05T10:00:00Z");
  return d;
}

// ---- the record file ----

TEST(DiagramRecord, WritesPrettyJsonInFieldOrderWithoutUnsetKeys) {
  // Comparing the whole text pins the key order, the indent and the absence of a final line break,
  // besides showing that unset fields are left out rather than written as null.
  EXPECT_EQ(diagram_record_text(sample()),
            "{\n"
            "  \"id\": \"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b\",\n"
            "  \"question\": \"How does a gearbox work?\",\n"
            "  \"title\": \"Gearbox\",\n"
            "  \"steps\": [\n"
            "    \"Input shaft\",\n"
            "    \"Mesh\"\n"
            "  ],\n"
            "  \"fromScreen\": false,\n"
            "  \"flat\": false,\n"
            "  \"createdAt\": \"2026-03-04T09:15:02Z\",\n"
            "  \"updatedAt\": \"2026-03-05T10:00:00Z\"\n"
            "}");
  Diagram full = sample();
  full.opened_at = at("2026-03-06T00:00:01Z");
  full.imported_from = "h-1";
  // With both optional fields set, their keys come after updatedAt, and reading the text back must
  // give an equal diagram.
  const auto text = diagram_record_text(full);
  EXPECT_THAT(text, HasSubstr("\"updatedAt\": \"2026-03-05T10:00:00Z\",\n"
                              "  \"openedAt\": \"2026-03-06T00:00:01Z\",\n"
                              "  \"importedFrom\": \"h-1\"\n}"));
  EXPECT_EQ(parse_diagram_record(text), full);
}

// check runs only for a record that could be read; the default does nothing, so cases that expect
// a refusal leave it out.
struct RecordCase {
  std::string name;
  std::string text;
  bool readable;
  std::function<void(const Diagram&)> check = [](const Diagram&) {};
};

// Changes the first match only, which lets a case damage one spot of an otherwise good record. The
// expectation catches a search text that no longer occurs, for example after a change to the
// record format.
std::string record_with(std::string_view replace, std::string_view by) {
  std::string text = diagram_record_text(sample());
  const auto at_pos = text.find(replace);
  EXPECT_NE(at_pos, std::string::npos) << replace;
  text.replace(at_pos, replace.size(), by);
  return text;
}

class DiagramRecordRead : public ::testing::TestWithParam<RecordCase> {};

TEST_P(DiagramRecordRead, FollowsTheReadingRules) {
  const auto& c = GetParam();
  auto read = parse_diagram_record(c.text);
  // Has to be an ASSERT: with a wrong outcome there may be no diagram to hand to check.
  ASSERT_EQ(read.has_value(), c.readable) << (read ? "read" : read.error());
  if (read) c.check(*read);
}

// Required and optional fields differ in strictness. A createdAt that is no time refuses the whole
// record, while such an openedAt is only treated as absent; importedFrom may be null, but a number
// there refuses the record. Unknown keys are passed over, repeated ones are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagramRecordRead,
    ::testing::Values(
        RecordCase{"missing_title", record_with("  \"title\": \"Gearbox\",\n", ""), false},
        RecordCase{"missing_updated",
                   record_with(",\n  \"updatedAt\": \"2026-03-05T10:00:00Z\"", ""), false},
        RecordCase{"key_twice", record_with("\"flat\": false", "\"flat\": false, \"flat\": true"),
                   false},
        RecordCase{"bad_created", record_with("2026-03-04T09:15:02Z", "yesterday"), false},
        RecordCase{"steps_not_texts", record_with("\"Mesh\"", "3"), false},
        RecordCase{"imported_wrong_type",
                   record_with("\"flat\": false", "\"flat\": false, \"importedFrom\": 7"), false},
        RecordCase{"offset_and_fraction_to_utc",
                   record_with("2026-03-04T09:15:02Z", "2026-03-04 11:15:02.5+02:00"), true,
                   [](const Diagram& d) {
                     // 11:15:02.5 at +02:00 is 09:15:02.5 in UTC, and the half second is dropped.
                     EXPECT_EQ(format_rfc3339(d.created_at), "2026-03-04T09:15:02Z");
                   }},
        RecordCase{"opened_unparsable_is_absent",
                   record_with("\"flat\": false", "\"flat\": false, \"openedAt\": \"soon\""), true,
                   [](const Diagram& d) { EXPECT_FALSE(d.opened_at); }},
        RecordCase{"imported_null_and_other_keys",
                   record_with("\"flat\": false",
                               "\"flat\": false, \"importedFrom\": null, \"colour\": \"red\""),
                   true, [](const Diagram& d) { EXPECT_FALSE(d.imported_from); }}),
    [](const auto& info) { return info.param.name; });

TEST(DiagramIds, OnlyShortAsciiLettersDigitsAndHyphensNameFiles) {
  for (std::string_view id : {"a", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "ABC-123"})
    EXPECT_TRUE(is_valid_diagram_id(id)) << id;
  // One character over the limit; the test ends with 64 characters, the longest id that is still
  // accepted.
  const std::string long_id(65, 'a');
  // Ids become file names, so dots and slashes are refused, and with them any path that leaves the
  // folder.
  for (std::string_view id :
       {std::string_view(), std::string_view(long_id), std::string_view("a_b"),
        std::string_view("a.b"), std::string_view("../x"), std::string_view("é")})
    EXPECT_FALSE(is_valid_diagram_id(id)) << id;
  EXPECT_TRUE(is_valid_diagram_id(std::string(64, 'a')));
}

TEST(DiagramText, CollapsesWhiteSpaceAndPicksTheDisplayTitle) {
  // The no-break space counts as white space too: the run of space, no-break space, line break and
  // space becomes one space, and both ends are trimmed.
  EXPECT_EQ(collapse_whitespace("  a\t\tb \u00A0\n c  "), "a b c");
  Diagram d;
  // The title wins, then the question with its first letter raised, then this fixed text. The
  // steps below fill the fields from the last choice to the first.
  EXPECT_EQ(diagram_display_title(d), "3D diagram");
  // Raising the first letter can lengthen the text: ß becomes SS. The second ß is not the first
  // letter and stays.
  d.question = "  ßtraße   im  Wind ";
  EXPECT_EQ(diagram_display_title(d), "SStraße im Wind");
  d.question = "how gears mesh";
  EXPECT_EQ(diagram_display_title(d), "How gears mesh");
  d.title = " Gear  train ";
  EXPECT_EQ(diagram_display_title(d), "Gear train");
}

// ---- the store on disk ----

class DiagramStore : public ::testing::Test {
 protected:
  // A random folder name keeps runs apart. The diagrams folder itself is not made here, so a test
  // can see whether the store created it.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw-diagrams-" + new_uuid_v4());
    fs::create_directories(root_ / "Notes");
    set_up_sync(root_ / "Sync");
    app_ = std::make_unique<shell::testing::RecordingApp>();
    register_diagrams_commands();
    // Nothing waits for real time: tasks are only collected in timers_, and a test runs them by
    // hand. The hook holds this, so it must be removed before the fixture goes away.
    set_diagram_timer(
        [this](shell::App&, std::chrono::milliseconds delay, std::function<void()> task) {
          timers_.push_back({delay, std::move(task)});
        });
  }
  // The hooks outlive a test unless they are reset. A rename hook captures locals of the test
  // body, which are already gone at this point.
  void TearDown() override {
    set_diagram_timer(nullptr);
    set_diagram_rename(nullptr);
    set_up_sync(std::nullopt);
    std::error_code ignored;
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  fs::path folder() const { return root_ / "Notes" / "diagrams3d"; }
  fs::path file(std::string_view id, std::string_view ext) const {
    return diagram_file_path(folder(), id, ext);
  }
  // Self-test mode is the default because it skips the move from the history; tests about the move
  // pass false.
  DiagramsState& load(bool selftest = true) {
    return load_diagrams(*app_, root_ / "Notes", selftest);
  }
  // A new process over the same folders.
  DiagramsState& restart(bool selftest = true) {
    // A new app starts without the old list, so what load returns was read from the files. Use the
    // returned reference afterwards, not one taken from the earlier app.
    app_ = std::make_unique<shell::testing::RecordingApp>();
    return load(selftest);
  }
  DiagramsState& state() { return app_->state<DiagramsState>(); }

  // Calls the store directly instead of going through an ask. The diagram is never flat and
  // carries no import id; a new one gets when as both its created and updated time.
  std::optional<Diagram> keep(std::string_view question, std::string_view scene,
                              std::string_view when, bool from_screen = false,
                              std::string_view title = "Gearbox",
                              std::vector<std::string> steps = {"One"}) {
    std::lock_guard lock(state().mutex);
    return keep_diagram(state(), question, title, steps, scene, from_screen, false, std::nullopt,
                        at(when));
  }
  // Keeps the order of the list, so callers can check sorting as well as content.
  std::vector<std::string> questions() {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> out;
    for (const auto& d : state().diagrams) out.push_back(d.question);
    return out;
  }
  bool save_picture(std::string_view id) {
    std::lock_guard lock(state().mutex);
    return save_diagram_picture(state(), id, kJpegBytes);
  }
  std::size_t changed_events() { return app_->events_named("diagrams-changed").size(); }
  // An answer of two steps saved to the history at `now`; its id, or "" when it was not saved.
  static std::string save_to_history(HistoryState& history, std::string question,
                                     std::string answer, bool high_quality, std::string title,
                                     std::int64_t now) {
    AnswerRecord record;
    record.answer = std::move(answer);
    // The count is fixed because no test here depends on it; high_quality decides whether an
    // answer is taken as a 3D diagram.
    record.step_count = 2;
    record.question = std::move(question);
    record.high_quality = high_quality;
    record.title = std::move(title);
    std::lock_guard lock(history.mutex);
    auto saved = save_answer_to_history(history, record, now);
    // An ASSERT would not compile here, as it returns without a value and this function returns a
    // string.
    EXPECT_TRUE(saved);
    return saved ? saved->id : std::string();
  }
  // Setting the sync up again after the reading clears the request, so each call tells only what
  // was asked since the call before. Tests also use it just to discard earlier requests.
  bool sync_asked() {
    const bool asked = pending_sync_deadline().has_value();
    set_up_sync(root_ / "Sync");
    return asked;
  }
  // Gives the command's JSON, or its sentence as an unexpected value; a command with nothing to
  // return compares equal to a null Json.
  tw_test::Answer call(std::string command, Json payload = Json::object()) {
    return tw_test::call_main_sync(*app_, std::move(command), std::move(payload));
  }

  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  fs::path root_;
  std::unique_ptr<shell::testing::RecordingApp> app_;
  // In the order they were started, so timers_[0] belongs to the first deletion of a test.
  std::vector<Timer> timers_;
};

TEST_F(DiagramStore, KeepsWritesItsFilesAndSurvivesARestart) {
  load();
  // The scene arrives with white space around it and the time with a fraction, to show that both
  // are trimmed before anything is written.
  const auto kept = keep("How does a gearbox work?", "\n  " + std::string(kScene) + "  \n",
                         "2026-03-04T09:15:02.750Z", false, "  Gear   box ", {"A  b", "C"});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(is_uuid_text(kept->id));
  EXPECT_EQ(kept->id, ascii_lower(kept->id));
  EXPECT_EQ(kept->title, "Gear box");
  EXPECT_THAT(kept->steps, ElementsAre("A b", "C"));
  // The .750 must already be gone in memory: the record file holds whole seconds, and the diagram
  // loaded after the restart is compared with this one.
  EXPECT_EQ(format_rfc3339(kept->created_at), "2026-03-04T09:15:02Z");
  EXPECT_EQ(kept->created_at.nanos, 0u);
  EXPECT_EQ(read(file(kept->id, "js")), std::string(trim_white_space(kScene)));
  EXPECT_EQ(read(file(kept->id, "json")), diagram_record_text(*kept));
  // Exactly two files: no picture exists yet, and no staging file stays behind.
  EXPECT_THAT(file_names(folder()), ElementsAre(kept->id + ".js", kept->id + ".json"));

  auto& again = restart();
  std::lock_guard lock(again.mutex);
  ASSERT_EQ(again.diagrams.size(), 1u);
  EXPECT_EQ(again.diagrams[0], *kept);
}

TEST_F(DiagramStore, ABlankSceneKeepsNothing) {
  load();
  EXPECT_FALSE(keep("q", " \n\t \n", "2026-03-04T09:15:02Z"));
  EXPECT_TRUE(questions().empty());
  // The refusal comes before any disk work, so even the folder is not created.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(DiagramStore, TheSameQuestionReplacesInPlaceAndDropsTheOldPicture) {
  load();
  const auto first = keep("How does a Gearbox work?", kScene, "2026-03-04T09:00:00Z");
  ASSERT_TRUE(first);
  ASSERT_TRUE(save_picture(first->id));
  // Matches the first question although case, spacing and the question mark differ. The match
  // decides that a diagram is replaced; the question is still stored as typed.
  const auto second = keep("  how does a gearbox   WORK ", kOtherScene, "2026-03-05T09:00:00Z",
                           false, "", {"New step"});
  ASSERT_TRUE(second);
  // Id and creation time survive a replacement, so the file names stay the same and only the
  // updated time moves.
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_EQ(format_rfc3339(second->updated_at), "2026-03-05T09:00:00Z");
  EXPECT_EQ(second->title, "Gearbox");  // an empty new title keeps the old one
  EXPECT_THAT(second->steps, ElementsAre("New step"));
  EXPECT_EQ(second->question, "  how does a gearbox   WORK ");
  EXPECT_THAT(questions(), ElementsAre("  how does a gearbox   WORK "));
  EXPECT_EQ(read(file(first->id, "js")), std::string(trim_white_space(kOtherScene)));
  // The picture showed the old scene, so it may not stay beside the new script.
  EXPECT_FALSE(fs::exists(file(first->id, "jpg")));
}

TEST_F(DiagramStore, AnswersAboutTheScreenAreNeverMatchedByQuestion) {
  load();
  // The same words can be asked about quite different screens, so equal questions must give two
  // diagrams here.
  const auto a = keep("What is this?", kScene, "2026-03-04T09:00:00Z", true);
  const auto b = keep("What is this?", kScene, "2026-03-04T09:00:01Z", true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  std::lock_guard lock(state().mutex);
  // Both stored diagrams have this very question and are still not found, because the search
  // leaves out those made from the screen.
  EXPECT_EQ(find_diagram_by_question(state().diagrams, "What is this?"), nullptr);
  // Without its spaces and question mark nothing is left to compare, and an empty question must
  // match nothing.
  EXPECT_EQ(find_diagram_by_question(state().diagrams, " ?"), nullptr);
}

TEST_F(DiagramStore, CutsTitleStepsAndQuestionToTheirLimits) {
  load();
  std::vector<std::string> steps;
  for (int i = 0; i < 21; ++i) steps.push_back("step " + std::to_string(i));
  steps[0] = std::string(130, 'x');
  std::string title;
  // Two bytes each in UTF-8, so the title has 400 bytes but 200 characters. The limit of 160
  // counts characters; a cut by bytes would leave only 80.
  for (int i = 0; i < 200; ++i) title += "é";
  std::string question(4001, 'q');
  const auto kept = keep(question, kScene, "2026-03-04T09:00:00Z", false, title, steps);
  ASSERT_TRUE(kept);
  EXPECT_EQ(scalar_count(kept->title), 160u);
  // Steps 0 to 19 stay and the last one, "step 20", is dropped.
  ASSERT_EQ(kept->steps.size(), 20u);
  EXPECT_EQ(kept->steps[0], std::string(120, 'x'));
  EXPECT_EQ(kept->steps[19], "step 19");
  // The store shortens a question that is too long, whereas the page command for making a diagram
  // refuses it.
  EXPECT_EQ(kept->question.size(), 4000u);
}

TEST_F(DiagramStore, TheListIsNewestFirstAndEqualTimesKeepTheirOrder) {
  load();
  keep("b", kScene, "2026-03-04T09:00:00Z");
  keep("a", kScene, "2026-03-04T09:00:00Z");
  keep("c", kScene, "2026-03-06T09:00:00Z");
  keep("old", kScene, "2025-01-01T00:00:00Z");
  // "b" and "a" share one time. "b" was kept first and stays in front, so the order of equal times
  // does not depend on the text.
  EXPECT_THAT(questions(), ElementsAre("c", "b", "a", "old"));
}

// A replacement that fails between its renames must leave the old record, script and picture.
struct RenameFault {
  std::string name;
  int failing_call;  // 1: the script's rename, 2: the record's
};

// Takes the store fixture and adds the parameter by the interface, because TestWithParam would
// bring in a second Test base.
class DiagramReplaceFault : public DiagramStore,
                            public ::testing::WithParamInterface<RenameFault> {};

TEST_P(DiagramReplaceFault, LeavesTheOldDiagramWhole) {
  load();
  const auto old = keep("How do gears mesh?", kScene, "2026-03-04T09:00:00Z");
  ASSERT_TRUE(old);
  ASSERT_TRUE(save_picture(old->id));
  const auto before = file_names(folder());
  const std::string record = read(file(old->id, "json"));
  int calls = 0;
  // Installed only after the old diagram and its picture are saved, so counting starts with the
  // replacement's first rename.
  set_diagram_rename([&](const fs::path& from, const fs::path& to) -> std::error_code {
    // The other renames are really carried out. With failing_call 2 the script has already been
    // renamed when the record fails, so the old script has to be brought back.
    if (++calls == GetParam().failing_call)
      return std::make_error_code(std::errc::no_space_on_device);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  testing::LogCapture logs("diagrams");
  // Same question apart from case and the mark, so this takes the replacing path and not the one
  // for a new diagram.
  EXPECT_FALSE(keep("how do gears mesh", kOtherScene, "2026-03-05T09:00:00Z", false, "New"));
  EXPECT_EQ(read(file(old->id, "js")), std::string(trim_white_space(kScene)));
  EXPECT_EQ(read(file(old->id, "json")), record);
  EXPECT_EQ(read(file(old->id, "jpg")), kJpegBytes);
  EXPECT_EQ(file_names(folder()), before);  // no staging file left behind
  std::lock_guard lock(state().mutex);
  // The list in memory must not run ahead of the disk: after the failure it still holds the old
  // diagram, unchanged.
  ASSERT_EQ(state().diagrams.size(), 1u);
  EXPECT_EQ(state().diagrams[0], *old);
  EXPECT_TRUE(logs.any_contains("diagrams: could not save"))
      << ::testing::PrintToString(logs.lines());
}

INSTANTIATE_TEST_SUITE_P(Renames, DiagramReplaceFault,
                         ::testing::Values(RenameFault{"script", 1}, RenameFault{"record", 2}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DiagramStore, ANewDiagramWhoseRecordCannotBeRenamedLeavesNoFiles) {
  load();
  int calls = 0;
  set_diagram_rename([&](const fs::path& from, const fs::path& to) -> std::error_code {
    // The first rename, the script's, succeeds. As there is no older diagram to return to, that
    // script must be removed again.
    if (++calls == 2) return std::make_error_code(std::errc::io_error);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  EXPECT_FALSE(keep("q", kScene, "2026-03-04T09:00:00Z"));
  EXPECT_TRUE(file_names(folder()).empty());
  EXPECT_TRUE(questions().empty());
}

TEST_F(DiagramStore, LoadingSkipsDamagedRecordsAndRecordsWithoutTheirScript) {
  Diagram good = sample("good-1");
  Diagram lost = sample("no-script");
  // Later than the good record, so it would stand first in the list if it were loaded by mistake.
  lost.updated_at = at("2027-01-01T00:00:00Z");
  Diagram bad_id = sample("bad_id");
  write(file(good.id, "json"), diagram_record_text(good));
  write(file(good.id, "js"), kScene);
  write(file(lost.id, "json"), diagram_record_text(lost));
  // The path is built by hand because the underscore makes this id invalid; the record itself is
  // well formed and has its script.
  write(folder() / "bad_id.json", diagram_record_text(bad_id));
  write(folder() / "bad_id.js", kScene);
  write(folder() / "damaged.json", record_with("2026-03-04T09:15:02Z", "yesterday"));
  write(folder() / "damaged.js", kScene);
  write(folder() / "notes.txt", "not a record");
  // A staging name from a write that never finished. Loading removes it, as the last check shows.
  write(folder() / ".good-1.json.new.tmp", "left by a crash");
  testing::LogCapture logs("diagrams");
  auto& loaded = load(false);
  {
    std::lock_guard lock(loaded.mutex);
    ASSERT_EQ(loaded.diagrams.size(), 1u);
    EXPECT_EQ(loaded.diagrams[0], good);
    EXPECT_FALSE(loaded.undo);
    EXPECT_EQ(loaded.deletions, 0u);
  }
  // Three records are left out but this line appears once. It is matched in full, and it does not
  // name the file.
  EXPECT_EQ(std::ranges::count(logs.lines(),
                               std::string("warning diagrams: skipping an unreadable file")),
            1);
  EXPECT_TRUE(logs.has("info diagrams: 1 3D diagrams"));
  EXPECT_FALSE(fs::exists(folder() / ".good-1.json.new.tmp"));
}

TEST_F(DiagramStore, TheMoveKeepsScreenAnswersAndOneDiagramPerQuestion) {
  load();
  // A point in time in epoch milliseconds, not the length of a day; the answers follow at steps of
  // one second.
  const std::int64_t day = 1'772'600'000'000;
  std::vector<HistoryAnswerForMove> answers = {
      {"h-1", "How do gears mesh?", "Gears", std::string(kScene), false, day},
      {"h-2", "how do gears  mesh", "Gears again", std::string(kScene), false, day + 1000},
      {"h-3", "What is this?", "Marked", std::string(kScene), true, day + 2000},
      {"h-4", "What is this?", "Marked again", std::string(kScene), true, day + 3000},
      {"h-5", "Blank", "Blank", "  ", false, day + 4000},
      {"h-6", "Far future", "Late", std::string(kScene), false,
       std::numeric_limits<std::int64_t>::max()},
  };
  std::size_t kept = 0;
  {
    std::lock_guard lock(state().mutex);
    // The time passed in stands in for an answer whose own time cannot be turned into a date, as
    // with h-6.
    kept = move_history_answers(state(), answers, at("2026-12-18T00:00:00Z"));
  }
  // h-2 asks the same as h-1 and h-5 has a blank scene, which leaves h-1, h-3, h-4 and h-6.
  EXPECT_EQ(kept, 4u);
  std::lock_guard lock(state().mutex);
  std::vector<std::string> imported;
  for (const auto& d : state().diagrams) imported.push_back(d.imported_from.value_or("-"));
  // Newest first: h-6 got the December time, then come the two screen answers, one second apart,
  // then h-1.
  EXPECT_THAT(imported, ElementsAre("h-6", "h-4", "h-3", "h-1"));
  EXPECT_EQ(format_rfc3339(state().diagrams[0].created_at), "2026-12-18T00:00:00Z");
  EXPECT_TRUE(state().diagrams[1].from_screen);
  EXPECT_FALSE(state().diagrams[3].from_screen);
  EXPECT_EQ(state().diagrams[3].created_at, (UtcTime{day / 1000, 0}));
  EXPECT_TRUE(state().diagrams[3].steps.empty());
  // A second pass keeps nothing twice.
  EXPECT_EQ(move_history_answers(state(), answers, at("2026-12-18T00:00:00Z")), 0u);
}

TEST_F(DiagramStore, TheMoveRunsOnceOverTheHistoryAtStart) {
  // The history has to be in the app before the diagrams are loaded, because the move takes place
  // during that load.
  auto& history = load_history(*app_, StoreFolder{root_ / "history", false});
  auto save = [&](std::string question, std::string answer, bool high_quality) {
    return save_to_history(history, std::move(question), std::move(answer), high_quality, "T",
                           1'772'600'000'000);
  };
  const auto gears = save("How do gears mesh?", std::string(kScene), true);
  // Not of high quality, so it stays in the history only and the count below is one.
  save("A quick drawing", std::string(kScene), false);
  testing::LogCapture logs("diagrams");
  {
    auto& loaded = load(false);
    std::lock_guard lock(loaded.mutex);
    ASSERT_EQ(loaded.diagrams.size(), 1u);
    EXPECT_EQ(loaded.diagrams[0].imported_from, gears);
    EXPECT_EQ(loaded.diagrams[0].question, "How do gears mesh?");
  }
  EXPECT_TRUE(logs.has("info diagrams: 1 earlier 3D answers brought over"));
  EXPECT_TRUE(logs.has("info diagrams: 1 3D diagrams"));
  // This file marks the move as done for later starts.
  EXPECT_EQ(read(folder() / ".history-imported"), "1");

  // The marker stops the move; without it the history is looked at again, but nothing that was
  // brought over comes twice.
  {
    std::lock_guard lock(state().mutex);
    // With the diagram gone, nothing but the marker can keep the answer, which is still in the
    // history, from coming back at the next load.
    delete_diagrams(state(), {state().diagrams[0].id});
  }
  app_ = std::make_unique<shell::testing::RecordingApp>();
  load_history(*app_, StoreFolder{root_ / "history", false});
  {
    auto& reloaded = load(false);
    std::lock_guard lock(reloaded.mutex);
    EXPECT_TRUE(reloaded.diagrams.empty());
  }
  const auto kept = keep("Something else", kScene, "2026-03-01T00:00:00Z");
  ASSERT_TRUE(kept);
  {
    std::lock_guard lock(state().mutex);
    // Gives a diagram with a different question the import id of the moved answer. After the
    // marker is removed, the id alone can show that the answer was already brought over; the
    // question could not.
    state().diagrams[0].imported_from = gears;
    // Written straight to the record file, since the next load reads only what is on disk.
    ASSERT_TRUE(save_diagram_record(folder(), state().diagrams[0]));
  }
  fs::remove(folder() / ".history-imported");
  app_ = std::make_unique<shell::testing::RecordingApp>();
  load_history(*app_, StoreFolder{root_ / "history", false});
  auto& again = load(false);
  std::lock_guard lock(again.mutex);
  // Still one diagram, so the second look at the history added nothing, yet it set the marker
  // again.
  EXPECT_EQ(again.diagrams.size(), 1u);
  EXPECT_TRUE(fs::exists(folder() / ".history-imported"));
}

TEST_F(DiagramStore, SelfTestModeSkipsTheMove) {
  load_history(*app_, StoreFolder{root_ / "history", false});
  load(true);
  // No marker is left either, so self-test mode does not use up the one move.
  EXPECT_FALSE(fs::exists(folder() / ".history-imported"));
}

// ---- delete and undo ----

TEST_F(DiagramStore, UndoWithinTheWindowRestoresEveryFileByteForByte) {
  load();
  const auto older = keep("older", kScene, "2026-03-01T00:00:00Z");
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  const auto newer = keep("newer", kScene, "2026-03-03T00:00:00Z");
  ASSERT_TRUE(older && a && newer);
  ASSERT_TRUE(save_picture(a->id));
  const auto js = read(file(a->id, "js"));
  const auto json = read(file(a->id, "json"));
  // Throws away the sync request left by the three keeps, so the later check sees only the one
  // from the deletion.
  sync_asked();
  app_->clear_events();

  // The id comes in capitals while the stored one is in lower case: deleting ignores case.
  ASSERT_TRUE(call("diagrams_delete", {{"id", ascii_upper(a->id)}}));
  EXPECT_THAT(questions(), ElementsAre("newer", "older"));
  // The files leave the disk at once, not when the window ends; undo has to bring them back.
  EXPECT_FALSE(fs::exists(file(a->id, "json")));
  EXPECT_FALSE(fs::exists(file(a->id, "jpg")));
  EXPECT_TRUE(is_diagram_held_for_undo(*app_, a->id));
  // The check for a held diagram compares exactly, unlike the delete command, so callers need the
  // stored form of the id.
  EXPECT_FALSE(is_diagram_held_for_undo(*app_, ascii_upper(a->id)));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(sync_asked());
  ASSERT_EQ(timers_.size(), 1u);
  // The length of the undo window. The timer is only recorded, so the diagram stays held until the
  // test runs the task.
  EXPECT_EQ(timers_[0].delay, std::chrono::milliseconds(8000));
  auto list = call("diagrams_list");
  ASSERT_TRUE(list);
  // The list also carries the display title of the held diagram, which is how the page knows what
  // can be undone.
  EXPECT_EQ((*list)["deleted"], Json("Gearbox"));

  ASSERT_TRUE(call("diagrams_undo"));
  // "a" returns to its place by time, not to the front.
  EXPECT_THAT(questions(), ElementsAre("newer", "a", "older"));
  EXPECT_EQ(read(file(a->id, "js")), js);
  EXPECT_EQ(read(file(a->id, "json")), json);
  EXPECT_EQ(read(file(a->id, "jpg")), kJpegBytes);
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_FALSE(is_diagram_held_for_undo(*app_, a->id));

  // The expiry that comes later finds nothing to drop.
  timers_[0].task();
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_EQ(questions().size(), 3u);
}

TEST_F(DiagramStore, AfterTheWindowTheDeletionIsFinal) {
  load();
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(a);
  app_->clear_events();
  ASSERT_TRUE(call("diagrams_delete", {{"id", a->id}}));
  ASSERT_EQ(timers_.size(), 1u);
  timers_[0].task();
  // One event for the deletion and one for the expiry, because the list no longer offers an undo
  // after that.
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_EQ((*call("diagrams_list"))["deleted"], Json());
  // Undo with an empty slot succeeds quietly: no error and no further event.
  ASSERT_TRUE(call("diagrams_undo"));
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_TRUE(questions().empty());
  EXPECT_TRUE(file_names(folder()).empty());
  auto& after = restart();
  std::lock_guard lock(after.mutex);
  EXPECT_TRUE(after.diagrams.empty());
}

TEST_F(DiagramStore, OnlyTheLastDeletionCanBeUndone) {
  load();
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  const auto b = keep("b", kScene, "2026-03-03T00:00:00Z");
  ASSERT_TRUE(a && b);
  app_->clear_events();
  call("diagrams_delete", {{"id", a->id}});
  // There is a single slot, so this deletion pushes out the first diagram and makes its removal
  // final.
  call("diagrams_delete", {{"id", b->id}});
  ASSERT_EQ(timers_.size(), 2u);
  timers_[0].task();  // A's expiry: B holds the slot now
  EXPECT_TRUE(is_diagram_held_for_undo(*app_, b->id));
  // One event per deletion; the outdated expiry changes nothing and announces nothing.
  EXPECT_EQ(changed_events(), 2u);
  call("diagrams_undo");
  EXPECT_THAT(questions(), ElementsAre("b"));
  EXPECT_FALSE(fs::exists(file(a->id, "js")));
}

TEST_F(DiagramStore, DeletingAgainAfterUndoLeavesOnlyTheSecondExpiry) {
  load();
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(a);
  call("diagrams_delete", {{"id", a->id}});
  call("diagrams_undo");
  call("diagrams_delete", {{"id", a->id}});
  ASSERT_EQ(timers_.size(), 2u);
  // Both deletions concern the same id, so the id cannot tell which expiry is due. The first timer
  // must leave the second deletion alone.
  timers_[0].task();
  EXPECT_TRUE(is_diagram_held_for_undo(*app_, a->id));
  timers_[1].task();
  EXPECT_FALSE(is_diagram_held_for_undo(*app_, a->id));
}

TEST_F(DiagramStore, NothingHappensForUnknownIdsOrAnEmptySlot) {
  load();
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(a);
  app_->clear_events();
  testing::LogCapture logs("diagrams");
  // An unknown id, one that is not a valid file name and an empty one all get the same quiet null
  // answer.
  for (std::string_view id : {"not-there", "../a", ""})
    EXPECT_EQ(call("diagrams_delete", {{"id", id}}), Json());
  EXPECT_EQ(call("diagrams_commit"), Json());
  EXPECT_EQ(call("diagrams_undo"), Json());
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_TRUE(timers_.empty());
  // Quiet in the log as well, so a log line about a deletion means that one took place.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(questions().size(), 1u);
}

TEST_F(DiagramStore, CommitDropsTheSlotAndUndoWithoutAPictureStaysWithout) {
  load();
  const auto a = keep("a", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(a);
  testing::LogCapture logs("diagrams");
  call("diagrams_delete", {{"id", ascii_upper(a->id)}});
  // The line repeats the id as the page sent it, not the stored lower-case form.
  EXPECT_TRUE(logs.has("info diagrams: deleted " + ascii_upper(a->id)));
  call("diagrams_undo");
  // There was no picture before the deletion, so undo may not leave an empty picture file.
  EXPECT_FALSE(fs::exists(file(a->id, "jpg")));
  EXPECT_TRUE(read_diagram_scene(folder(), a->id));
  app_->clear_events();
  call("diagrams_delete", {{"id", a->id}});
  call("diagrams_commit");
  // One event for the deletion and one for the commit, just as when the window runs out.
  EXPECT_EQ(changed_events(), 2u);
  call("diagrams_undo");
  EXPECT_TRUE(questions().empty());
}

// ---- the page's other commands ----

TEST_F(DiagramStore, TheListGivesTilesWithTitlesSubtitlesAndPictures) {
  load();
  // With no title the question supplies it, as "How gears mesh"; the subtitle is then empty, as it
  // would only repeat the title.
  const auto plain = keep("how gears mesh", kScene, "2026-03-02T00:00:00Z", false, "");
  // Title and question differ only in case here, which also counts as a repetition and leaves the
  // subtitle empty.
  const auto same = keep("Gearbox?", kScene, "2026-03-03T00:00:00Z", false, "gearbox?");
  const auto titled = keep("What  is\nthis", kScene, "2026-03-04T00:00:01Z", true, "Lathe");
  ASSERT_TRUE(plain && same && titled);
  ASSERT_TRUE(save_picture(titled->id));
  auto list = call("diagrams_list");
  ASSERT_TRUE(list);
  const auto& items = (*list)["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["title"], "Lathe");
  EXPECT_EQ(items[0]["subtitle"], "What is this");
  EXPECT_EQ(items[0]["fromScreen"], true);
  EXPECT_EQ(items[0]["hasPicture"], true);
  EXPECT_EQ(items[0]["steps"], 1);
  // 2026-03-04T00:00:01Z in milliseconds: 1'772'582'401 seconds times 1000.
  EXPECT_EQ(items[0]["updated"], 1'772'582'401'000);
  EXPECT_EQ(items[1]["subtitle"], "");
  EXPECT_EQ(items[2]["title"], "How gears mesh");
  EXPECT_EQ(items[2]["subtitle"], "");
  EXPECT_EQ(items[2]["hasPicture"], false);
  EXPECT_EQ((*list)["deleted"], Json());

  EXPECT_EQ(call("diagrams_picture", {{"id", titled->id}}),
            Json("data:image/jpeg;base64," + base64_encode(kJpegBytes)));
  EXPECT_EQ(call("diagrams_picture", {{"id", plain->id}}), Json());
  // The part after the slash is a real id with a picture, but the whole text is not a valid id, so
  // the answer is null.
  EXPECT_EQ(call("diagrams_picture", {{"id", "../" + titled->id}}), Json());
}

TEST_F(DiagramStore, ThePageGetsItsSentencesForBadRequests) {
  load();
  const auto marked = keep("What is this?", kScene, "2026-03-02T00:00:00Z", true);
  ASSERT_TRUE(marked);
  const std::string type = "Type what tidewick should build in 3D.";
  // White space alone counts as no question. One character over 4000 gets the same sentence
  // instead of being cut.
  EXPECT_EQ(call("diagrams_make", {{"question", "  \n "}}), std::unexpected(type));
  EXPECT_EQ(call("diagrams_make", {{"question", std::string(4001, 'q')}}), std::unexpected(type));
  const std::string gone = "That 3D diagram is no longer here.";
  EXPECT_EQ(call("diagrams_open", {{"id", "not-there"}}), std::unexpected(gone));
  EXPECT_EQ(call("diagrams_make_again", {{"id", "not-there"}}), std::unexpected(gone));
  // The question alone does not hold what was on the screen, so this is refused although the
  // diagram exists.
  EXPECT_EQ(call("diagrams_make_again", {{"id", marked->id}}),
            std::unexpected(std::string(
                "This one was made about your screen: mark it again to make it afresh.")));
  // A record whose script went missing cannot be opened.
  fs::remove(file(marked->id, "js"));
  // The diagram is still in the list; opening reads the script from disk and finds it missing.
  EXPECT_EQ(call("diagrams_open", {{"id", marked->id}}), std::unexpected(gone));
}

TEST_F(DiagramStore, OpeningNotesTheTimeWithoutMovingOrAnnouncingTheDiagram) {
  // Opening a diagram also works on the ask and mark states, so these have to be in the app before
  // the command is called.
  tw_test::manage_panel_ask_states(*app_);
  manage_ask_state(*app_);
  app_->manage(std::make_shared<MarkState>());
  load();
  const auto older = keep("How do gears work?", kScene, "2026-03-01T00:00:00Z");
  const auto newer = keep("How do tides work?", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(older && newer);
  const std::size_t changed = changed_events();
  (void)sync_asked();
  // The clock stands still while this object lives, which lets the opening time be compared
  // exactly.
  ScopedClock clock({.wall = [] { return WallTime(std::chrono::seconds(1'772'800'000)); }});
  EXPECT_EQ(call("diagrams_open", {{"id", older->id}}), Json());
  const UtcTime opened{1'772'800'000, 0};
  {
    std::lock_guard lock(state().mutex);
    // The older diagram stays second: sorting goes by the updated time, which opening does not
    // touch.
    EXPECT_EQ(state().diagrams[1].id, older->id) << "the list keeps its order";
    EXPECT_EQ(state().diagrams[1].opened_at, opened);
    EXPECT_EQ(state().diagrams[1].updated_at, older->updated_at);
    EXPECT_FALSE(state().diagrams[0].opened_at);
  }
  EXPECT_EQ(changed_events(), changed);
  // An opening time alone is no reason to sync, so the request cleared above must not have come
  // back.
  EXPECT_FALSE(sync_asked());
  // Done before the restart, which destroys the app that the task was started with.
  cancel_explain_task(*app_);
  EXPECT_EQ(restart().diagrams[1].opened_at, opened) << "the record file was written";
}

TEST_F(DiagramStore, TheAsksHandOverTheirAnswers) {
  load();
  testing::LogCapture logs("diagrams");
  // A scene that is only white space is dropped without a word.
  keep_3d_diagram(*app_, {"Blank?", "T", {"S"}, " \n ", false, 7});
  EXPECT_TRUE(questions().empty());
  EXPECT_EQ(changed_events(), 0u);
  keep_flat_diagram(*app_,
                    {"How do tides work?", "Tides", {"Moon", "Bulge"}, "# Tides\n- Moon", true, 7});
  // Held to the end of the test, so nothing after it may call a helper that takes the same lock.
  std::lock_guard lock(state().mutex);
  ASSERT_EQ(state().diagrams.size(), 1u);
  const Diagram& kept = state().diagrams[0];
  EXPECT_TRUE(kept.flat);
  EXPECT_FALSE(kept.from_screen);
  EXPECT_THAT(kept.steps, ElementsAre("Moon", "Bulge"));
  EXPECT_TRUE(logs.has("info diagrams: kept " + kept.id));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(sync_asked());
}

TEST_F(DiagramStore, AnEarlier3dAnswerToTheSameQuestionIsKeptWithoutAsking) {
  auto& history = load_history(*app_, StoreFolder{root_ / "history", false});
  load();
  auto save = [&](std::string question, std::string answer, bool high_quality) {
    return save_to_history(history, std::move(question), std::move(answer), high_quality,
                           "Saved title", 1'772'600'000'250);
  };
  const auto tides = save("How do tides work?", std::string(kScene), true);
  save("A quick one", std::string(kScene), false);
  // High quality, but its answer describes a card and is not a scene, so it cannot be kept as a 3D
  // diagram.
  save("Drawn on the card", R"({"t":"Card","s":[]})", true);

  EXPECT_FALSE(keep_saved_3d_answer(*app_, "A quick one"));
  EXPECT_FALSE(keep_saved_3d_answer(*app_, "Drawn on the card"));
  EXPECT_FALSE(keep_saved_3d_answer(*app_, "Never asked"));
  EXPECT_TRUE(questions().empty());

  const auto kept = keep_saved_3d_answer(*app_, "how do TIDES work");
  ASSERT_TRUE(kept);
  // The new diagram takes the question as asked now, while title, time and scene come from the
  // saved answer.
  EXPECT_EQ(kept->question, "how do TIDES work");
  EXPECT_EQ(kept->title, "Saved title");
  // The id ties the diagram to its history answer, the same link by which the move recognises what
  // it already brought over.
  EXPECT_EQ(kept->imported_from, tides);
  EXPECT_FALSE(kept->from_screen);
  // 1'772'600'000'250 milliseconds become 1'772'600'000 seconds; the remaining 250 are dropped.
  EXPECT_EQ(kept->created_at, (UtcTime{1'772'600'000, 0}));
  EXPECT_EQ(read_diagram_scene(folder(), kept->id), std::string(trim_white_space(kScene)));
}

// ---- the packed form and what the sync stores ----

TEST(PackedDiagram, PackAndParseGiveTheSameRecord) {
  Diagram d = sample();
  d.from_screen = true;
  d.imported_from = "h-7";
  // Packing leaves the scene as it is, so the final line break appears in the expected text.
  const auto packed = pack_diagram(d, std::string(kScene));
  const auto text = packed_diagram_text(packed);
  // These key names are not those of the record file: here it is from_screen, there fromScreen.
  // The two forms have separate parsers.
  EXPECT_EQ(text,
            "{\"tidewick\":\"diagram3d\",\"version\":1,\"code\":\"stage.title('Gears');\\n"
            "stage.step('Mesh');\\n\",\"steps\":[\"Input shaft\",\"Mesh\"],\"from_screen\":true,"
            "\"flat\":false,\"imported_from\":\"h-7\"}");
  auto parsed = parse_packed_diagram(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, packed);
  // The 999 extra milliseconds must vanish for the result to equal d. The last argument is only a
  // fallback for times that cannot be used, and both times here can.
  auto pulled = diagram_from_pulled(d.id, d.question, d.title, d.created_at.seconds * 1000,
                                    d.updated_at.seconds * 1000 + 999, *parsed, UtcTime{});
  ASSERT_TRUE(pulled);
  EXPECT_EQ(*pulled, d);
  d.imported_from.reset();
  EXPECT_THAT(packed_diagram_text(pack_diagram(d, "x")), ::testing::Not(HasSubstr("imported")));
}

// When read is none the text must be refused; otherwise the result has to equal it in all fields,
// defaults included.
struct PackedCase {
  std::string name;
  std::string text;
  std::optional<PackedDiagram> read;  // none: unreadable
};

class PackedDiagramRead : public ::testing::TestWithParam<PackedCase> {};

TEST_P(PackedDiagramRead, FollowsTheReadingRules) {
  const auto& c = GetParam();
  auto parsed = parse_packed_diagram(c.text);
  if (!c.read) {
    // The message is built only when the expectation fails, which is just when parsed holds a
    // value to print.
    EXPECT_FALSE(parsed) << packed_diagram_text(*parsed);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, *c.read);
}

// The defaults are what the reader fills in for missing keys, so a case names only what its text
// contains. The version has no default here, which makes the cases without one show that it is
// read as 1.
PackedDiagram packed(std::string kind, std::int64_t version, std::string code,
                     std::vector<std::string> steps = {}, bool screen = false, bool flat = false,
                     std::optional<std::string> imported = std::nullopt) {
  // Filled by position, so the order must follow the fields of PackedDiagram.
  return {std::move(kind), version, std::move(code),    std::move(steps),
          screen,          flat,    std::move(imported)};
}

// Kind and code are required, the rest may be missing. The array form has the same values by
// position: kind, version, code, steps, screen, flat, import id; it may stop after the code. The
// huge version is one more than a signed 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackedDiagramRead,
    ::testing::Values(
        PackedCase{"only_required", R"({"tidewick":"diagram3d","code":"c"})",
                   packed("diagram3d", 1, "c")},
        PackedCase{"version_two_and_extra_keys",
                   R"({"tidewick":"diagram3d","version":2,"code":"c","colour":1})",
                   packed("diagram3d", 2, "c")},
        PackedCase{"foreign_kind_is_read", R"({"tidewick":"note","code":"c"})",
                   packed("note", 1, "c")},
        PackedCase{"imported_null", R"({"tidewick":"diagram3d","code":"c","imported_from":null})",
                   packed("diagram3d", 1, "c")},
        PackedCase{"array_form", R"(["diagram3d",3,"c",["s"],true,true,"h"])",
                   packed("diagram3d", 3, "c", {"s"}, true, true, "h")},
        PackedCase{"short_array", R"(["diagram3d",1,"c"])", packed("diagram3d", 1, "c")},
        PackedCase{"array_without_code", R"(["diagram3d",1])", std::nullopt},
        PackedCase{"missing_code", R"({"tidewick":"diagram3d"})", std::nullopt},
        PackedCase{"missing_kind", R"({"code":"c"})", std::nullopt},
        PackedCase{"key_twice", R"({"tidewick":"diagram3d","code":"c","code":"d"})", std::nullopt},
        PackedCase{"float_version", R"({"tidewick":"diagram3d","version":1.5,"code":"c"})",
                   std::nullopt},
        PackedCase{"text_version", R"({"tidewick":"diagram3d","version":"1","code":"c"})",
                   std::nullopt},
        PackedCase{"huge_version",
                   R"({"tidewick":"diagram3d","version":9223372036854775808,"code":"c"})",
                   std::nullopt},
        PackedCase{"steps_not_texts", R"({"tidewick":"diagram3d","code":"c","steps":[1]})",
                   std::nullopt},
        PackedCase{"flat_not_bool", R"({"tidewick":"diagram3d","code":"c","flat":1})",
                   std::nullopt},
        PackedCase{"not_json", "diagram3d", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PackedDiagram, EpochMillisecondsBecomeWholeSeconds) {
  // The 5 nanoseconds show that the fallback is cut to whole seconds as well.
  const UtcTime now{1'800'000'000, 5};
  struct Case {
    std::int64_t millis;
    UtcTime expected;
  };
  // Rounding goes down, not towards zero: -1 gives second -1 and -1001 gives -2, where plain
  // integer division would give 0 and -1. The two extreme values lie outside the usable dates and
  // give the current time.
  for (const auto& c : {Case{1'700'000'000'999, {1'700'000'000, 0}}, Case{0, {0, 0}},
                        Case{-1, {-1, 0}}, Case{-1000, {-1, 0}}, Case{-1001, {-2, 0}},
                        Case{std::numeric_limits<std::int64_t>::max(), {1'800'000'000, 0}},
                        Case{std::numeric_limits<std::int64_t>::min(), {1'800'000'000, 0}}})
    EXPECT_EQ(datetime_from_epoch_ms(c.millis, now), c.expected) << c.millis;
  // The reader accepts a foreign kind, as one of its cases shows; turning the result into a
  // diagram is where it is refused.
  EXPECT_FALSE(diagram_from_pulled("x", "q", "t", std::nullopt, 0, packed("note", 1, "c"), now));
}

TEST_F(DiagramStore, APulledDiagramReplacesTheLocalOneCompletely) {
  load();
  const auto local = keep("Gears?", kScene, "2026-03-02T00:00:00Z");
  ASSERT_TRUE(local);
  {
    std::lock_guard lock(state().mutex);
    // Set so that the last comparison can show it gone: the pulled diagram has no opening time,
    // and none may be carried over.
    state().diagrams[0].opened_at = at("2026-03-03T00:00:00Z");
    ASSERT_TRUE(save_diagram_picture(state(), local->id, kJpegBytes));
  }
  Diagram pulled = sample(local->id);
  // A blank scene and, below, an invalid id are refused before anything changes; the picture that
  // is still there shows it.
  EXPECT_FALSE(store_synced_diagram(*app_, pulled, "   \n"));
  EXPECT_FALSE(store_synced_diagram(*app_, sample("a.b"), kScene));
  EXPECT_TRUE(fs::exists(file(local->id, "jpg")));
  // Unlike a scene from an ask, a pulled one is written as it came, with its outer spaces.
  ASSERT_TRUE(store_synced_diagram(*app_, pulled, " kept as sent "));
  EXPECT_EQ(read(file(local->id, "js")), " kept as sent ");
  EXPECT_FALSE(fs::exists(file(local->id, "jpg")));
  {
    std::lock_guard lock(state().mutex);
    ASSERT_EQ(state().diagrams.size(), 1u);
    // Equal in every compared field, so nothing of the local diagram was merged in.
    EXPECT_EQ(state().diagrams[0], pulled);
  }
  // The sync may send the id in another case, and the diagram is still found. Record and script
  // both go.
  delete_synced_diagram(*app_, ascii_upper(local->id));
  EXPECT_TRUE(questions().empty());
  EXPECT_TRUE(file_names(folder()).empty());
}

}  // namespace
}  // namespace tw
