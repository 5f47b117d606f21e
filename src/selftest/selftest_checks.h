// The self-test's check groups, and the pure parts of their verdicts (tested on their own).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "src/agent/taskcard.h"
#include "src/ai/clerk.h"
#include "src/card/explain.h"
#include "src/card/pointer.h"
#include "src/core/capture.h"
#include "src/core/config.h"
#include "src/selftest/selftest.h"
#include "src/selftest/selftest_mock.h"
#include "src/selftest/selftest_report.h"
#include "src/stores/reminders.h"

namespace tw {

// The question of the mark, asked by the first ask of the run.
inline constexpr std::string_view kMarkQuestion = "How does the F-35B hover?";
inline constexpr std::string_view kAskPath = "/v1/claude/messages?kind=notebook";

// ---- Pages, card and screen ----

// "Windows load (card + marking page)" through the ruled screen picture; false when the pages
// did not load (the driver then stops).
bool run_page_checks(shell::App& app, Report& report);

// The marks' screen: (236, 233, 226) with one-pixel rules of (210, 206, 198) every 48 rows.
RgbaImage ruled_screen_picture(std::uint32_t width, std::uint32_t height);
// The words the ruled screen carries inside the run's mark.
inline constexpr std::string_view kMarkWords = "Lift fan pushes air down";
// One line of near-black text `pixels` high, centred on (cx, cy).
void draw_text_line(RgbaImage& picture, double cx, double cy, double pixels, std::string_view text);

// ---- Marking and asking ----

// "Mark drawn on the marking page" through "Card sits beside the mark".
void run_mark_checks(shell::App& app, Report& report, const MockHandle& mock);

// Steps 3 to 12 of the ask check over the first request after the submit: the picture goes to
// `save` as soon as it is decoded. Success: the picture's size.
struct AskPictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using PictureSaver = std::function<std::expected<void, std::string>(const RgbaImage&)>;
std::expected<AskPictureSize, std::string> inspect_ask_request(const LoggedRequest* request,
                                                               std::string_view question,
                                                               const PictureSaver& save);
// Pixels whose blue exceeds 120, the red by more than 50 and the green by more than 20.
std::size_t count_blue_pixels(const RgbaImage& picture);

// The share of the mark that the card's inner rectangle (the window less the margin `m` on each
// side) covers.
double card_cover_share(const FloatRect& card, double margin, const FloatRect& mark);
CheckOutcome card_placement_outcome(double share);

// The words read from the mark (`words`) against the request text and the words the screen
// carries inside the mark.
CheckOutcome words_outcome(std::string_view screen_words, std::string_view words,
                           const std::optional<std::string>& request_text);

// ---- Pointer, fade, follow-up and failures ----

// "Red pointer goes to the spot the step names" through "Follow-up question", on the first
// answer's mark.
void run_pointer_checks(shell::App& app, Report& report, const MockHandle& mock);
// "Busy server (529): tried again" through "Signed out: asks to sign in, sends nothing"; leaves
// the app signed out.
void run_failure_checks(shell::App& app, Report& report, const MockHandle& mock);
// The pointer's spot against the expected screen spot: within 1.5 pixels, the label exactly.
std::expected<void, std::string> pointed_spot_outcome(const std::optional<PointerSpot>& shown,
                                                      double ex, double ey, std::string_view label);
// The follow-up's request body: the talk "user", "assistant", "user" with the first answer sent
// back; `answered` is the card's success detail.
CheckOutcome follow_up_request_outcome(const shell::Json& body, std::string_view answered);

// ---- Sign-in ----

// "Clerk production instance answers" through "Every Clerk call is a native one", then signed
// out with the fixed token back.
void run_sign_in_checks(shell::App& app, Report& report, const MockHandle& mock);

// "Person { id: …, email: …, name: …, photo_url: … }", "Some(…)"/"None", "Ok(…)"/"Err(ClerkError
// { code: …, message: … })".
std::string debug_person(const Person& person);
std::string debug_optional_person(const std::optional<Person>& person);
std::string debug_person_outcome(const std::expected<Person, ClerkError>& outcome);
// The ask's `authorization` header against the tokens the sign-in mock issued; `answered` is the
// card's success detail.
CheckOutcome session_token_outcome(std::string_view authorization,
                                   std::span<const std::string> session_tokens,
                                   std::string_view answered);
// The mock's calls after the Google deep link: the nonce arrived, and whether the new client
// token was used after it.
CheckOutcome google_link_outcome(std::span<const std::string> calls, std::string_view email);
// Every call carries "_is_native=true" (and there is at least one).
CheckOutcome native_calls_outcome(std::span<const std::string> calls);

// ---- Notes, snippets and reminders ----

// "Notes are kept in the Wrenfold app's layout" through "Reminders page picture".
void run_notes_checks(shell::App& app, Report& report);
// The keys the value does not have, in list order (all of them when it is not an object).
std::vector<std::string> missing_json_keys(const nlohmann::json& value,
                                           std::span<const std::string_view> keys);
// "Reminder { id: …, title: …, … }" with every field in declared order.
std::string debug_reminder(const Reminder& reminder);

// ---- Sync ----

// "Sync: the first sync sends everything" through "Sync: deleting the last snippet sticks after
// signing out and in", with the 3D diagram sync's checks after "Sync: a note deleted for good
// goes as a delete"; ends with the sync signed out, the items left here.
void run_sync_checks(shell::App& app, Report& report, const MockHandle& mock);

// ---- Text card, Ctrl-drag, shortcuts and the login item ----

// "Tab: the words inside the mark, read for copying" through "Launch at login switch".
void run_input_checks(shell::App& app, Report& report);
// "{chars} characters, {lines} lines, in {secs} s: \"{text cut to 80}\"".
std::string text_card_detail(std::string_view text, double secs);
// Sends an event to a page and gives the text of its failure; none when the page ran it, or
// had not answered within 5 s (what the check waits for next then tells).
std::optional<std::string> emit_failure_text(shell::App& app, std::string_view label,
                                             std::string_view event, const shell::Payload& payload);
// "pass", or "warn" with "slow: " before the detail when the seconds after ", in " exceed 10.
std::pair<std::string_view, std::string> text_card_verdict(std::string_view detail);
// What the shortcut check saw, in its order.
struct ShortcutChange {
  std::string set_label;
  std::string shown;  // the window's shortcut text after the change
  bool registered = false;
  std::optional<std::string> error;
  std::string restored_label;
  bool default_back = false;  // the default is in effect and registered again
  bool shift_alone_taken = false;
};
CheckOutcome shortcut_change_outcome(const ShortcutChange& change);
// The login item as it was, after switching it and after switching it back.
CheckOutcome login_switch_outcome(bool was, bool after_switch, bool after_back);

// ---- Saved answers, history and levels ----

// Asked without a mark by the last level check.
inline constexpr std::string_view kSecondQuestion = "Self-test: why is the sky blue?";

// The saved answer the History check took from the list (its id empty when the list was).
struct SavedAnswerUnderTest {
  std::string id;
  std::optional<nlohmann::json> item;
};
// "Same mark and question again: the saved answer, free" through "Level slider: the next answer
// starts at the level picked last", with the two card pictures.
SavedAnswerUnderTest run_saved_answer_checks(shell::App& app, Report& report,
                                             const RequestLog& log);
// "Save to Notes from the card" with the card's inputs.
void check_save_to_notes(shell::App& app, Report& report, std::string_view scene,
                         std::string_view title);
std::size_t notes_count(shell::App& app);
// Lines (a trailing carriage return dropped) that begin with a digit.
std::size_t count_digit_lines(std::string_view text);

// ---- Update feed and log file ----

// ---- Downloads ----

// One box of an MP4 file: its type and the bytes after its header.
struct Mp4Box {
  std::string type;
  std::string_view data;
};
// The boxes of a byte range in order; a size that does not fit ends the list.
std::vector<Mp4Box> mp4_boxes(std::string_view bytes);
// What each download's check found in its file.
CheckOutcome inspect_png_download(std::string_view bytes);
CheckOutcome inspect_pdf_download(std::string_view bytes);
CheckOutcome inspect_mp4_download(
    std::string_view bytes, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& picture);
// The picture, PDF and video downloads of the saved answer under test, the refused one, then
// Save to Notes of the same answer.
void run_download_checks(shell::App& app, Report& report, const SavedAnswerUnderTest& saved);
// Pictures of the main window's History, 3D models and Settings pages.
void run_page_pictures(shell::App& app, Report& report);

// ---- Invite friends ----

// "Invite friends asks the server" and the invite page's picture with its claim sheet open.
void run_invite_checks(shell::App& app, Report& report, const MockHandle& mock);

// The notch: its two windows at the top, the panel opened on each view with a picture, closed.
struct NotchCheck {
  std::string status;  // "pass" or "fail"
  std::string detail;
};
// Sizes in physical pixels; `scale` turns them into logical ones.
NotchCheck notch_panel_check(bool visible, int pw, int ph, double scale, bool top);
NotchCheck notch_zone_check(bool visible, int zw, int zh, double scale);
void run_notch_checks(shell::App& app, Report& report);

// The tour: it opens and says ready, a picture, every step tried by its own page, and it closes.
// The verdict on what the page reported (none when nothing came): every entry's `ok` is true.
CheckOutcome tour_steps_outcome(const std::optional<shell::Json>& results);
void run_tour_checks(shell::App& app, Report& report);
// The verdict on the page's request for the referral record (none when it never came).
CheckOutcome invite_request_outcome(const LoggedRequest* request);

// ---- Agent tasks ----

// 'Agent task: planned and waiting for "Yes, do it"' through "Agent task: a question after all
// is explained", with the task card's picture.
void run_agent_checks(shell::App& app, Report& report, const MockHandle& mock);
// "Outcome { ok: …, message: …, link: … }" and a list of them.
std::string step_outcome_text(const StepOutcome& outcome);
std::string step_outcomes_text(const std::vector<StepOutcome>& outcomes);
// The verdict of the first agent check over the plan request, the card and the planner's text.
CheckOutcome planned_task_outcome(bool words_ok, const LoggedRequest* request, const TaskView& view,
                                  std::string_view prompt);

// ---- Overlay, panel, 3D stage and the 3D ask ----

// From "Overlay page loads" to "Closing takes the drawing, the 3D scene and the panel away".
void run_3d_checks(shell::App& app, Report& report, const MockHandle& mock);
// The model library, from "3D models: the library list" to "3D models: free (nothing sent to
// Claude)", which closes the panel.
void run_model_library_checks(shell::App& app, Report& report, const MockHandle& mock);
// The kept 3D diagrams and their page; run after the 3D ask's checks.
void run_diagram_checks(shell::App& app, Report& report, const MockHandle& mock);
// "Outcome { mode: …, ok: …, error: …, error_code: …, first_error: …, notes: […], title: …,
// steps: …, ms: …, answer_chars: … }".
std::string debug_panel_outcome(const PanelAnswerRecord& outcome);
// "[" the quoted texts joined by ", " "]".
std::string debug_list(std::span<const std::string> texts);
// The kept record of the next panel answer, looked at every 0.1 s; "no outcome in N s; panel:
// {status}" otherwise.
std::expected<PanelAnswerRecord, std::string> wait_for_panel_outcome(
    shell::App& app, std::chrono::milliseconds limit);
// The path after its first "kind=", up to a second "kind=" or the end; "" without one.
std::string kind_of_path(std::string_view path);
// The kinds of the requests to the AI relay, in log order.
std::vector<std::string> relay_kinds(std::span<const LoggedRequest> requests);
std::vector<std::string> probe_paths(std::span<const LoggedRequest> requests);
// The first system text of a relay request body, or "".
std::string hq_system_text(const shell::Json& body);
// A 3D request asks for 32000 tokens at most and carries the 3D instructions with the models.
std::expected<void, std::string> hq_request_outcome(const shell::Json& body);
// The second request of a cut reply (effort "low") or of a repair (three messages, a first
// error kept), and the answer it led to.
CheckOutcome repair_outcome(std::string_view question, const shell::Json& body,
                            const PanelAnswerRecord& outcome);
// The width and height in a JPEG's frame header.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> jpeg_size(
    std::string_view bytes);

// What the feed answers, its offer's signature checked against the configured key.
CheckOutcome update_feed_outcome(const UpdaterSettings& settings, std::string_view current);
void check_update_feed(shell::App& app, Report& report);
void check_log_file(Report& report, SignInMock& sign_in);
// The verdict on one log file's text, with the tokens that must not be in it.
CheckOutcome log_text_outcome(const std::filesystem::path& file, std::string_view text,
                              std::span<const std::string> session_tokens);
// The first entry, in name order, whose extension is exactly "log".
std::expected<std::filesystem::path, std::string> first_log_file(
    const std::filesystem::path& folder);

}  // namespace tw
