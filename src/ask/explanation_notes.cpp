/*
 * Turns the explanation shown on the card into a note with a play link, and plays such links
 * again. A save first looks for a note already made from the same script, then waits for a picture
 * of the card, and on the pool writes note and record while holding both stores' locks, notes
 * first. Opening a link plays the local record if there is one, else fetches it from the account's
 * server, keeps it and then plays it. Server requests run with no store lock held, so the
 * account's change mark is compared before a reply is kept.
 */
#include "src/ask/explanation_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "shell/log.h"
#include "src/ai/clerk.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/card/card.h"
#include "src/core/capture.h"
#include "src/core/commands.h"
#include "src/core/main_window.h"
#include "src/core/sync_requests.h"
#include "src/export/download.h"
#include "src/stores/notes.h"
#include "src/sync/sync_server.h"
#include "src/sync/sync_shared.h"
#include "src/util/base64.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = shell::Json;

constexpr std::string_view kWaitToSave = "Wait for the answer to finish, then save it.";
constexpr std::string_view kTurnSyncOn =
    "This explanation was saved on another computer. Turn sync on to play it here.";
constexpr std::string_view kNotInAccount =
    "This explanation is not in your tidewick account any more.";
constexpr std::string_view kAccountChanged =
    "The account changed while this explanation was loading. Open it again from your notes.";
// Only the width is bounded; the height follows in proportion, so a tall picture stays tall.
constexpr std::size_t kThumbnailWidth = 480;
constexpr int kThumbnailQuality = 82;
// A reply of exactly this size is already refused.
constexpr std::size_t kMostPictureBytes = 4'000'000;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("explanations");
}

bool is_png(std::string_view bytes) {
  // The hex escape ends before the P, which is no hex digit, so the literal is the four bytes 89
  // 50 4E 47. Shorter input gives false.
  return bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG";
}

bool is_jpeg(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xD8";
}

// The question "Why blue?" asked in Editor gives: Asked: “Why blue?” · in Editor. Without a source
// app the part from the dot on is left out. The text is not escaped here; explanation_note escapes
// it for the HTML form.
std::string footer_text(const SavedExplanation& explanation) {
  std::string text = fmt::format("Asked: “{}”", explanation.question);
  if (!explanation.source_app.empty()) text += fmt::format(" · in {}", explanation.source_app);
  return text;
}

// The steps a save keeps: the script's own, else the card's last snapshot's.
std::vector<Step> steps_for_save(shell::App& app, std::string_view scene) {
  auto steps = explanation_from_card_script(scene);
  if (!steps.empty()) return steps;
  auto snapshot = card_snapshot(app);
  if (!snapshot || !snapshot->is_object()) return steps;
  auto list = snapshot->find("steps");
  if (list == snapshot->end() || !list->is_array()) return steps;
  // A missing or non-string field becomes empty text, so a half-filled step still keeps its place
  // and the numbering of the note stays the card's.
  auto text = [](const Json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& item : *list)
    if (item.is_object()) steps.push_back(Step{text(item, "title"), text(item, "caption")});
  return steps;
}

// The newest saved explanation of this very script still has its note outside the Trash: that
// note's id.
std::optional<std::string> note_already_saved(shell::App& app, std::string_view scene) {
  std::optional<std::string> note_id;
  {
    auto& state = explanations_state(app);
    std::lock_guard lock(state.mutex);
    // Points into the map, so it may be used only while the lock is held; the note's id is copied
    // out before the block ends.
    const SavedExplanation* newest = nullptr;
    for (const auto& [id, explanation] : state.explanations)
      if (explanation.scene == scene && (!newest || explanation.updated_at > newest->updated_at))
        newest = &explanation;
    if (newest) note_id = newest->note_id;
  }
  // The explanations' lock is released before the notes' lock is taken. save_under_locks takes
  // notes first and explanations second, so nesting them the other way round here could deadlock
  // the two.
  if (!note_id) return std::nullopt;
  {
    auto& notes = app.state<NotesState>();
    std::lock_guard lock(notes.mutex);
    const Note* note = find_note(notes.notes, *note_id);
    // A note in the Trash counts as not saved, so saving the same script again makes a new note.
    if (!note || note->deleted_at) return std::nullopt;
    note_id = note->id;
  }
  return note_id;
}

// Remembers which note open_saved_note will open. It takes the explanations' lock itself, so
// save_explanation_to_notes calls it after save_under_locks has let go of it.
void set_last_note(shell::App& app, const std::string& note_id) {
  auto& state = explanations_state(app);
  std::lock_guard lock(state.mutex);
  state.last_note_id = note_id;
}

// Sends the pair of state and message. In this code the state is "saved" when a note exists, new
// or old, and "none" when nothing was kept.
void tell_card_saved(shell::App& app, std::string_view state, std::string_view toast) {
  send_to_card(app, "saved", Json::array({state, toast}));
}

// Writes the picture file; a failure is not the save's.
void keep_thumbnail(const fs::path& folder, std::string_view id, std::string_view png) {
  // The path is empty for an id that gives no file name, and the JPEG fails for a PNG that cannot
  // be decoded; either way the save goes on without a picture file.
  auto path = explanation_picture_path(folder, id);
  auto jpeg = explanation_thumbnail(png);
  if (!path || !jpeg) return;
  std::error_code ignored;
  create_private_folders(folder, ignored);
  (void)write_file_atomically(*path, *jpeg);
}

// Makes the note and its explanation as a pair and returns the note's id. Both locks are held from
// the first write to the last, so code that takes either one finds both halves or neither. The
// picture file comes first, then the note, then the record; a failure undoes what was written
// before it.
std::expected<std::string, std::string> save_under_locks(shell::App& app, const SaveToNotes& input,
                                                         const std::optional<std::string>& png) {
  auto& notes = app.state<NotesState>();
  std::lock_guard notes_lock(notes.mutex);
  auto& state = explanations_state(app);
  std::lock_guard lock(state.mutex);
  SavedExplanation explanation;
  // The id is made before anything is written because the note's play link and the picture's file
  // name contain it. The link back, note_id, can be filled in only once the note exists.
  explanation.id = new_uuid_v4();
  explanation.question = input.question;
  explanation.title = input.title;
  explanation.steps = input.steps;
  explanation.scene = input.scene;
  explanation.source_app = input.source_app;
  explanation.created_at = whole_seconds(utc_now());
  explanation.updated_at = explanation.created_at;
  if (png) keep_thumbnail(state.folder, explanation.id, *png);
  const ExplanationNote content = explanation_note(explanation, png);
  auto note = create_note_with_content(notes, content.title, content.html, content.text,
                                       content.attachment_names);
  // Shared by both failure paths. Removing a file that was not written is harmless, since the
  // error code is ignored.
  auto forget_picture = [&] {
    if (auto path = explanation_picture_path(state.folder, explanation.id)) {
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
  };
  if (!note) {
    forget_picture();
    return std::unexpected(note.error());
  }
  explanation.note_id = note->id;
  if (auto written = write_explanation_file(state, explanation); !written) {
    // No half save: a retry must not find a note without its explanation and make another.
    if (auto removed = delete_note_for_good(notes, note->id); !removed)
      log()->warn("save: the note {} stays: {}", note->id, removed.error());
    forget_picture();
    return std::unexpected(written.error());
  }
  log()->info("save: explanation {} kept, note {}", explanation.id, note->id);
  return note->id;
}

// A kept picture can be the JPEG made at a save or a PNG or JPEG fetched from the account, so the
// type is read from the bytes and not from the file's name.
std::string data_url(std::string_view bytes) {
  return fmt::format("data:image/{};base64,{}", is_png(bytes) ? "png" : "jpeg",
                     base64_encode(bytes));
}

// The picture of a linked note from the account's file store, when sync can ask for it.
std::optional<std::string> fetch_note_picture(std::string_view key) {
  auto path = sync::files_path_for_key(key);
  if (!path || !sync_is_set_up() || sync_switched_off()) return std::nullopt;
  auto caller = sync::sync_session_token();
  if (!caller) return std::nullopt;
  auto answer = sync::send_server_request("GET", *path, *caller);
  // An unreachable server, an error status and an oversized reply all end as no picture; the note
  // is then shown without one.
  if (!answer || answer->status != 200 || answer->body.size() >= kMostPictureBytes) return {};
  if (!is_jpeg(answer->body) && !is_png(answer->body)) return std::nullopt;
  return std::move(answer->body);
}

// Epoch milliseconds as the server writes them: an integer, a float or numeric text.
std::optional<UtcTime> server_time(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  double millis = 0;
  if (it->is_number()) {
    millis = it->get<double>();
  } else if (it->is_string()) {
    const std::string text(trim_white_space(it->get<std::string>()));
    char* end = nullptr;
    // The whole text must be a number: "1700000000000" passes, "17x" and empty text do not. strtod
    // also accepts "nan" and "inf", which the finite check below turns away.
    millis = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Years 0000 to 9999, which the record files can write.
  if (!std::isfinite(millis) || millis < -62'167'219'200'000.0 || millis > 253'402'300'799'000.0)
    return std::nullopt;
  // Rounding to an integer is defined only because the range was checked first.
  const auto whole = static_cast<std::int64_t>(std::llround(millis));
  std::int64_t seconds = whole / 1000;
  // Division cuts toward zero, so times before 1970 need one step down: -1500 ms gives -1 with
  // remainder -500, and becomes second -2. 1500 ms gives 1 and stays.
  if (whole % 1000 < 0) --seconds;
  return UtcTime{seconds, 0};
}

// A field that is absent or of another type reads as empty text, so a sparse reply is not an error
// by itself.
std::string item_text(const Json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using Fetched = std::expected<SavedExplanation, std::string>;

// Asks the server for one explanation and builds the record without storing it. The checks run
// from cheap to costly: sync set up and on, an account, a session token, then the request. Its
// errors are texts the person can read. It holds no lock while it waits.
Fetched fetch_explanation(const std::string& id, const std::optional<std::string>& account) {
  if (!sync_is_set_up() || sync_switched_off()) return std::unexpected(std::string(kTurnSyncOn));
  if (!account) return std::unexpected(std::string(kSignInToPlay));
  auto caller = sync::sync_session_token();
  if (!caller) return std::unexpected(sync::sync_error_message(caller.error()));
  auto answer = sync::send_server_request("GET", "v1/explanations/" + id, *caller);
  if (!answer) return std::unexpected(sync::sync_error_message(answer.error()));
  if (answer->status == 404) return std::unexpected(std::string(kNotInAccount));
  // A status other than 200 leaves the body null, so it meets the same error as a malformed reply
  // or one without a script.
  const Json body = answer->status == 200 ? parse_json_or_discarded(answer->body) : Json();
  const std::string scene = body.is_object() ? item_text(body, "answer") : std::string();
  if (scene.empty())
    return std::unexpected(fmt::format(
        "tidewick's server could not send this explanation (status {}). Try again in a moment.",
        answer->status));
  // The body is known to be an object here, because the script was found in it. The details beside
  // the script are optional: without them the explanation still plays, with empty texts and the
  // present time.
  const Json item = body.contains("item") && body["item"].is_object() ? body["item"] : Json();
  const UtcTime now = whole_seconds(utc_now());
  SavedExplanation explanation;
  explanation.id = id;
  explanation.scene = scene;
  if (item.is_object()) {
    explanation.question = item_text(item, "question");
    explanation.title = item_text(item, "title");
    explanation.source_app = item_text(item, "source_app");
    // An id that is not a full 36-character UUID is dropped, leaving the explanation without a
    // note rather than tied to one that cannot be found.
    if (auto note = item_text(item, "note_id"); note.size() == 36 && is_uuid_text(note))
      explanation.note_id = note;
    explanation.created_at = server_time(item, "created_at").value_or(now);
    explanation.updated_at = server_time(item, "updated_at").value_or(now);
  } else {
    explanation.created_at = explanation.updated_at = now;
  }
  // Records the account the explanation came from; the pointer is valid because a missing account
  // returned early.
  explanation.uploaded_for = *account;
  return explanation;
}

}  // namespace

// Working byte by byte is fine for UTF-8, as the bytes of a multi-byte character are never equal
// to these ASCII characters. The ampersands it adds are not escaped again, since only the input is
// scanned; calling it twice on a text would do that.
std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Builds the HTML and the plain text side by side, so a part added to one needs its counterpart in
// the other. The order is picture, play link, numbered steps, footer. A blank title falls back to
// the question. It reads no note id, which lets the save call it before the note exists.
ExplanationNote explanation_note(const SavedExplanation& explanation,
                                 const std::optional<std::string>& png) {
  ExplanationNote note;
  note.title = std::string(trim_white_space(explanation.title));
  if (note.title.empty()) note.title = std::string(trim_white_space(explanation.question));
  if (png) {
    note.html += fmt::format(R"(<p><img src="data:image/png;base64,{}" alt="Explanation"></p>)",
                             base64_encode(*png));
    // The three bytes are U+FFFC, the object replacement character, which holds the picture's
    // place in the plain text.
    note.text += "\xEF\xBF\xBC\n";
    note.attachment_names.push_back(
        fmt::format("Explanation-{}.png", std::string_view(explanation.id).substr(0, 8)));
  }
  note.html +=
      fmt::format(R"(<p><a href="{}{}"><b>▶&nbsp; Play this explanation</b></a></p><p><br></p>)",
                  kExplanationLinkPrefix, explanation.id);
  note.text += "▶  Play this explanation\n\n";
  std::size_t number = 0;
  for (const auto& step : explanation.steps) {
    ++number;
    note.html += fmt::format("<p><b>{}. {}</b></p>", number, escape_html(step.title));
    note.text += fmt::format("{}. {}\n", number, step.title);
    // A step titled "Boil" with a caption of spaces gives "1. Boil" and no caption paragraph.
    const auto caption = trim_white_space(step.caption);
    if (!caption.empty()) {
      note.html += fmt::format("<p>{}</p>", escape_html(caption));
      note.text += fmt::format("{}\n", caption);
    }
    note.html += "<p><br></p>";
    note.text += "\n";
  }
  const std::string footer = footer_text(explanation);
  note.html +=
      fmt::format(R"html(<p><span style="color: rgba(242, 239, 232, 0.56)">{}</span></p>)html",
                  escape_html(footer));
  note.text += footer;
  return note;
}

std::expected<std::string, std::string> explanation_thumbnail(std::string_view png) {
  auto image = decode_png_rgba(png);
  if (!image) return std::unexpected(image.error());
  // Pictures are made smaller but not larger: 1440 by 900 gives a scale of one third and 480 by
  // 300, while one 300 wide keeps its size.
  const double scale = std::min(1.0, double(kThumbnailWidth) / double(image->width));
  const auto side = [&](std::uint32_t length) {
    // A very flat picture would round to nothing: 2000 by 1 scales by 0.24, and its height of 0.24
    // rounds to 0, so one pixel is kept.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * scale)));
  };
  const RgbaImage small = scale < 1.0
                              ? resize_bilinear(*image, side(image->width), side(image->height))
                              : std::move(*image);
  return encode_jpeg(small, kThumbnailQuality);
}

// Starts a save and returns before it is done; the card learns the result from a "saved" message.
// A blank script or one already in Notes is answered at once, without taking a picture.
void save_card_to_notes(shell::App& app, std::string_view scene, std::string_view question,
                        std::string_view title, std::string_view source_app) {
  if (trim_white_space(scene).empty()) return tell_card_saved(app, "none", kWaitToSave);
  if (auto note_id = note_already_saved(app, scene)) {
    // Makes the existing note the one open_saved_note opens, just as after a fresh save.
    set_last_note(app, *note_id);
    return tell_card_saved(app, "saved", "Already in Notes");
  }
  SaveToNotes input{std::string(question), std::string(title), steps_for_save(app, scene),
                    std::string(scene), std::string(source_app)};
  // The picture waits for the export window's turn; the stores' writes go to the pool.
  std::string scene_text = input.scene, question_text = input.question;
  // The script and question are passed as separate copies because input is moved into the callback
  // in this same call, and the order in which arguments are evaluated is not fixed.
  capture_card_pictures(app, std::move(scene_text), std::move(question_text),
                        [&app, input = std::move(input)](CardPicture picture) mutable {
                          app.runtime().spawn_blocking(
                              [&app, input = std::move(input), picture = std::move(picture)] {
                                save_explanation_to_notes(app, input, picture);
                              });
                        });
}

// The second half of a save, run on the pool once the picture is ready or has failed. A missing
// picture only leaves the note without one; a failed write is told to the card.
void save_explanation_to_notes(shell::App& app, const SaveToNotes& input,
                               const std::expected<std::string, std::string>& picture) {
  std::optional<std::string> png;
  if (picture)
    png = *picture;
  else
    log()->info("save: no picture for the note ({})", picture.error());
  auto saved = save_under_locks(app, input, png);
  if (!saved) {
    log()->warn("save: failed: {}", saved.error());
    return tell_card_saved(app, "none", fmt::format("Could not save. {}", saved.error()));
  }
  // Set before the card hears "saved", so that opening the note in answer to that message finds
  // the new one.
  set_last_note(app, *saved);
  notify_notes_changed(app, std::nullopt);
  sync_soon();
  tell_card_saved(app, "saved", "Saved to Notes");
}

// Does nothing when no note was saved or found. The card is reset and hidden before the main
// window comes up, and the notice carries the note's id, unlike the one after a save.
void open_saved_note(shell::App& app) {
  auto note_id = last_saved_note_id(app);
  if (!note_id) return;
  if (auto window = app.get_window("card")) {
    reset_card(app);
    (void)window->hide();
  }
  show_main_window(app);
  notify_notes_changed(app, *note_id);
}

// Finds the explanation behind a note and its picture, as an object with id and picture, or null
// when the note has none. It looks in the local records first, then in the note's sync link. The
// picture comes from the local folder, else from the account. That last step waits for the
// network.
Json note_explanation(shell::App& app, std::string_view note_id) {
  std::optional<std::string> id;
  std::optional<std::string> picture;
  fs::path folder;
  {
    auto& state = explanations_state(app);
    std::lock_guard lock(state.mutex);
    folder = state.folder;
    for (const auto& [key, explanation] : state.explanations)
      if (explanation.note_id && equal_ignoring_ascii_case(*explanation.note_id, note_id)) {
        id = explanation.id;
        picture = read_explanation_picture(state.folder, explanation.id);
        break;
      }
  }
  // Looked up even when a local record was found, because the link may name a picture in the
  // account that this computer does not have.
  auto link = sync::note_link_for_note(note_id);
  if (!id && link) {
    id = link->explanation;
    auto& state = explanations_state(app);
    std::lock_guard lock(state.mutex);
    picture = read_explanation_picture(state.folder, *id);
  }
  if (!id) return nullptr;
  if (!picture && link && link->thumb) {
    // Taken before the request, so a change of account during the wait shows up when the marks are
    // compared under the lock.
    const auto mark = sync::loaded_sync_account_mark();
    picture = fetch_note_picture(*link->thumb);
    if (picture)
      if (auto path = explanation_picture_path(folder, *id)) {
        auto& state = explanations_state(app);
        std::lock_guard lock(state.mutex);
        // The account it came from has left: shown this once, kept nowhere.
        if (sync::loaded_sync_account_mark().changes != mark.changes)
          return Json{{"id", *id}, {"picture", data_url(*picture)}};
        std::error_code ignored;
        create_private_folders(folder, ignored);
        (void)write_file_atomically(*path, *picture);
      }
  }
  // The id is returned even without a picture, so the note can still be played.
  return Json{{"id", *id}, {"picture", picture ? Json(data_url(*picture)) : Json(nullptr)}};
}

// Reads the id out of a play link, or gives nothing for other addresses. White space around the
// link, the case of the prefix and slashes at the end do not matter; extra text after the id makes
// it longer than 36 characters and is refused.
std::optional<std::string> explanation_link_id(std::string_view url) {
  const auto trimmed = trim_white_space(url);
  if (trimmed.size() < kExplanationLinkPrefix.size() ||
      !equal_ignoring_ascii_case(trimmed.substr(0, kExplanationLinkPrefix.size()),
                                 kExplanationLinkPrefix))
    return std::nullopt;
  auto id = trimmed.substr(kExplanationLinkPrefix.size());
  while (id.ends_with('/')) id.remove_suffix(1);
  if (id.size() != 36 || !is_uuid_text(id)) return std::nullopt;
  return std::string(id);
}

// Success means that playing began or that a fetch was started. A fetch that fails later is
// reported by fetch_and_play_explanation, not through this result.
std::expected<void, std::string> open_explanation_link(shell::App& app, const std::string& id) {
  std::optional<SavedExplanation> found;
  {
    auto& state = explanations_state(app);
    std::lock_guard lock(state.mutex);
    // The record is copied so that the lock is free again before the card is asked to play it.
    if (const SavedExplanation* explanation = find_explanation(state, id)) found = *explanation;
  }
  if (found) return play_script_on_card(app, found->question, found->scene);
  if (!is_signed_in()) return std::unexpected(std::string(kSignInToPlay));
  app.runtime().spawn_blocking([&app, id] { fetch_and_play_explanation(app, id); });
  return {};
}

// Fetches and keeps an explanation, so the next opening of its link needs no request. If it cannot
// be written the result is an error, and fetch_and_play_explanation then does not play it.
std::expected<SavedExplanation, std::string> fetch_saved_explanation(shell::App& app,
                                                                     const std::string& id) {
  // Not the sync lock: a pass holds it across all its requests, and a play must not wait for one.
  const auto mark = sync::loaded_sync_account_mark();
  auto fetched = fetch_explanation(id, mark.account);
  if (!fetched) return fetched;
  auto& state = explanations_state(app);
  std::lock_guard lock(state.mutex);
  // Checked under the explanations' lock, which the switch takes to clear the leaving account's.
  if (sync::loaded_sync_account_mark().changes != mark.changes) {
    log()->info("explanations: the account changed while {} was fetched; not kept", id);
    return std::unexpected(std::string(kAccountChanged));
  }
  if (auto written = write_explanation_file(state, *fetched); !written)
    return std::unexpected(written.error());
  return fetched;
}

// Runs on the pool, after the click has already been answered, so a failure to fetch, keep or play
// goes to the notes window as an event.
void fetch_and_play_explanation(shell::App& app, const std::string& id) {
  auto fetched = fetch_saved_explanation(app, id);
  std::expected<void, std::string> outcome;
  if (!fetched)
    outcome = std::unexpected(fetched.error());
  else
    outcome = play_script_on_card(app, fetched->question, fetched->scene);
  if (outcome) return;
  log()->warn("explanations: could not play one from the account: {}", outcome.error());
  emit_notes_error(app, outcome.error());
}

void register_explanation_commands() {
  register_command("note_explanation", [](CommandCall& call) -> CommandResult {
    return note_explanation(call.app, call.args.text("id"));
  });
  // Hands the link handler over as a function, so the code that meets a link can play it through
  // open_explanation_link.
  set_explanation_link_player(
      [](shell::App& app, const std::string& id) { return open_explanation_link(app, id); });
}

}  // namespace tw
