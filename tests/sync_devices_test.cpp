// Computers of one account syncing through the mock app API over real HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>

#include "src/ask/explanation_notes.h"
#include "src/core/settings.h"
#include "src/stores/sync_deleted.h"
#include "src/sync/rows.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/pass.h"
#include "src/syncrun/saved_sync.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/sync_world.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::int64_t kStart = 1'893'456'000;  // 2030-01-01T00:00:00Z, in seconds

// Draws the digits from the test's seeded generator, so a seed gives the same ids on every run.
// The fill supplies the hyphens at 8, 13, 18 and 23, and position 14 is overwritten with the
// version digit 4.
std::string uuid_from(std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string id(36, '-');
  for (std::size_t i = 0; i < id.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) id[i] = digits[random() % 16];
  id[14] = '4';
  return id;
}

// Both times get the same whole second, so a test makes a later edit by raising updated_at alone.
Note make_note(std::string id, std::string title, std::int64_t seconds) {
  Note note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.created_at = note.updated_at = UtcTime{seconds, 0};
  return note;
}

// Holds several computers in one process, each a Device with a folder of its own, against one mock
// account. The loaded sync context, the published note links, the sync folder and the settings
// belong to the process, so a helper that relies on them calls use() or loads the device's context
// first.
class SyncDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    root_ = fs::temp_directory_path() / ("tw-sync-devices-" + new_uuid_v4());
    // The settings (the account the data here belongs to) live in this test's folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      ::setenv(name, (root_ / "home").c_str(), 1);
    // Runs after the variables are set, so that the change is made to the settings in the test's
    // folder.
    update_settings([](Settings& settings) { settings.sync_person.reset(); });
  }
  // Clears what the process holds about the account and drops the devices before their folders are
  // removed, so the next test starts with no context, links or sync folder from this one.
  void TearDown() override {
    sync::lock_sync_context().context().reset();
    sync::publish_note_links(nullptr);
    devices_.clear();
    set_up_sync(std::nullopt);
    fs::remove_all(root_);
  }
  // The folder is named by the device's position: "0", then "1". The device lives behind a
  // unique_ptr, so a reference handed out here stays valid when the vector grows.
  Device& add_device() {
    devices_.push_back(std::make_unique<Device>(root_ / std::to_string(devices_.size())));
    return *devices_.back();
  }
  // One run of the app's sync on the computer, at the test's clock.
  sync::PassCounts sync(Device& device) {
    // The lambda reads clock_ at each call, so the run follows the test's clock and not the
    // machine's.
    ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
    auto result = run_sync(device);
    // A run that fails gives its message as a string. It is reported as a test failure and zero
    // counts are returned, because a function with a result cannot use ASSERT.
    if (auto* text = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *text;
      return {};
    }
    return std::get<sync::PassCounts>(result);
  }
  // Saves through the store under its lock, as an edit in the app would, and syncs nothing. A
  // failed ASSERT leaves only this helper, so a caller that must stop has to check for it.
  void put_note(Device& device, Note note, std::optional<std::string> html = std::nullopt) {
    auto& notes = device.notes();
    std::lock_guard lock(notes.mutex);
    ASSERT_TRUE(save_note_record(notes, std::move(note), html));
  }
  void forget_note(Device& device, std::string id) {
    {
      auto& notes = device.notes();
      std::lock_guard lock(notes.mutex);
      ASSERT_TRUE(delete_note_for_good(notes, id));
    }
    // Deletions are recorded in whichever sync folder the process has set up, so this computer is
    // made the current one first. Without that the id could land in another computer's list.
    device.use();
    record_deleted_here("notes", id);
  }
  void put_snippet(Device& device, Snippet snippet) {
    auto& snippets = device.snippets();
    std::lock_guard lock(snippets.mutex);
    // The file is written before the list in memory changes. The list then has the entry with this
    // id replaced, or a new one added when there is none, so an id does not appear twice.
    ASSERT_TRUE(save_snippet_file(snippets.folder, snippet));
    if (auto index = find_snippet_index(snippets.snippets, snippet.id))
      snippets.snippets[*index] = snippet;
    else
      snippets.snippets.push_back(snippet);
  }
  void forget_snippet(Device& device, std::string id) {  // a copy: the record goes
    {
      auto& snippets = device.snippets();
      std::lock_guard lock(snippets.mutex);
      ASSERT_TRUE(remove_snippet_record(snippets, id));
    }
    device.use();
    record_deleted_here("snippets", id);
  }
  // The pointer leads into the store's own list and may dangle once a save or a sync changes that
  // list. Tests copy the Note before they edit it.
  const Note* note(Device& device, std::string_view id) {
    return find_note(device.notes().notes, id);
  }
  Diagram keep(Device& device, std::string question, std::vector<std::string> steps,
               bool with_picture) {
    auto& diagrams = device.diagrams();
    std::lock_guard lock(diagrams.mutex);
    // The question is worked into the title and the scene, so a copy on another computer can be
    // traced to its original by content. The creation time is the test's clock, which later shows
    // up in the account's file names.
    auto kept = keep_diagram(diagrams, question, "T " + question, steps,
                             "// scene of " + question + "\nstage.add(1);", false, false,
                             std::nullopt, UtcTime{clock_, 0});
    EXPECT_TRUE(kept);
    if (kept && with_picture) {
      EXPECT_TRUE(save_diagram_picture(diagrams, kept->id, "\xFF\xD8jpeg"));
    }
    // A failure has already been reported by the EXPECT above; the empty diagram only lets the
    // caller carry on.
    return kept.value_or(Diagram{});
  }
  // Writes the explanation straight to the store with no uploaded_for, so it counts as not yet
  // sent until a sync puts the account there.
  void save_explanation(Device& device, const std::string& id, std::optional<std::string> note) {
    SavedExplanation explanation;
    explanation.id = id;
    explanation.question = "Why " + id;
    explanation.title = "About " + id;
    explanation.steps = {Step{"One", "first"}};
    explanation.scene = "{\"t\":\"step\"}\n";
    explanation.note_id = std::move(note);
    explanation.created_at = explanation.updated_at = UtcTime{clock_, 0};
    auto& explanations = device.explanations();
    std::lock_guard lock(explanations.mutex);
    ASSERT_TRUE(write_explanation_file(explanations, explanation));
  }
  // An explanation and its note's picture saved by `a` on the account; `b` is the computer in use,
  // knows the note's link and has not fetched either.
  void play_ready_on_second_device(Device& a, Device& b, const std::string& id,
                                   const std::string& note_id) {
    // The explanation reaches the account through a's sync. The picture is put directly into the
    // mock's files below, since nothing on a uploads one for it.
    ASSERT_NO_FATAL_FAILURE(save_explanation(a, id, note_id));
    sync(a);
    {
      std::lock_guard lock(world_.store().mutex);
      mock_put_file(world_.store(), "thumbs/T1", "\xFF\xD8picture");
    }
    b.use();
    {
      auto guard = sync::lock_sync_context();
      // This computer has not synced, so its state file's path is set by hand before a copy of its
      // context becomes the one the process has loaded.
      b.context.path = b.root / "Sync" / sync::state_file_name(b.context.account);
      guard.context() = b.context;
    }
    sync::State links;
    // Links are looked up by the upper-case note id. The link names the picture with the user's
    // prefix, "u/<user>/thumbs/T1", while the mock holds the same file as "thumbs/T1".
    links.note_links[ascii_upper(note_id)] =
        sync::NoteLink{id, fmt::format("u/{}/thumbs/T1", kMockApiUser)};
    sync::publish_note_links(&links);
  }
  // The sync's sign-out with the wipe and sign-in of the same account, on this computer.
  void sign_out_and_in(Device& device) {
    // The device's context is loaded and the settings name its account before the wipe, because
    // the wipe works on what the process has loaded and not on the Device object.
    device.use();
    {
      auto guard = sync::lock_sync_context();
      guard.context() = device.context;
    }
    update_settings([&](Settings& settings) { settings.sync_person = device.context.account; });
    sync::forget_synced_items(*device.app, true);
    // With the wipe the stores must be empty before the sign-in, otherwise records that never left
    // could pass for ones the account gave back.
    EXPECT_TRUE(device.notes().notes.empty());
    EXPECT_TRUE(device.diagrams().diagrams.empty());
    sync::switch_sync_account(*device.app, device.context.account);
    auto guard = sync::lock_sync_context();
    ASSERT_TRUE(guard.context());
    // The sign-in loaded a new context. It moves into the device, whose next sync() uses it, and
    // the process's slot is emptied so that another computer does not run on it.
    device.context = *guard.context();
    guard.context().reset();
  }
  // The app's own run on the process's loaded account (the account tests use this one).
  sync::PassCounts sync_loaded(Device& device) {
    // Differs from sync() in the context used: this runs on the one that switch_sync_account
    // loaded into the process, where sync() hands the Device to run_sync.
    ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
    device.use();
    auto result = sync::sync_task(*device.app);
    if (auto* text = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *text;
      return {};
    }
    return std::get<sync::PassCounts>(result);
  }
  // Gives the row by value, so the caller can look at it after the store's lock is released. Rows
  // are keyed by upper-case id, and nullopt means the account has none.
  std::optional<Json> row(std::string_view kind, std::string_view id) {
    std::lock_guard lock(world_.store().mutex);
    return mock_get_row(world_.store(), kind, id);
  }
  bool file_held(std::string_view key) {
    std::lock_guard lock(world_.store().mutex);
    return world_.store().files.contains(std::string(key));
  }
  // A row is live when its deleted_at is absent or null. Deleted rows stay in the account's table,
  // so the table's size alone would not show a deletion.
  std::size_t live_rows(std::string_view kind) {
    std::lock_guard lock(world_.store().mutex);
    std::size_t live = 0;
    for (const auto& [id, r] : world_.store().rows[std::string(kind)])
      if (!r.item.contains("deleted_at") || r.item["deleted_at"].is_null()) ++live;
    return live;
  }

  // What a computer holds: kind -> upper-case id -> the fields that must agree.
  using Records = std::map<std::string, std::map<std::string, std::string>>;
  static std::string deleted(const std::optional<UtcTime>& at) { return at ? " (deleted)" : ""; }
  // Takes no store lock, so it is to be called while no run is working on the device. Ids are put
  // in upper case because the account keeps them so, while a computer may hold them in lower case.
  Records records_of(Device& device) {
    Records out;
    for (const auto& n : device.notes().notes)
      out["notes"][ascii_upper(n.id)] = n.title + "|" + n.body + deleted(n.deleted_at);
    for (const auto& s : device.snippets().snippets)
      out["snippets"][ascii_upper(s.id)] = s.title + "|" + s.code;
    for (const auto& r : device.reminders().reminders)
      out["reminders"][ascii_upper(r.id)] = r.title + deleted(r.deleted_at);
    for (const auto& d : device.diagrams().diagrams)
      out["diagrams"][ascii_upper(d.id)] = d.title + "|" + std::to_string(d.updated_at.seconds);
    return out;
  }
  Records records_on_server() { return records_on_server(world_.store()); }
  // Builds the same map from the account's rows, with the same text for each kind, so that the two
  // can be compared directly. It takes the store as an argument because one test has two accounts.
  static Records records_on_server(MockStore& store) {
    Records out;
    std::lock_guard lock(store.mutex);
    for (const auto& [kind, rows] : store.rows) {
      for (const auto& [id, row] : rows) {
        const Json& item = row.item;
        // A purge row stands for something no computer holds any more, so records_of would have
        // nothing to match it with.
        if (sync::is_purge_row(kind, item)) continue;
        const bool gone = item.contains("deleted_at") && !item["deleted_at"].is_null();
        // Diagrams share the "explanations" kind and are told apart by their format; explanations
        // of other formats are not compared. The account's times are in milliseconds, so
        // 1893456000000 / 1000 gives the 1893456000 that a computer holds.
        if (kind == "notes")
          out[kind][id] = item["title"].get<std::string>() + "|" + item["body"].get<std::string>() +
                          (gone ? " (deleted)" : "");
        else if (kind == "snippets")
          out[kind][id] = item["title"].get<std::string>() + "|" + item["code"].get<std::string>();
        else if (kind == "reminders")
          out[kind][id] = item["title"].get<std::string>() + (gone ? " (deleted)" : "");
        else if (kind == "explanations" && item["format"] == "diagram3d" && !gone)
          out["diagrams"][id] = item["title"].get<std::string>() + "|" +
                                std::to_string(item["updated_at"].get<std::int64_t>() / 1000);
      }
    }
    return out;
  }
  // Every computer syncs twice, in turn; then all of them and the account agree.
  void settle_and_compare(const std::string& where) {
    // One round is not enough: the first computer syncs before the later ones have sent their
    // changes, and gets those only in the second round.
    for (int round = 0; round < 2; ++round)
      for (auto& device : devices_) sync(*device);
    const Records server = records_on_server();
    for (std::size_t i = 0; i < devices_.size(); ++i)
      ASSERT_EQ(records_of(*devices_[i]), server) << where << ", computer " << i;
  }

  SyncWorld world_;
  fs::path root_;
  std::vector<std::unique_ptr<Device>> devices_;
  // In seconds and shared by all the computers. It moves only when a test moves it, so which edit
  // is newer never depends on how fast the test runs.
  std::int64_t clock_ = kStart;
};

TEST_F(SyncDevicesTest, ANoteMadeOnOneComputerAppearsOnTheOther) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  put_note(a, make_note(id, "Groceries", kStart), "<p>milk</p>");
  // The order matters: b can only pull what a has already sent.
  sync(a);
  sync(b);
  const Note* copy = note(b, id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->title, "Groceries");
  EXPECT_TRUE(copy->has_rich_text);
  EXPECT_EQ(read_note_html(b.notes(), id), "<p>milk</p>");
  // Nothing changed: the next passes move nothing.
  EXPECT_EQ(sync(a).total(), 0u);
  EXPECT_EQ(sync(b).total(), 0u);
}

TEST_F(SyncDevicesTest, EditsOnBothComputersConvergeOnTheNewer) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "1a2b3c4d-0000-4000-8000-000000000001";
  put_note(a, make_note(id, "first", kStart));
  sync(a);
  sync(b);
  // Both edits start from the same synced version and are made before either computer syncs again,
  // so each side meets a change it did not know of.
  Note older = *note(a, id);
  older.title = "older edit on A";
  older.updated_at = UtcTime{kStart + 10, 0};
  put_note(a, older);
  Note newer = *note(b, id);
  newer.title = "newer edit on B";
  newer.updated_at = UtcTime{kStart + 20, 0};
  put_note(b, newer);
  // B's edit, stamped 20 seconds after the start, reaches the account first. A then syncs with its
  // own edit from second 10 still unsent and has to give it up.
  sync(b);
  sync(a);  // A's edit is older: it loses to the pulled one
  sync(b);
  EXPECT_EQ(note(a, id)->title, "newer edit on B");
  EXPECT_EQ(note(b, id)->title, "newer edit on B");
  // The other way round: the older edit is the one that reached the account first.
  older.title = "older edit on B";
  older.updated_at = UtcTime{kStart + 30, 0};
  put_note(b, older);
  newer.title = "newer edit on A";
  newer.updated_at = UtcTime{kStart + 40, 0};
  put_note(a, newer);
  // B's edit from second 30 is in the account when A arrives with one from second 40, so this time
  // the one that arrives last wins. The time of the edit decides, not the order of arrival.
  sync(b);
  sync(a);
  sync(b);
  EXPECT_EQ(note(a, id)->title, "newer edit on A");
  EXPECT_EQ(note(b, id)->title, "newer edit on A");
}

TEST_F(SyncDevicesTest, ANoteWhoseFileWasDamagedIsNotDeletedAnywhere) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "2b3c4d5e-0000-4000-8000-000000000002";
  put_note(a, make_note(id, "Keep me", kStart));
  sync(a);
  sync(b);
  // The damage is done behind the store's back, and the restart makes the computer load its notes
  // from disk again. The note is then missing from the list with no deletion recorded, which a
  // sync must not take for a delete.
  std::ofstream(a.root / "Notes" / id / "note.json", std::ios::trunc) << "{ broken";
  a.restart();
  ASSERT_FALSE(note(a, id));
  sync(a);
  sync(b);
  {
    std::lock_guard lock(world_.store().mutex);
    auto row = mock_get_row(world_.store(), "notes", ascii_upper(id));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["title"], "Keep me");
    EXPECT_TRUE((*row)["deleted_at"].is_null());
  }
  // The other computer synced after the damaged one, so a delete sent by mistake would have
  // arrived here.
  ASSERT_TRUE(note(b, id));
  // The damaged computer gets the note back from the account.
  ASSERT_TRUE(note(a, id));
  EXPECT_EQ(note(a, id)->title, "Keep me");
}

TEST_F(SyncDevicesTest, AnEditMadeWhileItsTextDownloadsIsKeptAndGoesUp) {
  Device& a = add_device();
  const std::string id = "7a8b9c0d-0000-4000-8000-00000000000a";
  put_note(a, make_note(id, "Formatted there", kStart), "<p>rich <b>text</b></p>");
  sync(a);

  // The note is new on the second computer, so its text comes in the step for texts still
  // wanted; the user edits the note after the download and before the text is stored.
  Device& b = add_device();
  // The pass is put together by hand here, as sync() offers no way to set the hook. A device that
  // has not synced needs its state file's path filled in first.
  b.use();
  b.context.path = b.root / "Sync" / sync::state_file_name(b.context.account);
  // Moves past the time of the first computer's version, so the edit made in the hook is the newer
  // one.
  clock_ += 10;
  const sync::SyncCaller caller = world_.caller();
  sync::PassContext pass{*b.app, caller, b.context, std::string(kMockApiUser)};
  bool edited = false;
  // An ASSERT that fails in here leaves only the lambda. The edited flag then stays false, and the
  // check after the pass reports it.
  pass.before_wanted_text_saved = [&](const std::string& wanted) {
    ASSERT_EQ(wanted, ascii_upper(id));
    Note mine = *note(b, id);
    mine.title = "Edited here meanwhile";
    mine.updated_at = UtcTime{clock_, 0};
    put_note(b, mine);
    edited = true;
  };
  {
    ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
    ASSERT_TRUE(sync::sync_pass(pass));
  }
  ASSERT_TRUE(edited) << "the text was never downloaded";
  ASSERT_TRUE(note(b, id));
  EXPECT_EQ(note(b, id)->title, "Edited here meanwhile") << "the download overwrote the edit";
  // The edit settles the wish for the downloaded text as well: were the id still listed, a later
  // pass could fetch the old text again.
  EXPECT_FALSE(b.context.state.html_wanted.contains(ascii_upper(id)));

  // The edit happened in the middle of the last pass, so it is this later one that must send it,
  // and the first computer then receives it.
  clock_ += 10;
  sync(b);
  ASSERT_TRUE(row("notes", ascii_upper(id)));
  EXPECT_EQ((*row("notes", ascii_upper(id)))["title"], "Edited here meanwhile");
  sync(a);
  ASSERT_TRUE(note(a, id));
  EXPECT_EQ(note(a, id)->title, "Edited here meanwhile");
}

TEST_F(SyncDevicesTest, AnEmptySnippetHereTakesTheAccountsVersion) {
  Device& a = add_device();
  Device& b = add_device();
  Snippet snippet;
  snippet.id = "8b9c0d1e-0000-4000-8000-00000000000b";
  snippet.title = "Greeting";
  snippet.code = "hello";
  snippet.created_at = snippet.updated_at = UtcTime{kStart, 0};
  put_snippet(a, snippet);
  sync(a);
  sync(b);
  ASSERT_EQ(b.snippets().snippets.size(), 1u);

  // Emptied here last, edited there earlier: an empty snippet is never sent, so it must not
  // keep the account's version out either.
  Snippet there = snippet;
  there.code = "hello there";
  // The account's version is from second 50 and the emptied one from second 100. By time alone the
  // empty one would win, and the expected result is "hello there" all the same.
  there.updated_at = UtcTime{kStart + 50, 0};
  put_snippet(a, there);
  Snippet emptied = snippet;
  emptied.title.clear();
  emptied.code.clear();
  emptied.updated_at = UtcTime{kStart + 100, 0};
  put_snippet(b, emptied);
  // Puts the syncs after both edits, so neither edit lies in the future for the run.
  clock_ += 200;
  sync(a);
  sync(b);
  ASSERT_EQ(b.snippets().snippets.size(), 1u);
  EXPECT_EQ(b.snippets().snippets[0].code, "hello there");
}

TEST_F(SyncDevicesTest, ADeletionMadeHereGoesUpAndRemovesTheNoteElsewhere) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "3c4d5e6f-0000-4000-8000-000000000003";
  put_note(a, make_note(id, "Short-lived", kStart));
  sync(a);
  sync(b);
  ASSERT_TRUE(note(b, id));
  // The delete goes up with the time of the sync that sends it, so the clock is moved well past
  // the note's last change.
  clock_ = kStart + 60;
  forget_note(a, id);
  sync(a);
  sync(b);
  EXPECT_FALSE(note(b, id));
  // Once the account has the delete, the id is taken off this computer's list, so it is not sent
  // again with every run.
  EXPECT_TRUE(read_deleted_here(a.root / "Sync" / "deleted-here.json").empty());
}

TEST_F(SyncDevicesTest, FourHundredFiftyChangedRowsGoUpAsThreeBatches) {
  Device& a = add_device();
  std::mt19937_64 random(7);
  for (int i = 0; i < 450; ++i) put_note(a, make_note(uuid_from(random), "n", kStart));
  std::vector<std::size_t> batches;
  // Calls sync_once directly to get the sizes of the batches it sends; the time is passed in
  // milliseconds. With at most 200 rows to a batch, 450 split into 200, 200 and 50.
  auto done = sync_once(a, world_.caller(), clock_ * 1000, &batches);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(batches, (std::vector<std::size_t>{200, 200, 50}));
  std::lock_guard lock(world_.store().mutex);
  EXPECT_EQ(world_.store().rows["notes"].size(), 450u);
}

TEST_F(SyncDevicesTest, AnExplanationAndA3dDiagramMadeOnOneComputerAppearOnTheOther) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string note_id = "4d5e6f70-0000-4000-8000-000000000004";
  put_note(a, make_note(note_id, "Saved from the card", kStart));
  ASSERT_NO_FATAL_FAILURE(save_explanation(a, "EXPL-1", note_id));
  const Diagram d1 = keep(a, "how DNA unzips", {"Unzip", "Copy"}, true);
  const Diagram d2 = keep(a, "a lever", {"Push"}, false);
  const std::string id1 = ascii_upper(d1.id), id2 = ascii_upper(d2.id);
  // The files of a diagram are named by kind, upper-case id and its update time in milliseconds,
  // here 1893456000000. The clock stands still until the deletion, so one version serves both
  // diagrams.
  const std::string version = std::to_string(kStart * 1000);

  const auto sent = sync(a);
  EXPECT_EQ(sent.explanations_sent, 1u);
  EXPECT_EQ(sent.diagrams_sent, 2u);
  auto explanation = row("explanations", "EXPL-1");
  ASSERT_TRUE(explanation);
  EXPECT_EQ((*explanation)["format"], "notebook");
  EXPECT_EQ((*explanation)["note_id"], ascii_upper(note_id));
  EXPECT_EQ(a.explanations().explanations.at("EXPL-1").uploaded_for, a.context.account);
  auto first = row("explanations", id1);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["format"], "diagram3d");
  EXPECT_EQ((*first)["step_count"], 2);
  EXPECT_TRUE((*first)["thumb_r2_key"].is_string());
  // The second diagram was kept without a picture, so its row names no picture file and none is
  // uploaded below.
  EXPECT_TRUE(row("explanations", id2).value_or(Json())["thumb_r2_key"].is_null());
  EXPECT_TRUE(file_held("answers/" + id1 + "-" + version));
  EXPECT_TRUE(file_held("thumbs/" + id1 + "-" + version));
  EXPECT_FALSE(file_held("thumbs/" + id2 + "-" + version));
  EXPECT_EQ(sync(a).total(), 0u) << "the second run sends nothing again";

  // b had no diagrams of its own to send, so despite its name this count takes in the ones that
  // came down.
  EXPECT_EQ(sync(b).diagrams_sent, 2u);
  {
    auto& diagrams = b.diagrams();
    std::lock_guard lock(diagrams.mutex);
    const Diagram* copy = find_diagram(diagrams.diagrams, d1.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->steps, d1.steps);
    EXPECT_EQ(copy->title, d1.title);
    EXPECT_EQ(copy->updated_at, d1.updated_at);
    EXPECT_EQ(read_diagram_scene(diagrams.folder, copy->id),
              "// scene of how DNA unzips\nstage.add(1);");
    EXPECT_EQ(read_diagram_picture(diagrams.folder, copy->id), "\xFF\xD8jpeg");
    EXPECT_TRUE(find_diagram(diagrams.diagrams, d2.id));
  }
  auto link = sync::note_link_for_note(note_id);
  ASSERT_TRUE(link) << "the note learnt its explanation";
  EXPECT_EQ(link->explanation, "EXPL-1");
  EXPECT_EQ(sync(b).total(), 0u) << "what came down is not sent back";

  // Deleted on A: nothing goes while Undo shows; then a delete, and its files go.
  clock_ += 10;
  {
    auto& diagrams = a.diagrams();
    std::lock_guard lock(diagrams.mutex);
    ASSERT_TRUE(remove_diagram_to_undo(diagrams, d1.id));
  }
  // While the removed diagram is held for Undo, this sync must leave its row live, since the user
  // may still bring it back.
  sync(a);
  EXPECT_TRUE(row("explanations", id1).value_or(Json())["deleted_at"].is_null());
  // Dropping the undo makes the removal final. The next run then sends exactly one change, the
  // delete, and the account's scene and picture files go with it.
  a.diagrams().undo.reset();
  EXPECT_EQ(sync(a).diagrams_sent, 1u);
  EXPECT_FALSE(row("explanations", id1).value_or(Json())["deleted_at"].is_null());
  EXPECT_FALSE(file_held("answers/" + id1 + "-" + version));
  EXPECT_FALSE(file_held("thumbs/" + id1 + "-" + version));
  sync(b);
  EXPECT_FALSE(find_diagram(b.diagrams().diagrams, d1.id));
  EXPECT_TRUE(find_diagram(b.diagrams().diagrams, d2.id));
}

// The mass-delete guard on notes that left one computer: with or without a record of their
// deletion here, against how many the account knows from here.
TEST_F(SyncDevicesTest, MassDeletesAreHeldBackAsTheGuardSays) {
  // known is how many notes the account has from this computer, gone how many then disappear here,
  // recorded whether each left an entry in the deletion list, and live_after how many stay live in
  // the account.
  struct Case {
    const char* name;
    int known, gone;
    bool recorded;
    std::size_t live_after;
  };
  // Without a record, 11 of 21 is over half and is held back, while 11 of 22 is exactly half and
  // goes. The share alone does not decide: 9 of 10 still goes, but 10 of 10 leaves nothing here
  // and is held. Recorded deletions go even when they are all 22.
  const Case cases[] = {
      {"11 of 21 gone: held back", 21, 11, false, 21},
      {"11 of 22 gone: sent", 22, 11, false, 11},
      {"10 of 10 gone, nothing left here: held back", 10, 10, false, 10},
      {"all 22 deleted here: sent", 22, 22, true, 0},
      {"9 of 10 gone: sent", 10, 9, false, 1},
  };
  std::mt19937_64 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // add_device numbers folders from the count of devices, so each case gets "0" and "1" again.
    // Without removing them it would load the notes of the case before.
    devices_.clear();
    fs::remove_all(root_ / "0");
    fs::remove_all(root_ / "1");
    {
      std::lock_guard lock(world_.store().mutex);
      world_.store().rows.clear();
    }
    Device& a = add_device();
    Device& b = add_device();
    std::vector<std::string> ids;
    for (int i = 0; i < c.known; ++i) {
      ids.push_back(uuid_from(random));
      put_note(a, make_note(ids.back(), "n" + std::to_string(i), kStart));
    }
    sync(a);
    sync(a);  // reads its own rows back, so none of them is pulled again below
    sync(b);
    // Capturing begins after the first syncs, so a warning found later comes from the deletions of
    // this case.
    LogCapture log("sync");
    for (int i = 0; i < c.gone; ++i) {
      if (c.recorded) {
        forget_note(a, ids[i]);
      } else {
        auto& notes = a.notes();
        std::lock_guard lock(notes.mutex);
        // Deleted in the store alone, with no entry in the deletion list, so the sync sees only
        // that the note is missing.
        ASSERT_TRUE(delete_note_for_good(notes, ids[i]));
      }
    }
    sync(a);
    EXPECT_EQ(live_rows("notes"), c.live_after);
    const bool held = c.live_after == static_cast<std::size_t>(c.known);
    // For the first case the line reads 11 deletes held back (10 here, 21 known). It must be
    // absent when the deletes went up, so the check runs both ways.
    EXPECT_EQ(log.has(fmt::format("warning sync: notes: {} deletes held back ({} here, {} known)",
                                  c.gone, c.known - c.gone, c.known)),
              held);
    sync(b);
    EXPECT_EQ(b.notes().notes.size(), c.live_after);
  }
}

TEST_F(SyncDevicesTest, AnotherAccountGetsWhatTheFirstAccountNeverGot) {
  Device& a = add_device();
  a.use();
  const std::string synced = "5e6f7081-0000-4000-8000-000000000005";
  const std::string unsynced = "6f708192-0000-4000-8000-000000000006";
  put_note(a, make_note(synced, "In the first account", kStart));
  sync::switch_sync_account(*a.app, "user-first");
  EXPECT_TRUE(sync::current_sync_status().on);
  EXPECT_EQ(load_settings().sync_person, "user-first");
  sync_loaded(a);
  ASSERT_TRUE(row("notes", ascii_upper(synced)));
  clock_ += 5;
  // Made after the last sync with the first account, so this is the one note that account has
  // never seen.
  put_note(a, make_note(unsynced, "Never synced", clock_));

  // The switch sorts the notes by whether the old account has them: the synced one leaves with
  // that account, and the unsent one stays and is counted as waiting for the new account.
  sync::switch_sync_account(*a.app, "user-second");
  EXPECT_FALSE(note(a, synced)) << "safe in the first account: it left this computer";
  ASSERT_TRUE(note(a, unsynced));
  EXPECT_FALSE(fs::exists(a.root / "Sync" / sync::state_file_name("user-first")));
  EXPECT_EQ(sync::count_unsent_items(*a.app), (std::pair<std::uint64_t, std::string>{1, "1 note"}));
  sync_loaded(a);
  ASSERT_TRUE(row("notes", ascii_upper(unsynced))) << "not sent to the second account";
  EXPECT_EQ((*row("notes", ascii_upper(unsynced)))["title"], "Never synced");
  ASSERT_TRUE(note(a, unsynced));
  EXPECT_EQ(sync::count_unsent_items(*a.app), (std::pair<std::uint64_t, std::string>{0, ""}));

  // A later edit shows that the note that came along is now an ordinary note of the second
  // account, and not one that was sent only once.
  clock_ += 5;
  Note edited = *note(a, unsynced);
  edited.title = "Edited under the second account";
  edited.updated_at = UtcTime{clock_, 0};
  put_note(a, edited);
  sync_loaded(a);
  EXPECT_EQ((*row("notes", ascii_upper(unsynced)))["title"], "Edited under the second account");

  // Signing out without the wipe keeps everything; with it nothing of the account is left.
  const fs::path state = a.root / "Sync" / sync::state_file_name("user-second");
  // With false, sync stops but the records, the state file and the account's name in the settings
  // stay. The name lets the sign-in below recognise the same account and remove nothing.
  sync::forget_synced_items(*a.app, false);
  EXPECT_FALSE(sync::current_sync_status().on);
  EXPECT_TRUE(note(a, unsynced));
  EXPECT_TRUE(fs::exists(state));
  EXPECT_EQ(load_settings().sync_person, "user-second");
  sync::switch_sync_account(*a.app, "user-second");
  ASSERT_TRUE(note(a, unsynced)) << "the same account again: nothing leaves";
  // These two are added after the last sync, so the wipe is also tested on items the account never
  // received; they must go like the rest.
  ASSERT_NO_FATAL_FAILURE(save_explanation(a, "EXPL-2", std::nullopt));
  keep(a, "a lever", {"Push"}, true);
  sync::forget_synced_items(*a.app, true);
  EXPECT_TRUE(a.notes().notes.empty());
  EXPECT_TRUE(a.notes().folders.empty());
  EXPECT_TRUE(a.explanations().explanations.empty());
  EXPECT_TRUE(a.diagrams().diagrams.empty());
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(load_settings().sync_person);
  // is_empty throws when the path does not exist, so these lines also need the folders themselves
  // to outlast the wipe.
  EXPECT_TRUE(fs::is_empty(a.root / "Notes" / "explanations"));
  EXPECT_TRUE(fs::is_empty(a.root / "Notes" / "diagrams3d"));
}

TEST_F(SyncDevicesTest, TheSignOutCheckCountsWhatHasNotReachedTheAccount) {
  Device& a = add_device();
  a.use();
  EXPECT_EQ(sync::prepare_sign_out(*a.app), sync::SignOutCheck{}) << "not signed in";
  sync::switch_sync_account(*a.app, "user-first");
  const std::string id = "70819203-0000-4000-8000-000000000007";
  put_note(a, make_note(id, "Edited offline", kStart));
  keep(a, "a lever", {"Push"}, false);
  {
    // The last sync is made to fail here. The check must still count what is waiting, the note and
    // the diagram, and carry the sync's error beside the count.
    set_server_base_override("http://127.0.0.1:9");  // nobody answers there
    ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
    const auto check = sync::prepare_sign_out(*a.app);
    EXPECT_TRUE(check.synced);
    EXPECT_EQ(check.unsent, 2u);
    EXPECT_EQ(check.what, "1 note and 1 3D diagram");
    EXPECT_EQ(check.error, "Couldn't reach tidewick's server.");
    EXPECT_FALSE(sync::current_sync_status().running);
  }
  // With the server back, the same call sends both items itself, which is why it then reports
  // nothing unsent and no error.
  world_.reconnect();
  ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
  EXPECT_EQ(sync::prepare_sign_out(*a.app), (sync::SignOutCheck{true, 0, "", std::nullopt}));
  // The JSON is compared as text, so the order of its keys is fixed by this test as well.
  EXPECT_EQ(sync::sign_out_check_json({true, 3, "3 notes", "x"}).dump(),
            R"({"synced":true,"unsent":3,"what":"3 notes","error":"x"})");
}

TEST_F(SyncDevicesTest, ALastSyncThatTakesTooLongIsDroppedAndTheCountStillComes) {
  Device& a = add_device();
  a.use();
  sync::switch_sync_account(*a.app, "user-first");
  put_note(a, make_note("8192a3b4-0000-4000-8000-000000000008", "Waiting", kStart));
  std::optional<sync::SignOutCheck> check;
  {
    // The account answers nothing while its store is held.
    std::lock_guard hold(world_.store().mutex);
    // The server needs the store's lock to answer, and this thread holds it until the block ends,
    // so the run is bound to pass its 300 ms and be dropped.
    check = sync::prepare_sign_out(*a.app, std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(check->synced);
  EXPECT_EQ(check->error, "The last sync took too long.");
  EXPECT_EQ(check->unsent, 1u);
  EXPECT_EQ(check->what, "1 note");
  EXPECT_FALSE(sync::current_sync_status().running) << "a dropped run leaves no run showing";
  // The dropped run saved nothing (it had the lock until the count got it), and the wipe after it
  // leaves nothing of the account here.
  EXPECT_FALSE(fs::exists(a.root / "Sync" / sync::state_file_name("user-first")));
  // The wipe follows a run that was given up midway. The checks after it would show a state file
  // or a note that the dropped run wrote late.
  sync::forget_synced_items(*a.app, true);
  EXPECT_TRUE(a.notes().notes.empty());
  EXPECT_FALSE(fs::exists(a.root / "Sync" / sync::state_file_name("user-first")));
}

TEST(SyncUnsentWords, PartsAreJoinedWithCommasAndAnd) {
  EXPECT_EQ(sync::join_unsent_parts({}), "");
  EXPECT_EQ(sync::join_unsent_parts({"1 note"}), "1 note");
  EXPECT_EQ(sync::join_unsent_parts({"1 note", "1 3D diagram"}), "1 note and 1 3D diagram");
  EXPECT_EQ(sync::join_unsent_parts({"2 notes", "1 folder", "1 reminder", "2 snippets"}),
            "2 notes, 1 folder, 1 reminder and 2 snippets");
}

TEST(SyncTimer, TheNextRunIsTheTimersOrAnEarlierOneAskedFor) {
  using Clock = std::chrono::steady_clock;
  // The timer is due at 300 seconds. A request for second 5 is earlier and is taken; one for
  // second 301 is later, so the timer's time stands.
  const Clock::time_point next{std::chrono::seconds(300)};
  EXPECT_EQ(sync::next_sync_target(next, std::nullopt), next);
  EXPECT_EQ(sync::next_sync_target(next, next - std::chrono::seconds(295)),
            next - std::chrono::seconds(295));
  EXPECT_EQ(sync::next_sync_target(next, next + std::chrono::seconds(1)), next)
      << "edits never put the run past the timer";
}

// Random creates, edits, deletes and syncs on three computers; after every step all of them
// sync, and every computer and the account hold the same records, with nothing lost that no
// one deleted. A delete goes up stamped with the time of the sync that sends it, so it beats an
// edit made elsewhere before that sync: a note once deleted for good may end either way.
// More seeds by hand: TW_SYNC_FUZZ_SEEDS=1,2,3.
TEST_F(SyncDevicesTest, SeededRandomEditsConverge) {
  std::vector<std::uint64_t> seeds{1, 2, 3};
  if (const char* extra = std::getenv("TW_SYNC_FUZZ_SEEDS")) {
    seeds.clear();
    // Cuts the list at each comma: "4,5" gives 4 and leaves "5", and a text with no comma left is
    // taken whole and ends the loop.
    for (std::string_view text = extra; !text.empty();) {
      const auto comma = text.find(',');
      seeds.push_back(std::stoull(std::string(text.substr(0, comma))));
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
  }
  for (const auto seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The devices go before their folders, and the account's rows and files are cleared too, so a
    // seed's outcome does not depend on the seeds run before it.
    devices_.clear();
    fs::remove_all(root_);
    {
      std::lock_guard lock(world_.store().mutex);
      world_.store().rows.clear();
      world_.store().files.clear();
    }
    for (int i = 0; i < 3; ++i) add_device();
    std::mt19937_64 random(seed);
    std::map<std::string, std::string> expected_notes;  // id upper -> title, of live notes
    std::set<std::string> deleted_notes;                // ids deleted for good somewhere
    std::set<std::string> explanations;                 // saved explanations made anywhere
    for (int step = 0; step < 25; ++step) {
      // A few changes on several computers before they all sync, so edits meet deletes.
      for (int change = 1 + random() % 4; change > 0; --change) {
        // Each change gets a second of its own, so two edits of one record never carry the same
        // time and it is always clear which is newer.
        clock_ += 1;
        Device& device = *devices_[random() % devices_.size()];
        const std::string title = "t" + std::to_string(random() % 1000);
        const auto& notes = device.notes().notes;
        const auto& snippets = device.snippets().snippets;
        // Of the eleven numbers, 0 and 1 both make a note, so notes come up twice as often as the
        // other kinds. 6 has no case and lands in the default, a plain sync of the chosen
        // computer.
        switch (random() % 11) {
          case 0:
          case 1: {
            const std::string id = uuid_from(random);
            put_note(device, make_note(id, title, clock_),
                     random() % 2 ? std::optional("<p>" + title + "</p>") : std::nullopt);
            expected_notes[ascii_upper(id)] = title;
            break;
          }
          case 2:
            if (!notes.empty()) {
              Note edited = notes[random() % notes.size()];
              edited.title = title;
              edited.updated_at = UtcTime{clock_, 0};
              // One edit in four also marks the note as deleted. Its record stays in the stores
              // and is still compared, so its title remains among the expected ones.
              if (random() % 4 == 0) edited.deleted_at = UtcTime{clock_, 0};
              put_note(device, edited);
              // The latest edit wins even when this computer held an old version, as its time is
              // the newest so far, so the expected title is simply overwritten.
              expected_notes[ascii_upper(edited.id)] = title;
            }
            break;
          case 3:
            if (!notes.empty()) {
              const std::string id = notes[random() % notes.size()].id;
              forget_note(device, id);
              expected_notes.erase(ascii_upper(id));
              // An edit on a computer that has not heard of the deletion can put the id back among
              // the expected notes. This set keeps it out of the comparison however that ends.
              deleted_notes.insert(ascii_upper(id));
            }
            break;
          case 4: {
            Snippet snippet;
            snippet.id = uuid_from(random);
            snippet.title = title;
            snippet.code = "code " + title;
            snippet.created_at = snippet.updated_at = UtcTime{clock_, 0};
            put_snippet(device, snippet);
            break;
          }
          case 5:
            if (!snippets.empty()) {
              if (random() % 2) {
                forget_snippet(device, snippets[random() % snippets.size()].id);
              } else {
                Snippet edited = snippets[random() % snippets.size()];
                edited.code = "edit " + title;
                edited.updated_at = UtcTime{clock_, 0};
                put_snippet(device, edited);
              }
            }
            break;
          case 7:
            keep(device, "q" + title, {"step " + title}, random() % 2);
            break;
          case 8:
            if (!device.diagrams().diagrams.empty()) {
              auto& diagrams = device.diagrams();
              std::lock_guard lock(diagrams.mutex);
              delete_diagrams(diagrams,
                              {diagrams.diagrams[random() % diagrams.diagrams.size()].id});
            }
            break;
          case 9: {
            const std::string id = ascii_upper(uuid_from(random));
            std::optional<std::string> linked;
            if (!notes.empty()) linked = notes[random() % notes.size()].id;
            save_explanation(device, id, linked);
            explanations.insert(id);
            break;
          }
          case 10:
            // Signing out with the wipe right after a sync, and in again: it all comes back.
            sync(device);
            // The sync just before has sent everything this computer had, so the wipe cannot lose
            // a change that existed only here.
            sign_out_and_in(device);
            break;
          default:
            sync(device);
            break;
        }
        // A fatal failure inside a helper only returns from that helper, so the loop has to look
        // for it and stop.
        if (HasFatalFailure()) return;
      }
      clock_ += 1;  // the syncs come after the changes
      ASSERT_NO_FATAL_FAILURE(settle_and_compare("step " + std::to_string(step)));
      // Looking at the first computer is enough, because settle_and_compare has just shown that
      // all the computers equal the account.
      std::map<std::string, std::string> held, wanted;
      for (const auto& n : devices_[0]->notes().notes)
        if (!deleted_notes.contains(ascii_upper(n.id))) held[ascii_upper(n.id)] = n.title;
      for (const auto& [id, title] : expected_notes)
        if (!deleted_notes.contains(id)) wanted[id] = title;
      ASSERT_EQ(held, wanted) << "step " << step;
      std::set<std::string> uploaded;
      {
        // The saved explanations are checked in the account itself, as records_of does not cover
        // them. Neither a wipe nor a sync may lose one or add one.
        std::lock_guard lock(world_.store().mutex);
        for (const auto& [id, r] : world_.store().rows["explanations"])
          if (r.item["format"] == "notebook") uploaded.insert(id);
      }
      ASSERT_EQ(uploaded, explanations) << "step " << step;
    }
  }
}

// One computer moves between two accounts while another keeps editing the first: at each switch
// what is in step with the account left behind leaves, nothing else is lost, and after the next
// sync everything still here is in the new account.
TEST_F(SyncDevicesTest, SeededAccountSwitchesBringWhatIsLeftHereToTheNewAccount) {
  SyncWorld second;  // the other account's server
  // Both worlds serve the same process, and this points the app back at the first one after the
  // second was made.
  world_.reconnect();
  struct Account {
    std::string id;
    SyncWorld* world;
  };
  const Account accounts[] = {{"user-first", &world_}, {"user-second", &second}};
  for (const std::uint64_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    devices_.clear();
    fs::remove_all(root_);
    update_settings([](Settings& settings) { settings.sync_person.reset(); });
    for (SyncWorld* world : {&world_, &second}) {
      std::lock_guard lock(world->store().mutex);
      world->store().rows.clear();
      world->store().files.clear();
    }
    Device& a = add_device();  // switches
    Device& b = add_device();  // stays with the first account
    a.context.account = b.context.account = accounts[0].id;
    int on = 0;  // a's account
    std::mt19937_64 random(seed);
    // The server's address belongs to the process, so it is set to the right account's world
    // before every run. Otherwise a device would sync with whichever world was used last.
    auto sync_on = [&](Device& device, const Account& account) {
      account.world->reconnect();
      sync(device);
    };
    for (int step = 0; step < 30; ++step) {
      clock_ += 1;
      // One step in three falls to b, so a, the computer that switches, gets more of the changes.
      Device& device = random() % 3 == 0 ? b : a;
      const std::string title = "t" + std::to_string(random() % 1000);
      const auto& notes = device.notes().notes;
      const auto& snippets = device.snippets().snippets;
      // 0 to 3 change records, 4 syncs, and 5 and 6 both reach the default, so about two steps in
      // seven switch a to the other account, whichever device was drawn.
      switch (random() % 7) {
        case 0:
          put_note(device, make_note(uuid_from(random), title, clock_),
                   random() % 2 ? std::optional("<p>" + title + "</p>") : std::nullopt);
          break;
        case 1:
          if (!notes.empty()) {
            Note edited = notes[random() % notes.size()];
            edited.title = title;
            edited.updated_at = UtcTime{clock_, 0};
            put_note(device, edited);
          }
          break;
        case 2: {
          Snippet snippet;
          snippet.id = uuid_from(random);
          snippet.title = title;
          snippet.code = "code " + title;
          snippet.created_at = snippet.updated_at = UtcTime{clock_, 0};
          put_snippet(device, snippet);
          break;
        }
        case 3:
          if (!snippets.empty()) {
            Snippet edited = snippets[random() % snippets.size()];
            edited.code = "edit " + title;
            edited.updated_at = UtcTime{clock_, 0};
            put_snippet(device, edited);
          }
          break;
        case 4:
          sync_on(device, &device == &b ? accounts[0] : accounts[on]);
          break;
        default: {
          // a signs in to the other account, sometimes right after a sync, sometimes with edits
          // not yet sent.
          if (random() % 2) sync_on(a, accounts[on]);
          const Account& left = accounts[on];
          // Flips between 0 and 1. left refers to an element of the array and not to the index, so
          // it still names the old account afterwards.
          on = 1 - on;
          const Account& next = accounts[on];
          // Both snapshots are taken before the switch: what a holds, and what the old account
          // holds. Together they show later whether a record that left a was already there.
          const Records before = records_of(a);
          const Records kept_there = records_on_server(left.world->store());
          a.use();
          {
            auto guard = sync::lock_sync_context();
            guard.context() = a.context;
          }
          update_settings([&](Settings& settings) { settings.sync_person = left.id; });
          sync::switch_sync_account(*a.app, next.id);
          {
            auto guard = sync::lock_sync_context();
            // The switch leaves the new account's context loaded in the process. It is moved back
            // into a, and the slot is emptied before any other device syncs.
            ASSERT_TRUE(guard.context());
            a.context = *guard.context();
            guard.context().reset();
          }
          EXPECT_EQ(load_settings().sync_person, next.id);
          const Records after = records_of(a);
          for (const auto& [kind, records] : before)
            for (const auto& [id, value] : records) {
              auto here = after.find(kind);
              // A record still here must be unchanged by the switch. One that is gone needs only
              // its id in the old account, as the value there may be newer.
              if (here != after.end() && here->second.contains(id)) {
                EXPECT_EQ(here->second.at(id), value) << kind << " " << id << " changed";
                continue;
              }
              // Unchanged here since it was last in step: the account holds this version or
              // a newer one from the other computer.
              auto there = kept_there.find(kind);
              EXPECT_TRUE(there != kept_there.end() && there->second.contains(id))
                  << kind << " " << id << " (" << value << ") left without being in " << left.id
                  << ", step " << step;
            }
          clock_ += 1;
          sync_on(a, next);
          // Here the values must match as well: after its sync a and the new account have to hold
          // the same version of everything still on a.
          const Records now_there = records_on_server(next.world->store());
          for (const auto& [kind, records] : records_of(a))
            for (const auto& [id, value] : records) {
              auto there = now_there.find(kind);
              EXPECT_TRUE(there != now_there.end() && there->second.contains(id) &&
                          there->second.at(id) == value)
                  << kind << " " << id << " (" << value << ") did not reach " << next.id
                  << ", step " << step;
            }
          break;
        }
      }
      // Stops at the first step that fails, since later steps would build on a state that is
      // already wrong.
      if (HasFatalFailure() || HasFailure()) return;
    }
    // The computer that stayed agrees with its account.
    sync_on(b, accounts[0]);
    sync_on(b, accounts[0]);
    EXPECT_EQ(records_of(b), records_on_server(world_.store()));
  }
  // The second world ends with this test, so the app is pointed back at the one that belongs to
  // the fixture.
  world_.reconnect();
}

// A Play of an account's explanation (the explanation itself, or the note's picture) and a sync
// pass side by side: whichever one's request the server holds back, the other runs to its end.
struct SideBySideCase {
  const char* name;
  bool picture;    // the note's picture, else the explanation
  bool hold_play;  // the Play's request held, else the pass's first one
};

class PlayBesideSync : public SyncDevicesTest,
                       public ::testing::WithParamInterface<SideBySideCase> {};

TEST_P(PlayBesideSync, AHeldRequestKeepsOnlyItsOwnSideWaiting) {
  const SideBySideCase& side = GetParam();
  const std::string id = "5e6f7081-0000-4000-8000-000000000005";
  const std::string note_id = "6f708192-0000-4000-8000-000000000006";
  Device& a = add_device();
  Device& b = add_device();
  ASSERT_NO_FATAL_FAILURE(play_ready_on_second_device(a, b, id, note_id));

  // Both kinds of Play come down to one text that can be compared: the picture, or the scene and
  // the account it is kept for. A failed fetch returns its error text, which then shows up in the
  // comparison.
  auto play = [&]() -> std::optional<std::string> {
    if (side.picture) {
      const Json answer = note_explanation(*b.app, note_id);
      if (!answer.is_object() || !answer["picture"].is_string()) return std::nullopt;
      return answer["picture"].get<std::string>();
    }
    auto fetched = fetch_saved_explanation(*b.app, id);
    if (!fetched) return fetched.error();
    return fetched->scene + " for " + fetched->uploaded_for.value_or("nobody");
  };
  auto pass = [&] { return sync::sync_task(*b.app); };
  // Bounded only so that a side that waits for the other fails the test instead of hanging it:
  // long enough for a whole pass on a busy machine, since a passing run never waits it out.
  constexpr std::chrono::seconds kBound{30};
  HeldRequest& held = world_.held();
  // Set before either side starts, so the request cannot slip through before it is to be held.
  held.hold_next(side.hold_play
                     ? (side.picture ? "GET /v1/files/thumbs/T1" : "GET /v1/explanations/" + id)
                     : "GET /v1/me");
  std::future<std::optional<std::string>> played;
  std::future<sync::RunResult> passed;
  if (side.hold_play)
    played = std::async(std::launch::async, play);
  else
    passed = std::async(std::launch::async, pass);
  // The other side starts only after this wait, so the two really overlap: the first is stuck
  // inside its request for the whole of the second's run.
  const bool first_held = held.wait_until_held(kBound);
  if (side.hold_play)
    passed = std::async(std::launch::async, pass);
  else
    played = std::async(std::launch::async, play);
  const bool other_ended = side.hold_play ? passed.wait_for(kBound) == std::future_status::ready
                                          : played.wait_for(kBound) == std::future_status::ready;
  // Read before the release, because afterwards it would no longer tell whether the other side
  // ended while the request was still held.
  const bool first_still_held = held.held();
  // The release comes before any check or get(): a future from std::async waits for its task when
  // it is destroyed, so a request still held would hang the test.
  held.release();

  EXPECT_TRUE(first_held) << "the held request never came";
  EXPECT_TRUE(other_ended) << "the other side waited for the held request";
  EXPECT_TRUE(first_still_held) << "the held request was answered before the other side ended";
  const auto result = passed.get();
  if (const auto* failure = std::get_if<std::string>(&result)) ADD_FAILURE() << *failure;
  EXPECT_EQ(
      played.get(),
      side.picture
          ? std::optional<std::string>("data:image/jpeg;base64," + base64_encode("\xFF\xD8picture"))
          : std::optional<std::string>("{\"t\":\"step\"}\n for " + std::string(kMockApiUser)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayBesideSync,
                         ::testing::Values(SideBySideCase{"ExplanationHeld", false, true},
                                           SideBySideCase{"PictureHeld", true, true},
                                           SideBySideCase{"PassHeldBesideTheExplanation", false,
                                                          false},
                                           SideBySideCase{"PassHeldBesideThePicture", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Play whose request is still with the server while the account leaves this computer: what it
// brings back (the explanation, or the note's picture) belongs to the account that left, and the
// switch (or the sign-out's wipe) has already cleared that account's explanations, so nothing may
// be kept under either account.
struct AccountLeavesCase {
  const char* name;
  bool sign_out;  // the sign-out with the wipe, else another account signs in
  bool picture;   // the note's picture, else the explanation
};

class PlayWhileTheAccountLeaves : public SyncDevicesTest,
                                  public ::testing::WithParamInterface<AccountLeavesCase> {};

TEST_P(PlayWhileTheAccountLeaves, NothingIsKeptUnderEitherAccount) {
  const AccountLeavesCase& play = GetParam();
  const std::string id = "7a8b9c0d-0000-4000-8000-000000000007";
  const std::string note_id = "8b9c0d1e-0000-4000-8000-000000000008";
  Device& a = add_device();
  Device& b = add_device();
  ASSERT_NO_FATAL_FAILURE(play_ready_on_second_device(a, b, id, note_id));
  // The settings must name the account that b's data belongs to, so that the switch or the
  // sign-out treats that data as the leaving account's.
  update_settings([&](Settings& settings) { settings.sync_person = b.context.account; });

  HeldRequest& held = world_.held();
  held.hold_next(play.picture ? "GET /v1/files/thumbs/T1" : "GET /v1/explanations/" + id);
  // For the picture nothing is returned, and the test rests on the store checks at the end. For
  // the explanation, the account it was kept for comes back, and "nobody" would mean it was kept
  // without one.
  auto played = std::async(std::launch::async, [&]() -> std::optional<std::string> {
    if (play.picture) {
      note_explanation(*b.app, note_id);
      return std::nullopt;
    }
    auto fetched = fetch_saved_explanation(*b.app, id);
    if (!fetched) return std::nullopt;
    return fetched->uploaded_for.value_or("nobody");
  });
  const bool came = held.wait_until_held(std::chrono::seconds(5));
  // The account leaves while the request is still held, so the answer arrives only after that
  // account's explanations have been cleared.
  if (play.sign_out)
    sync::forget_synced_items(*b.app, true);
  else
    sync::switch_sync_account(*b.app, "user_other");
  held.release();
  const auto kept_for = played.get();

  EXPECT_TRUE(came) << "the held request never came";
  EXPECT_EQ(kept_for, std::nullopt) << "the explanation was kept";
  auto& explanations = b.explanations();
  std::lock_guard lock(explanations.mutex);
  EXPECT_EQ(find_explanation(explanations, id), nullptr);
  // With an error code, a folder that does not exist gives an empty range instead of an exception,
  // and that counts as nothing kept.
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(explanations.folder, none))
    ADD_FAILURE() << entry.path().filename() << " kept after the account left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayWhileTheAccountLeaves,
    ::testing::Values(AccountLeavesCase{"AnotherAccountSignsIn", false, false},
                      AccountLeavesCase{"SignOutWithTheWipe", true, false},
                      AccountLeavesCase{"ThePictureWhileAnotherAccountSignsIn", false, true},
                      AccountLeavesCase{"ThePictureWhileSigningOut", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::testing
