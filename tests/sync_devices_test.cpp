// Computers of one account syncing through the mock app API over real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "src/core/settings.h"
#include "src/stores/sync_deleted.h"
#include "src/sync/rows.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/pass.h"
#include "src/syncrun/saved_sync.h"
#include "src/util/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/sync_world.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::int64_t kStart = 1'893'456'000;  // 2030-01-01T00:00:00Z, in seconds

std::string uuid_from(std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string id(36, '-');
  for (std::size_t i = 0; i < id.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) id[i] = digits[random() % 16];
  id[14] = '4';
  return id;
}

Note make_note(std::string id, std::string title, std::int64_t seconds) {
  Note note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.created_at = note.updated_at = UtcTime{seconds, 0};
  return note;
}

class SyncDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    root_ = fs::temp_directory_path() / ("tw-sync-devices-" + new_uuid_v4());
    // The settings (the account the data here belongs to) live in this test's folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      ::setenv(name, (root_ / "home").c_str(), 1);
    update_settings([](Settings& settings) { settings.sync_person.reset(); });
  }
  void TearDown() override {
    devices_.clear();
    set_up_sync(std::nullopt);
    fs::remove_all(root_);
  }
  Device& add_device() {
    devices_.push_back(std::make_unique<Device>(root_ / std::to_string(devices_.size())));
    return *devices_.back();
  }
  // One run of the app's sync on the computer, at the test's clock.
  sync::PassCounts sync(Device& device) {
    ScopedClock clock({.wall = [this] { return WallTime(std::chrono::seconds(clock_)); }});
    auto result = run_sync(device);
    if (auto* text = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *text;
      return {};
    }
    return std::get<sync::PassCounts>(result);
  }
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
    device.use();
    record_deleted_here("notes", id);
  }
  void put_snippet(Device& device, Snippet snippet) {
    auto& snippets = device.snippets();
    std::lock_guard lock(snippets.mutex);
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
  const Note* note(Device& device, std::string_view id) {
    return find_note(device.notes().notes, id);
  }

  // What a computer holds: kind -> upper-case id -> the fields that must agree.
  using Records = std::map<std::string, std::map<std::string, std::string>>;
  static std::string deleted(const std::optional<UtcTime>& at) { return at ? " (deleted)" : ""; }
  Records records_of(Device& device) {
    Records out;
    for (const auto& n : device.notes().notes)
      out["notes"][ascii_upper(n.id)] = n.title + "|" + n.body + deleted(n.deleted_at);
    for (const auto& s : device.snippets().snippets)
      out["snippets"][ascii_upper(s.id)] = s.title + "|" + s.code;
    for (const auto& r : device.reminders().reminders)
      out["reminders"][ascii_upper(r.id)] = r.title + deleted(r.deleted_at);
    return out;
  }
  Records records_on_server() {
    Records out;
    std::lock_guard lock(world_.store().mutex);
    for (const auto& [kind, rows] : world_.store().rows) {
      for (const auto& [id, row] : rows) {
        const Json& item = row.item;
        if (sync::is_purge_row(kind, item)) continue;
        const bool gone = !item["deleted_at"].is_null();
        if (kind == "notes")
          out[kind][id] = item["title"].get<std::string>() + "|" + item["body"].get<std::string>() +
                          (gone ? " (deleted)" : "");
        else if (kind == "snippets")
          out[kind][id] = item["title"].get<std::string>() + "|" + item["code"].get<std::string>();
        else if (kind == "reminders")
          out[kind][id] = item["title"].get<std::string>() + (gone ? " (deleted)" : "");
      }
    }
    return out;
  }
  // Every computer syncs twice, in turn; then all of them and the account agree.
  void settle_and_compare(const std::string& where) {
    for (int round = 0; round < 2; ++round)
      for (auto& device : devices_) sync(*device);
    const Records server = records_on_server();
    for (std::size_t i = 0; i < devices_.size(); ++i)
      ASSERT_EQ(records_of(*devices_[i]), server) << where << ", computer " << i;
  }

  SyncWorld world_;
  fs::path root_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::int64_t clock_ = kStart;
};

TEST_F(SyncDevicesTest, ANoteMadeOnOneComputerAppearsOnTheOther) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  put_note(a, make_note(id, "Groceries", kStart), "<p>milk</p>");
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
  Note older = *note(a, id);
  older.title = "older edit on A";
  older.updated_at = UtcTime{kStart + 10, 0};
  put_note(a, older);
  Note newer = *note(b, id);
  newer.title = "newer edit on B";
  newer.updated_at = UtcTime{kStart + 20, 0};
  put_note(b, newer);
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
  ASSERT_TRUE(note(b, id));
  // The damaged computer gets the note back from the account.
  ASSERT_TRUE(note(a, id));
  EXPECT_EQ(note(a, id)->title, "Keep me");
}

TEST_F(SyncDevicesTest, ADeletionMadeHereGoesUpAndRemovesTheNoteElsewhere) {
  Device& a = add_device();
  Device& b = add_device();
  const std::string id = "3c4d5e6f-0000-4000-8000-000000000003";
  put_note(a, make_note(id, "Short-lived", kStart));
  sync(a);
  sync(b);
  ASSERT_TRUE(note(b, id));
  clock_ = kStart + 60;
  forget_note(a, id);
  sync(a);
  sync(b);
  EXPECT_FALSE(note(b, id));
  EXPECT_TRUE(read_deleted_here(a.root / "Sync" / "deleted-here.json").empty());
}

TEST_F(SyncDevicesTest, FourHundredFiftyChangedRowsGoUpAsThreeBatches) {
  Device& a = add_device();
  std::mt19937_64 random(7);
  for (int i = 0; i < 450; ++i) put_note(a, make_note(uuid_from(random), "n", kStart));
  std::vector<std::size_t> batches;
  auto done = sync_once(a, world_.caller(), clock_ * 1000, &batches);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(batches, (std::vector<std::size_t>{200, 200, 50}));
  std::lock_guard lock(world_.store().mutex);
  EXPECT_EQ(world_.store().rows["notes"].size(), 450u);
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
    for (std::string_view text = extra; !text.empty();) {
      const auto comma = text.find(',');
      seeds.push_back(std::stoull(std::string(text.substr(0, comma))));
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
  }
  for (const auto seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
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
    for (int step = 0; step < 25; ++step) {
      // A few changes on several computers before they all sync, so edits meet deletes.
      for (int change = 1 + random() % 4; change > 0; --change) {
        clock_ += 1;
        Device& device = *devices_[random() % devices_.size()];
        const std::string title = "t" + std::to_string(random() % 1000);
        const auto& notes = device.notes().notes;
        const auto& snippets = device.snippets().snippets;
        switch (random() % 7) {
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
              if (random() % 4 == 0) edited.deleted_at = UtcTime{clock_, 0};
              put_note(device, edited);
              expected_notes[ascii_upper(edited.id)] = title;
            }
            break;
          case 3:
            if (!notes.empty()) {
              const std::string id = notes[random() % notes.size()].id;
              forget_note(device, id);
              expected_notes.erase(ascii_upper(id));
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
          default:
            sync(device);
            break;
        }
        if (HasFatalFailure()) return;
      }
      clock_ += 1;  // the syncs come after the changes
      ASSERT_NO_FATAL_FAILURE(settle_and_compare("step " + std::to_string(step)));
      std::map<std::string, std::string> held, wanted;
      for (const auto& n : devices_[0]->notes().notes)
        if (!deleted_notes.contains(ascii_upper(n.id))) held[ascii_upper(n.id)] = n.title;
      for (const auto& [id, title] : expected_notes)
        if (!deleted_notes.contains(id)) wanted[id] = title;
      ASSERT_EQ(held, wanted) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace tw::testing
