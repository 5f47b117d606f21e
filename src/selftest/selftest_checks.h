// The self-test's check groups, and the pure parts of their verdicts (tested on their own).
#pragma once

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
#include "src/ai/clerk.h"
#include "src/core/capture.h"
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

// The sample quiz the card shows.
shell::Json sample_quiz();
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

// The words read from the mark against the request text.
CheckOutcome words_outcome(std::string_view words, const std::optional<std::string>& request_text);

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
// The picture, PDF and video downloads of the run's first answer, and the refused one.
void run_download_checks(shell::App& app, Report& report);
// Pictures of the main window's History, 3D models and Settings pages.
void run_page_pictures(shell::App& app, Report& report);

void check_update_feed(shell::App& app, Report& report);
void check_log_file(Report& report, SignInMock& sign_in);
// The verdict on one log file's text, with the tokens that must not be in it.
CheckOutcome log_text_outcome(const std::filesystem::path& file, std::string_view text,
                              std::span<const std::string> session_tokens);
// The first entry, in name order, whose extension is exactly "log".
std::expected<std::filesystem::path, std::string> first_log_file(
    const std::filesystem::path& folder);

}  // namespace tw
