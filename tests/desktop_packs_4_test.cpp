// Ready-made models of machines and appliances on the 3D stage of the whole app: each one's pack
// loads and builds without an error, and its named pieces are exactly the parts its catalog line
// names, so focus and labels reach every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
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
     {"boiler_house", "boiler", "turbine_hall", "turbine", "generator", "chimney", "cooling_tower",
      "coal_yard", "conveyor", "steam_pipe", "transformer_yard", "transmission_tower",
      "power_lines"}},
    {"robot_arm",
     {"base", "turret", "shoulder_joint", "upper_arm", "elbow_joint", "forearm", "wrist", "gripper",
      "left_finger", "right_finger", "cable", "controller"}},
    {"humanoid_robot",
     {"head", "visor", "antenna", "neck", "torso", "chest_light", "pelvis", "left_arm", "right_arm",
      "left_hand", "right_hand", "left_leg", "right_leg", "left_foot", "right_foot"}},
    {"crane",
     {"foundation", "mast", "slewing_unit", "operator_cab", "tower_peak", "jib", "counter_jib",
      "counterweight", "tie_rods", "trolley", "hoist_rope", "hook_block", "load"}},
    {"excavator",
     {"left_track", "right_track", "undercarriage", "upper_structure", "cab", "engine_cover",
      "counterweight", "exhaust_pipe", "boom", "boom_cylinder", "stick", "stick_cylinder",
      "bucket_cylinder", "bucket"}},
    {"hydraulic_press",
     {"bed", "columns", "crown", "hydraulic_cylinder", "ram", "upper_die", "lower_die", "workpiece",
      "oil_tank", "pump_motor", "hydraulic_hose", "control_panel", "pressure_gauge"}},
    {"pump",
     {"baseplate", "motor", "motor_fan_cover", "terminal_box", "coupling_guard", "shaft",
      "bearing_housing", "volute_casing", "impeller", "suction_nozzle", "discharge_nozzle",
      "pressure_gauge"}},
    {"air_conditioner",
     {"indoor_unit", "front_panel", "air_filter", "louver", "display", "outdoor_unit",
      "condenser_fan", "fan_grille", "condenser_coil", "compressor", "refrigerant_pipes",
      "service_valves", "remote_control"}},
    {"washing_machine",
     {"cabinet", "door", "door_glass", "door_handle", "drum", "control_panel", "program_dial",
      "display", "buttons", "detergent_drawer", "filter_cover", "feet"}},
    {"pressure_cooker",
     {"pot", "lid", "gasket", "pot_handle", "lid_handle", "helper_handle", "pressure_regulator",
      "vent_pipe", "safety_valve", "base_plate"}},
};

// A scene that opens the model and asks for each catalog part by name: a missing one fails the run.
std::string scene_for(const Pack& pack) {
  std::string code = "tw.title('" + std::string(pack.id) + "');\ntw.model('" + pack.id + "');\n";
  for (const auto& part : pack.parts) code += "tw.get('" + part + "');\n";
  code += "tw.step({ title: 'all', focus: ['" + std::string(pack.id) + "'], view: 'iso' });\n";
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
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.title, pack.id);
        EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        // The model itself plus one named piece per catalog part, and no named piece beyond them.
        EXPECT_EQ(result.parts, pack.parts.size() + 1);
        if (shots && result.ok) {
          // Pictures for whoever reviews the models by eye.
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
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
