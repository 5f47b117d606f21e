// Ready-made models on the 3D stage in the whole app on the test desktop: each pack script loads,
// builds its model without a page error, and names exactly the parts its catalog line lists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
  std::vector<std::string> parts;  // as the catalog line lists them
};

const std::vector<PackCase> kPacks = {
    {"neuron",
     {"soma", "nucleus", "dendrites", "axon_hillock", "axon", "myelin_sheath", "nodes_of_ranvier",
      "axon_terminals", "synaptic_terminals", "nucleolus"}},
    {"plant_cell",
     {"cell_wall", "cell_membrane", "central_vacuole", "nucleus", "chloroplasts", "mitochondria",
      "golgi_apparatus", "rough_endoplasmic_reticulum", "cytoplasm", "ribosomes", "nucleolus",
      "plasmodesmata"}},
    {"dna",
     {"sense_strand", "antisense_strand", "adenine", "thymine", "guanine", "cytosine",
      "hydrogen_bonds"}},
    {"ear",
     {"pinna", "ear_canal", "eardrum", "malleus", "incus", "stapes", "cochlea",
      "semicircular_canals", "auditory_nerve", "eustachian_tube", "vestibule", "oval_window",
      "round_window"}},
    {"virus",
     {"envelope", "spike_proteins", "membrane_proteins", "matrix_proteins", "capsid", "genome"}},
    {"bacterium",
     {"capsule", "cell_wall", "cell_membrane", "cytoplasm", "nucleoid", "plasmids", "ribosomes",
      "pili", "flagellum"}},
    {"chromosome",
     {"short_arms", "long_arms", "centromere", "kinetochores", "telomeres", "chromatin_fibre",
      "histones", "double_helix"}},
    {"solar_system",
     {"sun", "mercury", "venus", "earth", "mars", "jupiter", "saturn", "uranus", "neptune", "moon",
      "asteroid_belt", "saturn_rings", "orbits"}},
    {"earth_layers",
     {"crust", "upper_mantle", "lower_mantle", "outer_core", "inner_core", "atmosphere", "oceans",
      "continents", "ice_caps"}},
    {"rocket",
     {"launch_escape_tower", "payload_fairing", "second_stage", "interstage", "first_stage", "fins",
      "engine_nozzles", "exhaust_plume"}},
    {"satellite",
     {"main_body", "solar_arrays", "high_gain_antenna", "camera", "star_tracker", "thrusters",
      "radiator", "low_gain_antenna", "antenna_mast", "solar_array_booms"}},
    {"space_station",
     {"main_truss", "solar_arrays", "radiators", "laboratory_module", "habitation_module",
      "service_module", "docking_node", "crew_capsule", "robotic_arm", "cupola", "central_node",
      "communications_antenna"}},
};

// A scene that opens the model, then asks for each listed part by name: a missing one stops the
// script with the engine's "no part called" error.
std::string scene_for(const PackCase& pack) {
  std::string names;
  for (const auto& part : pack.parts) names += "'" + part + "',";
  return "tw.model('" + pack.id + "');\nfor (const id of [" + names + "]) tw.get(id);\n";
}

class DesktopPacks : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }
  static bool wait_for(const std::function<bool()>& check, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!check()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static constexpr tw::StageRect kArea{40, 40, 900, 640};
};

TEST_F(DesktopPacks, EachModelBuildsWithoutAPageErrorAndNamesEveryPartOfItsCatalogLine) {
  const int code = run_scenario(std::chrono::seconds(170), [](shell::App& app) {
    for (const auto& pack : kPacks) {
      SCOPED_TRACE(pack.id);
      {
        std::lock_guard lock(app.state<tw::StageState>().mutex);
        app.state<tw::StageState>().problems.clear();
      }
      const auto result = tw::run_stage_scene(app, scene_for(pack), kArea);
      EXPECT_TRUE(result.ok) << result.error;
      // The model itself plus each of its parts, and no named piece beyond the line.
      EXPECT_EQ(result.parts, pack.parts.size() + 1);
      EXPECT_TRUE(result.notes.empty());
      {
        std::lock_guard lock(app.state<tw::StageState>().mutex);
        EXPECT_TRUE(app.state<tw::StageState>().problems.empty())
            << app.state<tw::StageState>().problems.front();
      }
      // Pictures for whoever looks at the models by eye.
      if (const char* shots = std::getenv("TW_STAGE_SCREENSHOT"); shots && result.ok) {
        wait_for([&] {
          auto info = tw::call_stage(app, "info", Json::array(), std::chrono::seconds(2));
          return info && info->is_string() &&
                 Json::parse(info->get<std::string>()).value("settled", false);
        });
        if (auto jpeg = tw::stage_card_picture(app))
          std::ofstream(std::string(shots) + "-" + pack.id + ".jpg", std::ios::binary) << *jpeg;
      }
      tw::reset_stage(app);
    }
  });
  EXPECT_EQ(code, 0) << "the test did not end in time";
}

}  // namespace
