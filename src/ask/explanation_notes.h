// Explanations in notes: Save to Notes from the card (a saved explanation and a note with the
// card's picture and a Play link), the notes page's `note_explanation`, and the Play links that
// play a saved explanation on the card again (fetched from the account when this computer lacks
// it).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/card/card_script.h"
#include "src/stores/explanations.h"

namespace tw {

inline constexpr std::string_view kExplanationLinkPrefix = "tidewick://explanation/";
inline constexpr std::string_view kSignInToPlay =
    "This explanation was saved on another computer. Sign in to tidewick to play it here.";

// "&", "<", ">" and the double quote as entities; the apostrophe stays.
std::string escape_html(std::string_view text);

// What a note made from a saved explanation holds.
struct ExplanationNote {
  std::string title;
  std::string html;
  std::string text;
  std::vector<std::string> attachment_names;
};
// `png` is the card's picture, when there is one.
ExplanationNote explanation_note(const SavedExplanation& explanation,
                                 const std::optional<std::string>& png);

// The picture kept beside the explanation: at most 480 pixels wide, JPEG quality 82.
std::expected<std::string, std::string> explanation_thumbnail(std::string_view png);

// What the card hands over to a save.
struct SaveToNotes {
  std::string question;
  std::string title;
  std::vector<Step> steps;
  std::string scene;
  std::string source_app;
};

// The card's "save": refuses an empty script, answers "Already in Notes" for a script whose
// newest saved explanation still has its note, else starts the save on the blocking pool.
void save_card_to_notes(shell::App& app, std::string_view scene, std::string_view question,
                        std::string_view title, std::string_view source_app);
// The save itself, once the card's picture is made (or failed): the note and the explanation
// under the notes lock and the explanations lock (in that order). The card hears how it went.
void save_explanation_to_notes(shell::App& app, const SaveToNotes& input,
                               const std::expected<std::string, std::string>& picture);

// The card's "openSaved": main comes forward and opens the note of the latest save.
void open_saved_note(shell::App& app);

// `note_explanation`: null, or {"id", "picture"} (a data URL or null).
shell::Json note_explanation(shell::App& app, std::string_view note_id);

// The explanation id of a Play link (prefix in any case, trailing "/" removed, a 36-character
// UUID kept as written); none for any other address.
std::optional<std::string> explanation_link_id(std::string_view url);
// Plays the saved explanation, or starts fetching it from the account.
std::expected<void, std::string> open_explanation_link(shell::App& app, const std::string& id);
// Fetches the explanation from the account and keeps it here.
std::expected<SavedExplanation, std::string> fetch_saved_explanation(shell::App& app,
                                                                     const std::string& id);
// Fetches the explanation from the account, keeps it and plays it; a failure is logged and sent
// to `main` as "notes-error".
void fetch_and_play_explanation(shell::App& app, const std::string& id);

// `note_explanation`, and the Play links of `note_open_link`.
void register_explanation_commands();

}  // namespace tw
