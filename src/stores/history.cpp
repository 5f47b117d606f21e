/*
 * Keeps finished answers on disk and in memory, so that a question asked again, with or without a
 * similar picture, can be matched to the answer it got before. Each answer has its own files named
 * by its id, and index.json lists the entries; loading drops a listed entry whose answer file is
 * gone. Saving looks for an earlier entry of the same ask, writes the new files, replaces that
 * entry, trims the list to the cap and rewrites the index. A lookup compares the normalised
 * question and flags first, then scores grey signatures when a picture is involved. The functions
 * work on one shared HistoryState and take no lock themselves, so calls that touch it must not
 * overlap.
 */
#include "src/stores/history.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>

#include "shell/log.h"
#include "src/card/card_script.h"
#include "src/core/record_files.h"
#include "src/core/tray_refresh.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/utf8.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
// Either the value or a reason in words; the reason ends up in the log line for the index entry
// that was skipped.
template <class T>
using Read = std::expected<T, std::string>;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("history");
}

constexpr std::string_view kIndexName = "index.json";
constexpr std::string_view kMagic = "TWS1";
// Four bytes of magic plus four 32-bit numbers: 4 + 4 * 4 = 20. The grey cells start right after.
constexpr std::size_t kSignatureHeader = 20;
// In cells, both ways on both axes, so signature_similarity tries 13 * 13 = 169 placements.
constexpr int kMaxShift = 6;
constexpr double kMinOverlap = 0.7;
// The two limits are reciprocals (1 / 0.8 = 1.25), so the size test gives the same verdict
// whichever picture is the newer: 100 to 80 and 80 to 100 both just pass.
constexpr double kMinSizeRatio = 0.8;
constexpr double kMaxSizeRatio = 1.25;

// ---- index records ----

Read<const ordered_json*> field(const ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  // Points into `object`, so it must not be used after that object is gone.
  return &*it;
}

Read<std::string> text_field(const ordered_json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  return (*value)->get<std::string>();
}

Read<bool> flag_field(const ordered_json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(fmt::format("`{}` is not a boolean", key));
  return (*value)->get<bool>();
}

Read<std::uint32_t> count_field(const ordered_json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  // Negative numbers and fractions fail the first test. The range is checked in 64 bits before
  // narrowing, so 4294967296 is refused instead of turning into 0.
  if (!(*value)->is_number_unsigned() ||
      (*value)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("`{}` is not an unsigned 32-bit number", key));
  return static_cast<std::uint32_t>((*value)->get<std::uint64_t>());
}

// null is how a time that was not a number was written.
Read<std::int64_t> time_field(const ordered_json& object, std::string_view key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  // history_millis turns NaN into 0, so such an entry stays readable and merely ranks behind
  // entries with later times.
  if ((*value)->is_null()) return history_millis(std::numeric_limits<double>::quiet_NaN());
  if (!(*value)->is_number()) return std::unexpected(fmt::format("`{}` is not a number", key));
  return history_millis((*value)->get<double>());
}

// False when the damaged index is still in place and must not be overwritten yet.
bool set_damaged_index_aside(HistoryState& history) {
  // The flag is raised by read_history_index and cleared once the old file has been moved aside or
  // is no longer there, so the work is done at most once per damaged index.
  if (!history.set_aside_index) return true;
  const fs::path index = history.folder / kIndexName;
  std::error_code ec;
  if (!fs::exists(index, ec)) {
    history.set_aside_index = false;
    return true;
  }
  const auto kept = keep_unreadable_file(index);
  if (!kept) {
    log()->warn("history: could not write index.json (the unreadable one could not be kept: {})",
                kept.error());
    // The flag stays set, so the next index write tries again. Until then changes to the list live
    // only in memory.
    return false;
  }
  log()->warn("history: the unreadable index.json was kept as {}", kept->filename().string());
  history.set_aside_index = false;
  return true;
}

// ---- signatures ----

bool well_formed(const PictureSignature& signature) {
  // Widening before the multiplication matters: in 32 bits, 65536 * 65536 would come out as 0.
  // shifted_score indexes `grey` by rows and columns without further checks and relies on this
  // test having passed.
  return signature.columns > 0 && signature.rows > 0 &&
         signature.grey.size() == std::size_t(signature.columns) * signature.rows;
}

// Lowest byte first whatever the machine's byte order: 258 is written as 02 01 00 00. get_u32 must
// mirror this.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// The caller makes sure that four bytes exist from `at` on. Each byte goes through an unsigned
// type because a plain char of 0x80 or more may be negative, and its sign bits would then
// overwrite the bytes already gathered.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Correlation of the cells that overlap when fresh cell (r, c) is laid on saved cell (r + dy, c +
// dx). NaN means that the overlap is too small to judge, which is not the same as a score of 0.
double shifted_score(const PictureSignature& fresh, const PictureSignature& saved, int dy, int dx,
                     double min_cells) {
  // Limits in fresh coordinates that keep both maps in range. With 10 rows each, dy = 3 gives rows
  // 0 to 6 (saved 3 to 9), and dy = -3 gives rows 3 to 9 (saved 0 to 6).
  const std::int64_t r0 = std::max<std::int64_t>(0, -dy);
  const std::int64_t r1 = std::min<std::int64_t>(fresh.rows, std::int64_t(saved.rows) - dy);
  const std::int64_t c0 = std::max<std::int64_t>(0, -dx);
  const std::int64_t c1 = std::min<std::int64_t>(fresh.columns, std::int64_t(saved.columns) - dx);
  if (r1 <= r0 || c1 <= c0) return std::numeric_limits<double>::quiet_NaN();
  const double n = double(r1 - r0) * double(c1 - c0);
  // Without a minimum, a small corner that happens to agree could outscore the true placement. For
  // two 10 by 10 maps, a shift of 2 and 1 leaves 8 * 9 = 72 cells and counts; 2 and 2 leaves 64,
  // under 70, and does not.
  if (n < kMinOverlap * min_cells) return std::numeric_limits<double>::quiet_NaN();
  // Whole numbers keep the sums exact. A product is at most 255 * 255 = 65025, so overflow would
  // take more than 10^14 cells.
  std::uint64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* x = &fresh.grey[std::size_t(r) * fresh.columns];
    const std::uint8_t* y = &saved.grey[std::size_t(r + dy) * saved.columns];
    for (std::int64_t c = c0; c < c1; ++c) {
      const std::uint64_t a = x[c], b = y[c + dx];
      sx += a;
      sy += b;
      sxx += a * a;
      syy += b * b;
      sxy += a * b;
    }
  }
  // Sums of squared deviations from the mean, had from the running sums without a second pass. For
  // the cells 1 and 3: sum 4, squares 10, so 10 - 4 * 4 / 2 = 2, the same as (-1)^2 + 1^2.
  const double Sxx = double(sxx) - double(sx) * double(sx) / n;
  const double Syy = double(syy) - double(sy) * double(sy) / n;
  const double Sxy = double(sxy) - double(sx) * double(sy) / n;
  // A flat area has no variation to correlate and would lead to a division by about zero. Two flat
  // areas match when their mean greys differ by less than 8: 250 and 245 score 1, 250 and 10 score
  // 0. Flat against patterned scores 0.
  if (Sxx < 1) return (Syy < 1 && std::abs(double(sx) / n - double(sy) / n) < 8) ? 1.0 : 0.0;
  if (Syy < 1) return 0.0;
  // From -1 to 1. An even change of brightness or contrast does not alter it, since means and
  // spreads cancel out.
  return Sxy / std::sqrt(Sxx * Syy);
}

// Memory first, then the "sig" file, which is kept in memory once parsed. A failed read is not
// remembered, so a later lookup tries the file again. The pointer leads into `history.signatures`
// and lasts no longer than that element.
const PictureSignature* cached_signature(HistoryState& history, const std::string& id) {
  if (auto it = history.signatures.find(id); it != history.signatures.end()) return &it->second;
  auto path = history_file_path(history.folder, id, "sig");
  if (!path) return nullptr;
  auto bytes = read_store_file(*path);
  if (!bytes) return nullptr;
  auto signature = parse_signature_file(*bytes);
  if (!signature) return nullptr;
  return &history.signatures.emplace(id, std::move(*signature)).first->second;
}

// ---- saving ----

void forget_entry(HistoryState& history, const std::string& id) {
  // The cached signature goes together with the files. Removing the entry from `history.entries`
  // is left to the caller.
  history.signatures.erase(id);
  delete_history_files(history.folder, id);
}

// A failure can leave some of the files behind; the caller deletes them by id.
std::expected<void, std::string> write_answer_files(const HistoryState& history,
                                                    const SavedAnswer& entry,
                                                    std::string_view answer,
                                                    const PictureSignature* sig) {
  std::error_code ec;
  create_private_folders(history.folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto answer_path = history_file_path(history.folder, entry.id, "answer");
  if (!answer_path) return std::unexpected(std::string("the answer id is not valid"));
  if (auto written = write_file_atomically(*answer_path, answer); !written) return written;
  if (sig) {
    // The id already passed the check for the answer path, so this path is present.
    if (auto written = write_file_atomically(*history_file_path(history.folder, entry.id, "sig"),
                                             signature_file_bytes(*sig));
        !written)
      return written;
  }
  return {};
}

}  // namespace

// Letters, digits and "-" leave no way to write a dot or a separator, so an id read from
// index.json cannot point outside the folder.
bool is_valid_history_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<fs::path> history_file_path(const fs::path& folder, std::string_view id,
                                          std::string_view extension) {
  if (!is_valid_history_id(id)) return std::nullopt;
  return folder / fmt::format("{}.{}", id, extension);
}

std::optional<fs::path> level_answer_path(const fs::path& folder, std::string_view id,
                                          ExplainLevel level) {
  // The extensions formed here must also stand in the list in delete_history_files, or the file
  // would outlive its entry.
  return history_file_path(folder, id, fmt::format("{}.answer", level_name(level)));
}

double history_seconds(std::int64_t millis) {
  return static_cast<double>(millis) / 1000.0 - kHistoryEpochSeconds;
}

std::int64_t history_millis(double seconds) {
  // Rounded, not cut off: most decimal fractions have no exact double, so the product may land
  // just below the intended millisecond.
  const double millis = std::round((seconds + kHistoryEpochSeconds) * 1000.0);
  // NaN has to go first. It compares false with both limits below and would reach the cast, which
  // is undefined for it.
  if (std::isnan(millis)) return 0;
  // 2^63 is the first value past the range; -2^63 is the last one in it.
  if (millis >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

ordered_json saved_answer_to_json(const SavedAnswer& entry) {
  auto time = [](std::int64_t millis) {
    const double seconds = history_seconds(millis);
    return std::isfinite(seconds) ? ordered_json(seconds) : ordered_json(nullptr);
  };
  ordered_json json;
  json["id"] = entry.id;
  json["question"] = entry.question;
  json["key"] = entry.key;
  json["highQuality"] = entry.high_quality;
  json["hasPicture"] = entry.has_picture;
  json["title"] = entry.title;
  json["stepCount"] = entry.step_count;
  json["created"] = time(entry.created);
  json["lastShown"] = time(entry.last_shown);
  json["timesShown"] = entry.times_shown;
  // Both keys are written only when they differ from the common case; when they are absent, the
  // reader leaves the defaults of SavedAnswer in place.
  if (entry.notebook) json["notebook"] = true;
  if (entry.level != ExplainLevel::Normal) json["level"] = level_name(entry.level);
  return json;
}

std::expected<SavedAnswer, std::string> saved_answer_from_json(const ordered_json& json) {
  if (!json.is_object()) return std::unexpected(std::string("not an object"));
  SavedAnswer entry;
  auto take = [](auto read, auto& into) -> std::expected<void, std::string> {
    if (!read) return std::unexpected(read.error());
    into = std::move(*read);
    return {};
  };
  // All ten reads run before the first result is looked at, and the first failure in this order is
  // the one reported. The half-filled entry is then thrown away.
  for (auto step :
       {take(text_field(json, "id"), entry.id), take(text_field(json, "question"), entry.question),
        take(text_field(json, "key"), entry.key),
        take(flag_field(json, "highQuality"), entry.high_quality),
        take(flag_field(json, "hasPicture"), entry.has_picture),
        take(text_field(json, "title"), entry.title),
        take(count_field(json, "stepCount"), entry.step_count),
        take(time_field(json, "created"), entry.created),
        take(time_field(json, "lastShown"), entry.last_shown),
        take(count_field(json, "timesShown"), entry.times_shown)})
    if (!step) return std::unexpected(step.error());
  if (auto it = json.find("notebook"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(std::string("`notebook` is not a boolean"));
    entry.notebook = it->get<bool>();
  }
  if (auto it = json.find("level"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("`level` is not a text"));
    // A level name that is not known falls back to Normal, so the answer is kept; only a value
    // that is not text costs the entry.
    entry.level = parse_explain_level(it->get<std::string>()).value_or(ExplainLevel::Normal);
  }
  return entry;
}

std::string history_index_text(std::span<const SavedAnswer> entries) {
  ordered_json list = ordered_json::array();
  for (const auto& entry : entries) list.push_back(saved_answer_to_json(entry));
  return pretty_record_text(list);
}

void read_history_index(HistoryState& state) {
  state.entries.clear();
  const fs::path index = state.folder / kIndexName;
  auto text = read_store_file(index);
  std::error_code ec;
  if (!text && !fs::exists(index, ec)) return;  // a first start has none
  // Each entry is read on its own: one that does not read costs only itself.
  auto scanned =
      text ? parse_json_elements(*text)
           : std::expected<std::vector<JsonElementRead>, std::string>(std::unexpect, text.error());
  // The text could not be read or could not be split into elements. The flag makes the next index
  // write move this file aside before replacing it.
  if (!scanned) {
    log()->warn("history: index.json could not be read; starting with none");
    state.set_aside_index = true;
    return;
  }
  // Counts skipped elements too, so the logged number is the place in the file: if the third
  // element is bad, the log says entry 3.
  std::size_t position = 0;
  for (const auto& element : *scanned) {
    const std::size_t index = position++;
    auto entry = element ? saved_answer_from_json(*element)
                         : std::expected<SavedAnswer, std::string>(std::unexpect, element.error());
    // An id that cannot name a file is never used for one; the entry is kept in the file aside.
    if (entry && !is_valid_history_id(entry->id))
      entry = std::unexpected(std::string("its id cannot name an answer file"));
    if (!entry) {
      log()->warn("history: skipping entry {} of index.json ({})", index + 1, entry.error());
      state.set_aside_index = true;
      continue;
    }
    auto answer = history_file_path(state.folder, entry->id, "answer");
    std::error_code ec;
    // An entry without its answer file has nothing to show. It is left out without a warning and
    // disappears from index.json at the next write.
    if (!answer || !fs::is_regular_file(*answer, ec)) continue;
    state.entries.push_back(std::move(*entry));
  }
}

HistoryState& load_history(shell::App& app, const StoreFolder& folder) {
  if (folder.temporary)
    log()->warn("history: no data folder ({}); saved answers stay in memory",
                "the home folder is not known");
  auto state = std::make_shared<HistoryState>();
  state->folder = folder.path;
  // Done before this state writes anything, while temporary files found here can only be leftovers
  // of earlier writes.
  remove_interrupted_temp_files(folder.path);
  read_history_index(*state);
  log()->info("history: {} saved answers", state->entries.size());
  return app.manage<HistoryState>(std::move(state));
}

HistoryState& history_state(shell::App& app) {
  return app.state<HistoryState>();
}

// Gives the new entry, or none when nothing was saved. A rejected or failed save leaves the
// existing entries as they were.
std::optional<SavedAnswer> save_answer_to_history(HistoryState& history, const AnswerRecord& record,
                                                  std::int64_t now) {
  const std::string answer(trim_white_space(record.answer));
  if (answer.empty() || record.step_count == 0 ||
      scalar_count(record.question) > kMaxHistoryQuestionChars)
    return std::nullopt;
  // A signature the matching could not read counts as none.
  const PictureSignature* signature =
      record.signature && well_formed(*record.signature) ? &*record.signature : nullptr;
  // find_same_ask cannot match a picture question without a usable signature, so such an answer
  // would take up room and never be found again.
  if (record.has_picture && !signature) return std::nullopt;

  // Must run before the new entry joins the list, or it would find itself. The result is a copy,
  // so it remains usable after the original is erased below. The last argument keeps a word card
  // from replacing another kind of answer, and the reverse.
  auto earlier = find_same_ask(history, record.question, record.high_quality, record.has_picture,
                               signature, record.notebook, is_word_card(answer));

  SavedAnswer entry;
  entry.id = new_uuid_v4();
  entry.question = std::string(trim_white_space(record.question));
  entry.key = question_key(record.question);
  entry.high_quality = record.high_quality;
  entry.has_picture = record.has_picture;
  entry.title = std::string(trim_white_space(record.title));
  entry.step_count = record.step_count;
  entry.created = now;
  entry.last_shown = now;
  entry.notebook = record.notebook;
  entry.level = record.level;

  // Files come before the index. If the program stops in between, there is an unlisted file at
  // worst, not an index entry without an answer.
  if (auto written = write_answer_files(history, entry, answer, signature); !written) {
    log()->warn("history: could not save an answer ({})", written.error());
    delete_history_files(history.folder, entry.id);
    return std::nullopt;
  }
  // The picture is an extra: if it cannot be written, the answer is still saved.
  if (record.picture_png)
    (void)write_file_atomically(*history_file_path(history.folder, entry.id, "png"),
                                *record.picture_png);

  // The earlier answer goes only now that its replacement is on disk, so a failed write does not
  // lose it.
  if (earlier) {
    std::erase_if(history.entries, [&](const SavedAnswer& e) { return e.id == earlier->id; });
    forget_entry(history, earlier->id);
  }
  // The front of the list is the latest save. find_same_ask relies on this when it takes the first
  // candidate.
  history.entries.insert(history.entries.begin(), entry);
  if (signature) history.signatures.insert_or_assign(entry.id, *signature);

  // Drops the entry shown longest ago, not the one created first: with a cap of 2 and last_shown
  // values 30, 10 and 20, the one at 10 goes.
  while (history.entries.size() > history.cap) {
    auto oldest = std::ranges::min_element(history.entries, {},
                                           [](const SavedAnswer& e) { return e.last_shown; });
    // Copied because erasing the entry destroys the string that forget_entry still needs.
    const std::string id = oldest->id;
    history.entries.erase(oldest);
    forget_entry(history, id);
  }
  write_history_index(history);
  return entry;
}

void write_history_index(HistoryState& history) {
  std::error_code ignored;
  // An error here is ignored because the write below fails as well and logs its own reason.
  create_private_folders(history.folder, ignored);
  if (!set_damaged_index_aside(history)) return;
  if (auto written =
          write_file_atomically(history.folder / kIndexName, history_index_text(history.entries));
      !written)
    log()->warn("history: could not write index.json ({})", written.error());
}

std::expected<std::string, std::string> read_saved_answer(const fs::path& folder,
                                                          std::string_view id) {
  auto path = history_file_path(folder, id, "answer");
  if (!path) return std::unexpected(std::string("not a saved answer"));
  auto text = read_store_file(*path, kReadFileCap);
  if (!text) return text;
  // Checked here so that callers, among them the word card test in find_same_ask, get valid text
  // or an error.
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("the answer is not UTF-8 text"));
  return text;
}

std::expected<std::string, std::string> read_history_picture(const fs::path& folder,
                                                             std::string_view id) {
  auto path = history_file_path(folder, id, "png");
  if (!path) return std::unexpected(std::string("not a saved answer"));
  return read_store_file(*path, kReadFileCap);
}

std::optional<SavedAnswer> find_history_entry(std::span<const SavedAnswer> entries,
                                              std::string_view id) {
  auto it = std::ranges::find(entries, id, &SavedAnswer::id);
  if (it == entries.end()) return std::nullopt;
  return *it;
}

void mark_answer_shown(HistoryState& history, std::string_view id, std::int64_t now) {
  auto it = std::ranges::find(history.entries, id, &SavedAnswer::id);
  if (it != history.entries.end()) {
    it->last_shown = now;
    // Stops at the maximum instead of wrapping to 0, which also keeps the number within what
    // count_field accepts.
    if (it->times_shown < std::numeric_limits<std::uint32_t>::max()) ++it->times_shown;
  }
  // Runs even when the id is not found; the index is then rewritten with unchanged entries.
  write_history_index(history);
}

std::vector<SavedAnswer> newest_history_entries(std::span<const SavedAnswer> entries,
                                                std::size_t count) {
  std::vector<SavedAnswer> sorted(entries.begin(), entries.end());
  // Sorts a copy, so the order of the store stays as it is. Being stable, it leaves entries with
  // equal times in their list order.
  std::ranges::stable_sort(sorted, std::greater<>(), &SavedAnswer::last_shown);
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

void delete_history_files(const fs::path& folder, std::string_view id) {
  // Every extension used for an answer has to be listed here. Files that do not exist are passed
  // over, so this also cleans up after a partly failed save.
  for (std::string_view extension :
       {"answer", "sig", "png", "kid.answer", "normal.answer", "expert.answer"}) {
    auto path = history_file_path(folder, id, extension);
    if (!path) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
}

void remove_history_entry(HistoryState& history, std::string_view id) {
  // `id` is still used after this line, so it must not be a view of the removed entry's own id.
  std::erase_if(history.entries, [&](const SavedAnswer& e) { return e.id == id; });
  if (auto it = history.signatures.find(id); it != history.signatures.end())
    history.signatures.erase(it);
  delete_history_files(history.folder, id);
  write_history_index(history);
}

void notify_history_changed(shell::App& app) {
  // Saving, marking and removing do not call this; whoever changes the history does so afterwards
  // to update the window and the tray.
  app.emit_to("main", "history-changed", nullptr);
  schedule_tray_refresh();
}

// Makes different spellings of one question equal: lower case, single spaces, no closing
// punctuation. "  What is  THIS ?! " becomes "what is this ?!" and then "what is this". A question
// of nothing but such marks gives an empty key. Keys are stored in the index, so a change to these
// rules stops older entries from matching.
std::string question_key(std::string_view question) {
  const std::string lowered = to_lower_full(question);
  std::string key;
  bool gap = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves `at` past one character. `c` is negative for malformed bytes, which are then copied
    // unchanged like other text.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space adds nothing.
      gap = !key.empty();
      continue;
    }
    if (gap) key.push_back(' ');
    gap = false;
    key.append(lowered, std::size_t(start), std::size_t(at - start));
  }
  static constexpr std::array<std::string_view, 7> kClosing = {"?",      ".",      "!", "\u3002",
                                                               "\uFF1F", "\uFF01", " "};
  // Repeats until a full pass cuts nothing, because the endings can come in any order: "this ?!"
  // loses "!", then "?", then the space.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view end : kClosing)
      if (key.ends_with(end)) {
        key.resize(key.size() - end.size());
        cut = true;
      }
  }
  return key;
}

std::string signature_file_bytes(const PictureSignature& signature) {
  std::string out(kMagic);
  for (std::uint32_t value : {signature.columns, signature.rows, signature.width, signature.height})
    put_u32(out, value);
  out.append(signature.grey.begin(), signature.grey.end());
  return out;
}

std::optional<PictureSignature> parse_signature_file(std::string_view bytes) {
  // The length test lets the reads at 4 to 16 stay in bounds and keeps the subtraction below from
  // wrapping.
  if (bytes.size() < kSignatureHeader || !bytes.starts_with(kMagic)) return std::nullopt;
  PictureSignature signature;
  signature.columns = get_u32(bytes, 4);
  signature.rows = get_u32(bytes, 8);
  signature.width = get_u32(bytes, 12);
  signature.height = get_u32(bytes, 16);
  // Two 32-bit factors always fit in 64 bits. The product must equal the remaining bytes exactly,
  // so a file cut short or with extra bytes is refused before any cells are copied.
  const std::uint64_t cells = std::uint64_t(signature.columns) * signature.rows;
  if (cells == 0 || bytes.size() - kSignatureHeader != cells) return std::nullopt;
  signature.grey.assign(bytes.begin() + kSignatureHeader, bytes.end());
  return signature;
}

bool signature_sizes_match(const PictureSignature& fresh, const PictureSignature& saved) {
  auto within = [](std::uint32_t now, std::uint32_t before) {
    // A stored size of 0 counts as 1 to avoid dividing by zero. Going from 100 to 125 passes, to
    // 126 does not.
    const double ratio = double(now) / double(std::max<std::uint32_t>(before, 1));
    return ratio >= kMinSizeRatio && ratio <= kMaxSizeRatio;
  };
  return within(fresh.width, saved.width) && within(fresh.height, saved.height);
}

// The best score over all shifts, so a picture captured a few cells off still matches. The result
// is -1 when a map is malformed or no shift leaves enough overlap.
double signature_similarity(const PictureSignature& fresh, const PictureSignature& saved) {
  if (!well_formed(fresh) || !well_formed(saved)) return -1;
  const double min_cells =
      double(std::min(fresh.grey.size(), saved.grey.size()));  // cells of the smaller map
  double best = -1;
  for (int dy = -kMaxShift; dy <= kMaxShift; ++dy)
    for (int dx = -kMaxShift; dx <= kMaxShift; ++dx) {
      const double score = shifted_score(fresh, saved, dy, dx, min_cells);
      if (!std::isnan(score)) best = std::max(best, score);
    }
  return best;
}

std::optional<SavedAnswer> find_same_ask(HistoryState& history, std::string_view question,
                                         bool high_quality, bool has_picture,
                                         const PictureSignature* signature, bool notebook,
                                         std::optional<bool> text_answer) {
  const std::string key = question_key(question);
  std::vector<const SavedAnswer*> candidates;
  for (const auto& entry : history.entries) {
    if (entry.key != key || entry.high_quality != high_quality ||
        entry.has_picture != has_picture || entry.notebook != notebook)
      continue;
    // This reads the answer file of each entry that passed the cheaper tests, and an unreadable
    // one is no candidate. Without `text_answer` no file is opened here.
    if (text_answer) {
      auto text = read_saved_answer(history.folder, entry.id);
      if (!text || is_word_card(*text) != *text_answer) continue;
    }
    // These pointers hold because nothing below changes `history.entries`; cached_signature adds
    // only to the signatures.
    candidates.push_back(&entry);
  }
  if (!has_picture) {
    if (candidates.empty()) return std::nullopt;
    return *candidates.front();
  }
  if (!signature || !well_formed(*signature)) return std::nullopt;
  const SavedAnswer* best = nullptr;
  double best_score = -std::numeric_limits<double>::infinity();
  for (const SavedAnswer* candidate : candidates) {
    const PictureSignature* saved = cached_signature(history, candidate->id);
    if (!saved || !signature_sizes_match(*signature, *saved)) continue;
    const double score = signature_similarity(*signature, *saved);
    // The strict comparison keeps the entry nearer the front of the list when two scores are
    // equal.
    if (score >= kSameAskThreshold && score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace tw
