// What the pages read: each answer and event reaches its page as JSON text whose objects list
// their keys in the order the pages are promised, whatever order a sorted map would give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/backups/backups.h"
#include "src/card/card.h"
#include "src/card/panel.h"
#include "src/core/settings.h"
#include "src/diagrams/diagram_commands.h"
#include "src/diagrams/diagrams.h"
#include "src/diagrams/library.h"
#include "src/export/export.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/run.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;

// The variable exists only so that the environment is registered during static initialisation,
// before the tests run. GoogleTest takes ownership of the pointer and deletes it, which is why the
// unique_ptr is released.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Gives each test default settings and a folder of its own, so an answer never depends on what
// another row stored.
class PagePayloads : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_test::XdgHome::clear();
    // The defaults are written after the clear, so that they are in place when the commands run.
    tw::save_settings(tw::default_settings());
    // The fresh id keeps rows, and test processes running side by side, out of each other's
    // folder.
    folder_ = fs::temp_directory_path() / ("tw-payload-order-" + tw::new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code the removal cannot throw out of TearDown; a folder that stays behind does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  shell::testing::RecordingApp app_;
  fs::path folder_;
};

// One row of the table: how to get the text a page receives, where in it to look, and which keys
// must stand there.
struct OrderCase {
  const char* name;
  // Makes what the page gets and gives its text.
  std::function<std::string(shell::testing::RecordingApp&, const fs::path&)> text;
  // A JSON pointer. Command answers carry their result under "/value", while an event's text is
  // the object itself, so events use "", which means the whole document.
  const char* pointer;  // the object whose keys are read
  // The full list in order: a missing, extra or moved key fails the row.
  std::vector<std::string> keys;
};

// GoogleTest finds this by argument type and uses it in failure messages; without it the struct
// would be printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

// The keys of the object at `pointer`, in the order the text lists them (the ordered reader keeps
// the text's order).
std::vector<std::string> keys_in_text(const std::string& text, const char* pointer) {
  // With exceptions turned off, bad JSON comes back as a discarded value. It is then reported as a
  // single made-up key holding the text, which matches no row and shows up in the failure.
  const auto value = shell::Payload::parse(text, nullptr, false);
  if (value.is_discarded()) return {"<not JSON: " + text + ">"};
  const shell::Payload::json_pointer at(pointer);
  // The contains() check comes first because at() throws on a path that is not there. The object
  // check matters too, since items() on an array would give its indexes as if they were keys.
  if (!value.contains(at) || !value.at(at).is_object())
    return {"<no object at " + std::string(pointer) + " in " + text + ">"};
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.at(at).items()) keys.push_back(key);
  return keys;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class PayloadKeyOrder : public PagePayloads, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PayloadKeyOrder, FollowsWhatThePageIsPromised) {
  const std::string text = GetParam().text(app_, folder_);
  EXPECT_EQ(keys_in_text(text, GetParam().pointer), GetParam().keys) << text;
}

using App = shell::testing::RecordingApp;

// Saves one record so that "/value/0" exists. The record's picture, notebook and showing times are
// left unset, yet the row expects their keys, so keys must not be dropped for unset fields. The
// answer text itself is not among the expected keys.
std::string history_answer(App& app, const fs::path& folder) {
  tw::register_history_commands();
  auto& history = app.manage(std::make_shared<tw::HistoryState>());
  history.folder = folder / "history";
  tw::AnswerRecord record;
  record.answer = "{\"t\":\"card\"}";
  record.question = "What is this?";
  record.title = "Pumps";
  record.step_count = 2;
  (void)tw::save_answer_to_history(history, record, 1'700'000'000'000);
  return tw_test::call_command_text(app, "main", "history_list");
}

// Puts a diagram straight into the state instead of saving it through a command. Two rows share
// this: one reads the outer object, the other its first tile.
std::string diagrams_answer(App& app, const fs::path& folder) {
  tw::register_diagrams_commands();
  auto& diagrams = app.manage(std::make_shared<tw::DiagramsState>());
  diagrams.folder = folder;
  tw::Diagram diagram;
  diagram.id = "d1";
  diagram.question = "a gearbox";
  diagram.title = "Gearbox";
  diagram.steps = {"one", "two"};
  diagrams.diagrams.push_back(diagram);
  return tw_test::call_command_text(app, "main", "diagrams_list");
}

std::string last_text(App& app, std::string_view event) {
  auto sent = app.events_named(event);
  return sent.empty() ? std::string("<not sent>") : sent.back().text;
}

// The state is left as constructed, so the row also shows that empty optional fields keep their
// place in the payload.
std::string panel_event(App& app) {
  app.manage(std::make_shared<tw::PanelState>());
  tw::emit_panel_payload(app);
  return last_text(app, "panel");
}

// Shared by the command's answer and the event, so a page can read both in the same way.
const std::vector<std::string> kSyncStatusKeys{"on",        "running",  "first", "notesTotal",
                                               "notesDone", "syncedAt", "error"};

// Each row runs on a new app_, so a row must manage the states and register the commands it needs.
// Some names hold spaces or brackets, which GoogleTest does not accept in test names, so RowName
// has to turn them into something it does.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadKeyOrder,
    ::testing::Values(OrderCase{"history_list item",
                                [](App& app, const fs::path& f) { return history_answer(app, f); },
                                "/value/0",
                                {"id", "question", "title", "stepCount", "hasPicture",
                                 "highQuality", "notebook", "created", "lastShown", "timesShown"}},
                      OrderCase{"diagrams_list",
                                [](App& app, const fs::path& f) { return diagrams_answer(app, f); },
                                "/value",
                                {"items", "deleted"}},
                      OrderCase{"diagrams_list tile",
                                [](App& app, const fs::path& f) { return diagrams_answer(app, f); },
                                "/value/items/0",
                                {"id", "question", "title", "subtitle", "steps", "fromScreen",
                                 "updated", "hasPicture"}},
                      OrderCase{"library_list model",
                                [](App& app, const fs::path&) {
                                  // Nothing is added beforehand, so the library must list at least
                                  // one model on its own for "/value/0" to exist.
                                  tw::register_library_commands();
                                  return tw_test::call_command_text(app, "main", "library_list");
                                },
                                "/value/0",
                                {"id", "name", "detail", "parts"}},
                      OrderCase{"backups_info",
                                [](App& app, const fs::path&) {
                                  tw::register_backup_commands();
                                  return tw_test::call_command_text(app, "main", "backups_info");
                                },
                                "/value",
                                {"on", "keep", "folder", "backups"}},
                      OrderCase{"sync_status",
                                [](App& app, const fs::path&) {
                                  // No sync state is managed here, and the command must still
                                  // answer with the complete status.
                                  tw::sync::register_sync_commands();
                                  return tw_test::call_command_text(app, "main", "sync_status");
                                },
                                "/value", kSyncStatusKeys},
                      OrderCase{"sync-changed",
                                [](App& app, const fs::path&) {
                                  tw::sync::emit_sync_changed(app, tw::sync::SyncStatus{});
                                  return last_text(app, "sync-changed");
                                },
                                "", kSyncStatusKeys},
                      OrderCase{"sync_sign_out_check",
                                [](App& app, const fs::path&) {
                                  tw::sync::register_sync_run_commands();
                                  return tw_test::call_command_text(app, "main",
                                                                    "sync_sign_out_check");
                                },
                                "/value",
                                {"synced", "unsent", "what", "error"}},
                      OrderCase{"panel",
                                [](App& app, const fs::path&) { return panel_event(app); },
                                "",
                                {"question", "thumbnail", "title", "steps", "index", "streaming",
                                 "status", "failure", "notice", "savedAt", "canAskAgain",
                                 "shortcut", "focus", "placeholder"}},
                      OrderCase{"nb (card call)",
                                [](App& app, const fs::path&) {
                                  // The page is marked ready before the call is made, because the
                                  // row reads the sent event straight afterwards.
                                  app.manage(std::make_shared<tw::CardState>());
                                  tw::card_page_ready(app);
                                  tw::send_to_card(app, "start", Json::array({"why?"}));
                                  return last_text(app, "nb");
                                },
                                "",
                                {"fn", "args"}},
                      OrderCase{"export-call",
                                [](App& app, const fs::path&) {
                                  // The state must be managed before the pending call is made. The
                                  // braces below end that call at once: no page answers it here,
                                  // and only the event it sent is read.
                                  app.manage(std::make_shared<tw::ExportState>());
                                  { tw::PendingPageCall call(app, "frame", Json::array()); }
                                  return last_text(app, "export-call");
                                },
                                "",
                                {"id", "fn", "args"}}),
    tw_test::RowName());

}  // namespace
