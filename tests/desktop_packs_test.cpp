// Every ready-made model of the library on the 3D stage of the whole app: each one's pack loads
// and builds without a page error, its named pieces are exactly the parts its catalog line names
// (so focus and labels reach every one of them), and each part's step is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/stage.h"
#include "src/diagrams/library.h"
#include "tests/support/app_home.h"

namespace {

// Models run in catalog order, a few to one app, so that a row stays well within its time.
constexpr std::size_t kModelsPerRow = 8;

struct Row {
  std::vector<tw::LibraryModel> models;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.models.front().id << " to " << row.models.back().id;
}

std::vector<Row> rows() {
  const auto models = tw::library_models();
  std::vector<Row> out;
  for (std::size_t i = 0; i < models.size(); i += kModelsPerRow)
    out.push_back(
        Row{{models.begin() + i, models.begin() + std::min(models.size(), i + kModelsPerRow)}});
  return out;
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
  const auto& models = info.param.models;
  return models.front().id + "_to_" + models.back().id;
}

// A scene that opens the model, asks for each catalog part by name (a missing one fails the run)
// and gives each part a step that frames and labels it.
std::string scene_for(const tw::LibraryModel& model) {
  const std::string& id = model.id;
  std::string code = "tw.title('" + id + "');\ntw.model('" + id + "');\n";
  code += "tw.step({ title: 'all', focus: ['" + id + "'], view: 'iso' });\n";
  for (const auto& part : model.parts) {
    code += "tw.get('" + part + "');\n";
    code +=
        "tw.step({ title: '" + part + "', focus: ['" + part + "'], labels: ['" + part + "'] });\n";
  }
  return code;
}

class DesktopPacks : public tw_test::AppHomeTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }
};

TEST(LibraryCatalog, HoldsEveryModelOfTheLibrary) {
  EXPECT_EQ(tw::library_models().size(), 93u);
}

TEST_P(DesktopPacks, EachModelBuildsWithExactlyItsCatalogPartsAndReachesEveryStep) {
  const auto& models = GetParam().models;
  tw::StartHooks hooks;
  hooks.after_setup = [&models](shell::App& app) {
    app.runtime().after(std::chrono::seconds(110), [&app] { app.exit(99); });
    app.runtime().spawn_blocking([&app, &models] {
      const char* shots = std::getenv("TW_STAGE_SCREENSHOT");
      for (const auto& model : models) {
        SCOPED_TRACE(model.id);
        const auto result = tw::run_stage_scene(app, scene_for(model), {40, 40, 900, 640});
        if (!result.ok) {
          ADD_FAILURE() << result.error;
          continue;
        }
        EXPECT_EQ(result.title, model.id);
        EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        // The model itself plus one named piece per catalog part, and no named piece beyond them.
        EXPECT_EQ(result.parts, model.parts.size() + 1);
        EXPECT_EQ(result.steps.size(), model.parts.size() + 1);
        for (std::size_t step = 1; step < result.steps.size(); ++step) {
          tw::post_to_stage(app, "goto", shell::Json::array({step}));
          auto info = tw::call_stage(app, "info", shell::Json::array(), std::chrono::seconds(10));
          if (!info || !info->is_string()) {
            ADD_FAILURE() << "no answer at step " << step;
            break;
          }
          EXPECT_EQ(shell::Json::parse(info->get<std::string>()).value("index", -1), int(step));
        }
        const auto problems = tw::take_stage_problems(app);
        EXPECT_TRUE(problems.empty()) << problems.front();
        if (shots) {
          // Pictures of the whole model for whoever reviews the models by eye.
          tw::post_to_stage(app, "goto", shell::Json::array({0}));
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          if (auto jpeg = tw::stage_card_picture(app))
            std::ofstream(std::string(shots) + "-" + model.id + ".jpg", std::ios::binary) << *jpeg;
        }
      }
      app.exit(0);
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the test did not end in time";
}

INSTANTIATE_TEST_SUITE_P(Library, DesktopPacks, testing::ValuesIn(rows()), row_name);

}  // namespace
