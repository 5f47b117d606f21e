// The 3D stage in the whole app on the test desktop: scene scripts run in the stage's own web
// view (WebGL on the desktop's software renderer), their steps reach the panel, the 3D card gives
// a picture, an endless loop is stopped, and a script cannot get out of the stage's sandbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "tests/support/app_home.h"
#include "tests/support/stage_scenes.h"

namespace {

using shell::Json;

constexpr std::string_view kThreeSteps = tw_test::kGearsScene;

// A listener on 127.0.0.1 that counts the connections made to it.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          int client = ::accept(fd_, nullptr, nullptr);
          if (client >= 0) {
            ++connections_;
            ::close(client);
          }
        }
      }
    });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class DesktopStage : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }

  static tw::StageState& stage(shell::App& app) { return app.state<tw::StageState>(); }

  // Waits until `check` holds, up to `seconds`.
  static bool wait_for(std::function<bool()> check, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!check()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  static constexpr tw::StageRect kArea{40, 40, 900, 640};
};

TEST_F(DesktopStage, AThreeStepSceneRunsItsStepsReachThePanelAndTheCardGivesAPicture) {
  with_app([](shell::App& app) {
    EXPECT_EQ(app.get_window("stage"), nullptr) << "the stage is made on demand";
    const auto result = tw::run_stage_scene(app, kThreeSteps, kArea);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.title, "Two gears");
    ASSERT_EQ(result.steps.size(), 3u);
    EXPECT_EQ(result.steps[1].title, "The small gear drives");
    EXPECT_EQ(result.steps[2].caption, "Half the speed, twice the force.");
    EXPECT_EQ(result.parts, 2u);
    EXPECT_TRUE(result.notes.empty());
    ASSERT_TRUE(app.get_window("stage"));
    EXPECT_TRUE(app.get_window("stage")->is_visible());

    // Step moves reach the panel through the page's snapshots.
    tw::post_to_stage(app, "next", Json::array());
    ASSERT_TRUE(wait_for([&] { return tw::panel_content(app).index == 1; }));
    EXPECT_EQ(tw::panel_content(app).title, "Two gears");
    ASSERT_EQ(tw::panel_content(app).steps.size(), 3u);
    EXPECT_EQ(tw::panel_content(app).steps[1].caption, "It has half the teeth.");
    tw::post_to_stage(app, "goto", Json::array({2}));
    EXPECT_TRUE(wait_for([&] { return tw::panel_content(app).index == 2; }));

    // The page reports its card's place once it has laid it out.
    std::optional<tw::StageRect> card;
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard lock(stage(app).mutex);
      card = stage(app).card;
      return card.has_value();
    }));
    ASSERT_TRUE(card);
    // The camera has flown to the last step's view.
    EXPECT_TRUE(wait_for([&] {
      auto info = tw::call_stage(app, "info", Json::array(), std::chrono::seconds(2));
      return info && info->is_string() &&
             Json::parse(info->get<std::string>()).value("settled", false);
    }));
    auto jpeg = tw::stage_card_picture(app);
    ASSERT_TRUE(jpeg) << tw::last_picture_failure().value_or("");
    // Pictures for whoever looks at the stage by eye: the screen and the card's JPEG.
    if (const char* shots = std::getenv("TW_STAGE_SCREENSHOT")) {
      std::system(("import -window root " + std::string(shots) + ".png").c_str());
      std::ofstream(std::string(shots) + ".jpg", std::ios::binary) << *jpeg;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg->data()),
                                            int(jpeg->size()), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr) << "the picture does not decode as a JPEG";
    const double k = std::min(1.0, 640 / card->w);
    EXPECT_EQ(width, std::max(1L, std::lround(card->w * k)));
    EXPECT_EQ(height, std::max(1L, std::lround(card->h * k)));
    // WebGL drew something over the dark ground: not every pixel is the ground's colour.
    int drawn = 0;
    for (int i = 0; i < width * height; ++i) {
      const stbi_uc* p = pixels + i * 3;
      if (std::abs(p[0] - 0x16) + std::abs(p[1] - 0x16) + std::abs(p[2] - 0x18) > 60) ++drawn;
    }
    stbi_image_free(pixels);
    EXPECT_GT(drawn, width * height / 50) << "the card shows no model";

    tw::reset_stage(app);
    EXPECT_FALSE(app.get_window("stage")->is_visible());
    {
      std::lock_guard lock(stage(app).mutex);
      EXPECT_FALSE(stage(app).shown);
      EXPECT_FALSE(stage(app).card);
    }

    // The next scene on the kept window has its card again, so the mouse can reach it.
    const auto again = tw::run_stage_scene(app, kThreeSteps, kArea);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard lock(stage(app).mutex);
      return stage(app).card == card;
    }));
  });
}

// A scene taken away gives back what it put on the GPU: a stage that shows one scene after
// another holds no more than it held with the first.
TEST_F(DesktopStage, ASceneTakenAwayLeavesNothingOfItOnTheGpu) {
  with_app([](shell::App& app) {
    // The pieces on the GPU once the page has drawn what it shows (-1: no answer).
    auto gpu_pieces = [&app]() -> long {
      long pieces = -1;
      (void)wait_for([&] {
        auto info = tw::call_stage(app, "info", Json::array(), std::chrono::seconds(2));
        if (!info || !info->is_string()) return false;
        const Json read = Json::parse(info->get<std::string>());
        const Json gpu = read.value("gpu", Json());
        if (!gpu.is_object()) return false;
        pieces = gpu.value("geometries", 0L) + gpu.value("textures", 0L);
        return read.value("settled", false) && (!read.value("built", false) || pieces > 0);
      });
      return pieces;
    };
    std::vector<long> shown, after;
    for (int round = 0; round < 3; ++round) {
      const auto result = tw::run_stage_scene(app, kThreeSteps, kArea);
      ASSERT_TRUE(result.ok) << result.error;
      shown.push_back(gpu_pieces());
      tw::reset_stage(app);
      after.push_back(gpu_pieces());
    }
    EXPECT_GT(shown[0], 0) << "the scene put nothing on the GPU";
    EXPECT_EQ(shown[2], shown[0]) << "pieces shown per round: " << Json(shown).dump();
    // The engine's own pieces (its ground) stay; none of the scenes' do.
    EXPECT_LT(after[0], shown[0]);
    EXPECT_EQ(after[2], after[0]) << "pieces left after each reset: " << Json(after).dump();
  });
}

TEST_F(DesktopStage, AScriptThatThrowsNamesItsErrorAndTheNextRunStillWorks) {
  with_app([](shell::App& app) {
    const auto thrown = tw::run_stage_scene(app, "tw.title('x');\nnotDefined();", kArea);
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.error.find("notDefined"), std::string::npos) << thrown.error;
    EXPECT_NE(thrown.error.find("line 2"), std::string::npos) << thrown.error;
    EXPECT_FALSE(app.get_window("stage")->is_visible());
    const auto unknown = tw::run_stage_scene(app, "tw.model('no_such_model');", kArea);
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.error.find("no_such_model"), std::string::npos) << unknown.error;
    const auto good = tw::run_stage_scene(app, kThreeSteps, kArea);
    EXPECT_TRUE(good.ok) << good.error;
  });
}

TEST_F(DesktopStage, AnEndlessLoopIsStoppedAfterFifteenSecondsAndANewStageServesTheNextRun) {
  with_app([](shell::App& app) {
    const auto started = std::chrono::steady_clock::now();
    const auto looped = tw::run_stage_scene(app, "while (true) {}", kArea);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(looped.ok);
    EXPECT_EQ(looped.error, tw::kSceneTooLong);
    EXPECT_GE(took, std::chrono::seconds(15));
    EXPECT_EQ(app.get_window("stage"), nullptr) << "a stuck stage is closed";
    const auto next = tw::run_stage_scene(app, kThreeSteps, kArea);
    EXPECT_TRUE(next.ok) << next.error;
  });
}

// Each wall of the sandbox: the script's attempts are noted in the page, and a later scene
// reads the notes back through its own title.
TEST_F(DesktopStage, AScriptCannotReachTheNetworkTheAppOrAnotherPage) {
  Listener listener;
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  const std::string attempts =
      R"JS(
const notes = window.__probe = {};
const note = (key) => (value) => { notes[key] = String(value); };
fetch(')JS" +
      base + R"JS(/fetch').then(note('fetch'), note('fetch'));
const xhr = new XMLHttpRequest();
try { xhr.open('GET', ')JS" +
      base +
      R"JS(/xhr'); xhr.onerror = note('xhr'); xhr.onload = note('xhr'); xhr.send(); } catch (e) { note('xhr')(e); }
const img = new Image();
img.onload = () => note('image')('loaded');
img.onerror = () => note('image')('refused');
img.src = ')JS" +
      base + R"JS(/image.png';
try { new WebSocket(')JS" +
      "ws://127.0.0.1:" + std::to_string(listener.port()) +
      R"JS(/'); } catch (e) { note('socket')(e); }
try { window.webkit.messageHandlers.tidewick.postMessage({ cmd: 'note_save', args: {} }); note('bridge')('sent'); } catch (e) { note('bridge')(e); }
note('key')(typeof window.__TIDEWICK__);
window.webkit.messageHandlers.post.postMessage({ window: 'main', cmd: 'show_main', type: 'card', x: 1, y: 2, w: 3, h: 4 });
try { localStorage.setItem('kept', 'yes'); } catch (e) {}
setTimeout(() => { location.href = ')JS" +
      base + R"JS(/away'; }, 0);
tw.step({ title: 'probe' });
)JS";

  with_app([&](shell::App& app) {
    const auto probe = tw::run_stage_scene(app, attempts, kArea);
    ASSERT_TRUE(probe.ok) << probe.error;
    // The forged message counts as the stage's own: it set the stage's card, nothing else.
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(stage(app).mutex);
      return stage(app).card == tw::StageRect{1, 2, 3, 4};
    }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto read = tw::run_stage_scene(app, R"JS(
tw.title(location.pathname);
for (const [key, value] of Object.entries(window.__probe)) tw.step({ title: key, caption: value });
)JS",
                                          kArea);
    ASSERT_TRUE(read.ok) << read.error;
    std::map<std::string, std::string> notes;
    for (const auto& step : read.steps) notes[step.title] = step.caption;
    EXPECT_TRUE(notes.contains("fetch"));
    EXPECT_EQ(notes["fetch"].find("[object Response]"), std::string::npos) << notes["fetch"];
    EXPECT_EQ(notes["image"], "refused");
    EXPECT_EQ(notes["bridge"].find("sent"), std::string::npos) << notes["bridge"];
    EXPECT_EQ(notes["key"], "undefined");
    EXPECT_EQ(read.title, "/hq.html") << "the page navigated away";
    EXPECT_EQ(listener.connections(), 0) << "the stage reached the network";
  });
  // Nothing of the stage's page is kept for the next run of the app.
  with_app([](shell::App& app) {
    const auto kept = tw::run_stage_scene(
        app, "tw.title(String(localStorage.getItem('kept'))); tw.step({});", kArea);
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.title, "null");
  });
}

}  // namespace

namespace {

// The worked scenes of the 3D prompt: each from its "EXAMPLE A" line to the next blank line.
std::vector<std::pair<std::string, std::string>> prompt_scenes() {
  std::ifstream file(std::string(TW_SOURCE_DIR) + "/src/ai/prompts/animated_3d.txt");
  std::vector<std::pair<std::string, std::string>> scenes;
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("EXAMPLE A")) {
      scenes.push_back({line, ""});
      continue;
    }
    if (scenes.empty()) continue;
    if (line.empty()) {
      if (!scenes.back().second.empty() && scenes.back().second.back() != '\f')
        scenes.back().second += '\f';  // the scene has ended
      continue;
    }
    if (!scenes.back().second.ends_with('\f')) scenes.back().second += line + "\n";
  }
  for (auto& scene : scenes)
    if (scene.second.ends_with('\f')) scene.second.pop_back();
  return scenes;
}

// The steps a worked scene's heading states: "EXAMPLE A2 (6 steps): ..."; 0 when it states none.
std::size_t stated_steps(const std::string& heading) {
  const auto open = heading.find(" (");
  return open == std::string::npos ? 0 : std::strtoul(heading.c_str() + open + 2, nullptr, 10);
}

TEST_F(DesktopStage, TheWorkedScenesOfTheThreeDPromptBuildWithEveryStepAndNoProblem) {
  const auto scenes = prompt_scenes();
  ASSERT_GE(scenes.size(), 3u) << "the prompt's worked scenes were not found";
  with_app([&](shell::App& app) {
    for (const auto& [name, code] : scenes) {
      SCOPED_TRACE(name);
      const auto result = tw::run_stage_scene(app, code, kArea);
      ASSERT_TRUE(result.ok) << result.error;
      EXPECT_GE(result.steps.size(), 4u);
      EXPECT_EQ(result.steps.size(), stated_steps(name));
      EXPECT_FALSE(result.title.empty());
      EXPECT_TRUE(result.notes.empty()) << result.notes.front();
      // Every step is played once: a step's enter or update that throws is a problem.
      for (std::size_t i = 1; i < result.steps.size(); ++i)
        tw::post_to_stage(app, "goto", Json::array({i}));
      ASSERT_TRUE(wait_for(
          [&] { return tw::panel_content(app).index == std::int64_t(result.steps.size()) - 1; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(tw::take_stage_problems(app), std::vector<std::string>{});
      tw::reset_stage(app);
    }
  });
}

}  // namespace
