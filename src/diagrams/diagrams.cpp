// The diagram store: the record and its files, keeping and replacing, loading at start.
#include "src/diagrams/diagrams.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "shell/log.h"
#include "src/core/record_files.h"
#include "src/core/sync_requests.h"
#include "src/stores/history.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("diagrams");
}

// Guards rename_override alone; rename_file copies the function under it and calls the copy with
// the lock released.
std::mutex rename_mutex;
DiagramRename rename_override;

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  DiagramRename rename;
  {
    std::lock_guard lock(rename_mutex);
    rename = rename_override;
  }
  if (rename) return rename(from, to);
  // The overload with an error code reports a failure as a value instead of throwing. An empty
  // code means success, which is why callers test it as a failure flag.
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Hidden and ending ".tmp": a start after a crash clears what a cut-short write left.
fs::path staging_path(const fs::path& folder, std::string_view id, std::string_view extension) {
  // Id "ab" with "js" gives ".ab.js.new.tmp". It sits in the same folder as its target, so the
  // later rename stays within one file system and can replace the old file in one step.
  return folder / fmt::format(".{}.{}.new.tmp", id, extension);
}

std::string json_quoted(std::string_view text) {
  // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
  // character; the default handler would throw.
  return OrderedJson(std::string(text)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string time_debug(const std::optional<UtcTime>& time) {
  return time ? "Some(" + format_rfc3339(*time) + ")" : "None";
}

std::expected<UtcTime, std::string> required_time(const OrderedJson& json, const char* key) {
  // The key must be present: looking up a missing key in a const JSON object is undefined.
  // parse_diagram_record checks for that before it calls this.
  const auto& value = json[key];
  if (!value.is_string()) return std::unexpected(fmt::format("{}: not a time", key));
  auto time = parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return std::unexpected(fmt::format("{}: {}", key, time.error()));
  return *time;
}

}  // namespace

// ---- ids, paths and files ----

bool is_valid_diagram_id(std::string_view id) {
  // With no dot, slash or backslash allowed, the id cannot lead out of the folder or change the
  // extension: "../x" and "a.b" are both refused, as is the empty id.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

fs::path diagram_file_path(const fs::path& folder, std::string_view id,
                           std::string_view extension) {
  return folder / fmt::format("{}.{}", id, extension);
}

std::optional<std::string> read_diagram_scene(const fs::path& folder, std::string_view id) {
  if (!is_valid_diagram_id(id)) return std::nullopt;
  auto text = read_store_file(diagram_file_path(folder, id, "js"), kReadFileCap);
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return std::move(*text);
}

bool picture_file_exists(const fs::path& folder, std::string_view id) {
  if (!is_valid_diagram_id(id)) return false;
  std::error_code ec;
  // The error code keeps a failed lookup from throwing; it then counts as no picture.
  return fs::exists(diagram_file_path(folder, id, "jpg"), ec);
}

std::optional<std::string> read_diagram_picture(const fs::path& folder, std::string_view id) {
  if (!is_valid_diagram_id(id)) return std::nullopt;
  auto bytes = read_store_file(diagram_file_path(folder, id, "jpg"), kReadFileCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_path_to_string(const fs::path& path) {
  return read_file(path);
}

std::string diagram_record_text(const Diagram& diagram) {
  OrderedJson json = OrderedJson::object();
  json["id"] = diagram.id;
  json["question"] = diagram.question;
  json["title"] = diagram.title;
  json["steps"] = diagram.steps;
  json["fromScreen"] = diagram.from_screen;
  json["flat"] = diagram.flat;
  json["createdAt"] = format_rfc3339(diagram.created_at);
  json["updatedAt"] = format_rfc3339(diagram.updated_at);
  // The two optional fields are left out when unset, not written as null. The parser does not list
  // them among its required keys.
  if (diagram.opened_at) json["openedAt"] = format_rfc3339(*diagram.opened_at);
  if (diagram.imported_from) json["importedFrom"] = *diagram.imported_from;
  return pretty_record_text(json);
}

std::expected<Diagram, std::string> parse_diagram_record(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  const OrderedJson& json = *parsed;
  // Tested first because the key lookups that follow only make sense on an object.
  if (!json.is_object()) return std::unexpected(std::string("not an object"));
  for (const char* key :
       {"id", "question", "title", "steps", "fromScreen", "flat", "createdAt", "updatedAt"})
    if (!json.contains(key)) return std::unexpected(fmt::format("missing field `{}`", key));
  Diagram diagram;
  // Each key is paired with a pointer to its member, so one loop checks the type and fills the
  // field. The record is returned only when all checks pass, so a half-filled one never gets out.
  for (auto [key, field] : {std::pair{"id", &diagram.id}, std::pair{"question", &diagram.question},
                            std::pair{"title", &diagram.title}}) {
    if (!json[key].is_string()) return std::unexpected(fmt::format("{}: not a text", key));
    *field = json[key].get<std::string>();
  }
  if (!json["steps"].is_array()) return std::unexpected(std::string("steps: not a list"));
  // An empty list is accepted, but a single entry that is not a text rejects the whole record.
  for (const auto& step : json["steps"]) {
    if (!step.is_string()) return std::unexpected(std::string("steps: not a text"));
    diagram.steps.push_back(step.get<std::string>());
  }
  for (auto [key, field] :
       {std::pair{"fromScreen", &diagram.from_screen}, std::pair{"flat", &diagram.flat}}) {
    if (!json[key].is_boolean()) return std::unexpected(fmt::format("{}: not true or false", key));
    *field = json[key].get<bool>();
  }
  auto created = required_time(json, "createdAt");
  if (!created) return std::unexpected(created.error());
  auto updated = required_time(json, "updatedAt");
  if (!updated) return std::unexpected(updated.error());
  diagram.created_at = *created;
  diagram.updated_at = *updated;
  // This field is lenient: a wrong type or an unreadable time leaves it unset and the record still
  // loads.
  if (auto it = json.find("openedAt"); it != json.end() && it->is_string())
    if (auto opened = parse_rfc3339(it->get_ref<const std::string&>())) diagram.opened_at = *opened;
  // Null counts as absent here, but any other value that is not a text rejects the record.
  if (auto it = json.find("importedFrom"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("importedFrom: not a text"));
    diagram.imported_from = it->get<std::string>();
  }
  return diagram;
}

std::string diagram_debug_text(const Diagram& diagram) {
  std::string steps = "[";
  // The separator goes before each step but the first, so steps a and b give ["a", "b"] and no
  // steps give [].
  for (std::size_t i = 0; i < diagram.steps.size(); ++i)
    steps += (i ? ", " : "") + json_quoted(diagram.steps[i]);
  steps += "]";
  return fmt::format(
      "Diagram {{ id: {}, question: {}, title: {}, steps: {}, from_screen: {}, flat: {}, "
      "created_at: {}, updated_at: {}, opened_at: {}, imported_from: {} }}",
      json_quoted(diagram.id), json_quoted(diagram.question), json_quoted(diagram.title), steps,
      diagram.from_screen, diagram.flat, format_rfc3339(diagram.created_at),
      format_rfc3339(diagram.updated_at), time_debug(diagram.opened_at),
      diagram.imported_from ? "Some(" + json_quoted(*diagram.imported_from) + ")" : "None");
}

bool save_diagram_record(const fs::path& folder, const Diagram& diagram) {
  // Writes the record alone and leaves the script as it is, for changes that do not touch the
  // scene. The list in memory is the caller's to update.
  if (!is_valid_diagram_id(diagram.id)) return false;
  std::error_code ec;
  create_private_folders(folder, ec);
  if (ec) {
    log()->warn("diagrams: could not save {} ({})", diagram.id, ec.message());
    return false;
  }
  if (auto written = write_file_atomically(diagram_file_path(folder, diagram.id, "json"),
                                           diagram_record_text(diagram));
      !written) {
    log()->warn("diagrams: could not save {} ({})", diagram.id, written.error());
    return false;
  }
  return true;
}

bool write_diagram_files(const fs::path& folder, const Diagram& diagram, std::string_view scene,
                         bool drop_old_picture) {
  const std::string& id = diagram.id;
  if (!is_valid_diagram_id(id)) return false;
  std::error_code ec;
  create_private_folders(folder, ec);
  if (ec) {
    log()->warn("diagrams: could not save the scene of {} ({})", id, ec.message());
    return false;
  }
  const fs::path script = diagram_file_path(folder, id, "js");
  const fs::path record = diagram_file_path(folder, id, "json");
  const fs::path new_script = staging_path(folder, id, "js");
  const fs::path new_record = staging_path(folder, id, "json");
  // Usable at each point of failure: removing a staging file that was never written, or was
  // already renamed away, does nothing.
  auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove(new_script, ignored);
    fs::remove(new_record, ignored);
  };
  // What was there, to put back when the second rename fails.
  const auto old_script = read_store_file(script, kReadFileCap);

  // Both new files are complete under their staging names before either real name is touched, so a
  // failed write here leaves the existing diagram as it was.
  if (auto written = write_file_atomically(new_script, scene); !written) {
    log()->warn("diagrams: could not save the scene of {} ({})", id, written.error());
    drop_staging();
    return false;
  }
  if (auto written = write_file_atomically(new_record, diagram_record_text(diagram)); !written) {
    log()->warn("diagrams: could not save {} ({})", id, written.error());
    drop_staging();
    return false;
  }
  // The script goes first: a record is never listed without its script.
  if (auto failed = rename_file(new_script, script)) {
    log()->warn("diagrams: could not save the scene of {} ({})", id, failed.message());
    drop_staging();
    return false;
  }
  if (auto failed = rename_file(new_record, record)) {
    log()->warn("diagrams: could not save {} ({})", id, failed.message());
    // The new script is already in place at this point, so this failure has to undo that rename as
    // well; the earlier ones only have staging files to clear.
    std::error_code ignored;
    if (old_script)
      (void)write_file_atomically(script, *old_script);
    else
      fs::remove(script, ignored);
    drop_staging();
    return false;
  }
  // Called after both renames, so that one call covers both new names.
  sync_folder(folder);
  if (drop_old_picture) remove_diagram_picture(folder, id);
  return true;
}

void remove_diagram_picture(const fs::path& folder, std::string_view id) {
  if (!is_valid_diagram_id(id)) return;
  // A diagram without a picture is normal, so a failed remove is not reported.
  std::error_code ignored;
  fs::remove(diagram_file_path(folder, id, "jpg"), ignored);
}

void set_diagram_rename(DiagramRename rename) {
  std::lock_guard lock(rename_mutex);
  rename_override = std::move(rename);
}

// ---- the list ----

const Diagram* find_diagram(const std::vector<Diagram>& diagrams, std::string_view id) {
  // The result points into the vector and is valid only until the list changes. A caller that
  // needs the diagram after releasing the lock takes a copy with clone_diagram.
  for (const auto& diagram : diagrams)
    if (equal_ignoring_ascii_case(diagram.id, id)) return &diagram;
  return nullptr;
}

std::optional<Diagram> clone_diagram(const Diagram* diagram) {
  if (!diagram) return std::nullopt;
  return *diagram;
}

const Diagram* find_diagram_by_question(const std::vector<Diagram>& diagrams,
                                        std::string_view question) {
  // Questions match when their keys are equal, not their exact texts. An empty key matches
  // nothing, so questions that reduce to an empty key are not taken for the same one.
  const std::string key = question_key(question);
  if (key.empty()) return nullptr;
  // Diagrams made from the screen are passed over, so the same words asked about another screen do
  // not find them. In a sorted list the first match is also the one updated last.
  for (const auto& diagram : diagrams)
    if (!diagram.from_screen && question_key(diagram.question) == key) return &diagram;
  return nullptr;
}

void sort_diagrams(std::vector<Diagram>& diagrams) {
  // Times are kept in whole seconds, so ties can happen; the stable sort leaves tied diagrams in
  // the order they had.
  std::stable_sort(diagrams.begin(), diagrams.end(),
                   [](const Diagram& a, const Diagram& b) { return a.updated_at > b.updated_at; });
}

std::optional<Diagram> keep_diagram(DiagramsState& state, std::string_view question,
                                    std::string_view title, const std::vector<std::string>& steps,
                                    std::string_view scene, bool from_screen, bool flat,
                                    std::optional<std::string> imported_from, UtcTime time) {
  // The trimmed script is what gets stored, and a blank one is refused before anything is written
  // or changed.
  const std::string_view script = trim_white_space(scene);
  if (script.empty()) return std::nullopt;
  const UtcTime now = diagram_timestamp(time);
  // The title is cut after its white space is collapsed, so runs of spaces do not use up the
  // limit. The result is copied into a string at once because the collapsed text is a temporary
  // that ends with this statement.
  const std::string new_title(first_scalars(collapse_whitespace(title), kMaxDiagramTitleChars));
  std::vector<std::string> new_steps;
  // Steps past the twentieth are dropped, so 25 steps give 20. A blank step stays in the list as
  // an empty text.
  for (std::size_t i = 0; i < steps.size() && i < kMaxDiagramSteps; ++i)
    new_steps.emplace_back(first_scalars(collapse_whitespace(steps[i]), kMaxDiagramStepChars));
  // Cut before the lookup, so the search uses the same text that is stored. A question of 5000
  // characters is kept as its first 4000, and asking it again is cut the same way and finds it.
  const std::string new_question(first_scalars(question, kMaxDiagramQuestionChars));

  Diagram kept;
  bool replacing = false;
  // An answer about the screen skips the lookup and so becomes a new diagram with its own id.
  if (const Diagram* old =
          from_screen ? nullptr : find_diagram_by_question(state.diagrams, new_question)) {
    // Starting from a copy keeps the id, the creation time, the opened time and the import origin.
    // The same id means the new files take the names of the old ones. The list entry itself stays
    // unchanged until the files are written.
    kept = *old;
    replacing = true;
    kept.question = new_question;
    kept.steps = std::move(new_steps);
    kept.flat = flat;
    // A replacement that comes without a title keeps the earlier one.
    if (!new_title.empty()) kept.title = new_title;
    kept.updated_at = now;
  } else {
    kept.id = new_uuid_v4();
    kept.question = new_question;
    kept.title = new_title;
    kept.steps = std::move(new_steps);
    kept.from_screen = from_screen;
    kept.flat = flat;
    kept.created_at = now;
    kept.updated_at = now;
    kept.imported_from = std::move(imported_from);
  }
  // The old picture shows the old scene: it goes once the new files are in place, not before,
  // so a failed replacement leaves the old diagram whole.
  if (!write_diagram_files(state.folder, kept, script, replacing)) return std::nullopt;
  // The list changes only after the files are in place, so a failed write leaves memory and disk
  // in agreement. For a new diagram the erase finds nothing; for a replacement it takes out the
  // old entry, so an id is not listed twice.
  std::erase_if(state.diagrams, [&](const Diagram& d) { return d.id == kept.id; });
  state.diagrams.push_back(kept);
  sort_diagrams(state.diagrams);
  return kept;
}

bool save_diagram_picture(DiagramsState& state, std::string_view id, std::string_view jpeg) {
  // A picture may arrive after its diagram was deleted. Requiring a listed id keeps such a late
  // picture from leaving a file with no diagram. The id must match exactly, capitals included.
  const bool listed = std::any_of(state.diagrams.begin(), state.diagrams.end(),
                                  [&](const Diagram& d) { return d.id == id; });
  if (!listed || !is_valid_diagram_id(id)) return false;
  std::error_code ec;
  create_private_folders(state.folder, ec);
  if (ec) {
    log()->warn("diagrams: could not save the picture of {} ({})", id, ec.message());
    return false;
  }
  if (auto written = write_file_atomically(diagram_file_path(state.folder, id, "jpg"), jpeg);
      !written) {
    log()->warn("diagrams: could not save the picture of {} ({})", id, written.error());
    return false;
  }
  return true;
}

void delete_diagrams(DiagramsState& state, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    // The files are named by the stored id: an id given in other capitals must not leave them
    // behind, or the diagram would be back at the next start.
    std::set<std::string> names{id};
    // If "Ab-1" is stored and "ab-1" is given, both spellings end up in the set and the files of
    // both are removed.
    for (const auto& diagram : state.diagrams)
      if (equal_ignoring_ascii_case(diagram.id, id)) names.insert(diagram.id);
    for (const auto& name : names) {
      // An invalid id names no file, but its list entry is still erased below.
      if (!is_valid_diagram_id(name)) continue;
      std::error_code ignored;
      for (std::string_view extension : {"json", "js", "jpg"})
        fs::remove(diagram_file_path(state.folder, name, extension), ignored);
    }
    std::erase_if(state.diagrams,
                  [&](const Diagram& d) { return equal_ignoring_ascii_case(d.id, id); });
  }
}

std::optional<std::string> next_missing_id(const std::set<std::string>& all,
                                           const std::set<std::string>& present,
                                           std::string_view excluded,
                                           const std::optional<std::string>& after) {
  // The set is sorted, so passing each result back as `after` walks through the missing ids once.
  // With all = a, b, c, d, present = b and excluded = c, the first call gives a, the call after a
  // gives d, and the call after d gives none. upper_bound also works when `after` is itself no
  // longer in the set.
  for (auto it = after ? all.upper_bound(*after) : all.begin(); it != all.end(); ++it)
    if (!present.contains(*it) && *it != excluded) return *it;
  return std::nullopt;
}

DiagramsState& diagrams_state(shell::App& app) {
  return app.state<DiagramsState>();
}

bool is_diagram_held_for_undo(shell::App& app, std::string_view id) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  // Compares with the id as it was stored, capitals included, unlike find_diagram.
  return state.undo && state.undo->diagram.id == id;
}

bool diagram_has_picture(shell::App& app, std::string_view id) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  // The lock is held during the file check, so it cannot run in the middle of a deletion that
  // holds the same lock.
  return picture_file_exists(state.folder, id);
}

std::vector<Diagram> clone_diagram_list(shell::App& app) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  // The copy is complete before the lock is released, so the caller can go through it while the
  // list changes.
  return state.diagrams;
}

// ---- text ----

UtcTime diagram_timestamp(UtcTime time) {
  return whole_seconds(time);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool gap = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves `at` past one code point and sets `c` to a negative value when the bytes are
    // malformed. Such bytes count as text and are copied unchanged.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      // White space is only remembered here and written when more text follows, so none is left at
      // the end; while `out` is empty it is not even remembered. "  a \n b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.append(text.substr(std::size_t(start), std::size_t(at - start)));
  }
  return out;
}

std::string diagram_display_title(const Diagram& diagram) {
  // Falls back from the title to the question and then to a fixed name, so the result is never
  // empty.
  if (auto title = collapse_whitespace(diagram.title); !title.empty()) return title;
  const std::string question = collapse_whitespace(diagram.question);
  if (question.empty()) return "3D diagram";
  const std::string_view first = first_scalars(question, 1);
  // The rest starts after the byte length of the original first character, not of its capital,
  // which may be longer or shorter. For "étage" that is byte 2, as "é" takes two bytes in UTF-8.
  return to_upper_full(first) + question.substr(first.size());
}

void notify_diagrams_changed(shell::App& app) {
  app.emit_to("main", "diagrams-changed", shell::Json());
  sync_soon();
}

// ---- loading ----

void read_diagrams_folder(DiagramsState& state, const fs::path& folder) {
  state.folder = folder;
  // Done before the names are listed, so leftovers of a cut-short write are cleared first.
  remove_interrupted_temp_files(folder);
  for (const auto& name : sorted_entry_names(folder)) {
    if (!json_file_stem(name)) continue;
    auto text = read_store_file(folder / name);
    auto diagram = text ? parse_diagram_record(*text)
                        : std::expected<Diagram, std::string>(std::unexpected(text.error()));
    if (!diagram) {
      // One bad record is logged and passed over, so it does not keep the others from loading.
      log()->warn("diagrams: skipping an unreadable file");
      continue;
    }
    // The id comes from inside the record and not from the file name, so it is checked before it
    // is used to build a path.
    if (!is_valid_diagram_id(diagram->id)) continue;
    std::error_code ec;
    // A record without its script has no scene to show, so it is left out of the list; its file
    // stays on disk.
    if (!fs::exists(diagram_file_path(folder, diagram->id, "js"), ec)) continue;
    // When two files carry the same id, such as a copied record under another name, the first in
    // name order is listed.
    const bool seen = std::any_of(state.diagrams.begin(), state.diagrams.end(),
                                  [&](const Diagram& d) { return d.id == diagram->id; });
    if (!seen) state.diagrams.push_back(std::move(*diagram));
  }
  sort_diagrams(state.diagrams);
}

std::size_t move_history_answers(DiagramsState& state,
                                 const std::vector<HistoryAnswerForMove>& answers, UtcTime now) {
  // Collects the history ids that diagrams already came from, so a repeated move does not bring
  // the same answer over twice.
  std::set<std::string> imported;
  for (const auto& diagram : state.diagrams)
    if (diagram.imported_from) imported.insert(*diagram.imported_from);
  std::size_t kept = 0;
  for (const auto& answer : answers) {
    if (imported.contains(answer.id)) continue;
    // Without this test keep_diagram would replace the diagram that already answers the question.
    // Of several such answers to one question, the first that is kept therefore wins. Answers with
    // a picture are not held back, since they are kept as screen diagrams, which do not match by
    // question.
    if (!answer.has_picture && find_diagram_by_question(state.diagrams, answer.question)) continue;
    // The answer's own time becomes both the creation and the update time, so moved diagrams sort
    // by their age and not by when they were moved. An answer that is blank or cannot be written
    // is not counted, and its id is not marked as imported.
    if (keep_diagram(state, answer.question, answer.title, {}, answer.answer, answer.has_picture,
                     false, answer.id, datetime_from_epoch_ms(answer.created_ms, now))) {
      imported.insert(answer.id);
      ++kept;
    }
  }
  return kept;
}

}  // namespace tw
