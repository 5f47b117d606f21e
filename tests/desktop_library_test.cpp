// The model library in the whole app on the test desktop: models that have a pack open on the
// stage with their tour, every step is played with no problem on the page, and the panel is set
// up for questions about the open model. TW_LIBRARY_SCREENSHOT=<path> keeps a picture of the
// screen with the first model open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
#include "tests/support/keep_screen.h"
#include "tests/support/main_page.h"
#include "tests/support/page_script.h"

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

// Turns the stage to each of its `steps` after the first, the panel following each within 10 s,
// and finds no problem reported by the page.
void play_every_step(shell::App& app, std::size_t steps) {
  for (std::size_t i = 1; i < steps; ++i) {
    tw::post_to_stage(app, "goto", Json::array({i}));
    ASSERT_TRUE(
        tw::wait_until(10s, [&] { return tw::panel_content(app).index == std::int64_t(i); }))
        << "step " << i;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tw::take_stage_problems(app), std::vector<std::string>{});
}

class DesktopLibrary : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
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
      ASSERT_NO_FATAL_FAILURE(play_every_step(app, steps.size()));
    }
  });
}

// The model takes the screen from the main window, which it was opened from; closing the model
// gives the screen back.
TEST_F(DesktopLibrary, ClosingAModelBringsBackTheMainWindowItMinimised) {
  const auto models = models_with_packs();
  ASSERT_FALSE(models.empty()) << "no model of the catalog has a pack";
  bool shown = false, minimised = false, played = false, closed = false, back = false;
  with_app([&](shell::App& app) {
    auto main = app.get_window("main");
    if (!main) return;
    // Drawn on the screen, as when the user opens a model from its page.
    shown = tw::wait_until(20s, [&] {
      return tw_test::page_value(app, "main", "return !!document.querySelector('.shell');") == true;
    });
    if (!shown) return;
    std::this_thread::sleep_for(500ms);
    const auto opened =
        tw::on_main_and_wait(app, [&] { return tw::library_open(app, models.front().id); });
    ASSERT_TRUE(opened) << opened.error();
    minimised = tw::wait_until(5s, [&] { return main->is_minimized(); });
    played = tw::wait_until(40s, [&] { return tw::panel_answer(app).has_value(); });
    tw_test::keep_screen("desktop-library-model-open.png");
    // The panel's close button, as the user presses it.
    closed = tw::wait_until(10s, [&] {
      return tw_test::page_value(
                 app, "panel",
                 "const b = document.querySelector('button[title=\"Close (Esc)\"]');"
                 "b?.click(); return !!b;") == true;
    });
    back = tw::wait_until(5s, [&] { return main->is_visible() && !main->is_minimized(); });
    std::this_thread::sleep_for(500ms);
    tw_test::keep_screen("desktop-library-model-closed.png");
  });
  ASSERT_TRUE(shown) << "the main window did not come up";
  EXPECT_TRUE(minimised) << "the model left the main window over the stage";
  EXPECT_TRUE(played) << "the model did not play";
  EXPECT_TRUE(closed) << "the panel's close button was not found";
  EXPECT_TRUE(back) << "closing the model left the main window minimised";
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
    ASSERT_NO_FATAL_FAILURE(play_every_step(app, result.steps.size()));
  });
}

// A model's picture is made on the hidden stage (which never shows) and kept in the cache folder
// under its pack's key; asking again takes it from there without the stage; a model whose pack
// does not load gets no picture and is not tried again.
TEST_F(DesktopLibrary, PicturesAreMadeOnTheHiddenStageKeptAndServedFromTheCache) {
  const auto models = models_with_packs();
  ASSERT_FALSE(models.empty());
  const auto& model = models.front();
  const std::filesystem::path folder = home_ / "pictures";
  with_app([&](shell::App& app) {
    tw::set_library_pictures_folder(app, folder);
    EXPECT_EQ(tw::read_library_picture(folder, model.id), std::nullopt);

    const auto made = tw::make_library_picture(app, folder, model);
    ASSERT_TRUE(made) << made.error();
    auto stage = app.get_window(tw::kStageLabel);
    ASSERT_TRUE(stage);
    EXPECT_FALSE(stage->is_visible());
    const auto picture = tw::read_library_picture(folder, model.id);
    ASSERT_TRUE(picture);
    const auto size = tw::decode_jpeg_size(*picture);
    ASSERT_TRUE(size) << size.error();
    // The card's picture takes in its border.
    EXPECT_GE(size->first, tw::kLibraryPictureWidth);
    EXPECT_LE(size->first, tw::kLibraryPictureWidth + 4);
    EXPECT_GE(size->second, tw::kLibraryPictureHeight);
    EXPECT_LE(size->second, tw::kLibraryPictureHeight + 4);
    EXPECT_TRUE(std::filesystem::exists(tw::library_picture_path(folder, model)));

    // From the cache: with the stage gone, the worker makes none and the stage stays closed.
    tw::close_stage(app);
    ASSERT_TRUE(tw::wait_until(10s, [&] { return !app.get_window(tw::kStageLabel); }));
    tw::make_library_pictures(app, {model.id});
    ASSERT_TRUE(tw::wait_until(30s, [&] { return !tw::library_pictures_running(app); }));
    EXPECT_FALSE(app.get_window(tw::kStageLabel));
    EXPECT_EQ(tw::read_library_picture(folder, model.id), picture);

    // A pack that does not load: no picture, and the worker does not try it twice.
    const tw::LibraryModel missing{"no_such_pack", "Nothing", "", {"piece"}};
    const auto failed = tw::make_library_picture(app, folder, missing);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("no_such_pack"), std::string::npos) << failed.error();
    EXPECT_FALSE(std::filesystem::exists(tw::library_picture_path(folder, missing)));
    EXPECT_FALSE(app.get_window(tw::kStageLabel)->is_visible());

    // While a scene of the user's is shown, no picture is made.
    const auto shown =
        tw::run_stage_scene(app, tw::library_scene_script(model), tw::StageRect{40, 40, 700, 500});
    ASSERT_TRUE(shown.ok) << shown.error;
    const auto refused = tw::make_library_picture(app, folder, model);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), tw::kStageInUse);
    tw::reset_stage(app);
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

namespace {

// The pictures the page asks the app for when it shows: every card of the first screenful whose
// model has a pack gets its picture from the stage, the others keep their group's icon.
TEST_F(DesktopModelsPage, TheFirstScreenfulGetsItsPicturesFromTheStage) {
  Json packed = Json::array();
  for (const auto& model : tw::library_models())
    if (tw::engine_asset("packs/" + model.id + ".js")) packed.push_back(model.id);
  Json shown;
  const int code = run({}, [&](shell::App&) {
    return std::vector<tw_test::Step>{
        tw_test::script(R"(
          const packed = new Set()" +
                            packed.dump() + R"();
          await until(() => shell());
          document.querySelector('.nav-row[data-page="models"]').click();
          await until(() => document.querySelectorAll('.model-card').length > 0);
          const started = performance.now();
          const first = [...document.querySelectorAll('.model-card')].filter(
              (card) => card.getBoundingClientRect().top < window.innerHeight);
          const drawn = (card) => !!card.querySelector('.model-picture img');
          await until(() => first.every((card) => drawn(card) === packed.has(card.dataset.id)), 50000);
          const ms = Math.round(performance.now() - started);
          await settle();
          return {
            cards: first.length,
            wrong: first.filter((card) => drawn(card) !== packed.has(card.dataset.id))
                        .map((card) => card.dataset.id),
            placeholders: first.filter((card) => !drawn(card))
                               .every((card) => !!card.querySelector('.model-picture.is-empty svg')),
            ms,
          };)",
                        &shown),
        tw_test::snapshot("main-models-pictures.png"),
    };
  });
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_GT(shown["cards"].get<int>(), 0);
  EXPECT_EQ(shown["wrong"], Json::array());
  EXPECT_EQ(shown["placeholders"], true);
  std::printf("first screenful of %d cards with their pictures in %d ms\n",
              shown["cards"].get<int>(), shown["ms"].get<int>());
}

}  // namespace
