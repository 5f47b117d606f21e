// Ready-made models on the stage in the whole app: each builds without a page error, and its
// named pieces are exactly the parts its catalog line lists, each one focusable as a step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/stage.h"
#include "tests/support/app_home.h"

namespace {

using shell::Json;

// The catalog lines of these models, as the catalog holds them.
constexpr std::string_view kCatalogLines[] = {
    "telescope (Refracting telescope (on an equatorial mount)): optical_tube, objective_lens, "
    "eyepiece, focuser, focus_knob, star_diagonal, finder_scope, dew_shield, mount_head, "
    "counterweight, counterweight_shaft, tube_rings, tripod_legs, accessory_tray",
    "mars_rover (Mars rover (six wheels on a rocker-bogie)): wheels, rocker_bogie, chassis, mast, "
    "camera_head, robotic_arm, tool_turret, high_gain_antenna, power_generator, low_gain_antenna, "
    "deck",
    "atom (Atom (carbon, shell model)): nucleus, protons, neutrons, inner_shell, inner_electrons, "
    "outer_shell, outer_electrons",
    "crystal_lattice (Salt crystal lattice (NaCl)): sodium_ions, chloride_ions, ionic_bonds, "
    "unit_cell, central_sodium, nearest_chlorides",
    "water_molecule (Water molecule (H2O)): oxygen_atom, hydrogen_left, hydrogen_right, left_bond, "
    "right_bond, bond_angle, lone_pairs, partial_charges",
    "car_engine (Car engine (inline four-cylinder)): engine_block, pistons, connecting_rods, "
    "crankshaft, cylinder_head, valves, camshaft, spark_plugs, timing_belt, intake_manifold, "
    "exhaust_manifold, valve_cover, oil_pan, flywheel",
    "jet_engine (Jet engine (turbofan, cut away)): fan, low_pressure_compressor, "
    "high_pressure_compressor, combustion_chamber, high_pressure_turbine, low_pressure_turbine, "
    "shaft, exhaust_nozzle, nacelle, spinner, outlet_guide_vanes, core_cowl, exhaust_cone, pylon",
    "electric_motor (Electric motor (brushed DC)): stator_magnets, armature_core, windings, "
    "commutator, brushes, shaft, bearings, housing, end_cap, terminals, mounting_feet",
    "generator (AC generator (hand-cranked)): north_pole, south_pole, armature_coil, shaft, "
    "slip_rings, brushes, output_wires, lamp, hand_crank, bearing_stands, base",
    "transformer (Transformer (single-phase, step-down)): laminated_core, primary_coil, "
    "secondary_coil, magnetic_flux, primary_leads, secondary_leads, core_clamps, base_plate",
    "gearbox (Manual gearbox (three speeds and reverse)): input_shaft, layshaft, output_shaft, "
    "constant_mesh_gears, first_gear_pair, second_gear_pair, third_gear_pair, reverse_gears, "
    "synchro_sleeves, selector_forks, selector_rods, shift_lever, bearings, casing, clutch_housing",
    "differential (Differential (rear axle, open)): drive_shaft, drive_pinion, ring_gear, "
    "differential_case, cross_pin, spider_gears, side_gears, left_axle, right_axle, "
    "carrier_bearings, housing",
};

// The model's id and its part names, split as the catalog's reader splits a line.
struct Line {
  std::string id;
  std::vector<std::string> parts;
};
Line split(std::string_view line) {
  Line out;
  out.id = std::string(line.substr(0, line.find(" (")));
  std::string_view rest = line.substr(line.find("): ") + 3);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) out.parts.emplace_back(piece);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return out;
}

std::string quoted(const std::string& text) {
  return Json(text).dump();
}

// Opens the model, fails the run when a listed part is missing, a named piece is not listed or a
// name is used twice, then steps through every part as the library's scene does.
std::string scene_for(const Line& line) {
  Json parts = Json::array();
  for (const auto& part : line.parts) parts.push_back(part);
  return "const id = " + quoted(line.id) + ";\nconst want = " + parts.dump() +
         ";\n"
         "tw.title(id);\n"
         // Named in the text, as the library's scene does: the page loads the packs it names.
         "const root = tw.model(" +
         quoted(line.id) +
         ", { label: id });\n"
         "const named = [];\n"
         "root.traverse((o) => { if (o !== root && o.name) named.push(o.name); });\n"
         "const twice = named.filter((n, i) => named.indexOf(n) !== i);\n"
         "if (twice.length) throw new Error('named twice: ' + twice.join(', '));\n"
         "const extra = named.filter((n) => !want.includes(n));\n"
         "if (extra.length) throw new Error('not in the catalog: ' + extra.join(', '));\n"
         "const missing = want.filter((p) => !named.includes(p));\n"
         "if (missing.length) throw new Error('missing: ' + missing.join(', '));\n"
         "tw.step({ title: id, focus: [id], view: 'iso' });\n"
         "for (const p of want) tw.step({ title: p, focus: [p], labels: [p] });\n";
}

class DesktopPacks : public tw_test::AppHomeTest {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    std::filesystem::create_directories(home_ / "cache");  // Mesa keeps its shader cache there
  }
};

bool wait_for(const std::function<bool()>& check, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST_F(DesktopPacks, EachModelBuildsWithEveryCatalogPartNamedAndNoPageError) {
  constexpr tw::StageRect kArea{40, 40, 900, 640};
  const int rc = run_scenario(std::chrono::seconds(110), [&](shell::App& app) {
    for (const auto text : kCatalogLines) {
      const Line line = split(text);
      SCOPED_TRACE(line.id);
      ASSERT_FALSE(line.parts.empty());
      tw::take_stage_problems(app);
      const auto result = tw::run_stage_scene(app, scene_for(line), kArea);
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.parts, line.parts.size() + 1) << "the model and each of its parts";
      EXPECT_EQ(result.steps.size(), line.parts.size() + 1);
      EXPECT_TRUE(result.notes.empty()) << result.notes.front();
      // A picture per model for whoever reviews them by eye.
      if (const char* shots = std::getenv("TW_STAGE_SCREENSHOT"); shots && result.ok) {
        wait_for(
            [&] {
              auto info = tw::call_stage(app, "info", Json::array(), std::chrono::seconds(2));
              return info && info->is_string() &&
                     Json::parse(info->get<std::string>()).value("settled", false);
            },
            10);
        if (auto jpeg = tw::stage_card_picture(app))
          std::ofstream(std::string(shots) + "-" + line.id + ".jpg", std::ios::binary) << *jpeg;
      }
      const auto problems = tw::take_stage_problems(app);
      EXPECT_TRUE(problems.empty()) << problems.front();
      tw::reset_stage(app);
    }
  });
  EXPECT_EQ(rc, 0) << "the test did not end in time";
}

}  // namespace
