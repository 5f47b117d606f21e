/*
 * Checks the conversion between local records and server rows, and the separate document that
 * carries a note's formatted text. Value tests cover ids, times and built rows; SyncRowsTest then
 * feeds pulled rows through apply_row_locally into a temporary device and reads its stores back.
 * The NoteText tests cover the id and path derived from a note, the document's exact text, and the
 * rule that decides whether a fetched document belongs to a given version of the note.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "src/sync/exchange.h"
#include "src/sync/note_text.h"
#include "src/sync/rows.h"
#include "src/util/uuid.h"
#include "tests/support/sync_world.h"

namespace tw::sync {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Rows carry the upper-case form, while the tests reach local notes and their files by the
// lower-case one. Both must lead to the same note.
constexpr const char* kNoteId = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kUpperId = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
constexpr std::int64_t kMay1 = 1'714'558'830'123;  // 2024-05-01T10:20:30.123Z

class SyncRowsTest : public ::testing::Test {
 protected:
  // The result has two levels: the outer one fails when a row is refused, and the inner one holds
  // the row as stored. That is why callers check both before using the double dereference. Leaving
  // html out means the note has no formatted text.
  ApplyResult apply(std::string_view kind, Json row, std::optional<std::string_view> html = {}) {
    return apply_row_locally(*device_->app, kind, "usr_1", row, html);
  }
  testing::TempDevice temp_;
  testing::Device* device_ = &temp_.device;
};

TEST(SyncRowValues, TimesAndIds) {
  EXPECT_EQ(parse_record_id(Json(kNoteId)), kUpperId);
  EXPECT_FALSE(parse_record_id(Json("abc")));
  // The right 32 hex digits without dashes are still refused.
  EXPECT_FALSE(parse_record_id(Json("0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b")));
  EXPECT_FALSE(parse_record_id(Json(5)));

  // An integer too big for the signed range is held at its maximum instead of wrapping to a
  // negative time. Fractions round to the nearest whole number, halves away from zero, and numeric
  // text follows the same rule, so "2.9" gives 3.
  struct Case {
    const char* name;
    Json value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"integer", Json(12), 12},
      {"negative", Json(-3), -3},
      {"huge unsigned", Json(std::uint64_t(18'000'000'000'000'000'000ULL)),
       std::numeric_limits<std::int64_t>::max()},
      {"half rounds away from zero", Json(2.5), 3},
      {"negative half", Json(-2.5), -3},
      {"text number", Json("1714558830123"), kMay1},
      {"text float", Json("2.9"), 3},
      {"text not a number", Json("soon"), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"bool", Json(true), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_time_ms(c.value), c.ms) << c.name;

  EXPECT_EQ(parse_time_ms(Json("2024-05-01T10:20:30.123456Z")), kMay1);
  // 12:20:30 at +02:00 is 10:20:30 UTC, the same second as kMay1 without its 123 ms.
  EXPECT_EQ(parse_time_ms(Json("2024-05-01T12:20:30+02:00")), kMay1 - 123);
  // This parser takes date text only; a plain number is for json_time_ms.
  EXPECT_FALSE(parse_time_ms(Json(kMay1)));
  EXPECT_EQ(format_time_ms(kMay1), "2024-05-01T10:20:30.123Z");
  // The emoji is four bytes but one character, so a limit of two keeps it and the "a". The literal
  // is split because "b" and "c" would otherwise be read as more hex digits of the last escape.
  EXPECT_EQ(truncate_chars("a\xF0\x9F\x98\x80"
                           "bc",
                           2),
            "a\xF0\x9F\x98\x80");
}

TEST(SyncRowValues, BuildsRowsWithTheServerKeysOnly) {
  Note note;
  note.id = kNoteId;
  note.title = std::string(1500, 'x');
  note.folder_id = "not-a-uuid";
  note.updated_at = UtcTime{1'714'558'830, 999'000'000};
  note.revision = 7;
  Json row = note_to_row(note, "usr_1");
  EXPECT_EQ(row["id"], kUpperId);
  EXPECT_EQ(row["title"].get<std::string>().size(), 1000u);
  // A folder id that is not a valid id is sent as null, not passed on as text.
  EXPECT_EQ(row["folder_id"], nullptr);
  EXPECT_EQ(row["updated_at"], 1'714'558'830'000);  // the file keeps whole seconds
  EXPECT_EQ(row["has_rich_text"], false);
  EXPECT_EQ(row["content_r2_key"], nullptr);
  EXPECT_FALSE(row.contains("revision"));
  // The exact count catches an extra member that no check above names.
  EXPECT_EQ(row.size(), 14u);
  note.has_rich_text = true;
  // The content key is worked out from the note's id, and is present only while the note has
  // formatted text.
  EXPECT_EQ(note_to_row(note, "usr_1")["content_r2_key"],
            "u/usr_1/notes/" + note_html_uuid(kNoteId));

  Snippet snippet;
  snippet.id = kNoteId;
  EXPECT_EQ(snippet_to_row(snippet)["deleted_at"], nullptr);
  EXPECT_EQ(snippet_to_row(snippet).size(), 12u);
}

TEST_F(SyncRowsTest, AppliesPulledRowsByTheStoreRules) {
  // Colour outside the palette, milliseconds kept in the record's time.
  auto note = apply("notes", Json{{"id", kUpperId},
                                  {"title", "T"},
                                  {"color", "teal"},
                                  {"created_at", kMay1},
                                  {"updated_at", kMay1}});
  ASSERT_TRUE(note && *note) << (note ? "" : note.error());
  // The fallback colour must show in the returned row as well as in the store, since the returned
  // row describes what was kept.
  EXPECT_EQ((**note)["color"], "yellow");
  EXPECT_EQ(device_->notes().notes.at(0).color, "yellow");
  // The store keeps the fraction as nanoseconds: 123 ms becomes 123'000'000. A row built from a
  // note drops it again.
  EXPECT_EQ(device_->notes().notes.at(0).created_at, (UtcTime{1'714'558'830, 123'000'000}));

  for (const Json& id : {Json("abc"), Json("0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b")}) {
    auto bad = apply("notes", Json{{"id", id}, {"title", "x"}});
    ASSERT_FALSE(bad);
    // An id that is present but unreadable is reported in the same words as a missing one, and the
    // store is left as it was.
    EXPECT_EQ(bad.error(), "unreadable notes row: missing field `id`");
  }
  EXPECT_EQ(device_->notes().notes.size(), 1u);

  auto folder = apply("folders", Json{{"id", kUpperId}, {"name", "   "}});
  ASSERT_TRUE(folder && *folder);
  // A name of nothing but spaces is replaced by a default.
  EXPECT_EQ(device_->notes().folders.at(0).name, "Folder");

  // Priorities are held between 0 and 3: 7 drops to 3 and -2 rises to 0. 2.9 rounds to 3, and
  // number text is read as a number.
  struct Priority {
    Json value;
    std::int64_t stored;
  } priorities[] = {{Json(7), 3}, {Json(-2), 0}, {Json(2.9), 3}, {Json("2"), 2}};
  for (const auto& p : priorities) {
    auto reminder = apply("reminders", Json{{"id", kUpperId},
                                            {"title", "R"},
                                            {"priority", p.value},
                                            {"repeat_rule", nullptr},
                                            {"due_at", 0}});
    ASSERT_TRUE(reminder && *reminder) << (reminder ? "" : reminder.error());
    const auto& stored = device_->reminders().reminders.at(0);
    EXPECT_EQ(stored.priority, p.stored) << p.value;
    EXPECT_FALSE(stored.repeat_rule);
    // A due time of 0 means no due time, not the start of 1970.
    EXPECT_FALSE(stored.due_at);
  }
  // Each round used the same id, so the four rows updated one reminder in place.
  EXPECT_EQ(device_->reminders().reminders.size(), 1u);

  auto plain = apply("snippets", Json{{"id", kUpperId}, {"language", ""}, {"code", "x"}});
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(device_->snippets().snippets.at(0).language, "plain");
  // 524'289 is one byte more than 512 KiB. The refusal must leave the earlier code "x" alone.
  auto big = apply("snippets", Json{{"id", kUpperId}, {"code", std::string(524'289, 'a')}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "That snippet cannot be kept.");
  EXPECT_EQ(device_->snippets().snippets.at(0).code, "x");
}

TEST_F(SyncRowsTest, FormattedTextIsWrittenOrRemoved) {
  auto with = apply("notes", Json{{"id", kUpperId}, {"title", "T"}, {"updated_at", kMay1}},
                    std::string_view("<p>hi</p>"));
  ASSERT_TRUE(with && *with);
  EXPECT_TRUE(device_->notes().notes.at(0).has_rich_text);
  EXPECT_NE((**with)["content_r2_key"], nullptr);
  EXPECT_EQ(read_note_html(device_->notes(), kNoteId), "<p>hi</p>");
  // The row claims formatted text but none is handed over. The html argument decides, so the flag
  // is cleared and the stored text removed.
  auto without = apply("notes", Json{{"id", kUpperId}, {"title", "T"}, {"has_rich_text", true}});
  ASSERT_TRUE(without && *without);
  EXPECT_FALSE(device_->notes().notes.at(0).has_rich_text);
  EXPECT_FALSE(read_note_html(device_->notes(), kNoteId));
}

TEST_F(SyncRowsTest, RemovingANoteUnlinksItsReminders) {
  ASSERT_TRUE(apply("notes", Json{{"id", kUpperId}, {"title", "T"}}));
  const std::string reminder_id = "1a2b3c4d-0000-4000-8000-000000000001";
  // The link is given in lower case and removed below by the upper-case id, so the match must
  // ignore case.
  ASSERT_TRUE(apply("reminders", Json{{"id", reminder_id}, {"note_id", kNoteId}, {"title", "R"}}));
  const auto revision = device_->reminders().reminders.at(0).revision;
  remove_notes_and_folders(device_->notes(), std::vector<std::string>{kUpperId}, {});
  // Notes and reminders are separate stores, so the same note ids are given to a second call that
  // clears links to them. The reminder itself stays, and the unlinking counts as one revision.
  remove_reminders_and_unlink(device_->reminders(), {}, std::vector<std::string>{kUpperId});
  EXPECT_TRUE(device_->notes().notes.empty());
  EXPECT_FALSE(fs::exists(device_->root / "Notes" / kNoteId));
  const auto& reminder = device_->reminders().reminders.at(0);
  EXPECT_FALSE(reminder.note_id);
  EXPECT_EQ(reminder.revision, revision + 1);
}

TEST(NoteText, IdPathAndDocument) {
  // The id is derived from the note's id whatever its letter case, so the same note leads to the
  // same file.
  EXPECT_EQ(note_html_uuid(kNoteId), note_html_uuid(kUpperId));
  const std::string text_id = note_html_uuid(kNoteId);
  EXPECT_EQ(text_id.size(), 36u);
  EXPECT_EQ(text_id[14], '5');  // version 5
  EXPECT_EQ(text_id, ascii_upper(text_id));
  EXPECT_NE(text_id, note_html_uuid("1a2b3c4d-0000-4000-8000-000000000001"));
  EXPECT_EQ(note_html_path(kNoteId), "v1/files/notes/" + text_id);
  // Compared as text, so the order of the members matters as well as their values.
  EXPECT_EQ(note_html_document(kNoteId, 5, "<b>x</b>"),
            std::string(R"({"tidewick":"note-html","v":1,"note":")") + kUpperId +
                R"(","updated_at":5,"html":"<b>x</b>"})");
}

TEST(NoteText, ReadsADocumentAgainstItsNoteVersion) {
  // Passing null for the tag or the time leaves that member out, which is how the "no tag" case is
  // built.
  auto doc = [](Json updated, Json note = kUpperId, Json tag = "note-html") {
    Json d{{"note", note}, {"html", "<p/>"}};
    if (!tag.is_null()) d["tidewick"] = tag;
    if (!updated.is_null()) d["updated_at"] = updated;
    return d.dump();
  };
  // A document fits when its time equals the row's, or is a whole second less than 1000 ms before
  // it, as when the fraction was dropped on the way. So 1000 fits 1500, but 1001 is no whole
  // second, and 1000 is too far from 2000.
  struct Case {
    const char* name;
    std::string body;
    std::int64_t row_ms;
    bool fits;
  } cases[] = {
      {"equal", doc(1500), 1500, true},
      {"whole second just before", doc(1000), 1500, true},
      {"not a whole second", doc(1001), 1500, false},
      {"a whole second too far", doc(1000), 2000, false},
      {"id in lower case", doc(2000, kNoteId), 2000, true},
      {"another note", doc(2000, "1a2b3c4d-0000-4000-8000-000000000001"), 2000, false},
      {"no tag", doc(2000, kUpperId, nullptr), 2000, false},
      {"not JSON", "<p/>", 2000, false},
  };
  for (const auto& c : cases) {
    auto html = parse_note_html_file(200, c.body, kNoteId, Json{{"updated_at", c.row_ms}});
    // A document that does not fit is no error: the outer result succeeds and the inner one is
    // empty, just as for a 404. Other failures, such as 500, come back as errors.
    ASSERT_TRUE(html) << c.name;
    EXPECT_EQ(html->has_value(), c.fits) << c.name;
  }
  auto missing = parse_note_html_file(404, "", kNoteId, Json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto failed = parse_note_html_file(500, "", kNoteId, Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ServerError{"GET v1/files/notes", std::nullopt, 500}));
}

}  // namespace
}  // namespace tw::sync
