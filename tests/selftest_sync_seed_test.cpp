/*
 * Plays a Mac's changes into a mock sync store and checks the rows written, the helpers that
 * measure such a store, and what a device then receives. The seed builds on items already in the
 * account, so a device must upload its note and snippet before the rows are written, and sync
 * again afterwards to fetch them. Times are counted from one fixed moment, so expected stamps are
 * exact and their order is known.
 */
#include "src/selftest/selftest_sync_seed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "src/util/uuid.h"
#include "tests/support/sync_world.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// In milliseconds; dividing by 1000 gives the seconds that UtcTime takes.
constexpr std::int64_t kT = 1'893'456'000'000;

// The note and reminder ids are new on each call, so tests read them back from the seed instead of
// naming them.
MacSeed seed_for(std::optional<std::string> groceries, std::optional<std::string> read_a_file) {
  return MacSeed{ascii_upper(new_uuid_v4()), ascii_upper(new_uuid_v4()), std::move(groceries),
                 std::move(read_a_file)};
}

TEST(MacSeedRows, RefusesWithoutTheItemsItPointsAt) {
  MockStore store;
  // The first two cases are refused before anything is written. The third has both ids, but the
  // store is empty, so the refusal comes after one row has gone in, and that row stays.
  struct Case {
    std::optional<std::string> groceries, read_a_file;
    const char* error;
    std::size_t rows_written;
  } cases[] = {
      {std::nullopt, "S", "no \"Groceries\" note", 0},
      {"G", std::nullopt, "no \"Read a file\" snippet", 0},
      {"G", "S", "Groceries is not in the account", 1},
  };
  for (const auto& c : cases) {
    // A store for each case keeps last_seq a count of that case's writes alone.
    MockStore fresh;
    auto written = write_mac_seed_rows(fresh, seed_for(c.groceries, c.read_a_file), kT);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(fresh.last_seq, c.rows_written) << c.error;
  }
}

TEST(MacSeedRows, WritesTheMacsFourRows) {
  MockStore store;
  const std::string g = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
  // The row starts with a folder and a content key so that the rename can be seen to keep the one
  // and clear the other.
  const Json groceries{{"id", g},
                       {"title", "Groceries"},
                       {"folder_id", "F"},
                       {"has_rich_text", false},
                       {"content_r2_key", "u/x/notes/K"},
                       {"updated_at", 5}};
  mock_put_row(store, "notes", groceries);
  auto seed = seed_for(g, "S-ID");
  ASSERT_TRUE(write_mac_seed_rows(store, seed, kT));
  const Json mac = *mock_get_row(store, "notes", seed.note_id);
  EXPECT_EQ(mac["content_r2_key"], "u/usr_selftest/notes/" + seed.note_id);
  EXPECT_EQ(mac["updated_at"], kT + 123);
  // The row names a content file that is not stored, so a device can learn of the formatting but
  // cannot fetch it.
  EXPECT_FALSE(stored_file_json(store, "notes/" + seed.note_id));
  const Json renamed = *mock_get_row(store, "notes", g);
  EXPECT_EQ(renamed["title"], "Groceries for Sunday");
  EXPECT_EQ(renamed["body"], "milk\nbread\nmangoes");
  EXPECT_EQ(renamed["content_r2_key"], nullptr);
  EXPECT_EQ(renamed["folder_id"], "F");  // every member the app pushed stays
  EXPECT_EQ(renamed["updated_at"], kT + 5000);
  const Json reminder = *mock_get_row(store, "reminders", seed.reminder_id);
  // 86,400,000 ms is one day after kT.
  EXPECT_EQ(reminder["due_at"], kT + 86'400'000);
  EXPECT_EQ(reminder["repeat_rule"], (Json{{"kind", "yearly"}}));
  const Json snippet = *mock_get_row(store, "snippets", "S-ID");
  // No snippet row was put in beforehand: the seed writes this one itself, already marked as
  // deleted, which is why no live snippet is counted below.
  EXPECT_EQ(snippet["deleted_at"], kT + 5000);
  for (const auto* row : {&mac, &renamed, &reminder, &snippet}) {
    EXPECT_FALSE(row->contains("user_id"));
    EXPECT_FALSE(row->contains("revision"));
  }
  EXPECT_EQ(count_live_rows(store, "snippets"), 0u);
  EXPECT_EQ(count_live_rows(store, "notes"), 2u);
  EXPECT_EQ(count_live_rows(store, "never"), 0u);
  // Pins the lengths of the two texts, so an edit to either must be made here too.
  EXPECT_EQ(kWeekendPlanHtml.size(), 273u);
  EXPECT_EQ(kWeekendPlanText.size(), 51u);
}

TEST(MacSeedMeasures, FilesLiveRowsAndPins) {
  MockStore store;
  mock_put_row(store, "notes", Json{{"id", "a"}, {"deleted_at", 0}});
  mock_put_row(store, "notes", Json{{"id", "b"}});
  EXPECT_EQ(count_live_rows(store, "notes"), 1u);  // 0 is not null
  mock_put_file(store, "notes/abc", R"({"html":"x"})");
  mock_put_file(store, "notes/", "{}");
  mock_put_file(store, "answers/1", "a");
  mock_put_file(store, "answers2", "a");
  // A full key and a bare name both lead to notes/abc. The file stored as notes/ holds {}, which
  // is what the key with an empty name gives, while a null key gives no result at all.
  EXPECT_EQ(note_row_html_file(store, Json{{"content_r2_key", "u/x/notes/abc"}}),
            (Json{{"html", "x"}}));
  EXPECT_EQ(note_row_html_file(store, Json{{"content_r2_key", "abc"}}), (Json{{"html", "x"}}));
  EXPECT_EQ(note_row_html_file(store, Json{{"content_r2_key", "u/x/notes/"}}), Json::object());
  EXPECT_FALSE(note_row_html_file(store, Json{{"content_r2_key", nullptr}}));
  // The slash is part of the match: answers/1 counts and answers2 does not.
  EXPECT_EQ(count_answer_files(store), 1u);
  EXPECT_EQ(row_is_pinned(std::nullopt), RowPinned::NoRow);
  EXPECT_EQ(row_is_pinned(Json{{"is_pinned", true}}), RowPinned::Pinned);
  // Only the JSON value true means pinned; the number 1 does not.
  EXPECT_EQ(row_is_pinned(Json{{"is_pinned", 1}}), RowPinned::NotPinned);
}

// The Mac's changes reach a computer that synced before them.
TEST(MacSeedSync, TheMacsChangesComeDown) {
  testing::SyncWorld world;
  const fs::path root = fs::temp_directory_path() / ("tw-seed-sync-" + new_uuid_v4());
  {
    // The inner block ends the device's life before its folder is removed.
    testing::Device here(root);
    Note groceries;
    groceries.id = new_uuid_v4();
    groceries.title = "Groceries";
    // One minute before kT, so the seed's changes, stamped kT + 123 and later, are newer than the
    // device's own.
    groceries.created_at = groceries.updated_at = UtcTime{kT / 1000 - 60, 0};
    Snippet read_a_file;
    read_a_file.id = new_uuid_v4();
    read_a_file.title = "Read a file";
    read_a_file.code = "open()";
    read_a_file.created_at = read_a_file.updated_at = groceries.created_at;
    {
      std::lock_guard lock(here.notes().mutex);
      ASSERT_TRUE(save_note_record(here.notes(), groceries, std::nullopt));
    }
    {
      std::lock_guard lock(here.snippets().mutex);
      ASSERT_TRUE(save_snippet_file(here.snippets().folder, read_a_file));
      // save_snippet_file is given only the folder, so the list in memory has to be extended by
      // hand.
      here.snippets().snippets.push_back(read_a_file);
    }
    // Uploads the note and the snippet. Without this the seed would be refused with "Groceries is
    // not in the account".
    ASSERT_TRUE(testing::sync_once(here, world.caller(), kT));
    auto seed = seed_for(ascii_upper(groceries.id), ascii_upper(read_a_file.id));
    ASSERT_TRUE(write_mac_seed_rows(world.store(), seed, kT));
    // Ten seconds on, past the seed's latest change stamp of kT + 5000.
    ASSERT_TRUE(testing::sync_once(here, world.caller(), kT + 10'000));

    auto mac = find_note(here.notes().notes, seed.note_id);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->title, "From the Mac");
    EXPECT_FALSE(mac->has_rich_text);  // its formatting is not in the account
    EXPECT_EQ(find_note_titled(*here.app, "Groceries for Sunday")->body, "milk\nbread\nmangoes");
    EXPECT_FALSE(snippet_id_present(*here.app, read_a_file.id));
    auto index = find_reminder_index(here.reminders().reminders, seed.reminder_id);
    ASSERT_TRUE(index);
    EXPECT_EQ(here.reminders().reminders[*index].list, "Home");
  }
  set_up_sync(std::nullopt);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tw
