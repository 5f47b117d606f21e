// Ready-made models of vehicles and machines on the 3D stage of the whole app on the test
// desktop: each model's script loads, builds without a page error, and holds exactly the named
// parts its catalog line lists, each one usable as a step's focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/stage.h"
#include "tests/support/app_home.h"

namespace {

using shell::Json;

struct PackCase {
  std::string id;
  std::vector<std::string> parts;
};

// The part names of each model as its catalog line lists them.
const std::vector<PackCase> kPacks = {
    {"bicycle",
     {"frame", "front_wheel", "rear_wheel", "fork", "handlebar", "saddle", "crankset", "pedals",
      "chain", "rear_sprocket", "seat_post", "brake_levers"}},
    {"car",
     {"body", "windows", "roof", "front_left_wheel", "headlights", "tail_lights", "grille",
      "front_bumper", "exhaust_pipe", "front_right_wheel", "rear_left_wheel", "rear_right_wheel",
      "rear_bumper", "side_mirrors", "door_handles", "number_plate"}},
    {"scooter",
     {"rear_body", "leg_shield", "floorboard", "seat", "handlebar", "front_wheel", "rear_wheel",
      "engine", "headlight", "front_fork", "front_fender", "mirrors", "exhaust", "tail_light",
      "kickstand"}},
    {"auto_rickshaw",
     {"body", "canopy", "front_wheel", "rear_left_wheel", "handlebar", "driver_seat",
      "passenger_seat", "engine", "windshield", "rear_right_wheel", "yellow_panels",
      "front_mudguard", "front_fork", "roof_frame", "headlight", "tail_lights", "number_plate"}},
    {"train",
     {"locomotive", "pantograph", "cab_windows", "coach", "bogies", "wheels", "coupler", "rails",
      "doors", "headlight", "coach_windows", "sleepers"}},
    {"airplane",
     {"fuselage", "left_wing", "left_engine", "vertical_stabilizer", "horizontal_stabilizer",
      "cockpit_windows", "flaps", "ailerons", "landing_gear", "right_wing", "right_engine",
      "rudder", "elevators", "nose_cone", "tail_cone", "cabin_windows", "door"}},
    {"helicopter",
     {"fuselage", "main_rotor", "rotor_mast", "cockpit_canopy", "tail_boom", "tail_rotor",
      "engine_housing", "landing_skids", "vertical_fin", "horizontal_stabilizer", "doors",
      "exhaust", "anti_collision_light"}},
    {"drone",
     {"body", "front_left_propeller", "motors", "arms", "battery", "camera", "gimbal", "gps_module",
      "landing_legs", "front_right_propeller", "rear_left_propeller", "rear_right_propeller",
      "antennas", "status_lights"}},
    {"ship",
     {"hull", "deck", "containers", "bridge", "funnel", "propeller", "rudder", "bulbous_bow",
      "anchor", "hull_bottom", "bridge_windows", "mast", "lifeboats"}},
    {"steam_engine",
     {"boiler", "firebox", "cylinder", "piston", "connecting_rod", "crank", "flywheel", "governor",
      "valve_chest", "piston_rod", "crosshead", "crosshead_guides", "crankshaft", "chimney",
      "steam_pipe", "pressure_gauge", "safety_valve", "drive_belt", "bed_plate"}},
    {"nuclear_reactor",
     {"reactor_vessel", "fuel_rods", "control_rods", "steam_generator", "coolant_pump",
      "pressurizer", "turbine", "generator", "cooling_tower", "containment_building", "hot_leg",
      "cold_leg", "steam_line", "condenser", "feedwater_line", "cooling_water_pipes", "power_lines",
      "ground"}},
};

// A scene that opens the model and steps through each part, as the library does.
std::string scene_for(const PackCase& pack) {
  std::string code = "tw.model(" + Json(pack.id).dump() + ");\n";
  code += "tw.step({ title: 'all', focus: [" + Json(pack.id).dump() + "], view: 'iso' });\n";
  for (const auto& part : pack.parts)
    code += "tw.step({ title: " + Json(part).dump() + ", focus: [" + Json(part).dump() +
            "], labels: [" + Json(part).dump() + "] });\n";
  return code;
}

class DesktopPacks : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }

  void with_app(std::function<void(shell::App&)> body) {
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(std::chrono::seconds(170), [&app] { app.exit(99); });
      app.runtime().spawn_blocking([&app, &body] {
        body(app);
        app.exit(0);
      });
    };
    EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the test did not end in time";
  }

  static bool settled(shell::App& app) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      auto info = tw::call_stage(app, "info", Json::array(), std::chrono::seconds(2));
      if (info && info->is_string() &&
          Json::parse(info->get<std::string>()).value("settled", false))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static constexpr tw::StageRect kArea{40, 40, 900, 640};
};

TEST_F(DesktopPacks, EachModelBuildsWithEveryCatalogPartNamedAndNoOther) {
  // Pictures of each model for whoever reviews them by eye: <folder>/<id>.jpg.
  const char* shots = std::getenv("TW_PACK_PICTURES");
  with_app([&](shell::App& app) {
    for (const auto& pack : kPacks) {
      SCOPED_TRACE(pack.id);
      tw::take_stage_problems(app);
      const auto result = tw::run_stage_scene(app, scene_for(pack), kArea);
      ASSERT_TRUE(result.ok) << result.error;
      // The model itself and each named piece are parts: a step naming a piece the model lacks
      // leaves a note, and a piece named beyond the catalog shows in the count.
      EXPECT_EQ(result.parts, pack.parts.size() + 1);
      EXPECT_EQ(result.steps.size(), pack.parts.size() + 1);
      for (const auto& note : result.notes) ADD_FAILURE() << note;
      EXPECT_TRUE(settled(app));
      const auto problems = tw::take_stage_problems(app);
      for (const auto& problem : problems) ADD_FAILURE() << "page error: " << problem;
      if (shots) {
        // The page reports its card once the shown window has its size.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
          {
            std::lock_guard lock(app.state<tw::StageState>().mutex);
            if (auto card = app.state<tw::StageState>().card; card && card->w > 8) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto jpeg = tw::stage_card_picture(app);
        ASSERT_TRUE(jpeg) << tw::last_picture_failure().value_or("");
        std::ofstream(std::string(shots) + "/" + pack.id + ".jpg", std::ios::binary) << *jpeg;
      }
      tw::reset_stage(app);
    }
  });
}

}  // namespace
