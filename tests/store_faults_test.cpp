// Every store file the app reads at start, damaged in every way a crash, a full disk or a hostile
// user can: the stores still load, in bounded time, with every other record; the damaged file is
// kept aside before it is rewritten, and nothing is written through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "shell/testing/recording_app.h"
#include "src/app/setup.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/stores/sync_deleted.h"
#include "src/util/paths.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw_test::slurp;

// Seeds the stores through their own writes, swaps one file for a damaged one, then starts the
// stores again and compares what they hold with a load taken before the damage. Each pair of
// Target and Fault is one test. seed() must run first, since it fills the ids that target_path()
// needs and the expected_ that the checks compare with. For whole-file targets, write_again() then
// makes one more change and a further load checks it. Each start builds its own app, so the steps
// share what is on disk, not memory.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// The values up to Empty are plain bytes made by damaged_bytes(). The last five change what stands
// at the path or who may read it, and damage() handles them itself.
enum class Fault {
  Truncated,
  WrongType,
  LongNumber,
  BadUtf8,
  DuplicateKey,
  Nul,
  DeepNesting,
  Garbage,
  Empty,
  Directory,
  Fifo,
  LinkToDevZero,
  LinkOutside,
  NoReadPermission,
};

// The suite takes its values from this table, so a fault without a row here is not run. The texts
// become test names, so they must be unique and hold only letters, digits and underscores.
constexpr std::pair<Fault, const char*> kFaults[] = {
    {Fault::Truncated, "truncated"},
    {Fault::WrongType, "wrong_type"},
    {Fault::LongNumber, "long_number"},
    {Fault::BadUtf8, "bad_utf8"},
    {Fault::DuplicateKey, "duplicate_key"},
    {Fault::Nul, "nul"},
    {Fault::DeepNesting, "deep_nesting"},
    {Fault::Garbage, "garbage"},
    {Fault::Empty, "empty"},
    {Fault::Directory, "directory"},
    {Fault::Fifo, "fifo"},
    {Fault::LinkToDevZero, "link_to_dev_zero"},
    {Fault::LinkOutside, "link_outside"},
    {Fault::NoReadPermission, "no_read_permission"},
};

// Which file is damaged. Whole-file stores are rewritten from what they read; record files stand
// for one record each.
enum class Target {
  Folders,
  DeletedHere,
  HistoryIndex,
  Settings,
  NoteRecord,
  NoteHtml,
  Snippet,
  Reminder
};

constexpr std::pair<Target, const char*> kTargets[] = {
    {Target::Folders, "folders"},        {Target::DeletedHere, "deleted_here"},
    {Target::HistoryIndex, "history"},   {Target::Settings, "settings"},
    {Target::NoteRecord, "note_record"}, {Target::NoteHtml, "note_html"},
    {Target::Snippet, "snippet"},        {Target::Reminder, "reminder"},
};

template <typename T, std::size_t N>
std::vector<T> firsts(const std::pair<T, const char*> (&table)[N]) {
  std::vector<T> out;
  for (const auto& row : table) out.push_back(row.first);
  return out;
}

// A target listed here also needs its own case in write_again() and count_of(). With their
// defaults nothing is written and the count stays 0, so the check for one more entry fails.
bool whole_file(Target target) {
  return target == Target::Folders || target == Target::DeletedHere ||
         target == Target::HistoryIndex || target == Target::Settings;
}

// What the stores hold after a load.
struct Loaded {
  // folders leaves out those marked deleted, and deleted counts only the ids under the "notes"
  // key.
  std::size_t notes = 0, folders = 0, snippets = 0, reminders = 0, answers = 0, deleted = 0;
  bool settings_kept = false;       // the one changed setting read back
  bool settings_rewritten = false;  // the change after the damage read back
  std::map<std::string, std::optional<std::string>> note_html;  // by note id
};

// Ids in the order they were written. Index 0 is the record whose file gets damaged, and index 1
// is the one that must survive it.
struct Seeded {
  std::vector<std::string> note_ids, snippet_ids, reminder_ids;
};

std::string damaged_bytes(Fault fault, const std::string& good) {
  switch (fault) {
    case Fault::Truncated:
      // Cut by bytes: a 100-byte file keeps its first 50, so a JSON object loses its closing
      // brace.
      return good.substr(0, good.size() / 2);
    case Fault::WrongType:
      // This is valid JSON, so parsing succeeds and only a check of the value's type can turn it
      // down.
      return "\"a text where a record belongs\"";
    case Fault::LongNumber:
      // The digits are well-formed JSON, but a value near 7.8e399 fits no 64-bit integer and is
      // beyond the largest double, about 1.8e308.
      return std::string(400, '7');
    case Fault::BadUtf8: {
      std::string bytes = good;
      const auto quote = bytes.find('"');
      // Placed just after the first quote, so in JSON the bytes fall inside a string and the
      // structure around them stays whole. 0xff and 0xfe never occur in UTF-8, and 0xc3 needs a
      // continuation byte after it. Text without a quote gets them at the front.
      bytes.insert(quote == std::string::npos ? 0 : quote + 1, "\xff\xfe\xc3");
      return bytes;
    }
    case Fault::DuplicateKey: {
      // ordered_json keeps the members in file order, so begin() is the first one in the text. The
      // false turns exceptions off: content that is not JSON, such as a note's HTML, gives a
      // discarded value and takes the fixed text below.
      auto parsed = nlohmann::ordered_json::parse(good, nullptr, false);
      if (!parsed.is_object() || parsed.empty()) return R"({"a": 1, "a": 2})";
      const auto first = parsed.begin();
      // Repeats the first member before the original text: {"a": 1, "b": 2} becomes {"a": 1, "a":
      // 1, "b": 2}. Both copies hold the same value, so it does not matter which one a parser
      // keeps.
      return "{" + nlohmann::json(first.key()).dump() + ": " + first.value().dump() + ", " +
             good.substr(good.find('{') + 1);
    }
    case Fault::Nul: {
      std::string bytes = good;
      bytes.insert(bytes.size() / 2, 1, '\0');
      return bytes;
    }
    case Fault::DeepNesting:
      // Balanced and valid, but 100000 levels deep: a parser that recurses once for each level can
      // run out of stack.
      return std::string(100000, '[') + std::string(100000, ']');
    case Fault::Garbage: {
      // The fixed seed gives the same bytes on every run, so a failure can be repeated.
      std::mt19937 random(20261218);
      std::string bytes(4096, '\0');
      for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
      return bytes;
    }
    case Fault::Empty:
      return "";
    default:
      return good;
  }
}

class StoreFaults : public ::testing::TestWithParam<std::tuple<Target, Fault>> {
 protected:
  // Dereferenced without a check, so app_data_dir() must have a value whenever a test runs.
  static fs::path data() { return *tw::app_data_dir(); }
  static fs::path notes() { return data() / "Notes"; }
  static fs::path outside() { return tw_test::XdgHome::root() / "outside.json"; }
  static fs::path deleted_here() { return data() / "Sync" / "deleted-here.json"; }

  // seed() asserts exact counts of two, so records left by the test before would make it fail.
  void SetUp() override { tw_test::XdgHome::clear(); }

  // Call it only after seed() has succeeded: the record targets index the id lists, which are
  // empty until then.
  fs::path target_path(Target target) const {
    switch (target) {
      case Target::Folders:
        return notes() / "folders.json";
      case Target::DeletedHere:
        return deleted_here();
      case Target::HistoryIndex:
        return data() / "history" / "index.json";
      case Target::Settings:
        return data() / "settings.json";
      case Target::NoteRecord:
        return notes() / seeded_.note_ids[0] / "note.json";
      case Target::NoteHtml:
        return notes() / seeded_.note_ids[0] / "content.html";
      case Target::Snippet:
        return tw::record_file_path(notes() / "snippets", seeded_.snippet_ids[0]);
      case Target::Reminder:
        return notes() / "reminders" / (seeded_.reminder_ids[0] + ".json");
    }
    return {};
  }

  static void start_stores(shell::App& app) {
    tw::load_stores(app, {"tidewick"});
    (void)tw::fill_sync_setup(data() / "Sync");
  }

  // Two of everything, through the stores' own writes.
  void seed() {
    shell::testing::RecordingApp app;
    start_stores(app);
    {
      auto& state = app.state<tw::NotesState>();
      std::lock_guard lock(state.mutex);
      ASSERT_TRUE(tw::create_folder(state, "Work"));
      ASSERT_TRUE(tw::create_folder(state, "Home"));
    }
    for (const char* text : {"first note's text", "second note's text"}) {
      auto note = tw::save_text_as_note(app, "A note", text);
      ASSERT_TRUE(note) << note.error();
      seeded_.note_ids.push_back(note->id);
    }
    for (const char* code : {"echo one", "echo two"}) {
      auto snippet = tw::create_snippet(app, tw::snippets::Edit{.title = "s", .code = code});
      ASSERT_TRUE(snippet) << snippet.error();
      seeded_.snippet_ids.push_back(snippet->id);
    }
    for (const char* title : {"call the bank", "water the plants"}) {
      auto reminder = tw::add_reminder(app, tw::reminders::Edit{.title = title});
      ASSERT_TRUE(reminder) << reminder.error();
      seeded_.reminder_ids.push_back(reminder->id);
    }
    {
      auto& history = tw::history_state(app);
      std::lock_guard lock(history.mutex);
      for (const char* question : {"why is the sky blue", "what is a tide"}) {
        tw::AnswerRecord record{.answer = "An answer.", .step_count = 1, .question = question};
        // Both questions are saved with the same last argument, and the count of 2 below needs
        // them to stay separate entries.
        ASSERT_TRUE(tw::save_answer_to_history(history, record, 1'760'000'000'000));
      }
    }
    tw::SettingsStore([] { return std::optional<fs::path>(data()); }).update([](tw::Settings& s) {
      s.pill_on = false;
    });
    tw::record_deleted_here("notes", std::vector<std::string>{"A-GONE", "B-GONE"});
    // Loaded by a second app, so the baseline is what reached the disk and not what this app holds
    // in memory.
    expected_ = load_all();
    // Without these checks a store that saved nothing would compare 0 with 0 and pass, and the
    // unsigned "expected - 1" in the test would wrap to a huge number.
    ASSERT_EQ(expected_.notes, 2u);
    ASSERT_EQ(expected_.folders, 2u);
    ASSERT_EQ(expected_.snippets, 2u);
    ASSERT_EQ(expected_.reminders, 2u);
    ASSERT_EQ(expected_.answers, 2u);
    ASSERT_EQ(expected_.deleted, 2u);
    ASSERT_TRUE(expected_.settings_kept);
  }

  // A new start of the stores, on a thread of its own: a read that blocks ends the test program
  // instead of hanging the suite.
  static Loaded load_all() {
    // launch::async forces a real thread. A deferred task would run only inside get(), where the
    // time limit below could not apply.
    auto loading = std::async(std::launch::async, [] {
      shell::testing::RecordingApp app;
      start_stores(app);
      Loaded loaded;
      auto& notes_state = app.state<tw::NotesState>();
      {
        std::lock_guard lock(notes_state.mutex);
        loaded.notes = notes_state.notes.size();
        for (const auto& folder : notes_state.folders) loaded.folders += folder.deleted_at ? 0 : 1;
        for (const auto& note : notes_state.notes)
          loaded.note_html[note.id] = tw::read_note_html(notes_state, note.id);
      }
      loaded.snippets = app.state<tw::SnippetsState>().snippets.size();
      loaded.reminders = app.state<tw::RemindersState>().reminders.size();
      loaded.answers = tw::history_state(app).entries.size();
      const auto settings =
          tw::SettingsStore([] { return std::optional<fs::path>(data()); }).load();
      loaded.settings_kept = !settings.pill_on;
      loaded.settings_rewritten = !settings.auto_update;
      const auto deleted = tw::read_deleted_here(deleted_here());
      if (auto it = deleted.find("notes"); it != deleted.end()) loaded.deleted = it->second.size();
      return loaded;
    });
    // Opening a FIFO that has no writer can block for good, and reading /dev/zero to its end never
    // finishes. The limit turns either into a failure.
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::cerr << "the stores never finished loading\n";
      // The destructor of a future from std::async waits for its thread, so returning or throwing
      // here would hang as well. _Exit ends the process without running destructors.
      std::_Exit(1);
    }
    // An exception thrown while loading is rethrown here, so it fails the test.
    return loading.get();
  }

  // Returns the bytes put in place of the file, when the damage is bytes.
  std::optional<std::string> damage(const fs::path& path, Fault fault) {
    // Read before the removal, as several faults reuse the good content. The path must then be
    // free, because mkfifo and create_symlink fail on a name that exists.
    const std::string good = slurp(path);
    fs::remove(path);
    switch (fault) {
      case Fault::Directory:
        // The child keeps the directory from being empty, so a plain remove() of it fails.
        fs::create_directories(path / "inside");
        return std::nullopt;
      case Fault::Fifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return std::nullopt;
      case Fault::LinkToDevZero:
        fs::create_symlink("/dev/zero", path);
        return std::nullopt;
      case Fault::LinkOutside:
        // The link leads to good content, so following it for a read can look normal. The test
        // later checks that this outside file has not changed.
        std::ofstream(outside(), std::ios::binary) << good;
        fs::create_symlink(outside(), path);
        return std::nullopt;
      case Fault::NoReadPermission:
        std::ofstream(path, std::ios::binary) << good;
        // Root ignores these mode bits and may still read the file. The test allows for that by
        // asking for a kept copy only when something was not read.
        fs::permissions(path, fs::perms::none);
        return good;
      default: {
        const std::string bytes = damaged_bytes(fault, good);
        std::ofstream(path, std::ios::binary) << bytes;
        return bytes;
      }
    }
  }

  // One write to the damaged store, as the user's next change makes it.
  static void write_again(Target target) {
    shell::testing::RecordingApp app;
    // The change has to follow a load of the damaged file, so that the rewrite starts from what
    // could still be read.
    start_stores(app);
    switch (target) {
      case Target::Folders: {
        auto& state = app.state<tw::NotesState>();
        std::lock_guard lock(state.mutex);
        ASSERT_TRUE(tw::create_folder(state, "After"));
        break;
      }
      case Target::DeletedHere:
        tw::record_deleted_here("notes", "C-GONE");
        break;
      case Target::HistoryIndex: {
        auto& history = tw::history_state(app);
        std::lock_guard lock(history.mutex);
        tw::AnswerRecord record{.answer = "Later.", .step_count = 1, .question = "and after?"};
        ASSERT_TRUE(tw::save_answer_to_history(history, record, 1'760'000'100'000));
        break;
      }
      case Target::Settings:
        // Changes another setting than seed() did, so a later load can tell the old change,
        // pill_on, from the new one, auto_update.
        tw::SettingsStore([] {
          return std::optional<fs::path>(data());
        }).update([](tw::Settings& s) { s.auto_update = false; });
        break;
      default:
        break;
    }
  }

  // Gives each whole-file store one comparable number. Settings have no entries to count, so they
  // give 1 when the seeded change was read back and 0 when not.
  static std::size_t count_of(const Loaded& loaded, Target target) {
    switch (target) {
      case Target::Folders:
        return loaded.folders;
      case Target::DeletedHere:
        return loaded.deleted;
      case Target::HistoryIndex:
        return loaded.answers;
      case Target::Settings:
        return loaded.settings_kept ? 1 : 0;
      default:
        return 0;
    }
  }

  Seeded seeded_;
  Loaded expected_;
};

TEST_P(StoreFaults, TheStoresLoadWithEveryOtherRecordAndKeepTheDamagedFile) {
  const auto [target, fault] = GetParam();
  seed();
  // A failed ASSERT in seed() leaves only seed(). Going on would index empty id lists in
  // target_path().
  if (HasFatalFailure()) return;
  const fs::path path = target_path(target);
  const auto bytes = damage(path, fault);
  // Taken after damage(), which is what creates the outside file for LinkOutside. It stays empty
  // for the other faults.
  const std::string outside_before = fs::exists(outside()) ? slurp(outside()) : "";

  const Loaded loaded = load_all();
  // Stores other than the damaged one lose nothing.
  if (target != Target::Folders) {
    EXPECT_EQ(loaded.folders, expected_.folders);
  }
  if (target != Target::DeletedHere) {
    EXPECT_EQ(loaded.deleted, expected_.deleted);
  }
  if (target != Target::HistoryIndex) {
    EXPECT_EQ(loaded.answers, expected_.answers);
  }
  if (target != Target::Settings) {
    EXPECT_TRUE(loaded.settings_kept);
  }
  if (target != Target::Snippet) {
    EXPECT_EQ(loaded.snippets, expected_.snippets);
  }
  if (target != Target::Reminder) {
    EXPECT_EQ(loaded.reminders, expected_.reminders);
  }
  // A damaged record costs that record at most; damaged text costs that note's text at most.
  EXPECT_GE(loaded.snippets, expected_.snippets - 1);
  EXPECT_GE(loaded.reminders, expected_.reminders - 1);
  // Damage to a note's record may cost that one note. Damage to any other target, even the note's
  // HTML, must leave both in the list.
  EXPECT_GE(loaded.notes, target == Target::NoteRecord ? 1u : 2u);
  for (const auto& [id, html] : expected_.note_html) {
    const bool damaged = id == seeded_.note_ids[0];
    // The damaged record may be gone or still readable, so nothing is asked of its text.
    if (damaged && target == Target::NoteRecord) continue;
    ASSERT_TRUE(loaded.note_html.contains(id)) << "note " << id << " was lost";
    if (!(damaged && target == Target::NoteHtml)) {
      EXPECT_EQ(loaded.note_html.at(id), html);
    }
  }

  if (whole_file(target)) {
    // Some damage can still be read in full, such as a repeated key with equal values. A kept copy
    // is required only when the count fell.
    const bool read_whole = count_of(loaded, target) == count_of(expected_, target);
    write_again(target);
    if (HasFatalFailure()) return;
    // The rewrite holds what was read plus the new change, and is a file of its own.
    std::error_code ec;
    // symlink_status() looks at the path itself, so a link still standing there fails even when it
    // leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path, ec))) << path;
    const Loaded after = load_all();
    if (target == Target::Settings) {
      EXPECT_TRUE(after.settings_rewritten);
    } else {
      // With two folders seeded, a load that found none must now give 1, and a load that found
      // both must give 3.
      EXPECT_EQ(count_of(after, target), count_of(loaded, target) + 1);
    }
    if (!read_whole) {
      fs::path kept = path;
      // += extends the file name, giving folders.json.bad, where / would name a child of the file.
      kept += ".bad";
      EXPECT_TRUE(fs::exists(fs::symlink_status(kept, ec))) << "no kept copy of " << path;
      // Only byte damage is compared. A kept FIFO or a link to /dev/zero cannot be read to an end,
      // and a file kept without read permission may not open.
      if (bytes && fault != Fault::NoReadPermission) {
        EXPECT_EQ(slurp(kept), *bytes);
      }
    }
  }
  // Nothing is ever written through a link out of the data folder.
  if (fault == Fault::LinkOutside) {
    EXPECT_EQ(slurp(outside()), outside_before);
  }
}

// Combine runs each of the 8 targets with each of the 14 faults, 112 tests in all.
INSTANTIATE_TEST_SUITE_P(EveryFileEveryFault, StoreFaults,
                         ::testing::Combine(::testing::ValuesIn(firsts(kTargets)),
                                            ::testing::ValuesIn(firsts(kFaults))),
                         [](const auto& info) {
                           // Joins the two table texts, so Target::NoteHtml with Fault::BadUtf8 is
                           // named note_html_bad_utf8.
                           std::string name;
                           for (const auto& [target, text] : kTargets)
                             if (target == std::get<0>(info.param)) name = text;
                           for (const auto& [fault, text] : kFaults)
                             if (fault == std::get<1>(info.param)) name += std::string("_") + text;
                           return name;
                         });

}  // namespace
