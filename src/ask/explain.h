// The panel ask: a question answered beside the answer panel instead of on the card, as a quick
// drawing on the overlay or, for a high-quality ask, as a 3D scene run on the stage; and saved
// answers played there again without asking.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "src/card/explain.h"
#include "src/core/capture.h"
#include "src/stores/history.h"

namespace tw {

// What the panel is opened for.
struct PanelQuestion {
  std::string question;
  std::optional<std::string> picture;  // PNG
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;  // PNG
  // Added after the question: the mark's screen context, or the 3D diagrams page's instruction.
  std::string context;
  // Put in front of the question (a library model's words).
  std::string prompt_prefix;
};

// The context of every 3D ask made on the 3D diagrams page; an ask whose context is exactly this
// came from that page.
inline constexpr std::string_view kDiagramsPageInstruction =
    "This was asked on tidewick's \"3D diagrams\" page: the person wants a 3D model they can "
    "turn and look at. Reply with a 3D scene (JavaScript for the 3D stage), never a flat "
    "diagram, whatever the subject. If the subject has no physical shape (an idea, a process, "
    "data), build a clear physical model that stands for it, with labelled parts, and step "
    "through it.";
static_assert(kDiagramsPageInstruction.size() == 356);

// Opens the answer panel for a new question: cancels the running panel ask, keeps the question
// in `ExplainState` (a quick drawing unless set otherwise) and shows the emptied panel.
void show_answer_panel(shell::App& app, PanelQuestion question);

// Starts a panel ask from what `ExplainState` holds; forced skips the saved answer of the same
// ask. Returns at once.
void start_panel_ask(shell::App& app, bool forced);
// A 3D ask on the panel for the question (the card's hand-over).
void ask_on_panel(shell::App& app, PanelQuestion question);

// Forgets the record of the last panel answer; `panel_answer` is its copy.
void clear_panel_answer(shell::App& app);
std::optional<PanelAnswerRecord> panel_answer(shell::App& app);

// The code of a 3D reply: what lies between its first fence line and its last fence, else the
// whole reply, trimmed.
std::string extract_scene_code(std::string_view reply);

// Where a played text comes from: nothing to update, or a saved answer of the history.
struct NoSource {};
struct HistoryEntry {
  SavedAnswer entry;
};
struct DiagramEntry {
  std::string id;
  bool from_screen = false;
};
using SavedSource = std::variant<NoSource, HistoryEntry, DiagramEntry>;

// A finished panel answer handed to whoever keeps them (the 3D diagrams).
struct KeptPanelAnswer {
  std::string question;
  std::string title;
  std::vector<std::string> steps;
  std::string script;
  bool from_screen = false;
  std::uint64_t token = 0;
};
struct PanelAnswerKeepers {
  // A 3D scene that ran on the stage.
  std::function<void(shell::App&, KeptPanelAnswer)> scene;
  // A flat drawing that answered an ask with the 3D diagrams page's prefix.
  std::function<void(shell::App&, KeptPanelAnswer)> flat;
  // A diagram's scene played again on the stage (id, the run's token).
  std::function<void(shell::App&, const std::string& id, std::uint64_t token)> diagram_shown;
};
void set_panel_answer_keepers(PanelAnswerKeepers keepers);

// Plays a text on the panel without asking: a 3D scene on the stage (high quality and not a
// drawing), else a drawing on the overlay. Returns at once.
void play_saved_on_panel(shell::App& app, std::string text, bool high_quality, SavedSource source,
                         std::optional<std::int64_t> saved_at, bool can_ask_again,
                         std::string name);
// Opens the panel for the question with nothing else and plays the text as "play".
void replay_on_panel(shell::App& app, std::string_view question, std::string text,
                     bool high_quality);

// The failure texts the panel shows.
inline constexpr std::string_view kSignInToAskOnPanel =
    "Sign in to ask: the tidewick window is open for it. Then press Return to ask again.";
inline constexpr std::string_view kNoDrawingReply =
    "Claude replied, but not with a drawing. Try asking again.";
inline constexpr std::string_view kSceneNotDrawn =
    "Claude wrote a 3D scene, but it could not be drawn. Try asking again.";
inline constexpr std::string_view kSavedNotDrawn =
    "This saved answer could not be drawn any more. Press Return to ask again.";
inline constexpr std::string_view kScreenDiagramNotDrawn =
    "This 3D diagram could not be drawn any more.";
inline constexpr std::string_view kDiagramNotDrawn =
    "This 3D diagram could not be drawn any more. Press Return to make it again.";
inline constexpr std::string_view kPlayNotDrawn = "This could not be drawn. Try again.";

// The waits of the panel ask; tests shorten them.
struct ExplainTimings {
  std::chrono::milliseconds round{100};
  int overlay_ready_rounds = 200;
  int drawing_rounds = 50;
  std::chrono::milliseconds retry_pause{1500};
};
void set_explain_timings(const ExplainTimings& timings);

// The label of the ask shortcut shown in the panel's footer (the marking sets it).
void set_panel_shortcut_label(std::function<std::string()> label);

// The panel's "ask" and "askAgain" start the panel ask.
void register_explain_commands();

}  // namespace tw
