// Ready-made models of machines and appliances on the 3D stage of the whole app: each one's pack
// loads and builds without an error, and its named pieces are exactly the parts its catalog line
// names, so focus and labels reach every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/stage.h"
#include "tests/support/app_home.h"

namespace {

struct Pack {
  const char* id;
  std::vector<std::string> parts;
};

const std::vector<Pack> kPacks = {
    {"thermal_plant",
     {"coal_yard", "conveyor", "boiler", "steam_pipe", "turbine", "generator", "cooling_tower",
      "chimney", "transformer_yard", "boiler_house", "turbine_hall", "transmission_tower",
      "power_lines"}},
    {"robot_arm",
     {"base", "turret", "shoulder_joint", "upper_arm", "elbow_joint", "forearm", "wrist", "gripper",
      "controller", "left_finger", "right_finger", "cable"}},
    {"humanoid_robot",
     {"head", "visor", "torso", "chest_light", "right_arm", "right_hand", "pelvis", "left_leg",
      "left_foot", "antenna", "neck", "left_arm", "left_hand", "right_leg", "right_foot"}},
    {"crane",
     {"foundation", "mast", "slewing_unit", "operator_cab", "jib", "counter_jib", "counterweight",
      "trolley", "hook_block", "tower_peak", "tie_rods", "hoist_rope", "load"}},
    {"excavator",
     {"left_track", "upper_structure", "cab", "boom", "stick", "bucket", "boom_cylinder",
      "counterweight", "engine_cover", "stick_cylinder", "bucket_cylinder", "right_track",
      "undercarriage", "exhaust_pipe"}},
    {"hydraulic_press",
     {"bed", "columns", "crown", "hydraulic_cylinder", "ram", "upper_die", "lower_die", "workpiece",
      "oil_tank", "pump_motor", "hydraulic_hose", "control_panel", "pressure_gauge"}},
    {"pump",
     {"motor", "shaft", "coupling_guard", "bearing_housing", "volute_casing", "impeller",
      "suction_nozzle", "discharge_nozzle", "baseplate", "motor_fan_cover", "terminal_box",
      "pressure_gauge"}},
    {"air_conditioner",
     {"indoor_unit", "front_panel", "air_filter", "louver", "outdoor_unit", "compressor",
      "condenser_coil", "condenser_fan", "refrigerant_pipes", "display", "fan_grille",
      "service_valves", "remote_control"}},
    {"washing_machine",
     {"cabinet", "door", "door_glass", "drum", "control_panel", "program_dial", "detergent_drawer",
      "display", "filter_cover", "door_handle", "buttons", "feet"}},
    {"pressure_cooker",
     {"pot", "lid", "gasket", "vent_pipe", "pressure_regulator", "safety_valve", "pot_handle",
      "lid_handle", "base_plate", "helper_handle"}},
};

// A scene that opens the model, asks for each catalog part by name (a missing one fails the run)
// and gives each part a step that frames and labels it.
std::string scene_for(const Pack& pack) {
  const std::string id = pack.id;
  std::string code = "tw.title('" + id + "');\ntw.model('" + id + "');\n";
  code += "tw.step({ title: 'all', focus: ['" + id + "'], view: 'iso' });\n";
  for (const auto& part : pack.parts) {
    code += "tw.get('" + part + "');\n";
    code +=
        "tw.step({ title: '" + part + "', focus: ['" + part + "'], labels: ['" + part + "'] });\n";
  }
  return code;
}

class DesktopPacks : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }
};

TEST_F(DesktopPacks, EachMachineModelBuildsWithExactlyItsCatalogParts) {
  tw::StartHooks hooks;
  hooks.after_setup = [](shell::App& app) {
    app.runtime().after(std::chrono::seconds(110), [&app] { app.exit(99); });
    app.runtime().spawn_blocking([&app] {
      const char* shots = std::getenv("TW_STAGE_SCREENSHOT");
      for (const auto& pack : kPacks) {
        SCOPED_TRACE(pack.id);
        const auto result = tw::run_stage_scene(app, scene_for(pack), {40, 40, 900, 640});
        if (!result.ok) {
          ADD_FAILURE() << result.error;
          continue;
        }
        EXPECT_EQ(result.title, pack.id);
        EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        // The model itself plus one named piece per catalog part, and no named piece beyond them.
        EXPECT_EQ(result.parts, pack.parts.size() + 1);
        EXPECT_EQ(result.steps.size(), pack.parts.size() + 1);
        // Every part's step is reached and drawn without the page reporting a problem.
        for (std::size_t step = 1; step < result.steps.size(); ++step) {
          tw::post_to_stage(app, "goto", shell::Json::array({step}));
          auto info = tw::call_stage(app, "info", shell::Json::array(), std::chrono::seconds(2));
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
            std::ofstream(std::string(shots) + "-" + pack.id + ".jpg", std::ios::binary) << *jpeg;
        }
      }
      app.exit(0);
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the test did not end in time";
}

}  // namespace
