// The card page in a real web view: each sample answer streamed in as the core sends it, played
// to its last step, checked through what the page reports, and saved as a picture in the build
// folder (card-pages/<sample>.png) for a person to look at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "tests/support/keep_screen.h"
#include "tests/support/main_loop_poll.h"

using tw_test::later;

namespace {

namespace fs = std::filesystem;
using shell::Json;

// The build passes both roots in as macros: pages and samples come from the source tree, while
// pictures go to the build folder.
const fs::path kWeb = fs::path(TW_SOURCE_DIR) / "web";
const fs::path kDist = kWeb / "dist";
const fs::path kPictures = fs::path(TW_BINARY_DIR) / "card-pages";

// The app's policy without the script hashes the asset index adds.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:";

// The lookup uses the extension with its dot and its case as written, so ".HTML" would get the
// general binary type.
std::string content_type(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},     {".svg", "image/svg+xml"},  {".ndjson", "application/x-ndjson"},
      {".json", "application/json"}};
  auto it = types.find(path.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// A file that cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Serves the built pages straight from disk; nothing outside the folder is reachable.
shell::SchemeResponse serve_dist(const shell::SchemeRequest& request) {
  std::string path = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
  // Checked before the disk is touched. Any two dots in a row are refused, even inside a file
  // name.
  if (path.find("..") != std::string::npos) return {403, "text/plain", {}, "refused"};
  // The leading slash has to go, because joining an absolute path would replace kDist instead of
  // extending it.
  const fs::path file = kDist / path.substr(1);
  if (!fs::is_regular_file(file)) return {404, "text/plain", {}, "missing"};
  shell::SchemeResponse response{200, content_type(file), {}, read_file(file)};
  // The policy governs a document, so scripts, fonts and pictures are sent without it.
  if (file.extension() == ".html") response.headers.push_back({"Content-Security-Policy", kPolicy});
  return response;
}

// The top-level build makes web/dist; a test run straight after a checkout builds it here.
bool ensure_dist() {
  // Both the page and its engine must be there; a half-built folder leads to a new build.
  if (fs::exists(kDist / "card.html") && fs::exists(kDist / "engine/tidewick-notebook.js"))
    return true;
  // Without the installed packages a build cannot work, so the caller skips the test instead of
  // failing it.
  if (!fs::exists(kWeb / "node_modules")) return false;
  const std::string command = "cd '" + kWeb.string() + "' && npm run build >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && fs::exists(kDist / "card.html");
}

// The card window as the core makes it: transparent, undecorated, sized by its page.
std::expected<void, std::string> open_card_window(shell::App& app) {
  shell::WindowConfig config;
  // The label is how events, scripts and pictures are directed to this window later on.
  config.label = "card";
  config.url = "card.html";
  config.title = "tidewick";
  // Just the starting size; the page's "size" messages change it.
  config.width = 700;
  config.height = 600;
  config.decorations = false;
  config.transparent = true;
  config.resizable = false;
  auto window = app.create_window(config);
  if (!window) return std::unexpected(window.error());
  return {};
}

// The name is both the script's file name and the picture's. The number of steps is what the page
// must report at the end, and "words" marks a sample answered with points of text in place of a
// drawing, which is checked differently.
struct Sample {
  std::string name;
  std::string question;
  std::size_t steps;
  bool words;
};

const std::vector<Sample> kSamples = {
    {"deltoid", "Which muscles move the shoulder?", 4, false},
    {"f35", "How does the F-35B hover?", 5, false},
    {"inflation", "inflation kya hota hai, simple me batao", 1, true},
    {"tensors", "What are tensors and targets?", 5, false},
};

// Filled in while the app runs and read by the test after run() has returned.
struct Outcome {
  Json snapshot;
  std::vector<std::string> types;  // every message type the page posted for this sample
  std::string page_facts;          // what the page's DOM shows at the end, as JSON
  std::string picture_error;
};

// Plays the samples one after another on the main thread, the way the core's sample player does.
class Driver {
 public:
  // A chain of timers and callbacks on the main loop: "ready" starts play, then come feed,
  // to_last_step, wait_for_drawing and record, which plays the next sample. They all run on one
  // thread, so the members need no lock, but the object must live until the loop ends.
  explicit Driver(shell::GtkApp& app) : app_(app) {}

  void on_message(const Json& msg) {
    const std::string type = msg.value("type", "");
    // The guard keeps a second "ready" from starting the samples over; such a message is recorded
    // like the others.
    if (type == "ready" && !started_) {
      started_ = true;
      later(300, [this] { play(0); });
      return;
    }
    // Handled before the index check below, so the window goes on following the page after the
    // last sample.
    if (type == "size") {
      if (auto window = app_.get_window("card"))
        (void)window->set_size({msg.value("width", 700), msg.value("height", 600)});
    }
    // After the last sample current_ equals the number of samples, and using it as an index would
    // run past the end.
    if (current_ >= kSamples.size()) return;
    outcomes_[kSamples[current_].name].types.push_back(type);
    // Each snapshot replaces the one before, so the test sees the last one posted.
    if (type == "snapshot") outcomes_[kSamples[current_].name].snapshot = msg;
  }

  const std::map<std::string, Outcome>& outcomes() const { return outcomes_; }

 private:
  // Sends the page a function name with its arguments as an array; calls without arguments send an
  // empty array.
  void nb(const std::string& fn, Json args = Json::array()) {
    app_.emit_to("card", "nb", Json{{"fn", fn}, {"args", std::move(args)}});
  }

  void play(std::size_t index) {
    // Set before the page is told anything, so messages caused by the calls below are filed under
    // the new sample.
    current_ = index;
    // The one normal way out of the loop: code 0 is what the test expects from run().
    if (index >= kSamples.size()) return app_.exit(0);
    const Sample& sample = kSamples[index];
    script_ = read_file(kWeb / "public/samples" / (sample.name + ".ndjson"));
    // Clears the previous sample's answer before the new question starts.
    nb("reset");
    nb("setFollowup", Json::array({false}));
    nb("start", Json::array({sample.question}));
    nb("level", Json::array({nullptr, Json::array(), false}));
    offset_ = 0;
    later(350, [this] { feed(); });
  }

  // 40 characters every 16 ms, as the sample player streams a script.
  void feed() {
    if (offset_ >= script_.size()) {
      nb("end");
      return later(200, [this] { to_last_step(); });
    }
    // The 40 are bytes, so a cut can fall inside a UTF-8 character. Continuation bytes look like
    // 10xxxxxx, and the next line moves the end past them: with C3 at offset 39 and A9 at offset
    // 40, the end becomes 41 and the letter stays whole.
    std::size_t end = std::min(script_.size(), offset_ + 40);
    while (end < script_.size() && (static_cast<unsigned char>(script_[end]) & 0xC0) == 0x80) ++end;
    nb("feed", Json::array({script_.substr(offset_, end - offset_)}));
    offset_ = end;
    later(16, [this] { feed(); });
  }

  void to_last_step() {
    // Steps count from zero, so a sample with four steps goes to step 3.
    nb("goto", Json::array({kSamples[current_].steps - 1}));
    // Each sample has its own waiting time.
    waited_ = 0;
    later(100, [this] { wait_for_drawing(); });
  }

  // The drawing is done when no animation with an end is still running.
  void wait_for_drawing() {
    const char* js = R"(return document.getAnimations().filter((a) => a.playState === 'running' &&
        Number.isFinite(a.effect.getComputedTiming().endTime)).length)";
    app_.evaluate_script("card", js, [this](std::expected<std::string, std::string> running) {
      // Adds 200 ms per question, so after 75 answers that still report movement the picture is
      // taken anyway. A script that fails also ends the waiting.
      waited_ += 200;
      if (running && *running != "0" && waited_ < 15000)
        return later(200, [this] { wait_for_drawing(); });
      later(300, [this] { record(); });
    });
  }

  // Collects what the page shows, then takes the picture. A missing failure element counts as
  // failed, so a page that never drew its parts cannot pass.
  void record() {
    const char* js = R"(return JSON.stringify({
      heading: document.querySelector('.nb-heading')?.textContent ?? '',
      say: document.querySelector('.nb-say')?.textContent ?? '',
      count: document.querySelector('.nb-count')?.textContent ?? '',
      shapes: document.querySelectorAll('.nb-shapes > g').length,
      swashes: document.querySelectorAll('.nb-swashes > g').length,
      points: document.querySelectorAll('.nb-words li').length,
      mark: document.querySelector('.nb-words .nb-mark')?.textContent ?? '',
      failed: document.querySelector('.nb-fail')?.hasAttribute('data-on') ?? true,
    }))";
    app_.evaluate_script("card", js, [this](std::expected<std::string, std::string> facts) {
      Outcome& outcome = outcomes_[kSamples[current_].name];
      // The script returns a string that is sent as JSON itself, so this parse removes the outer
      // quotes, and the test parses the inner object later.
      outcome.page_facts = facts ? Json::parse(*facts).get<std::string>() : "{}";
      fs::create_directories(kPictures);
      // The picture is ready only when the callback runs. Starting the next sample sooner could
      // change the page under it, and current_, which the callback uses to file an error.
      app_.snapshot("card", kPictures / (kSamples[current_].name + ".png"),
                    [this](std::expected<void, std::string> saved) {
                      if (!saved) outcomes_[kSamples[current_].name].picture_error = saved.error();
                      play(current_ + 1);
                    });
    });
  }

  shell::GtkApp& app_;
  bool started_ = false;
  std::size_t current_ = 0;
  std::string script_;
  // Counts the bytes of the script already sent.
  std::size_t offset_ = 0;
  // Milliseconds spent waiting for the current sample's animations.
  int waited_ = 0;
  std::map<std::string, Outcome> outcomes_;
};

TEST(CardPage, PlaysEverySampleToItsLastStepAndSavesAPictureOfIt) {
  // This form returns false when there is no display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no display: run under scripts/with-desktop";
  if (!ensure_dist())
    GTEST_SKIP()
        << "web/dist is missing and could not be built: run `npm ci && npm run build` in web/";

  // The command function below refers to this pointer, but a Driver needs the app, which needs the
  // options first. So it is declared empty here and filled before run().
  std::unique_ptr<Driver> driver;
  std::vector<std::string> page_errors;
  shell::ShellOptions options;
  options.app_pages = serve_dist;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  options.commands = [&](shell::App&, shell::Invoke& call) {
    if (call.command == "card_event") {
      const Json msg = call.payload.value("msg", Json::object());
      // Collected and not asserted here, so the samples play on and all the errors are reported
      // together.
      if (msg.value("type", "") == "error") page_errors.push_back(msg.value("message", ""));
      driver->on_message(msg);
      call.responder.resolve(nullptr);
      return true;
    }
    // An explicit refusal keeps the page from waiting for a quiz that will not come.
    if (call.command == "card_quiz") {
      call.responder.reject("no quiz in this test");
      return true;
    }
    return false;
  };
  options.setup = open_card_window;
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  driver = std::make_unique<Driver>(**app);
  // A watchdog: if the chain stops, the loop ends with code 99 after 100 seconds and the test
  // fails instead of hanging. The callback is a plain C function and cannot capture, so the app is
  // handed over as data.
  g_timeout_add_seconds(
      100,
      [](gpointer data) -> gboolean {
        static_cast<shell::GtkApp*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      app->get());
  ASSERT_EQ((*app)->run(), 0) << "the samples did not finish playing in time";

  EXPECT_TRUE(page_errors.empty()) << "page errors: " << Json(page_errors).dump();
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    // The map is read-only here and operator[] would need to insert, so a sample that was never
    // played shows up as a missing key.
    const auto found = driver->outcomes().find(sample.name);
    ASSERT_NE(found, driver->outcomes().end());
    const Outcome& outcome = found->second;
    const Json& snap = outcome.snapshot;
    ASSERT_TRUE(snap.is_object()) << "no snapshot was posted";
    EXPECT_EQ(snap["steps"].size(), sample.steps);
    EXPECT_EQ(snap["index"], sample.steps - 1);
    EXPECT_EQ(snap["streaming"], false);
    EXPECT_EQ(snap["skipped"], 0);
    const Json facts = Json::parse(outcome.page_facts);
    EXPECT_EQ(facts["failed"], false);
    // With four steps the page must read "4 / 4", the count from one that matches index 3.
    EXPECT_EQ(facts["count"], std::to_string(sample.steps) + " / " + std::to_string(sample.steps));
    EXPECT_EQ(facts["heading"], snap["steps"].back()["title"]);
    if (sample.words) {
      EXPECT_EQ(facts["points"], 3);
      EXPECT_FALSE(facts["mark"].get<std::string>().empty())
          << "the gist's mark is not highlighted";
    } else {
      // A drawn answer must leave several shapes and must have announced its steps, points and
      // size along the way.
      EXPECT_GT(facts["shapes"].get<int>(), 3);
      const auto& types = outcome.types;
      for (const char* expected : {"step", "point", "size"})
        EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
    }
    EXPECT_TRUE(outcome.picture_error.empty()) << outcome.picture_error;
    const fs::path picture = kPictures / (sample.name + ".png");
    ASSERT_TRUE(fs::exists(picture));
    EXPECT_GT(fs::file_size(picture), 10000u) << "the picture is nearly empty";
  }
}

// Steps with and without the line under the heading: the drawing must stay where it is.
constexpr const char* kMixedSubs =
    R"({"t":"card","title":"steady sheet","w":420,"h":220}
{"t":"step","title":"A heading only","say":"No line under it."}
{"t":"box","id":"a","x":40,"y":40,"w":120,"h":60,"text":"one"}
{"t":"step","title":"A heading with a line","sub":"The small line under the heading","say":"One line under it."}
{"t":"box","id":"b","x":220,"y":40,"w":120,"h":60,"text":"two"}
{"t":"step","title":"A long line under this one","sub":"A line under the heading that is far too long to fit on one line of this narrow card at all","say":"A long line."}
{"t":"box","id":"c","x":40,"y":130,"w":120,"h":60,"text":"three"}
{"t":"step","title":"Back to a heading only","say":"None again."}
)";

// The card page with a drawing on it, and a script run on it once it is ready.
void with_card_page(const std::string& script,
                    const std::function<void(shell::GtkApp&, std::function<void()> done)>& steps) {
  // Stays empty until the app is made; the callbacks below run with it filled in. The steps
  // receive a "done" function that ends the loop with code 0, and steps that do not call it run
  // into the 40-second limit.
  shell::GtkApp* app_ptr = nullptr;
  bool started = false;
  shell::ShellOptions options;
  options.app_pages = serve_dist;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  options.commands = [&](shell::App&, shell::Invoke& call) {
    if (call.command != "card_event") return false;
    const Json msg = call.payload.value("msg", Json::object());
    const std::string type = msg.value("type", "");
    if (type == "ready" && !started) {
      started = true;
      // The nested callbacks hold references to this function's variables, which stay alive
      // because run() does not return before the loop ends.
      later(300, [&] {
        auto nb = [&](const std::string& fn, Json args) {
          app_ptr->emit_to("card", "nb", Json{{"fn", fn}, {"args", std::move(args)}});
        };
        nb("setFollowup", Json::array({false}));
        nb("start", Json::array({"A question"}));
        // The whole script goes in one piece, as these tests look at the finished page and not at
        // the streaming.
        nb("feed", Json::array({script}));
        nb("end", Json::array());
        later(300, [&] { steps(*app_ptr, [&] { app_ptr->exit(0); }); });
      });
    }
    if (type == "size") {
      if (auto window = app_ptr->get_window("card"))
        (void)window->set_size({msg.value("width", 700), msg.value("height", 600)});
    }
    call.responder.resolve(nullptr);
    return true;
  };
  options.setup = open_card_window;
  auto app = shell::GtkApp::create(std::move(options));
  // A failed assertion leaves this helper but not its caller, which is why each test checks its
  // collected results before using them.
  ASSERT_TRUE(app) << app.error();
  app_ptr = app->get();
  g_timeout_add_seconds(
      40,
      [](gpointer data) -> gboolean {
        static_cast<shell::GtkApp*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      app->get());
  ASSERT_EQ((*app)->run(), 0) << "the page's steps did not finish in time";
}

TEST(CardPage, TheDrawingKeepsItsPlaceWhetherAStepHasALineUnderItsHeadingOrNot) {
  if (!gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no display: run under scripts/with-desktop";
  if (!ensure_dist())
    GTEST_SKIP()
        << "web/dist is missing and could not be built: run `npm ci && npm run build` in web/";

  std::vector<double> tops;
  std::vector<std::string> subs;
  // Declared outside the callback because the function calls itself from timers that fire after
  // the callback has returned. For the same reason "done" is copied into it.
  std::function<void(int)> measure;
  with_card_page(kMixedSubs, [&](shell::GtkApp& app, std::function<void()> done) {
    measure = [&, done](int step) {
      // The script has four steps, numbered 0 to 3.
      if (step >= 4) return done();
      app.emit_to("card", "nb", Json{{"fn", "goto"}, {"args", Json::array({step})}});
      later(400, [&, step] {
        const char* js = R"(return JSON.stringify({
          top: document.querySelector('.nb-sheet').getBoundingClientRect().top,
          sub: document.querySelector('.nb-sub').textContent}))";
        app.evaluate_script("card", js, [&, step](std::expected<std::string, std::string> got) {
          if (got) {
            const Json facts = Json::parse(Json::parse(*got).get<std::string>());
            tops.push_back(facts["top"].get<double>());
            subs.push_back(facts["sub"].get<std::string>());
          }
          // Goes on even when reading a step failed, so the loop still ends; the missing entry is
          // caught by the size check below.
          measure(step + 1);
        });
      });
    };
    measure(0);
  });
  ASSERT_EQ(tops.size(), 4u);
  // The first step has no line and the second has one, which shows that the positions compared
  // really come from both kinds of step.
  EXPECT_EQ(subs[0], "");
  EXPECT_NE(subs[1], "");
  for (std::size_t i = 1; i < tops.size(); ++i)
    EXPECT_NEAR(tops[i], tops[0], 1.0)
        << "step " << i + 1 << " (line under the heading: \"" << subs[i] << "\")";
}

TEST(CardPage, ATooltipGoesWhenItsControlIsUsedAndNeverLingersOverTheMenu) {
  if (!gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no display: run under scripts/with-desktop";
  if (!ensure_dist())
    GTEST_SKIP()
        << "web/dist is missing and could not be built: run `npm ci && npm run build` in web/";
  std::vector<std::string> seen;
  // A tip that exists but is hidden counts as empty text, the same as no tip at all.
  const char* facts = R"(const tip = document.querySelector('.tw-tip');
    return JSON.stringify({
      tip: tip && tip.style.display !== 'none' ? tip.textContent : '',
      title: document.querySelector('.nb-tool[title="Download"]') ? 'Download' : '',
      menu: document.querySelector('.nb-menu')?.hasAttribute('data-on') ?? false}))";
  with_card_page(kMixedSubs, [&](shell::GtkApp& app, std::function<void()> done) {
    // Adds one reading and then continues, so the first entry is the state after hovering and the
    // second after pressing. A failed script still adds an entry, which keeps that order.
    auto read = [&, done](std::function<void()> next) {
      app.evaluate_script("card", facts, [&, next](std::expected<std::string, std::string> got) {
        seen.push_back(got ? Json::parse(*got).get<std::string>() : "{}");
        next();
      });
    };
    // The event bubbles, so a listener on a parent element receives it too.
    const char* hover = R"(document.querySelector('.nb-tool[title="Download"]')
        .dispatchEvent(new PointerEvent('pointerover', {bubbles: true}));)";
    // click() by itself sends no pointer events, so the press is sent first, in the order a real
    // click has.
    const char* press = R"(const b = document.querySelector('.nb-tool[title="Download"]');
      b.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); b.click();)";
    app.evaluate_script("card", hover, [&, read, press, done](auto) {
      later(900, [&, read, press, done] {
        read([&, read, press, done] {
          app.evaluate_script("card", press,
                              [&, read, done](auto) { later(300, [read, done] { read(done); }); });
        });
      });
    });
  });
  ASSERT_EQ(seen.size(), 2u);
  // One parse is enough here, since the reader above has already removed the outer string.
  const Json hovered = Json::parse(seen[0]), pressed = Json::parse(seen[1]);
  EXPECT_EQ(hovered["tip"], "Download") << "the page's own tip shows on a rest";
  EXPECT_EQ(hovered["title"], "Download") << "the button keeps its title (its accessible name)";
  EXPECT_EQ(pressed["menu"], true);
  EXPECT_EQ(pressed["tip"], "") << "the tip stays over the open menu";
}

// A long file name in the download notice gives way; the "Open folder" button beside it stays
// whole and inside the notice and the card.
TEST(CardPage, TheDownloadNoticeKeepsItsOpenFolderButtonWholeBesideALongFileName) {
  if (!gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no display: run under scripts/with-desktop";
  if (!ensure_dist())
    GTEST_SKIP()
        << "web/dist is missing and could not be built: run `npm ci && npm run build` in web/";
  const std::string saved =
      "Saved to Downloads · steady-sheet-a-question-asked-at-length-about-everything.png";
  Json facts;
  with_card_page(kMixedSubs, [&](shell::GtkApp& app, std::function<void()> done) {
    // Shows the notice directly, so no picture has to be saved to Downloads for it.
    app.emit_to("card", "nb", Json{{"fn", "exported"}, {"args", Json::array({true, saved})}});
    later(500, [&, done] {
      // A scroll width larger than the client width means that the content is cut. A missing
      // button counts as cut too.
      const char* js = R"(const box = (n) => { const r = n.getBoundingClientRect();
          return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
        const toast = document.querySelector('.nb-toast');
        const button = toast.querySelector('button');
        const words = toast.querySelector('.nb-toast-text');
        return JSON.stringify({card: box(document.querySelector('.nb-card')), toast: box(toast),
          button: button ? box(button) : null, label: button?.textContent ?? '',
          buttonCut: button ? button.scrollWidth > button.clientWidth : true,
          wordsCut: words ? words.scrollWidth > words.clientWidth : false,
          wordsTitle: words?.title ?? ''}))";
      app.evaluate_script("card", js, [&, done](std::expected<std::string, std::string> got) {
        // If the script fails, facts stays null and the first assertion after the loop reports it.
        if (got) facts = Json::parse(Json::parse(*got).get<std::string>());
        // Taken before "done" ends the loop, while the notice is still on the screen.
        tw_test::keep_screen("card-pages/download-notice.png");
        done();
      });
    });
  });
  ASSERT_TRUE(facts.is_object());
  ASSERT_TRUE(facts["button"].is_object()) << "the notice has no button";
  EXPECT_EQ(facts["label"], "Open folder");
  EXPECT_FALSE(facts["buttonCut"].get<bool>()) << "the button's label is cut";
  const Json& button = facts["button"];
  // All four edges of the button must lie within the notice and also within the card, because the
  // notice itself could stick out of the card.
  for (const char* outer : {"toast", "card"}) {
    SCOPED_TRACE(outer);
    const Json& box = facts[outer];
    EXPECT_GE(button["left"].get<double>(), box["left"].get<double>());
    EXPECT_LE(button["right"].get<double>(), box["right"].get<double>());
    EXPECT_GE(button["top"].get<double>(), box["top"].get<double>());
    EXPECT_LE(button["bottom"].get<double>(), box["bottom"].get<double>());
  }
  EXPECT_TRUE(facts["wordsCut"].get<bool>()) << "the long name was expected to need cutting";
  EXPECT_EQ(facts["wordsTitle"], saved) << "the whole text stays readable in its title";
}

}  // namespace
