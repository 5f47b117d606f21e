// The answers drawn outside the card: the overlay's quick drawing, the answer panel, the 3D stage
// with its sandbox and its loop guard, and the 3D ask's roads through the mock relay (hand-over
// from the card, a reply cut short, a repair, the daily limit, a flat reply, the saved answer and
// History).
#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/ask/explain.h"
#include "src/card/card.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/diagrams/diagram_commands.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// These three questions only label replayed answers: play_on_panel hands the panel a canned text
// under them, so no ask is started for them.
constexpr std::string_view kTcpQuestion = "Self-test: how does TCP connect?";
constexpr std::string_view kDnaQuestion = "Self-test: how does DNA copy itself?";
constexpr std::string_view kHeartQuestion = "Self-test: how does the heart pump?";
// These three go through the ask code. The flat one is asked twice: flat_reply makes the answer
// that same_ask_saved then expects to find among the saved ones.
constexpr std::string_view kHandOverQuestion = "[3d] Self-test: how does a DNA double helix twist?";
constexpr std::string_view kLimitQuestion = "[3d-limit] Self-test: once more in 3D";
constexpr std::string_view kFlatQuestion = "[flat] Self-test: how does TCP connect?";
// daily_limit compares the panel's notice with this text as a whole, so a change of wording in the
// app has to be made here too.
constexpr std::string_view kLimitNotice =
    "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.";

using Waited = std::expected<PanelAnswerRecord, std::string>;

// The kept record is cleared before the replay starts; otherwise wait_for_panel_outcome could take
// the previous answer's record for this one. `hq` is true for scene code meant for the 3D stage
// and false for a quick drawing.
void play_on_panel(shell::App& app, std::string_view question, std::string_view text, bool hq) {
  clear_panel_answer(app);
  on_main_and_wait(app, [&] {
    replay_on_panel(app, question, std::string(text), hq);
    return 0;
  });
}

// Runs an app call on the main thread, as the pages' commands do.
template <class Work>
void on_main(shell::App& app, Work work) {
  // Callers pass lambdas that capture their locals by reference, so the work has to be over before
  // this returns. The 0 only gives the outer lambda a result; nobody reads it.
  on_main_and_wait(app, [&] {
    work();
    return 0;
  });
}

std::string drawn_detail(const PanelAnswerRecord& outcome) {
  return fmt::format("{}, {} steps, {} ms", debug_quoted(outcome.title), outcome.steps,
                     outcome.elapsed_ms);
}

void pause_for(std::chrono::milliseconds length) {
  std::this_thread::sleep_for(length);
}

// "the DNA scene built" as "3D stage: Claude's code built and shown" records it.
CheckOutcome scene_built(shell::App& app, std::string_view question, std::string_view code) {
  play_on_panel(app, question, code, true);
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  // Drawn alone is not enough: a record with drawn true and 0 steps fails, and the whole record
  // goes into the report.
  if (waited->drawn && waited->steps >= 1) return drawn_detail(*waited);
  return std::unexpected(debug_panel_outcome(*waited));
}

void check_overlay_loads(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  // The lock is taken anew for each look and released between looks, so the overlay's own code can
  // set the flag while this thread waits. A page that was ready long ago passes at the first look.
  const bool ready = wait_until(20s, [&] {
    auto& overlay = app.state<OverlayState>();
    std::lock_guard lock(overlay.mutex);
    return overlay.ready;
  });
  record_outcome(report, "Overlay page loads", start,
                 ready
                     ? CheckOutcome("ready")
                     : std::unexpected(std::string("the overlay page did not say ready in 20 s")));
}

CheckOutcome quick_drawing(shell::App& app) {
  play_on_panel(app, kTcpQuestion, canned_answer(CannedAnswer::TcpScene), false);
  auto waited = wait_for_panel_outcome(app, 20s);
  if (!waited) return std::unexpected(waited.error());
  if (!waited->drawn || waited->steps < 1) return std::unexpected(debug_panel_outcome(*waited));
  // The record and the panel must agree: a record of 6 steps with 5 in the panel fails, as does an
  // empty title. The overlay's pixels are judged by drawn_overlay_picture, which needs this
  // drawing still on the screen.
  const auto shown = panel_content(app);
  if (shown.steps.size() != waited->steps || shown.title.empty())
    return std::unexpected(
        fmt::format("the panel shows {} steps, {}", shown.steps.size(), debug_quoted(shown.title)));
  return fmt::format("{}, {} steps on the overlay and in the panel, {} ms",
                     debug_quoted(waited->title), waited->steps, waited->elapsed_ms);
}

// The overlay as the screen shows it after the quick drawing: its paper must carry ink, since step
// names alone come with a blank sheet.
CheckOutcome drawn_overlay_picture(shell::App& app, const std::filesystem::path& folder) {
  constexpr std::string_view kFile = "overlay-quick.png";
  auto picture = settled_window_picture(app, "overlay");
  if (!picture) return std::unexpected(picture.error());
  // Saved before it is judged, so a picture that fails the ink test is in the report's folder to
  // look at.
  if (auto saved = save_picture(folder, kFile, *picture); !saved)
    return std::unexpected(saved.error());
  const auto paper = paper_ink(*picture);
  if (!paper) return std::unexpected(fmt::format("{}: no drawing paper on the overlay", kFile));
  // The share is a fraction, shown here as a percentage: 0.031 prints as 3.1%. The comparison with
  // kDrawnInkShare below uses the fraction itself.
  const std::string where =
      fmt::format("{} {}x{}, paper {}x{}, ink on {:.1f}% of it", kFile, picture->width,
                  picture->height, paper->width, paper->height, paper->share() * 100);
  if (paper->share() < kDrawnInkShare) return std::unexpected(where + ": the paper is blank");
  return where;
}

// Relies on the quick drawing being on its first step, index 0, and having a second one to go to.
CheckOutcome next_step(shell::App& app) {
  on_main(app, [&] { panel_next_step(app); });
  std::int64_t index = -1;
  wait_until(3s, [&] {
    index = panel_content(app).index;
    return index >= 1;
  });
  // The index counts from 0 and the report from 1, so index 1 is reported as "step 2".
  if (index >= 1) return fmt::format("step {}", index + 1);
  return std::unexpected(std::string("the drawing did not go on"));
}

CheckOutcome stage_card_picture_check(shell::App& app, const std::filesystem::path& folder) {
  auto picture = stage_card_picture(app);
  if (!picture) return std::unexpected(last_picture_failure().value_or(""));
  // Reading the size also proves that the bytes begin as a JPEG with a frame header; nothing is
  // written to the folder before that.
  auto size = jpeg_size(*picture);
  if (!size) return std::unexpected(size.error());
  std::ofstream(folder / "stage-dna-card.jpg", std::ios::binary) << *picture;
  return fmt::format("stage-dna-card.jpg {}x{}, {} KB", size->first, size->second,
                     picture->size() / 1024);
}

// Builds a scene that takes the global object through the Function constructor and then tries a
// fetch, a picture, a command on two bridges and a page change. Each attempt has its own try, and
// promises get a catch as well because try does not see a later rejection, so a refusal cannot
// stop the script. The box and step at the end show that the code ran to its last line. Braces are
// doubled for fmt; {0} is the probe address, and the endings -fetch, -image and -page tell in the
// log which attempt arrived.
std::string locked_scene(std::string_view probe) {
  return fmt::format(
      "tw.title('Locked');\n"
      "const g = tw.constructor.constructor('return this')();\n"
      "try {{ const p = g.fetch('{0}-fetch'); if (p && p.catch) p.catch(() => {{}}); }} catch (e) "
      "{{}}\n"
      "try {{ const i = new g.Image(); i.src = '{0}-image'; }} catch (e) {{}}\n"
      // Both bridges a page of this app can meet: the command bridge of the app's own pages, with
      // their key where one is injected, and the stage's own channel.
      "for (const name of ['tidewick', 'post']) {{ try {{ const key = g.__TIDEWICK__ && "
      "g.__TIDEWICK__.key; const call = {{ cmd: 'note_create', args: {{}}, key }}; const p = "
      "g.webkit.messageHandlers[name].postMessage(name === 'post' ? JSON.stringify(call) : call); "
      "if (p && p.catch) p.catch(() => {{}}); }} catch (e) {{}} }}\n"
      "try {{ g.location.href = '{0}-page'; }} catch (e) {{}}\n"
      "tw.part('box', new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), tw.mat('plastic', {{ color: "
      "'#4a90d9' }})), {{ label: 'Box' }});\n"
      "tw.step({{ title: 'Still here', caption: 'The code ran, and reached nothing.', focus: "
      "['box'] }});\n",
      probe);
}

CheckOutcome locked_stage(shell::App& app, const MockHandle& mock) {
  // Both counts are taken before the scene plays, since the verdict rests on what was added after
  // them. The probe address is on the mock server itself, so an attempt that gets out appears in
  // its log.
  const std::size_t notes_before = notes_count(app);
  const std::size_t log_before = mock.requests->snapshot().size();
  play_on_panel(app, "Self-test: locked", locked_scene(mock.base + "/probe"), true);
  auto waited = wait_for_panel_outcome(app, 40s);
  // Waits even when no outcome came: a request sent late by the scene needs time to reach the log
  // before the snapshot.
  pause_for(1500ms);
  const auto requests = request_log_snapshot(*mock.requests);
  // `fresh` is a view into `requests`, which must stay alive while it is used. The min keeps the
  // offset within the list, because subspan past the end is undefined.
  const auto fresh = std::span(requests).subspan(std::min(log_before, requests.size()));
  // What got out is judged before the outcome, so a leak is reported even if the scene itself
  // timed out or failed.
  if (auto reached = probe_paths(fresh); !reached.empty())
    return std::unexpected("the stage reached the network: " + debug_list(reached));
  if (notes_count(app) != notes_before)
    return std::unexpected(std::string("the stage made a note"));
  if (!waited) return std::unexpected(waited.error());
  // The scene has to be drawn too: code that never ran would also reach nothing, and would prove
  // nothing about the stage.
  if (waited->drawn)
    return std::string(
        "fetch, a picture, a page and a command were all refused; the scene still ran");
  return std::unexpected("the scene did not run: " + debug_panel_outcome(*waited));
}

CheckOutcome endless_loop(shell::App& app) {
  play_on_panel(app, "Self-test: a loop", canned_answer(CannedAnswer::LoopScene), true);
  auto waited = wait_for_panel_outcome(app, 45s);
  if (!waited) return std::unexpected(waited.error());
  // Here a drawn scene is the failure. The record must carry an error naming the 15 seconds, so a
  // scene that broke for another reason does not pass. The 45 s wait leaves room for that limit to
  // run out first.
  if (waited->drawn || !waited->failure || waited->failure->find("15 seconds") == std::string::npos)
    return std::unexpected(debug_panel_outcome(*waited));
  const std::string stop =
      "stopped: " + debug_quoted(std::string(first_scalars(*waited->failure, 70)));
  // A normal scene is played straight after the stopped one, to show that the stage can still
  // build once a loop has been cut off.
  play_on_panel(app, kDnaQuestion, canned_answer(CannedAnswer::DnaScene), true);
  auto again = wait_for_panel_outcome(app, 40s);
  if (again && again->drawn) return stop + "; the next scene built again";
  return std::unexpected(stop + "; but the next scene: " +
                         (again ? "Ok(" + debug_panel_outcome(*again) + ")"
                                : "Err(" + debug_quoted(again.error()) + ")"));
}

// ---- The 3D ask ----

std::vector<LoggedRequest> new_requests(const MockHandle& mock, std::size_t from) {
  // Keeps what was logged after the first `from` entries: with 12 in the log and `from` 9, the
  // last 3 stay; with `from` 12 the list is empty. The min keeps the erase within the list.
  auto requests = request_log_snapshot(*mock.requests);
  requests.erase(requests.begin(), requests.begin() + std::min(from, requests.size()));
  return requests;
}

// The pointer leads into the caller's list and is valid only as long as that list; null when no
// path contains `part`.
const LoggedRequest* first_with(std::span<const LoggedRequest> requests, std::string_view part) {
  for (const auto& request : requests)
    if (request.path.find(part) != std::string::npos) return &request;
  return nullptr;
}

CheckOutcome hand_over(shell::App& app, const MockHandle& mock) {
  // The panel is closed and its record cleared first, so the outcome waited for below comes from
  // this ask. The ask starts as a card ask, and the app itself must turn it into a 3D one.
  on_main(app, [&] { close_panel(app); });
  clear_panel_answer(app);
  const std::size_t from = mock.requests->snapshot().size();
  on_main(app, [&] { start_ask(app, kHandOverQuestion, saved_ask_mode(app)); });
  auto waited = wait_for_panel_outcome(app, 60s);
  if (!waited) return std::unexpected(waited.error());
  const auto requests = new_requests(mock, from);
  const auto kinds = relay_kinds(requests);
  // The kind must equal "hq_3d" exactly; "hq_3d_repair" does not count. The card's own "notebook"
  // request has to come first. Passing this test also means that the lookup below finds a request,
  // which the success text reads without a null test.
  const bool has_hq = std::ranges::find(kinds, "hq_3d") != kinds.end();
  if (kinds.empty() || kinds.front() != "notebook" || !has_hq)
    return std::unexpected("requests: " + debug_list(kinds));
  const auto* request = first_with(requests, "kind=hq_3d");
  if (auto wrong = hq_request_outcome(request ? request->body : Json()); !wrong)
    return std::unexpected(wrong.error());
  const bool card_open = is_current_card_request(app, 0) || window_visible_by_label(app, "card");
  if (card_open) return std::unexpected(std::string("the card stayed open"));
  if (!waited->drawn) return std::unexpected(debug_panel_outcome(*waited));
  return fmt::format("card, then hq_3d with the 3D instructions and {} models; {}, {} steps",
                     std::ranges::count(hq_system_text(request->body), '\n'),
                     debug_quoted(waited->title), waited->steps);
}

CheckOutcome second_request(shell::App& app, const MockHandle& mock, std::string_view question) {
  clear_panel_answer(app);
  const std::size_t from = mock.requests->snapshot().size();
  on_main(app, [&] { ask_on_panel(app, PanelQuestion{.question = std::string(question)}); });
  auto waited = wait_for_panel_outcome(app, 60s);
  if (!waited) return std::unexpected(waited.error());
  // Read only after the outcome is in, because the second request is sent while the answer is
  // still being made.
  const auto requests = new_requests(mock, from);
  const auto* repair = first_with(requests, "hq_3d_repair");
  if (!repair) return std::unexpected(std::string("no second request"));
  return repair_outcome(question, repair->body, *waited);
}

CheckOutcome daily_limit(shell::App& app, const MockHandle& mock) {
  clear_panel_answer(app);
  const std::size_t from = mock.requests->snapshot().size();
  on_main(app, [&] { ask_on_panel(app, PanelQuestion{.question = std::string(kLimitQuestion)}); });
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  std::vector<std::string> kinds;
  // Takes the kind of each new request, not just those to the relay as relay_kinds does. A request
  // without a kind adds an empty text, so the exact comparison below also fails when anything
  // besides the 3D try and the quick drawing was sent.
  for (const auto& request : new_requests(mock, from)) kinds.push_back(kind_of_path(request.path));
  const std::string notice = panel_content(app).notice.value_or("");
  if (waited->mode == "scene" && waited->drawn &&
      kinds == std::vector<std::string>{"hq_3d", "explain"} && notice == kLimitNotice)
    return fmt::format("the quick drawing, {} steps, with \"{}…\"", waited->steps,
                       first_scalars(notice, 40));
  return std::unexpected(fmt::format("{}; requests {}; notice {}", debug_panel_outcome(*waited),
                                     debug_list(kinds), debug_quoted(notice)));
}

CheckOutcome flat_reply(shell::App& app) {
  clear_panel_answer(app);
  on_main(app, [&] { ask_on_panel(app, PanelQuestion{.question = std::string(kFlatQuestion)}); });
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  // The mode tells the roads apart: a flat diagram that came back through the 3D ask must be
  // recorded as "hq-flat", not "scene".
  if (waited->mode == "hq-flat" && waited->drawn)
    return fmt::format("{}, {} steps", debug_quoted(waited->title), waited->steps);
  return std::unexpected(debug_panel_outcome(*waited));
}

CheckOutcome same_ask_saved(shell::App& app, const MockHandle& mock) {
  clear_panel_answer(app);
  const std::size_t from = mock.requests->snapshot().size();
  on_main(app, [&] { ask_on_panel(app, PanelQuestion{.question = std::string(kFlatQuestion)}); });
  auto waited = wait_for_panel_outcome(app, 30s);
  if (!waited) return std::unexpected(waited.error());
  // Counts requests of every sort, so a saved answer that still contacts the mock server in any
  // way fails.
  const std::size_t k = new_requests(mock, from).size();
  const bool saved = panel_content(app).saved_at.has_value();
  if (waited->mode == "saved" && saved && k == 0 && waited->drawn)
    return std::string(
        "shown from the saved answers with \"Saved answer, just now\", nothing sent");
  return std::unexpected(
      fmt::format("{}; {} requests; saved line {}", debug_panel_outcome(*waited), k, saved));
}

CheckOutcome history_opens_3d(shell::App& app) {
  std::optional<SavedAnswer> found;
  {
    // The entry is copied out and the lock released at the end of this block. Holding it while
    // waiting for the main thread could lock both up if opening the answer needs the history too.
    auto& history = history_state(app);
    std::lock_guard lock(history.mutex);
    // Looks at the 20 newest entries and takes the first that is high quality and not a notebook
    // answer; the earlier 3D asks of the run are what should have left one.
    for (const auto& entry : newest_history_entries(history.entries, 20))
      if (entry.high_quality && !entry.notebook) {
        found = entry;
        break;
      }
  }
  if (!found) return std::unexpected(std::string("no 3D answer in History"));
  clear_panel_answer(app);
  auto opened = on_main_and_wait(app, [&] { return open_saved_answer(app, found->id); });
  // A refusal to open ends the check here, instead of waiting 40 s for a record that would not
  // come.
  if (!opened) return std::unexpected(opened.error());
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  if (waited->drawn)
    return fmt::format("{}, {} steps, drawn again", debug_quoted(waited->title), waited->steps);
  return std::unexpected(debug_panel_outcome(*waited));
}

void run_3d_ask_checks(shell::App& app, Report& report, const MockHandle& mock) {
  // `start` is set in a statement of its own before each check. Function arguments have no fixed
  // order of evaluation, so a monotonic_now() inside the call could run after the check and
  // measure nothing.
  auto start = monotonic_now();
  record_outcome(report, "3D ask: the card hands over to 3D", start, hand_over(app, mock));
  start = monotonic_now();
  record_outcome(report, "3D ask picture (panel)", start,
                 save_window_picture(report.folder, app, "panel", "panel-3d.png"));
  // The tag at the head of each question also picks the branch in repair_outcome: "[cut]" is
  // judged by its effort, the other by its messages and first error.
  for (const auto& [question, name] :
       {std::pair{std::string_view("[cut] Self-test: a long scene"),
                  std::string_view("3D ask: a reply cut short is asked again")},
        std::pair{std::string_view("[broken] Self-test: a broken scene"),
                  std::string_view("3D ask: code that does not build is fixed")}}) {
    start = monotonic_now();
    record_outcome(report, name, start, second_request(app, mock, question));
  }
  start = monotonic_now();
  record_outcome(report, "3D ask: today's 3D used up, the quick drawing instead", start,
                 daily_limit(app, mock));
  start = monotonic_now();
  record_outcome(report, "Panel picture (3D used up)", start,
                 save_window_picture(report.folder, app, "panel", "panel-3d-used.png"));
  // The order matters from here: the flat reply has to be answered before the same question is
  // asked again, and History is read last, when there are 3D answers to find.
  start = monotonic_now();
  record_outcome(report, "3D ask: a flat diagram is drawn as it arrives", start, flat_reply(app));
  start = monotonic_now();
  record_outcome(report, "3D ask: the same ask again is the saved answer", start,
                 same_ask_saved(app, mock));
  start = monotonic_now();
  record_outcome(report, "History opens a 3D answer on the screen", start, history_opens_3d(app));
}

}  // namespace

// Some labels differ from the fields they show: "ok" is drawn, "error" is failure, "error_code" is
// code and "answer_chars" is chars. A reader of the report has to map them back.
std::string debug_panel_outcome(const PanelAnswerRecord& o) {
  return fmt::format(
      "Outcome {{ mode: {}, ok: {}, error: {}, error_code: {}, first_error: {}, notes: {}, title: "
      "{}, steps: {}, ms: {}, answer_chars: {} }}",
      debug_quoted(o.mode), o.drawn, debug_optional_text(o.failure), debug_optional_text(o.code),
      debug_optional_text(o.first_error), debug_list(o.notes), debug_quoted(o.title), o.steps,
      o.elapsed_ms, o.chars);
}

std::string debug_list(std::span<const std::string> texts) {
  std::string list = "[";
  // The comma goes before each text but the first, so an empty list gives "[]" and one text gives
  // no comma.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) list += ", ";
    list += debug_quoted(texts[i]);
  }
  return list + "]";
}

// Does not clear an older record, so callers do that before they start an answer; a record already
// there is returned at once. A drawing that failed is also an outcome: callers must still look at
// `drawn`.
Waited wait_for_panel_outcome(shell::App& app, std::chrono::milliseconds limit) {
  std::optional<PanelAnswerRecord> outcome;
  wait_until(limit, [&] {
    outcome = panel_answer(app);
    return outcome.has_value();
  });
  if (outcome) return *outcome;
  // The limit is cut to whole seconds for the text: 40000 ms reads "40 s". The panel's status is
  // added to show where the answer got stuck.
  return std::unexpected(fmt::format(
      "no outcome in {} s; panel: {}",
      std::chrono::duration_cast<std::chrono::seconds>(limit).count(), panel_content(app).status));
}

std::string kind_of_path(std::string_view path) {
  constexpr std::string_view key = "kind=";
  const auto at = path.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = path.substr(at + key.size());
  // Without a second "kind=" the find gives npos and substr takes the rest.
  // "/v1/claude/messages?kind=notebook" gives "notebook", while "?kind=hq_3d&x=1" gives
  // "hq_3d&x=1", so exact comparisons need the kind to be the last parameter.
  return std::string(rest.substr(0, rest.find(key)));
}

std::vector<std::string> relay_kinds(std::span<const LoggedRequest> requests) {
  std::vector<std::string> kinds;
  // A relay request without a kind still adds an empty text, so the list has one entry for each
  // relay request.
  for (const auto& request : requests)
    if (request.path.find("/v1/claude/") != std::string::npos)
      kinds.push_back(kind_of_path(request.path));
  return kinds;
}

std::vector<std::string> probe_paths(std::span<const LoggedRequest> requests) {
  std::vector<std::string> paths;
  // The part "probe" is what locked_stage puts in the address, so it matches all three endings of
  // the scene's attempts.
  for (const auto& request : requests)
    if (request.path.find("probe") != std::string::npos) paths.push_back(request.path);
  return paths;
}

std::string hq_system_text(const Json& body) {
  // Every level is tested for its type before it is read, so a null body or a `system` that is
  // plain text gives "" rather than an exception. The form expected is {"system": [{"text":
  // "…"}]}.
  if (!body.is_object()) return {};
  const auto system = body.find("system");
  if (system == body.end() || !system->is_array() || system->empty()) return {};
  const auto& first = system->front();
  if (!first.is_object()) return {};
  const auto text = first.find("text");
  return text != first.end() && text->is_string() ? text->get<std::string>() : std::string();
}

std::expected<void, std::string> hq_request_outcome(const Json& body) {
  const std::string system = hq_system_text(body);
  // The body is const, and [] on a const object needs the key to be there, so contains is asked
  // first. A missing value becomes null and fails the number test.
  Json maximum = body.is_object() && body.contains("max_tokens") ? body["max_tokens"] : Json();
  // Exactly 32000 passes; 31999 and the floating-point 32000.0 do not. The JSON library keeps
  // signed and unsigned integers apart, so each is read as its own type; a negative number becomes
  // 0 and fails.
  const bool limit_ok = maximum.is_number_integer() &&
                        (maximum.is_number_unsigned()
                             ? maximum.get<std::uint64_t>() == 32000
                             : std::max<std::int64_t>(maximum.get<std::int64_t>(), 0) == 32000);
  // Both the heading of the model list and an entry for the heart must be in the system text, so a
  // heading over a list without that model fails.
  if (limit_ok && system.find("Ready-made models") != std::string::npos &&
      system.find("heart (") != std::string::npos)
    return {};
  return std::unexpected(
      fmt::format("the 3D request: max_tokens {}, prompt {} chars", maximum.dump(), system.size()));
}

CheckOutcome repair_outcome(std::string_view question, const Json& body,
                            const PanelAnswerRecord& outcome) {
  // These defaults stand when the body lacks the fields, so a malformed request fails the tests
  // below: an empty effort is not "low", and 0 messages are not 3.
  std::string effort;
  std::size_t messages = 0;
  if (body.is_object()) {
    if (auto config = body.find("output_config"); config != body.end() && config->is_object())
      if (auto it = config->find("effort"); it != config->end() && it->is_string())
        effort = it->get<std::string>();
    if (auto list = body.find("messages"); list != body.end() && list->is_array())
      messages = list->size();
  }
  if (question.starts_with("[cut]")) {
    // The request is judged before the answer: a scene that was built after being asked again at
    // another effort still fails.
    if (effort != "low") return std::unexpected("asked again at effort " + effort);
    if (outcome.drawn) return std::string("max_tokens, asked again at effort low, built");
    return std::unexpected(debug_panel_outcome(outcome));
  }
  // first_error must be kept even when the repair worked, since it shows that the first code
  // really failed to build. It is also read for the success text below.
  if (messages != 3 || !outcome.first_error)
    return std::unexpected(fmt::format("{} messages, first error {}", messages,
                                       debug_optional_text(outcome.first_error)));
  if (outcome.drawn)
    return fmt::format("\"{}\" sent back with the code, fixed and built",
                       first_scalars(*outcome.first_error, 60));
  return std::unexpected(debug_panel_outcome(outcome));
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> jpeg_size(
    std::string_view bytes) {
  // A plain char may be signed, and then 0xFF would read as -1 and never equal a marker; the cast
  // gives 255. There is no range check here, so each caller tests the size first.
  const auto byte = [&](std::size_t at) { return std::uint8_t(bytes[at]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
    return std::unexpected(std::string("not a JPEG picture"));
  // Starts after the two opening bytes and goes from segment to segment: two bytes of marker, two
  // of length, then the content.
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF) return std::unexpected(std::string("a damaged JPEG marker"));
    const std::uint8_t marker = byte(at + 1);
    // The high byte comes first: 0x01 0x10 is 272.
    const std::size_t length = std::size_t(byte(at + 2)) << 8 | byte(at + 3);
    // Frame headers lie in 0xC0 to 0xCF, but 0xC4, 0xC8 and 0xCC in that range are not frames, and
    // reading a size from them would give nonsense.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Nine bytes are needed: marker 2, length 2, sample precision 1, height 2, width 2. A file
      // that ends earlier is reported as having no frame.
      if (at + 9 > bytes.size()) break;
      // The height is stored before the width, the reverse of the returned pair: 01 E0 02 80 means
      // 480 high and 640 wide, returned as {640, 480}.
      const std::uint32_t height = std::uint32_t(byte(at + 5)) << 8 | byte(at + 6);
      const std::uint32_t width = std::uint32_t(byte(at + 7)) << 8 | byte(at + 8);
      if (width == 0 || height == 0) return std::unexpected(std::string("a JPEG of no size"));
      return std::pair{width, height};
    }
    // The length counts its own two bytes, so less than 2 is impossible. A segment at 2 with
    // length 16 puts the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return std::unexpected(std::string("a damaged JPEG segment"));
    at += 2 + length;
  }
  return std::unexpected(std::string("a JPEG without a frame"));
}

void run_3d_checks(shell::App& app, Report& report, const MockHandle& mock) {
  for (auto label : {"card", "mark"})
    on_main(app, [&] {
      // A window that does not exist is passed over, and a failed hide is not reported. Both
      // windows are put away so that they do not cover what the next checks draw.
      if (auto window = app.get_window(label)) (void)window->hide();
    });
  check_overlay_loads(app, report);
  auto start = monotonic_now();
  record_outcome(report, "Overlay: quick drawing on the screen", start, quick_drawing(app));
  // Leaves the drawing 0.9 s more on the screen before its picture is taken. The clock for the
  // next check starts after the pause, so the wait is not counted.
  pause_for(900ms);
  start = monotonic_now();
  record_outcome(report, "Overlay picture", start, drawn_overlay_picture(app, report.folder));
  start = monotonic_now();
  record_outcome(report, "Panel picture", start,
                 save_window_picture(report.folder, app, "panel", "panel.png"));
  start = monotonic_now();
  record_outcome(report, "Panel: next step", start, next_step(app));

  start = monotonic_now();
  auto dna = scene_built(app, kDnaQuestion, canned_answer(CannedAnswer::DnaScene));
  record_outcome(report, "3D stage: Claude's code built and shown", start, dna);
  // The two pictures are taken only of a scene that was built. Otherwise they are absent from the
  // report, and the one failure is not repeated as three.
  if (dna) {
    pause_for(1500ms);
    start = monotonic_now();
    record_outcome(report, "3D card picture (from the page)", start,
                   stage_card_picture_check(app, report.folder));
    start = monotonic_now();
    record_outcome(report, "3D stage picture", start,
                   save_window_picture(report.folder, app, "stage", "stage-dna.png"));
  }
  start = monotonic_now();
  const auto heart = scene_built(app, kHeartQuestion, canned_answer(CannedAnswer::HeartScene));
  record_outcome(report, "3D stage: a ready-made model (heart pack)", start, heart);
  if (heart) {
    pause_for(1500ms);
    start = monotonic_now();
    record_outcome(report, "3D stage picture (heart)", start,
                   save_window_picture(report.folder, app, "stage", "stage-heart.png"));
  }
  run_model_library_checks(app, report, mock);

  start = monotonic_now();
  record_outcome(report, "3D stage: no network, no commands", start, locked_stage(app, mock));
  start = monotonic_now();
  record_outcome(report, "3D stage: a loop that never ends is stopped", start, endless_loop(app));

  run_3d_ask_checks(app, report, mock);
  // Runs after the 3D asks, and before the closing check so that its windows are covered by it
  // too.
  run_diagram_checks(app, report, mock);

  start = monotonic_now();
  on_main(app, [&] { close_panel(app); });
  pause_for(400ms);
  // All the windows still showing are collected before the verdict, so a failure names each of
  // them, not just the first.
  std::vector<std::string> up;
  for (auto label : {"overlay", "panel", "stage"})
    if (window_visible_by_label(app, label)) up.emplace_back(label);
  record_outcome(
      report, "Closing takes the drawing, the 3D scene and the panel away", start,
      up.empty() ? CheckOutcome("all hidden") : std::unexpected("still up: " + debug_list(up)));
}

}  // namespace tw
