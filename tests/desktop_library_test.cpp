// The model library in the whole app on the test desktop: models that have a pack open on the
// stage with their tour, every step is played with no problem on the page, and the panel is set
// up for questions about the open model. TW_LIBRARY_SCREENSHOT=<path> keeps a picture of the
// screen with the first model open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "src/ask/explain.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/diagrams/library.h"
#include "src/selftest/selftest_hooks.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/app_home.h"
#include "tests/support/main_page.h"

namespace {

using shell::Json;
using namespace std::chrono_literals;

// The catalog's models that have a pack script, in catalog order, the first three of them.
std::vector<tw::LibraryModel> models_with_packs() {
  std::vector<tw::LibraryModel> found;
  const std::filesystem::path packs = TW_SOURCE_DIR "/web/public/engine/packs";
  for (auto& model : tw::library_models())
    if (found.size() < 3 && std::filesystem::exists(packs / (model.id + ".js")))
      found.push_back(std::move(model));
  return found;
}

class DesktopLibrary : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }
  void with_app(std::function<void(shell::App&)> body) {
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(std::chrono::seconds(110), [&app] { app.exit(99); });
      app.runtime().spawn_blocking([&app, &body] {
        body(app);
        app.exit(0);
      });
    };
    EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the test did not end in time";
  }
};

TEST_F(DesktopLibrary, ModelsOpenOnTheStageAndEveryPartStepsWithoutAProblem) {
  const auto models = models_with_packs();
  ASSERT_FALSE(models.empty()) << "no model of the catalog has a pack";
  with_app([&](shell::App& app) {
    bool first = true;
    for (const auto& model : models) {
      SCOPED_TRACE(model.id);
      tw::on_main_and_wait(app, [&] { tw::clear_panel_answer(app); });
      const auto opened =
          tw::on_main_and_wait(app, [&] { return tw::library_open(app, model.id); });
      ASSERT_TRUE(opened) << opened.error();
      std::optional<tw::PanelAnswerRecord> record;
      ASSERT_TRUE(
          tw::wait_until(40s, [&] { return (record = tw::panel_answer(app)).has_value(); }));
      EXPECT_TRUE(record->drawn) << record->failure.value_or("") << " "
                                 << record->first_error.value_or("");
      EXPECT_EQ(record->mode, "library");
      EXPECT_EQ(record->title, model.name);
      const auto payload = tw::panel_content(app);
      EXPECT_EQ(payload.placeholder, tw::library_placeholder(model.name));
      const auto& steps = payload.steps;
      ASSERT_GE(steps.size(), 2u);
      EXPECT_EQ(steps[0].title, model.name);
      EXPECT_EQ(steps[1].title, tw::humanize_part_name(model.parts.front()));
      if (first && std::getenv("TW_LIBRARY_SCREENSHOT")) {
        std::this_thread::sleep_for(1500ms);
        std::system(
            ("import -window root " + std::string(std::getenv("TW_LIBRARY_SCREENSHOT"))).c_str());
      }
      first = false;
      for (std::size_t i = 1; i < steps.size(); ++i) {
        tw::post_to_stage(app, "goto", Json::array({i}));
        ASSERT_TRUE(
            tw::wait_until(10s, [&] { return tw::panel_content(app).index == std::int64_t(i); }))
            << "step " << i;
      }
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(tw::take_stage_problems(app), std::vector<std::string>{});
    }
  });
}

// The self-test's heart scene stands on the heart pack's part ids: every step plays without a
// problem on the page.
TEST_F(DesktopLibrary, TheHeartSceneRunsOnTheHeartPackThroughItsEightSteps) {
  with_app([](shell::App& app) {
    const auto result = tw::run_stage_scene(app, tw::canned_answer(tw::CannedAnswer::HeartScene),
                                            tw::StageRect{40, 40, 900, 640});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.title, "How the heart pumps blood");
    std::vector<std::string> titles;
    for (const auto& step : result.steps) titles.push_back(step.title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"The heart", "Used blood comes back",
                                        "Right side: to the lungs", "Fresh blood returns",
                                        "Left side: to the whole body", "The heart feeds itself",
                                        "Inside: four one-way valves", "Two loops, one beat"}));
    EXPECT_TRUE(result.notes.empty()) << result.notes.front();
    for (std::size_t i = 1; i < result.steps.size(); ++i) {
      tw::post_to_stage(app, "goto", Json::array({i}));
      ASSERT_TRUE(
          tw::wait_until(10s, [&] { return tw::panel_content(app).index == std::int64_t(i); }))
          << "step " << i;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(tw::take_stage_problems(app), std::vector<std::string>{});
  });
}

// The 3D models page: the library by group, searched by a part's words, narrowed to a group,
// and a model opened with a click.
class DesktopModelsPage : public tw_test::DesktopMain {};

TEST_F(DesktopModelsPage, ListsSearchesNarrowsAndOpensAModel) {
  Json listed, searched, narrowed, nothing;
  std::vector<std::string> opened;
  std::mutex mutex;
  const int code = run(
      [&](shell::App&) { tw_test::record_calls("library_open", "id", opened, mutex); },
      [&](shell::App& app) {
        return std::vector<tw_test::Step>{
            tw_test::script(R"(
              await until(() => shell());
              document.querySelector('.nav-row[data-page="models"]').click();
              await until(() => document.querySelectorAll('.model-card').length > 0);
              await settle();
              return {
                count: text('.models-count'),
                comingSoon: document.querySelectorAll('.coming-soon').length,
                groups: texts('.model-group h2'),
                buttons: texts('.model-groups button'),
                firstBody: texts('.model-group[data-group="body"] .model-name').slice(0, 2),
                heartTitle: document.querySelector('.model-card[data-id="heart"] button').title,
                heartLines: texts('.model-card[data-id="heart"] .model-text > span'),
                hinge: !!document.querySelector('.model-group[data-group="parts"] .model-card[data-id="part_hinge"]'),
              };)",
                            &listed),
            tw_test::snapshot("main-models.png"),
            tw_test::script(R"(
              type('.models-page .search input', '  left ventricle ');
              await settle();
              return {ids: [...document.querySelectorAll('.model-card')].map((c) => c.dataset.id)};)",
                            &searched),
            tw_test::script(R"(
              type('.models-page .search input', '');
              buttonNamed('Science').click();
              await settle();
              const science = texts('.model-group h2');
              buttonNamed('Science').click();
              await settle();
              return {science, again: texts('.model-group h2').length};)",
                            &narrowed),
            tw_test::script(R"(
              type('.models-page .search input', 'zzzz');
              await settle();
              const empty = text('.empty');
              type('.models-page .search input', '');
              await settle();
              const banner = text('.banner');
              // Opening a model minimises this window, whose animation frames then stop: the
              // click comes after the answer.
              setTimeout(() => document.querySelector('.model-card[data-id="heart"] button').click());
              return {empty, banner};)",
                            &nothing),
            tw_test::wait_until(
                "the heart to open on the panel",
                [&] { return tw::panel_content(app).placeholder == "Ask about the human heart"; }),
        };
      });
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_EQ(listed["count"], "93 models");
  EXPECT_EQ(listed["comingSoon"], 0);
  EXPECT_EQ(listed["groups"],
            Json::parse(R"(["Body", "Life", "Space and Earth", "Science", "Machines", "Vehicles",
                            "Home", "Tech", "Places", "Small parts"])"));
  EXPECT_EQ(listed["buttons"],
            Json::parse(R"(["All", "Body", "Life", "Space and Earth", "Science", "Machines",
                            "Vehicles", "Home", "Tech", "Places", "Small parts"])"));
  EXPECT_EQ(listed["firstBody"], Json::parse(R"(["Human heart", "Human brain"])"));
  EXPECT_EQ(listed["heartTitle"], "Open the Human heart in 3D");
  EXPECT_EQ(listed["heartLines"], Json::parse(R"(["Human heart", "front view, anatomical",
                                                  "15 parts"])"));
  EXPECT_EQ(listed["hinge"], true);
  EXPECT_EQ(searched["ids"], Json::parse(R"(["heart"])"));
  EXPECT_EQ(narrowed["science"], Json::parse(R"(["Science"])"));
  EXPECT_EQ(narrowed["again"], 10);
  EXPECT_EQ(nothing["empty"], "No model matches that.");
  EXPECT_EQ(nothing["banner"], nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(opened, std::vector<std::string>{"heart"});
}

}  // namespace
