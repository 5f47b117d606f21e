// The sync checks: this computer through the app's own sync against the mock account, and a Mac
// of the same account played by writing rows straight into the mock's store; the 3D diagram
// sync in their middle.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

#include "src/ai/server.h"
#include "src/ask/explanation_notes.h"
#include "src/core/capture.h"
#include "src/diagrams/diagrams.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_sync_seed.h"
#include "src/stores/explanations.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/sync/exchange.h"
#include "src/sync/note_text.h"
#include "src/sync/sync_server.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/run.h"
#include "src/util/clock.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The same person signs in each time in these checks, so what comes back after a sign-out can be
// compared with what was there before it.
constexpr std::string_view kSyncPerson = "user_selftest";

// One shape for both sides of a comparison: counts taken from the local stores and counts taken
// from the account's tables. The defaulted == compares all four fields, so a single != finds a
// difference in any kind, and ItemCounts{} stands for an emptied computer.
struct ItemCounts {
  std::size_t notes = 0, reminders = 0, snippets = 0, explanations = 0;
  friend bool operator==(const ItemCounts&, const ItemCounts&) = default;
};

std::string shown(const ItemCounts& c) {
  return fmt::format("({}, {}, {}, {})", c.notes, c.reminders, c.snippets, c.explanations);
}

// Locks one store at a time and lets go of it before the next, so no two store locks are held
// together here. The four numbers are therefore not one snapshot: they agree with each other only
// while nothing else is changing the stores.
ItemCounts count_local_items(shell::App& app) {
  ItemCounts counts;
  {
    auto& notes = app.state<NotesState>();
    std::lock_guard lock(notes.mutex);
    // The whole list counts, with no look at deleted_at or archived_at.
    counts.notes = notes.notes.size();
  }
  {
    auto& reminders = app.state<RemindersState>();
    std::lock_guard lock(reminders.mutex);
    counts.reminders = live_reminders(reminders.reminders).size();
  }
  {
    auto& snippets = app.state<SnippetsState>();
    std::lock_guard lock(snippets.mutex);
    // Empty snippets are left out, so that the number can be held against the live rows in the
    // account.
    counts.snippets = std::ranges::count_if(snippets.snippets,
                                            [](const Snippet& s) { return !snippet_is_empty(s); });
  }
  auto& explanations = explanations_state(app);
  std::lock_guard lock(explanations.mutex);
  counts.explanations = explanations.explanations.size();
  return counts;
}

std::size_t count_local_diagrams(shell::App& app) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  return state.diagrams.size();
}

// Keeps a missing text apart from an empty one in failure messages: None for the first, Some("")
// for the second.
std::string opt_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

std::string opt_time(const std::optional<UtcTime>& time) {
  return time ? fmt::format("Some({})", format_rfc3339(*time)) : std::string("None");
}

// For failure messages only: texts go in as they are, with no escaping, so the result is to be
// read and not parsed. The doubled braces print as single ones.
std::string debug_note(const Note& n) {
  return fmt::format(
      "Note {{ id: \"{}\", title: \"{}\", body: \"{}\", color: \"{}\", is_pinned: {}, "
      "created_at: {}, updated_at: {}, deleted_at: {}, revision: {}, folder_id: {}, "
      "archived_at: {}, reminder_at: {}, has_rich_text: {}, attachment_names: {} }}",
      n.id, n.title, n.body, n.color, n.is_pinned, format_rfc3339(n.created_at),
      format_rfc3339(n.updated_at), opt_time(n.deleted_at), n.revision, opt_text(n.folder_id),
      opt_time(n.archived_at), opt_time(n.reminder_at), n.has_rich_text,
      Json(n.attachment_names).dump());
}

// A missing row prints as null, so a failure message can take the result of a lookup without
// testing it first.
std::string row_text(const std::optional<Json>& row) {
  return row ? row->dump() : std::string("null");
}

// False for a missing key, a null, a text or a fraction, so a caller that got true can index the
// key and read it as a number. The negated form on deleted_at means the row is live: null and
// missing both pass, while 1700000000000 does not.
bool is_int(const Json& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->is_number_integer();
}

// The run's counts, or its text.
std::expected<sync::PassCounts, std::string> run_sync(shell::App& app) {
  // A text in the variant is treated as a failed run and handed on as the error, so a check can
  // end with the sync's own words.
  auto result = sync::sync_task(app);
  if (auto* text = std::get_if<std::string>(&result)) return std::unexpected(*text);
  return std::get<sync::PassCounts>(result);
}

// Pushes a copy of the Mac's note 1 ms older than the account's, as a computer that missed
// the Mac's change would: the account must answer "stale" and keep its row. The row was
// written by the seed, in C++ numbers; the push arrives as JSON text.
std::expected<void, std::string> older_copy_refused(MockStore& store, const Json& row) {
  // Without a whole number here the get<std::int64_t>() below could throw instead of giving a
  // readable failure.
  if (!is_int(row, "updated_at"))
    return std::unexpected("the Mac's note has no time to be older than: " + row.dump());
  // The changes go into a copy because the untouched row is what the account's row is compared
  // with at the end.
  Json older = row;
  older["title"] = "From the Mac, an older copy";
  // One millisecond is enough to lose: a row at 1700000005000 is pushed as 1700000004999, so the
  // answer has to come from comparing times in full milliseconds.
  older["updated_at"] = row["updated_at"].get<std::int64_t>() - 1;
  auto caller = sync::sync_session_token();
  if (!caller)
    return std::unexpected("the older copy: " + sync::sync_error_message(caller.error()));
  auto results = sync::push_rows(*caller, "notes", std::vector<Json>{std::move(older)});
  if (!results)
    return std::unexpected("the older copy: " + sync::sync_error_message(results.error()));
  // One row went up, so one result is expected. Any other number leaves the status empty, which
  // then fails the comparison with "stale".
  const std::string status = results->size() == 1 ? results->front().status : std::string();
  std::optional<Json> after;
  {
    // Taken only now that push_rows has returned. The pushes and sync runs in these checks are
    // made with no store lock held, since a lock held across one would block whatever part of the
    // sync or the mock needs it.
    std::lock_guard lock(store.mutex);
    after = mock_get_row(store, "notes", row.value("id", ""));
  }
  // The whole row is compared and not just its title, so an account that answers "stale" but still
  // changes some field is caught. A row that has vanished also counts as different.
  if (status != "stale" || after != row)
    return std::unexpected(
        fmt::format("an older copy of the Mac's note was answered \"{}\" and the account has {}",
                    status, row_text(after)));
  return {};
}

// ---- the 3D diagram sync ----

std::string plain_jpeg(std::uint8_t red) {
  RgbaImage image;
  image.width = 64;
  image.height = 40;
  image.pixels.reserve(64 * 40 * 4);
  for (int i = 0; i < 64 * 40; ++i) image.pixels.insert(image.pixels.end(), {red, 120, 200, 255});
  return encode_jpeg(image, 80).value_or("");
}

// Names one version of a diagram: id "AB" at 5000 ms gives "AB-5000", used behind "answers/" for
// the scene and "thumbs/" for the picture. As the time is part of the name, a file found under it
// belongs to that version and not to an earlier one.
std::string version_key(std::string_view id, std::int64_t ms) {
  return fmt::format("{}-{}", id, ms);
}

// Looks for the two bytes a JPEG starts with, after making sure that there are two. The casts
// matter because char may be signed: 0xFF would then read as -1 and never equal 255. The caller
// holds the store's lock.
bool jpeg_held(const MockStore& store, const std::string& key) {
  auto bytes = mock_get_file(store, key);
  return bytes && bytes->size() > 1 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
         static_cast<unsigned char>((*bytes)[1]) == 0xD8;
}

// Checks one diagram in the account in three steps: its row, its scene file, its picture. The
// first mismatch returns as the error, and success is an empty string, since the caller writes its
// own summary. The caller must hold store.mutex.
CheckOutcome diagram_went_up(MockStore& store, const Diagram& d, bool has_picture,
                             std::string_view scene) {
  // The account's rows for local items are looked up by upper-case id, while the local stores keep
  // lower case.
  const std::string id = ascii_upper(d.id);
  // The row's time is whole seconds written as milliseconds, so 1700000000 s becomes
  // 1700000000000. The same number goes into the file names, which is why row and files can be
  // checked from one value.
  const std::int64_t ms = d.updated_at.seconds * 1000;
  const std::string key = version_key(id, ms);
  auto row = mock_get_row(store, "explanations", id);
  if (!row) return std::unexpected(std::string("its row is missing"));
  const Json& r = *row;
  // The types are tested before the values: is_int guards the numbers, and deleted_at must not be
  // one, which means the row is live. The row must also name the scene file of this very version
  // in answer_r2_key.
  const bool row_ok =
      r.value("format", "") == "diagram3d" && r.value("mode", "") == "hq" &&
      is_int(r, "updated_at") && r["updated_at"] == ms && !is_int(r, "deleted_at") &&
      r.value("answer_r2_key", "") == fmt::format("u/{}/answers/{}", kMockApiUser, key) &&
      r.value("question", "") == d.question && r.value("title", "") == d.title &&
      is_int(r, "step_count") && r["step_count"] == d.steps.size();
  if (!row_ok) return std::unexpected("the row went up as " + r.dump());
  auto file = stored_file_json(store, "answers/" + key);
  if (!file) return std::unexpected(std::string("no scene file of this version"));
  const Json& f = *file;
  // For the message only; a missing member shows as null.
  auto member = [&](const char* k) { return f.contains(k) ? f[k].dump() : std::string("null"); };
  // The scene is trimmed before the comparison because the file carries it without outer white
  // space. The Json() defaults turn a missing member into null, which equals neither a list nor
  // false, so leaving out "flat" fails just as a wrong value does.
  const bool file_ok =
      f.value("tidewick", "") == "diagram3d" && is_int(f, "version") && f["version"] == 1 &&
      f.value("code", "") == trim_white_space(scene) && f.value("steps", Json()) == Json(d.steps) &&
      f.value("from_screen", Json()) == d.from_screen && f.value("flat", Json()) == false;
  if (!file_ok)
    return std::unexpected(
        fmt::format("the scene file has tidewick {} version {} steps {} "
                    "from_screen {}",
                    member("tidewick"), member("version"), member("steps"), member("from_screen")));
  // The file and the row's thumb_r2_key must both agree with has_picture. That works in both
  // directions: a diagram kept without a picture fails if the account holds one or names one.
  const bool in_account = jpeg_held(store, "thumbs/" + key);
  const bool thumb_text = r.contains("thumb_r2_key") && r["thumb_r2_key"].is_string();
  if (in_account != has_picture || thumb_text != has_picture)
    return std::unexpected(
        fmt::format("picture here {}, in the account {}, thumb_r2_key {}", has_picture, in_account,
                    r.contains("thumb_r2_key") ? r["thumb_r2_key"].dump() : std::string("null")));
  return std::string();
}

// Runs three checks in order on the same diagrams: two kept here go up, one from the Mac comes
// down while another is deleted there, and the last local one is deleted here. Returns the id of
// the Mac's diagram even when a check failed, so that the later sign-in check can look for it; it
// returns nothing only when the two diagrams could not be set up.
std::optional<std::string> check_diagram_sync(Report& report, shell::App& app, MockStore& store) {
  const SteadyTime entry = monotonic_now();
  const std::string_view scene = canned_answer(CannedAnswer::DnaScene);
  // Cut to whole seconds because the checks rebuild times as seconds * 1000 and expect exact
  // matches.
  const UtcTime t0 = whole_seconds(utc_now());
  std::optional<Diagram> d1, d2;
  bool picture = false;
  {
    // The diagrams are made under one lock. Only the first gets a picture, so the upload is tested
    // with and without one.
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    d1 = keep_diagram(state, "Self-test sync: how DNA unzips", "DNA unzipping", {"Unzip", "Copy"},
                      scene, false, false, std::nullopt, t0);
    if (d1) picture = save_diagram_picture(state, d1->id, plain_jpeg(40));
    d2 = keep_diagram(state, "Self-test sync: a lever", "A lever", {"Push"}, scene, true, false,
                      std::nullopt, t0);
  }
  if (!d1 || !d2 || !picture) {
    record_check(report, "Sync: 3D diagrams go up", "fail",
                 "two 3D diagrams could not be kept here", entry);
    return std::nullopt;
  }

  // The lambda is called on the spot: a returned text is a pass with its details, an unexpected
  // one is a failure, and the first failure skips the remaining steps. The other checks here
  // follow the same pattern.
  const CheckOutcome up = [&]() -> CheckOutcome {
    auto first = run_sync(app);
    if (!first) return std::unexpected(first.error());
    {
      // Held for both lookups and released before the next run_sync.
      std::lock_guard lock(store.mutex);
      if (auto one = diagram_went_up(store, *d1, true, scene); !one) return one;
      if (auto two = diagram_went_up(store, *d2, false, scene); !two) return two;
    }
    auto second = run_sync(app);
    if (!second) return std::unexpected(second.error());
    // Nothing changed between the two runs, so any count above zero means the sync does not
    // recognise what it has already sent.
    if (second->diagrams_sent > 0)
      return std::unexpected(
          fmt::format("the next sync did {} 3D diagram things again", second->diagrams_sent));
    return fmt::format(
        "{} sent: rows format diagram3d with the scene (answers/<id>-<ms>) and the "
        "picture (thumbs/<id>-<ms>); the next sync sends nothing",
        first->diagrams_sent);
  }();
  record_outcome(report, "Sync: 3D diagrams go up, as the Wrenfold app sends them", entry, up);

  SteadyTime start = monotonic_now();
  const std::string m = new_uuid_v4();
  // Seven seconds after the local diagrams: with t0 at 1700000000 s this is 1700000007000 ms. The
  // same number goes into the file names, the row and the check of what arrives.
  const std::int64_t tm = (t0.seconds + 7) * 1000;
  const std::string m_key = version_key(m, tm);
  {
    // Files and rows are written under one lock, so anyone else who takes it sees the Mac's
    // diagram complete or not at all.
    std::lock_guard lock(store.mutex);
    // The two step texts stay a JSON array: nlohmann makes an object of a braced list only when
    // its elements are themselves pairs that start with a text.
    Json packed{{"tidewick", "diagram3d"}, {"version", 1},
                {"code", scene},           {"steps", {"The heart", "Its valves"}},
                {"from_screen", false},    {"flat", false}};
    mock_put_file(store, "answers/" + m_key, packed.dump());
    mock_put_file(store, "thumbs/" + m_key, plain_jpeg(200));
    mock_put_row(store, "explanations",
                 Json{{"id", m},
                      {"question", "Self-test sync: how the heart pumps"},
                      {"mode", "hq"},
                      {"format", "diagram3d"},
                      {"answer_r2_key", fmt::format("u/{}/answers/{}", kMockApiUser, m_key)},
                      {"thumb_r2_key", fmt::format("u/{}/thumbs/{}", kMockApiUser, m_key)},
                      {"title", "The heart"},
                      {"step_count", 2},
                      {"saved_at", tm},
                      {"created_at", tm},
                      {"updated_at", tm},
                      {"deleted_at", nullptr}});
    // Two seconds later than this computer's copy, so the Mac's delete is the newer change and has
    // to win over the diagram kept here.
    const std::int64_t gone = d2->updated_at.seconds * 1000 + 2000;
    mock_put_row(store, "explanations",
                 Json{{"id", ascii_upper(d2->id)},
                      {"question", ""},
                      {"mode", "hq"},
                      {"format", "diagram3d"},
                      {"created_at", gone},
                      {"updated_at", gone},
                      {"deleted_at", gone}});
  }
  const CheckOutcome down = [&]() -> CheckOutcome {
    auto synced = run_sync(app);
    if (!synced) return std::unexpected(synced.error());
    std::optional<Diagram> came;
    std::optional<std::string> came_scene;
    bool came_picture = false, d2_here = false;
    {
      auto& state = diagrams_state(app);
      std::lock_guard lock(state.mutex);
      // Copied out while the lock is held, so that the copy can be examined after the lock is
      // released; it is empty when the diagram did not arrive.
      came = clone_diagram(find_diagram(state.diagrams, m));
      if (came) {
        came_scene = read_diagram_scene(state.folder, came->id);
        came_picture = picture_file_exists(state.folder, came->id);
      }
      d2_here = find_diagram(state.diagrams, d2->id) != nullptr;
    }
    if (!came) return std::unexpected(std::string("the Mac's 3D diagram did not come"));
    const std::vector<std::string> steps{"The heart", "Its valves"};
    // The scene is an optional, so one that could not be read counts as different, just like a
    // changed one.
    if (came->title != "The heart" || came->steps != steps ||
        came->updated_at.seconds * 1000 != tm || came_scene != scene || !came_picture) {
      // Takes the date from the first ten characters and the time from eight after the T:
      // 2024-05-01T10:20:30Z becomes 2024-05-01 10:20:30 UTC.
      std::string when = format_rfc3339(came->updated_at);
      when = when.substr(0, 10) + " " + when.substr(11, 8) + " UTC";
      return std::unexpected(fmt::format("it came as \"{}\" {} at {} (scene {}, picture {})",
                                         came->title, Json(came->steps).dump(), when,
                                         came_scene == scene, came_picture));
    }
    if (d2_here)
      return std::unexpected(std::string("the 3D diagram deleted on the Mac is still here"));
    std::lock_guard lock(store.mutex);
    auto row = mock_get_row(store, "explanations", m);
    // Two is the expected count: one diagram that came and one that was taken away. The row must
    // still have the title and time the Mac gave it, which shows that this computer did not write
    // it back as a change of its own.
    if (row && row->value("title", "") == "The heart" && (*row)["updated_at"] == tm &&
        synced->diagrams_sent == 2)
      return std::string(
          "a 3D diagram from the Mac (scene, steps, picture), not sent back; one "
          "deleted on the Mac left this computer");
    return std::unexpected(fmt::format("{} 3D diagram things done; the Mac's row is now {}",
                                       synced->diagrams_sent, row_text(row)));
  }();
  record_outcome(report, "Sync: 3D diagrams from a Mac come down", start, down);

  start = monotonic_now();
  const CheckOutcome deleted = [&]() -> CheckOutcome {
    {
      auto& state = diagrams_state(app);
      std::lock_guard lock(state.mutex);
      // This delete can still be undone: the diagram leaves the list but is held in state.undo,
      // and the sync below has to respect that.
      if (!remove_diagram_to_undo(state, d1->id))
        return std::unexpected(std::string("it could not be deleted"));
    }
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    const std::string id = ascii_upper(d1->id);
    {
      std::lock_guard lock(store.mutex);
      auto row = mock_get_row(store, "explanations", id);
      // While the undo is open the row must exist and be live. A delete sent too early would reach
      // the other computers although the user may still take it back.
      if (!row || is_int(*row, "deleted_at"))
        return std::unexpected(std::string("the delete went up while Undo still showed"));
    }
    {
      auto& state = diagrams_state(app);
      std::lock_guard lock(state.mutex);
      // Ends the chance to undo by hand, without waiting for it to run out, so the next sync may
      // send the delete.
      state.undo.reset();
    }
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    std::lock_guard lock(store.mutex);
    auto row = mock_get_row(store, "explanations", id);
    if (!row) return std::unexpected(std::string("its row is gone"));
    // The time of the copy taken when the diagram was kept. The delete row has to be strictly
    // newer, or a computer holding that copy would have no reason to give it up.
    const std::int64_t ms = d1->updated_at.seconds * 1000;
    if (is_int(*row, "deleted_at") && row->value("format", "") == "diagram3d" &&
        is_int(*row, "updated_at") && (*row)["updated_at"].get<std::int64_t>() > ms) {
      // Built from the old time and not from the delete row's new one, because the files to be
      // removed are stored under the version that had gone up.
      const std::string key = version_key(id, ms);
      if (mock_get_file(store, "answers/" + key) || mock_get_file(store, "thumbs/" + key))
        return std::unexpected(std::string("its scene or picture file is still in the account"));
      return std::string(
          "nothing sent while Undo showed; then a delete row, newer than the copy, "
          "and its two files removed");
    }
    return std::unexpected("the account has " + row->dump());
  }();
  record_outcome(report, "Sync: a 3D diagram deleted here goes as a delete", start, deleted);
  return m;
}

}  // namespace

// Runs the checks in a fixed order, each on the state the earlier ones left behind. The sign-in
// check, for example, expects the HTML written by the edit check and the diagram brought in by the
// diagram checks, so moving or removing one can break those after it.
void run_sync_checks(shell::App& app, Report& report, const MockHandle& mock) {
  MockStore& store = *mock.store;
  SteadyTime start = monotonic_now();
  // The check itself runs while the arguments are worked out, before this body starts. So start
  // still holds the end of the previous check, and the recorded time covers the whole check and
  // anything done just before it.
  auto next = [&](std::string_view name, const CheckOutcome& outcome) {
    record_outcome(report, name, start, outcome);
    start = monotonic_now();
  };

  // The token and the person are set before the first run, which needs a signed-in account to sync
  // with.
  set_token_override(std::string(kSelftestToken));
  sync::switch_sync_account(app, std::string(kSyncPerson));
  // Run outside the check but after start was taken, so its time is still counted in the first
  // check.
  auto opening = run_sync(app);
  next("Sync: the first sync sends everything", [&]() -> CheckOutcome {
    if (!opening) return std::unexpected(opening.error());
    // Counted before the mock's lock is taken, so this does not wait on the local stores while
    // holding it.
    const ItemCounts here = count_local_items(app);
    std::lock_guard lock(store.mutex);
    // 3D diagrams later go into this same explanations table, so the equality is checked before
    // any of the diagrams made by these checks exist.
    const ItemCounts account{count_live_rows(store, "notes"), count_live_rows(store, "reminders"),
                             count_live_rows(store, "snippets"),
                             count_live_rows(store, "explanations")};
    const std::size_t folders = count_live_rows(store, "folders");
    // Folders have no local count to compare with; the check only asks that some went up.
    if (here != account || folders == 0)
      return std::unexpected(fmt::format("here {}, in the account {} and {} folders", shown(here),
                                         shown(account), folders));
    auto weekend = find_note_titled(app, "Weekend plan");
    if (!weekend) return std::unexpected(std::string("no \"Weekend plan\" note"));
    auto row = mock_get_row(store, "notes", ascii_upper(weekend->id));
    if (!row) return std::unexpected(std::string("its row is missing"));
    std::optional<std::string> html;
    {
      // The notes lock is taken while store.mutex is held. New code that needs both should take
      // them in this order, or two threads could end up waiting for each other.
      auto& notes = app.state<NotesState>();
      std::lock_guard notes_lock(notes.mutex);
      html = read_note_html(notes, weekend->id);
    }
    if (!html) return std::unexpected(std::string("no HTML here"));
    auto file = note_row_html_file(store, *row);
    if (!file) return std::unexpected("no HTML file for " + row->dump());
    // The row must say has_rich_text false outright, a missing value is not enough, because the
    // HTML travels in its own file. The equal updated_at in row and file ties the two to the same
    // version of the note.
    if (!(row->contains("has_rich_text") && (*row)["has_rich_text"] == false) ||
        !row->contains("folder_id") || (*row)["folder_id"].is_null() ||
        file->value("html", "") != *html || !file->contains("updated_at") ||
        !row->contains("updated_at") || (*file)["updated_at"] != (*row)["updated_at"])
      return std::unexpected(
          fmt::format("the formatted note went up as {} with {}", row->dump(), file->dump()));
    // Skipped when there are no saved explanations; otherwise there must be one scene file for
    // each of them.
    if (here.explanations > 0 && count_answer_files(store) != here.explanations)
      return std::unexpected(std::string("a saved explanation's scene did not go up"));
    return fmt::format(
        "{} notes, {} folders, {} reminders, {} snippets, {} saved explanations; the "
        "formatted note's HTML as its own file, has_rich_text false",
        here.notes, folders, here.reminders, here.snippets, here.explanations);
  }());

  // The ids of the Mac's new note and reminder are made here in the account's upper case. The two
  // empty ones are filled in below if the items are found on this computer.
  MacSeed seed{ascii_upper(new_uuid_v4()), ascii_upper(new_uuid_v4()), std::nullopt, std::nullopt};
  std::optional<std::string> read_a_file_here;  // the snippet's id as this computer keeps it
  next("Sync: changes made on a Mac come down", [&]() -> CheckOutcome {
    // If there is no such note the id stays empty and the check fails further down with "Groceries
    // is gone". A missing "Read a file" snippet, by contrast, only skips the test of its deletion.
    if (auto g = find_note_titled(app, "Groceries")) seed.groceries_id = ascii_upper(g->id);
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      for (const auto& s : snippets.snippets)
        if (s.title == "Read a file") {
          seed.read_a_file_id = ascii_upper(s.id);
          read_a_file_here = s.id;
          break;
        }
    }
    // The rows get the current time, so that they are newer than what the first sync sent.
    if (auto written = write_mac_seed_rows(store, seed, unix_millis(wall_now())); !written)
      return std::unexpected(written.error());
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      const Note* mac = find_note(notes.notes, seed.note_id);
      if (!mac) return std::unexpected(std::string("the Mac's note did not come"));
      // The Mac's formatted note must be plain here: no rich-text flag and no HTML. The account's
      // row keeps has_rich_text true, and the test of that row below relies on the difference.
      if (mac->title != "From the Mac" || mac->has_rich_text || read_note_html(notes, mac->id) ||
          mac->color != "green")
        return std::unexpected("the Mac's note came as " + debug_note(*mac));
      const Note* groceries =
          seed.groceries_id ? find_note(notes.notes, *seed.groceries_id) : nullptr;
      if (!groceries) return std::unexpected(std::string("Groceries is gone"));
      // The note must still be found under its old id with the new title, so a rename that arrived
      // as a second note would not pass. It must have no HTML either.
      if (groceries->title != "Groceries for Sunday" || read_note_html(notes, groceries->id))
        return std::unexpected("the renamed note is " + debug_note(*groceries));
    }
    // The reminders store keeps ids in lower case, as every local store here does.
    std::optional<Reminder> reminder;
    {
      auto& reminders = app.state<RemindersState>();
      std::lock_guard lock(reminders.mutex);
      // Found without regard to case, since the seed's id is upper case and the local one lower.
      // The match is copied so that it can be read after the lock is gone.
      for (const auto& r : live_reminders(reminders.reminders))
        if (equal_ignoring_ascii_case(r.id, seed.reminder_id)) {
          reminder = r;
          break;
        }
    }
    if (!reminder) return std::unexpected(std::string("the Mac's reminder did not come"));
    if (!reminder->repeat_rule || reminder->repeat_rule->kind != "yearly" ||
        reminder->list != "Home" || reminder->priority != 2)
      return std::unexpected("the reminder came as " + debug_reminder(*reminder));
    if (read_a_file_here && snippet_id_present(app, *read_a_file_here))
      return std::unexpected(std::string("the snippet deleted on the Mac is still here"));
    std::optional<Json> row;
    {
      std::lock_guard lock(store.mutex);
      row = mock_get_row(store, "notes", seed.note_id);
    }
    // Had this computer pushed its plain copy, the flag would no longer be true. The row read here
    // then serves as the reference for the older copy pushed next.
    if (!row || !row->contains("has_rich_text") || (*row)["has_rich_text"] != true)
      return std::unexpected("the Mac's note was sent back: " + row_text(row));
    if (auto refused = older_copy_refused(store, *row); !refused)
      return std::unexpected(refused.error());
    return std::string(
        "a formatted note from the Mac (plain here, left alone there), a renamed "
        "note, a yearly reminder, a deleted snippet");
  }());

  next("Sync: edits here go up", [&]() -> CheckOutcome {
    auto weekend = find_note_titled(app, "Weekend plan");
    if (!weekend) return std::unexpected(std::string("no \"Weekend plan\" note"));
    // Rows carry whole seconds, so an edit in the same second as the last version would not look
    // newer. Waiting 1.1 s always crosses a second: 10.3 s is sent as 10, and the edit at 11.4 s
    // as 11.
    std::this_thread::sleep_for(1100ms);
    std::expected<Note, std::string> updated;
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      updated = update_note_content(notes, weekend->id, std::nullopt, kWeekendPlanHtml,
                                    kWeekendPlanText, std::nullopt);
    }
    if (!updated) return std::unexpected(updated.error());
    std::optional<std::string> top;
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      for (const auto& s : snippets.snippets)
        if (s.title == "Top users") {
          top = s.id;
          break;
        }
      if (!top) return std::unexpected(std::string("no \"Top users\" snippet"));
      // Only the pin is set in the edit. The account must still learn of it, although the
      // snippet's edit time does not move.
      snippets::Edit pin;
      pin.pinned = true;
      if (auto edited = edit_snippet(snippets, *top, pin); !edited)
        return std::unexpected(edited.error());
    }
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    std::lock_guard lock(store.mutex);
    auto row = mock_get_row(store, "notes", ascii_upper(weekend->id));
    if (!row) return std::unexpected(std::string("no row"));
    auto file = note_row_html_file(store, *row);
    if (!file) return std::unexpected(std::string("no HTML file"));
    // Rows carry whole seconds; the note in memory keeps the fraction its file drops.
    if (!is_int(*row, "updated_at") || (*row)["updated_at"] != updated->updated_at.seconds * 1000 ||
        file->value("html", "") != kWeekendPlanHtml || !file->contains("updated_at") ||
        (*file)["updated_at"] != (*row)["updated_at"])
      return std::unexpected(
          fmt::format("the edit went up as {} with {}", row->dump(), file->dump()));
    // Looked up by the upper-case id, as the account keeps it.
    if (row_is_pinned(mock_get_row(store, "snippets", ascii_upper(*top))) != RowPinned::Pinned)
      return std::unexpected(std::string("pinning a snippet did not go up"));
    return std::string(
        "a note's new text and HTML (a picture resized to 240 px), a pinned snippet "
        "(pinning keeps the edit time)");
  }());

  next("Sync: a note deleted for good goes as a delete", [&]() -> CheckOutcome {
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      // This is the Mac's formatted note, so the check also covers its HTML: the row that remains
      // may no longer point to any content file.
      if (auto gone = delete_note_for_good(notes, seed.note_id); !gone)
        return std::unexpected(gone.error());
    }
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    std::lock_guard lock(store.mutex);
    auto row = mock_get_row(store, "notes", seed.note_id);
    if (!row) return std::unexpected(std::string("no row"));
    const Json& r = *row;
    // The Json() defaults keep the values as JSON, so a null title or body simply differs from ""
    // and is reported; asking for a string would throw on null.
    const bool empty_delete = r.contains("deleted_at") && !r["deleted_at"].is_null() &&
                              r.value("title", Json()) == "" && r.value("body", Json()) == "" &&
                              (!r.contains("content_r2_key") || r["content_r2_key"].is_null());
    if (empty_delete)
      return std::string("an empty, deleted row (what the Wrenfold app sends for one)");
    return std::unexpected("the account has " + r.dump());
  }());

  const std::optional<std::string> m = check_diagram_sync(report, app, store);
  // check_diagram_sync keeps its own times, so the clock for the next check is restarted here.
  start = monotonic_now();

  // Taken before the sign-out check adds its own note, which is why the later comparisons use
  // before.notes + 1.
  const ItemCounts before = count_local_items(app);
  const std::size_t diagrams_before = count_local_diagrams(app);
  // Id and scene of one saved explanation, copied now because signing out removes the original. It
  // stays empty when there are none, and the later test of it is then skipped.
  std::optional<std::pair<std::string, std::string>> e;
  {
    auto& explanations = explanations_state(app);
    std::lock_guard lock(explanations.mutex);
    if (!explanations.explanations.empty())
      e.emplace(explanations.explanations.begin()->first,
                explanations.explanations.begin()->second.scene);
  }
  next("Sync: signing out takes everything off this computer", [&]() -> CheckOutcome {
    std::expected<Note, std::string> idea;
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      idea = create_note(notes, std::nullopt, kTrainIdeaTitle);
    }
    if (!idea) return std::unexpected(idea.error());
    // Exactly one unsent item also shows that the earlier checks left nothing behind: the new note
    // is the only change the account does not have.
    auto [count, what] = sync::count_unsent_items(app);
    if (count != 1 || what != "1 note")
      return std::unexpected(fmt::format("before the last sync: {} unsent ({})", count, what));
    // Runs the last sync and reports what is still unsent. This has to come back clean before
    // anything is forgotten, because afterwards the account holds the only copy.
    const auto check = sync::prepare_sign_out(app);
    if (!check.synced || check.unsent != 0 || check.error)
      return std::unexpected(fmt::format("after the last sync: {} unsent ({}) {}", check.unsent,
                                         check.what, opt_text(check.error)));
    {
      std::lock_guard lock(store.mutex);
      if (!mock_get_row(store, "notes", ascii_upper(idea->id)))
        return std::unexpected(std::string("the last sync did not send the new note"));
    }
    sync::forget_synced_items(app, true);
    const ItemCounts after = count_local_items(app);
    bool folder_left = false;
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      // ItemCounts has no folders, so they are tested separately; a folder already marked as
      // deleted does not count as left behind.
      folder_left =
          std::ranges::any_of(notes.folders, [](const Folder& f) { return !f.deleted_at; });
    }
    if (after != ItemCounts{} || folder_left)
      return std::unexpected("left on this computer: " + shown(after));
    if (auto left = count_local_diagrams(app); left > 0)
      return std::unexpected(fmt::format("{} 3D diagrams left on this computer", left));
    return fmt::format(
        "the last sync sent \"1 note\"; then {} notes, {} reminders, {} snippets, {} "
        "saved explanations, {} 3D diagrams left this computer",
        before.notes + 1, before.reminders, before.snippets, before.explanations, diagrams_before);
  }());

  next("Sync: signing in again brings it all back", [&]() -> CheckOutcome {
    sync::switch_sync_account(app, std::string(kSyncPerson));
    // The sync runs on a second thread so that this one can watch its status. Only finished is
    // shared while both run; result is written before it is set and read after the join, so it
    // needs no lock.
    std::atomic<bool> finished{false};
    std::optional<std::expected<sync::PassCounts, std::string>> result;
    // The lambda refers to locals of this check, and destroying a thread that was not joined ends
    // the program. No return may therefore be added before the join below.
    std::thread task([&] {
      result = run_sync(app);
      finished = true;
    });
    bool seen = false, all_in = false;
    std::uint32_t most = 0;
    while (!finished) {
      const auto status = sync::current_sync_status();
      if (status.running && status.first) {
        seen = true;
        most = std::max(most, status.notes_total);
        // A total of zero is left out, since 0 of 0 done would pass as complete before the notes
        // had even been counted.
        if (status.notes_total != 0 && status.notes_total == status.notes_done) all_in = true;
      }
      std::this_thread::sleep_for(2ms);
    }
    task.join();
    if (!*result) return std::unexpected(result->error());
    // Read again after the run: the flag for a first sync must have been seen during it and be
    // gone now.
    const auto status = sync::current_sync_status();
    if (!seen || status.first)
      return std::unexpected(fmt::format(
          "the window was not told of the first sync (seen {}, still {})", seen, status.first));
    if (most == 0 || !all_in)
      return std::unexpected(
          fmt::format("the notes count showed {} notes, all in: {}", most, all_in));
    const ItemCounts back = count_local_items(app);
    // Explanations are not compared here because they are brought in one at a time when asked for,
    // as tested further down.
    if (back.notes != before.notes + 1 || back.reminders != before.reminders ||
        back.snippets != before.snippets)
      return std::unexpected(
          fmt::format("back: {}, before: {} (+1 note)", shown(back), shown(before)));
    auto weekend = find_note_titled(app, "Weekend plan");
    if (!weekend) return std::unexpected(std::string("no \"Weekend plan\" note"));
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      // The expected HTML is the one the edit check wrote, so the latest version has to come back
      // and not the one first sent.
      if (read_note_html(notes, weekend->id) != kWeekendPlanHtml)
        return std::unexpected(std::string("the formatted note came back without its HTML"));
    }
    {
      auto& pending = sync::pending_note_html();
      std::lock_guard lock(pending.mutex);
      // The HTML is here already, so the note must also be off the waiting list, which is keyed by
      // the upper-case id.
      if (pending.wanted.contains(ascii_upper(weekend->id)))
        return std::unexpected(std::string("the formatted note is still waiting for its HTML"));
    }
    std::string detail = fmt::format(
        "{} notes (HTML after the lists filled), {} reminders, {} "
        "snippets; {} notes counted as they came",
        back.notes, back.reminders, back.snippets, most);
    if (e) {
      // Called with no lock held, as it goes to the account. Afterwards the scene must match the
      // copy saved before signing out, and the explanation must be back in the local store too.
      auto fetched = fetch_saved_explanation(app, e->first);
      if (!fetched) return std::unexpected(fetched.error());
      bool held = false;
      {
        auto& explanations = explanations_state(app);
        std::lock_guard lock(explanations.mutex);
        held = explanations.explanations.contains(e->first);
      }
      if (fetched->scene != e->second || !held)
        return std::unexpected(
            std::string("the saved explanation did not come back from the account"));
      detail += "; a saved explanation came from the account to play";
    }
    if (m) {
      bool scene = false, picture = false;
      std::size_t count = 0;
      {
        auto& state = diagrams_state(app);
        std::lock_guard lock(state.mutex);
        count = state.diagrams.size();
        // The pointer leads into the list, so it is used only while the lock is held.
        if (const Diagram* d = find_diagram(state.diagrams, *m)) {
          scene = read_diagram_scene(state.folder, d->id) == canned_answer(CannedAnswer::DnaScene);
          picture = picture_file_exists(state.folder, d->id);
        }
      }
      // The two diagrams made on this computer were deleted before diagrams_before was counted, so
      // a higher number here means that a deleted one came back.
      if (!scene || !picture || count != diagrams_before)
        return std::unexpected(
            fmt::format("3D diagrams back: {} of {}; the Mac's one back {}, with its picture {}",
                        count, diagrams_before, scene, picture));
      detail += fmt::format("; {} 3D diagram{} with {} picture", count, count == 1 ? "" : "s",
                            count == 1 ? "its" : "their");
    }
    return detail;
  }());

  next("Sync: deleting the last snippet sticks after signing out and in", [&]() -> CheckOutcome {
    std::vector<std::string> ids;
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      // The ids are copied first and the lock is released, because delete_snippet works on the
      // same store and changes the list.
      for (const auto& s : snippets.snippets) ids.push_back(s.id);
    }
    if (ids.empty()) return std::unexpected(std::string("no snippets to delete"));
    for (const auto& id : ids)
      if (auto gone = delete_snippet(app, id); !gone) return std::unexpected(gone.error());
    const auto check = sync::prepare_sign_out(app);
    if (!check.synced || check.error)
      return std::unexpected(fmt::format("the last sync: {} unsent ({}) {}", check.unsent,
                                         check.what, opt_text(check.error)));
    std::size_t live = 0;
    for (const auto& id : ids) {
      std::lock_guard lock(store.mutex);
      auto row = mock_get_row(store, "snippets", ascii_upper(id));
      // A snippet whose row is gone counts as deleted, and so does one with a deleted_at; only a
      // row without that time is still live.
      if (row && (!row->contains("deleted_at") || (*row)["deleted_at"].is_null())) ++live;
    }
    if (live > 0)
      return std::unexpected(
          fmt::format("{} of {} deleted snippets are still live in the account", live, ids.size()));
    sync::forget_synced_items(app, true);
    sync::switch_sync_account(app, std::string(kSyncPerson));
    if (auto synced = run_sync(app); !synced) return std::unexpected(synced.error());
    std::size_t back = 0;
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      // Counts the whole list, empty snippets included, so the check passes only if nothing at all
      // came back.
      back = snippets.snippets.size();
    }
    if (back == 0)
      return fmt::format(
          "{} snippets deleted, the last one too; after signing out and in none came "
          "back",
          ids.size());
    return std::unexpected(
        fmt::format("{} deleted snippets came back after signing in again", back));
  }());

  // Leaves the synced account's items off this computer once the checks are done.
  sync::forget_synced_items(app, false);
  if (m) {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    // The Mac's diagram was brought in by these checks, so it is taken out by its id; m is empty
    // if the diagram checks never got that far.
    delete_diagrams(state, {*m});
  }
}

}  // namespace tw
