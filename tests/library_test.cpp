// The model library: the catalog lines and their parser, the names made from part ids, the tour
// script written for a model, the panel's placeholder, and opening a model by its exact id.
#include "src/diagrams/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ranges>

#include "shell/testing/recording_app.h"
#include "src/ask/ask.h"
#include "src/card/card.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/stage.h"
#include "src/mark/mark.h"
#include "src/util/text.h"
#include "tests/support/ask_states.h"
#include "tests/support/row_name.h"

namespace {

using tw::LibraryModel;

// --- Lines of the catalog ---

struct CatalogLine {
  std::string name;
  std::string line;
  // An empty value means the line must be rejected. A filled one is the model the line must give.
  std::optional<LibraryModel> model;
};

class CatalogLines : public ::testing::TestWithParam<CatalogLine> {};

// Comparing two optionals covers both outcomes with one assertion: an empty expected value equals
// only an empty result, so a malformed line that parsed to something would fail here too.
TEST_P(CatalogLines, ParseIntoTheirModelOrNothing) {
  EXPECT_EQ(tw::parse_catalog_line(GetParam().line), GetParam().model);
}

// The title ends at the first "): ". In "Salt crystal lattice (NaCl)): a, b" the first bracket is
// followed by another bracket, so the cut falls at the second, and the inner pair becomes the
// detail. In "x (A): b): c" the cut comes after A, which leaves "b): c" as one part. The small
// part note is dropped rather than kept as detail. When that leaves no title, the name is made
// from the id: "part_pipe_straight" gives "Pipe straight". An id may have 60 bytes, not 61, and
// holds no dot, space or non-ASCII letter.
INSTANTIATE_TEST_SUITE_P(
    Lines, CatalogLines,
    ::testing::Values(
        CatalogLine{"detail in brackets", "crystal_lattice (Salt crystal lattice (NaCl)): a, b",
                    LibraryModel{"crystal_lattice", "Salt crystal lattice", "NaCl", {"a", "b"}}},
        CatalogLine{"small part note",
                    "part_hinge (Hinge, a small part about 8.1 across): pin, leaf_left",
                    LibraryModel{"part_hinge", "Hinge", "", {"pin", "leaf_left"}}},
        CatalogLine{"detail with a comma", "heart (Human heart (front view, anatomical)): aorta",
                    LibraryModel{"heart", "Human heart", "front view, anatomical", {"aorta"}}},
        CatalogLine{"plain title", "solar_system (Solar system): sun, earth",
                    LibraryModel{"solar_system", "Solar system", "", {"sun", "earth"}}},
        CatalogLine{"parts trimmed, empty ones dropped", "x (X):  a ,, b ,  ,c,",
                    LibraryModel{"x", "X", "", {"a", "b", "c"}}},
        CatalogLine{"no parts at all", "x (X): ", LibraryModel{"x", "X", "", {}}},
        CatalogLine{"detail without its closing bracket", "x (Name (open): a",
                    LibraryModel{"x", "Name", "open", {"a"}}},
        CatalogLine{"title begins with the small part note",
                    "part_pipe_straight (, a small part about 20 across): pipe",
                    LibraryModel{"part_pipe_straight", "Pipe straight", "", {"pipe"}}},
        CatalogLine{"empty title", "water-tank (): lid",
                    LibraryModel{"water-tank", "Water tank", "", {"lid"}}},
        CatalogLine{"first \"): \" ends the title", "x (A): b): c",
                    LibraryModel{"x", "A", "", {"b): c"}}},
        CatalogLine{"sixty-byte id", std::string(60, 'a') + " (A): b",
                    LibraryModel{std::string(60, 'a'), "A", "", {"b"}}},
        CatalogLine{"no \"): \"", "heart (Human heart) aorta", std::nullopt},
        CatalogLine{"no colon space", "heart (Human heart):aorta", std::nullopt},
        CatalogLine{"no \" (\"", "heart: aorta", std::nullopt},
        CatalogLine{"empty id", " (A): b", std::nullopt},
        CatalogLine{"id too long", std::string(61, 'a') + " (A): b", std::nullopt},
        CatalogLine{"id with a dot", "a.b (A): b", std::nullopt},
        CatalogLine{"id with a space", "my model (A): b", std::nullopt},
        CatalogLine{"id with a non-ASCII letter", "c\xc5\x93ur (A): b", std::nullopt},
        CatalogLine{"empty line", "", std::nullopt}),
    tw_test::RowName());

struct Humanized {
  std::string name;
  std::string text;
  std::string readable;
};

class HumanizedNames : public ::testing::TestWithParam<Humanized> {};

TEST_P(HumanizedNames, ReadAsWords) {
  EXPECT_EQ(tw::humanize_part_name(GetParam().text), GetParam().readable);
}

// A leading "part_" is cut only with its underscore and only at the start, so "partition" and
// "big_part_x" keep theirs. Underscores and hyphens become spaces. The first letter is upper-cased
// as a whole character, not as a byte: the two bytes c3 9f turn into the two letters "SS", and c3
// a9 turns into c3 89. "part_" alone leaves an empty string, so a caller can't count on getting a
// name back.
INSTANTIATE_TEST_SUITE_P(
    Names, HumanizedNames,
    ::testing::Values(Humanized{"underscores", "left_ventricle", "Left ventricle"},
                      Humanized{"hyphens", "wi-fi_antenna", "Wi fi antenna"},
                      Humanized{"part prefix", "part_hinge", "Hinge"},
                      Humanized{"prefix alone", "part_", ""},
                      Humanized{"no underscore after part", "partition", "Partition"},
                      Humanized{"prefix only at the start", "big_part_x", "Big part x"},
                      Humanized{"full upper-casing", "\xc3\x9f_tail", "SS tail"},
                      Humanized{"accented first letter", "\xc3\xa9tage", "\xc3\x89tage"},
                      Humanized{"empty", "", ""}),
    tw_test::RowName());

// --- The embedded catalog ---

std::optional<LibraryModel> listed(std::string_view id) {
  // The match is exact and the first one wins. The model is copied into the optional, so the
  // result stays valid after the list it came from is gone.
  for (auto& model : tw::library_models())
    if (model.id == id) return model;
  return std::nullopt;
}

TEST(LibraryCatalog, ListsEveryModelInItsOrderEachWithItsParts) {
  // The order is part of the check. A model added to the catalog needs its id here at the same
  // position.
  const std::vector<std::string> ids = {"neuron",
                                        "plant_cell",
                                        "dna",
                                        "ear",
                                        "virus",
                                        "bacterium",
                                        "chromosome",
                                        "solar_system",
                                        "earth_layers",
                                        "rocket",
                                        "satellite",
                                        "space_station",
                                        "telescope",
                                        "mars_rover",
                                        "atom",
                                        "crystal_lattice",
                                        "water_molecule",
                                        "car_engine",
                                        "jet_engine",
                                        "electric_motor",
                                        "generator",
                                        "transformer",
                                        "gearbox",
                                        "differential",
                                        "bicycle",
                                        "car",
                                        "scooter",
                                        "auto_rickshaw",
                                        "train",
                                        "airplane",
                                        "helicopter",
                                        "drone",
                                        "ship",
                                        "steam_engine",
                                        "nuclear_reactor",
                                        "thermal_plant",
                                        "robot_arm",
                                        "humanoid_robot",
                                        "crane",
                                        "excavator",
                                        "hydraulic_press",
                                        "pump",
                                        "air_conditioner",
                                        "washing_machine",
                                        "pressure_cooker",
                                        "ceiling_fan",
                                        "mixer_grinder",
                                        "bulb",
                                        "ev_drivetrain",
                                        "bridge_suspension",
                                        "bridge_truss",
                                        "water_tank",
                                        "turbine_steam",
                                        "sewing_machine",
                                        "cpu_chip",
                                        "laptop",
                                        "router",
                                        "keyboard_switch",
                                        "speaker",
                                        "circuit_board",
                                        "flower",
                                        "tree",
                                        "mushroom",
                                        "butterfly",
                                        "shark",
                                        "elephant",
                                        "dinosaur",
                                        "coral_reef",
                                        "chai_cup",
                                        "gas_stove",
                                        "umbrella",
                                        "tabla",
                                        "cricket",
                                        "stadium",
                                        "taj_mahal",
                                        "traffic_signal",
                                        "microwave",
                                        "part_chain_sprocket",
                                        "part_pipe_straight",
                                        "part_caster",
                                        "part_switch",
                                        "part_heat_sink",
                                        "part_screw_nut",
                                        "part_hinge",
                                        "heart",
                                        "brain",
                                        "kidney",
                                        "skull",
                                        "skeleton",
                                        "stomach",
                                        "hand_bones",
                                        "spine",
                                        "bronchial_tree"};
  const auto models = tw::library_models();
  std::vector<std::string> found;
  // The checks in the loop are EXPECTs that print the id, so one run reports every model that
  // breaks a rule instead of stopping at the first.
  for (const auto& model : models) {
    found.push_back(model.id);
    EXPECT_FALSE(model.name.empty()) << model.id;
    // Both bounds are inclusive: a model with 6 parts or with 44 passes, one with 5 or 45 fails.
    EXPECT_GE(model.parts.size(), 6u) << model.id;
    EXPECT_LE(model.parts.size(), 44u) << model.id;
  }
  // Vector equality compares length and order as well, so a missing, extra, repeated or moved id
  // fails.
  EXPECT_EQ(found, ids);
}

TEST(LibraryCatalog, NamesTheSolarSystemWithoutDetailAndKeepsItsPartOrder) {
  const auto model = listed("solar_system");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->name, "Solar system");
  EXPECT_EQ(model->detail, "");
  const auto sun = std::ranges::find(model->parts, "sun");
  const auto earth = std::ranges::find(model->parts, "earth");
  const auto neptune = std::ranges::find(model->parts, "neptune");
  // Only neptune is compared with end(), and that is enough. A missing sun or earth would come
  // back as end(), which lies behind every real position, and the order checks below would then
  // fail.
  ASSERT_NE(neptune, model->parts.end());
  EXPECT_LT(sun, earth);
  EXPECT_LT(earth, neptune);
}

TEST(LibraryCatalog, EveryPackFileOnDiskIsListed) {
  // A pack the catalog does not name could never be opened from the page.
  const std::filesystem::path packs = TW_SOURCE_DIR "/web/public/engine/packs";
  // The iterator throws when the folder does not exist, so a wrong path fails the test rather than
  // passing with nothing checked. The check runs one way only: a catalog entry without a pack file
  // goes unnoticed here.
  for (const auto& entry : std::filesystem::directory_iterator(packs)) {
    // The file name without its extension is the id, so heart.js needs an entry whose id is
    // "heart". Files with other extensions are passed over.
    if (entry.path().extension() == ".js") {
      EXPECT_TRUE(listed(entry.path().stem().string())) << entry.path();
    }
  }
}

TEST(LibraryCatalogText, SkipsMalformedLinesAndReadsCarriageReturnsAndBadBytes) {
  // Five lines go in and three models come out: the broken line and the blank one are skipped
  // without ending the parse. The first line ends in a carriage return, which must not stick to
  // the part "x", and the last has no line feed at all.
  const auto models = tw::parse_catalog(
      "a (A): x\r\n"
      "broken line\n"
      "b (B\xff): y\n"
      "\n"
      "c (C): z");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].parts, std::vector<std::string>{"x"});
  // The byte ff is not valid UTF-8. It is replaced by U+FFFD, whose three bytes are ef bf bd, and
  // the line is kept.
  EXPECT_EQ(models[1].name, "B\xef\xbf\xbd");
  EXPECT_EQ(models[2].id, "c");
}

// --- The tour script ---

std::vector<std::string> lines_of(const std::string& script) {
  std::vector<std::string> lines;
  // Splitting keeps empty pieces, so a script that ends in a line feed gives one more, empty, last
  // line. Counts and indexes taken from this list include it.
  for (auto line : std::views::split(script, '\n')) lines.emplace_back(line.begin(), line.end());
  return lines;
}

TEST(LibraryScript, TheHeartOpensWithItsDetailAsTheFirstCaption) {
  const auto heart = listed("heart");
  ASSERT_TRUE(heart);
  const auto lines = lines_of(tw::library_scene_script(*heart));
  // Guards the plain indexing below, which has no bounds check.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "tw.title(\"Human heart\");");
  EXPECT_EQ(lines[1], "tw.model(\"heart\", { label: \"Human heart\" });");
  // The opening step focuses on the model's own id rather than on a part. The catalog's detail
  // "front view, anatomical" gets a capital and a full stop, then the fixed text about dragging
  // follows.
  EXPECT_EQ(lines[2],
            "tw.step({ title: \"Human heart\", caption: \"Front view, anatomical. Drag to turn it, "
            "scroll to zoom. Use \u2192 to go through its parts.\", focus: [\"heart\"], view: "
            "'iso' });");
}

TEST(LibraryScript, WithoutDetailTheCaptionIsTheDraggingTextAlone) {
  // The model is built by hand, so the expected text does not move when the catalog's entry for
  // the same id changes.
  const auto lines =
      lines_of(tw::library_scene_script(LibraryModel{"bulb", "Bulb", "", {"glass_bulb"}}));
  EXPECT_EQ(lines.at(2),
            "tw.step({ title: \"Bulb\", caption: \"Drag to turn it, scroll to zoom. Use \u2192 to "
            "go through its parts.\", focus: [\"bulb\"], view: 'iso' });");
  // A part's step shows the readable name as its title, while focus and labels carry the raw part
  // id, here "glass_bulb".
  EXPECT_EQ(lines.at(3),
            "tw.step({ title: \"Glass bulb\", caption: '', focus: [\"glass_bulb\"], labels: "
            "[\"glass_bulb\"] });");
  EXPECT_EQ(lines.at(4), "") << "the script ends in a line feed";
}

TEST(LibraryScript, StepsThroughNineUnnumberedPartsAtMost) {
  // Fourteen parts go in. The three that end in an underscore and a digit are left out wherever
  // they stand, which leaves a to k, eleven in all. The first nine of those, a to i, get a step,
  // and j and k are dropped. The limit therefore counts the parts that remain, not positions in
  // the full list.
  LibraryModel model{"m", "M", "", {}};
  for (const char* part : {"myelin_segment_1", "a", "b", "c", "node_2", "d", "e", "f", "g", "h",
                           "i", "j", "k", "segment_9"})
    model.parts.emplace_back(part);
  std::vector<std::string> stepped;
  for (const auto& line : lines_of(tw::library_scene_script(model))) {
    // Passes over the title line, the model line and the empty piece at the end.
    if (!line.starts_with("tw.step(")) continue;
    // The searched text is 9 characters long, so adding 9 lands on the first character of the id.
    // The next line cuts at the closing quote.
    const auto at = line.find("focus: [\"") + 9;
    stepped.push_back(line.substr(at, line.find('"', at) - at));
  }
  // The leading "m" is the opening step on the whole model, so nine parts make ten entries.
  EXPECT_EQ(stepped, (std::vector<std::string>{"m", "a", "b", "c", "d", "e", "f", "g", "h", "i"}));
}

std::size_t step_count(const std::string& script) {
  // Counts lines that start with the call, so the same text inside a caption or a title would not
  // be counted.
  return std::ranges::count_if(
      lines_of(script), [](const std::string& line) { return line.starts_with("tw.step("); });
}

TEST(LibraryScript, CatalogModelsWithMoreThanNinePartsGetTenSteps) {
  // These ids come from the embedded catalog, so this ties the limit tried on a made-up model
  // above to real part lists.
  for (const char* id : {"heart", "neuron", "car_engine"}) {
    const auto model = listed(id);
    ASSERT_TRUE(model) << id;
    // With nine parts or fewer the limit would never be reached, and the count below would prove
    // nothing about it.
    ASSERT_GT(model->parts.size(), 9u) << id;
    const std::string script = tw::library_scene_script(*model);
    // One opening step and nine parts.
    EXPECT_EQ(step_count(script), 10u) << id;
    // A part id ending in _1 would close its focus or labels list with exactly these characters.
    // Ids with other numbers are not looked for here.
    EXPECT_EQ(script.find("_1\"]"), std::string::npos) << id << " steps through a numbered part";
  }
}

TEST(LibraryScript, QuotesAndBackslashesAreEscaped) {
  // The name, the detail and the part id each hold characters that would end or change a
  // double-quoted script string if they were copied as they are.
  const std::string script =
      tw::library_scene_script(LibraryModel{"q", "A \"big\" one", "back\\slash", {"it's\"x\\y"}});
  const auto lines = lines_of(script);
  // Read this through the C++ escapes: the script itself has one backslash before each inner
  // quote.
  EXPECT_EQ(lines.at(0), "tw.title(\"A \\\"big\\\" one\");");
  // The detail is given a capital and escaped as well: the single backslash in "back\slash" must
  // appear doubled in the script.
  EXPECT_NE(lines.at(2).find("caption: \"Back\\\\slash. Drag"), std::string::npos) << lines.at(2);
  // The apostrophe stays as it is, since the strings are in double quotes. The id is escaped in
  // focus and in labels just as in the title, so that the script reads back the exact part id.
  EXPECT_EQ(lines.at(3),
            "tw.step({ title: \"It's\\\"x\\\\y\", caption: '', focus: [\"it's\\\"x\\\\y\"], "
            "labels: [\"it's\\\"x\\\\y\"] });");
}

struct Placeholder {
  std::string name;
  std::string model_name;
  std::string placeholder;
};

class Placeholders : public ::testing::TestWithParam<Placeholder> {};

TEST_P(Placeholders, LowerTheFirstLetterOnlyBeforeALowerCaseOne) {
  EXPECT_EQ(tw::library_placeholder(GetParam().model_name), GetParam().placeholder);
}

// The second character decides. "Human" has a lower-case u there, so its H is lowered. "DNA",
// "CPU" and "A4" have a capital or a digit there and stay as written, and so does a lone "X",
// which has no second character. Letters are handled as characters, not bytes: c3 89 becomes c3 a9
// because a "t" follows it.
INSTANTIATE_TEST_SUITE_P(
    Names, Placeholders,
    ::testing::Values(Placeholder{"ordinary name", "Human heart", "Ask about the human heart"},
                      Placeholder{"DNA", "DNA double helix", "Ask about the DNA double helix"},
                      Placeholder{"CPU", "CPU chip", "Ask about the CPU chip"},
                      Placeholder{"one letter", "X", "Ask about the X"},
                      Placeholder{"digit second", "A4 paper", "Ask about the A4 paper"},
                      Placeholder{"non-ASCII", "\xc3\x89tage", "Ask about the \xc3\xa9tage"}),
    tw_test::RowName());

TEST(LibraryCatalog, DnaKeepsItsCapitalInThePlaceholder) {
  const auto dna = listed("dna");
  ASSERT_TRUE(dna);
  // Pins the catalog's own spelling first. If the entry were renamed, this line would fail and
  // explain the failure below it.
  EXPECT_EQ(dna->name, "DNA double helix");
  EXPECT_EQ(tw::library_placeholder(dna->name), "Ask about the DNA double helix");
}

// --- Opening a model ---

class LibraryOpen : public ::testing::Test {
 protected:
  // Each state must be registered before a test opens a model or looks one up with app_.state, so
  // this runs ahead of every test body.
  void SetUp() override {
    tw_test::manage_panel_ask_states(app_);
    app_.manage(std::make_shared<tw::MarkState>());
    tw::manage_ask_state(app_);
  }
  // gtest calls TearDown before it destroys the fixture, so app_ is still alive while the task is
  // cancelled.
  void TearDown() override { tw::cancel_explain_task(app_); }
  shell::testing::RecordingApp app_;
};

TEST_F(LibraryOpen, TheIdMustMatchByteForByte) {
  // Each id is a near miss: other case, a trailing space, nothing at all, one letter more. No
  // trimming, case folding or prefix matching may turn one of them into "heart".
  for (const char* id : {"Heart", "heart ", "", "hearts"}) {
    const auto opened = tw::library_open(app_, id);
    ASSERT_FALSE(opened) << id;
    EXPECT_EQ(opened.error(), "That model is not in the library.");
  }
  // A refused id must leave the panel's state alone. The flag is one that a successful open sets,
  // so it shows whether a refusal stopped early enough.
  EXPECT_FALSE(app_.state<tw::ExplainState>().high_quality);
}

TEST_F(LibraryOpen, PreparesThePanelForQuestionsAboutTheModel) {
  // The reference is taken before the model is opened, so the checks below also need library_open
  // to change this state object in place.
  auto& explain = app_.state<tw::ExplainState>();
  ASSERT_TRUE(tw::library_open(app_, "heart"));
  {
    // The fields are read under the state's own mutex. The inner block ends the lock before
    // panel_content is called, so that call can take the same mutex without blocking on this
    // thread.
    std::lock_guard lock(explain.mutex);
    EXPECT_TRUE(explain.high_quality);
    EXPECT_EQ(explain.question, "");
    // The prefix names the model twice, by its exact id in quotes and by its readable name in
    // brackets.
    EXPECT_EQ(explain.prompt_prefix,
              "The person has the ready-made 3D model \"heart\" (Human heart) open from the "
              "library and asks about it.");
  }
  const auto payload = tw::panel_content(app_);
  EXPECT_EQ(payload.placeholder, "Ask about the human heart");
  // Opening a model leaves the question empty, so there is nothing yet to ask a second time.
  EXPECT_FALSE(payload.can_ask_again);
}

// ---- the models' kept pictures ----

TEST(LibraryPictureKey, ChangesWithThePackAndTheCatalogEntry) {
  const tw::LibraryModel model{"heart", "Human heart", "front view", {"aorta", "left_ventricle"}};
  const std::string pack = "window.twhqPack('heart', function () {});";
  const std::string key = tw::library_picture_key(model, pack);
  // The length is fixed at 16 characters. The picture file names in the tests below use a key part
  // of the same length.
  EXPECT_EQ(key.size(), 16u);
  // Equal input must give an equal key, or a saved picture would not be found again.
  EXPECT_EQ(key, tw::library_picture_key(model, pack));
  // Each variant differs from the original in a single respect, so a key that ignored that one
  // input would be caught.
  auto renamed = model;
  renamed.name = "Heart";
  auto fewer = model;
  fewer.parts.pop_back();
  // In order: one more byte in the pack, no pack, an empty pack, another name, one part fewer. The
  // last check of the test refers to the second and third by index.
  const std::vector<std::string> others = {
      tw::library_picture_key(model, pack + " "), tw::library_picture_key(model, std::nullopt),
      tw::library_picture_key(model, std::string()), tw::library_picture_key(renamed, pack),
      tw::library_picture_key(fewer, pack)};
  for (const auto& other : others) EXPECT_NE(other, key);
  // A missing pack and an empty one are not the same picture.
  EXPECT_NE(others[1], others[2]);
}

class LibraryPictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so it needs a writable string, and folder_
    // can only be set after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-pictures-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The short content differs from what the tests save, so a stale file can't pass for a new
  // picture. The temporary stream is closed at the end of the statement, so the file is complete
  // when put returns.
  void put(const std::string& name) { std::ofstream(folder_ / name) << "old"; }
  std::filesystem::path folder_;
};

TEST_F(LibraryPictureFiles, SavingKeepsOnlyTheCurrentPackPictureOfThatModel) {
  const auto models = tw::library_models();
  // Searches by the id member alone. "car" must match whole, as "car_engine" is in the catalog as
  // well.
  const auto car = std::ranges::find(models, std::string("car"), &tw::LibraryModel::id);
  ASSERT_NE(car, models.end());
  const std::string zeros(16, '0');
  // Names that come close to the pattern of car's pictures without fitting it: another model whose
  // id begins the same way, a longer id, something that is no key after the hyphen, and another
  // extension. A clean-up that matched only the prefix "car-" would delete three of them.
  const std::vector<std::string> kept = {"car_engine-" + zeros + ".jpg", "car-x-" + zeros + ".jpg",
                                         "car-notes.jpg", "car-" + zeros + ".png"};
  for (const auto& name : kept) put(name);
  put("car-" + zeros + ".jpg");  // an earlier pack's

  // A picture of car is already in the folder, but under another key. Reading must find nothing
  // rather than show a picture drawn from a different pack.
  EXPECT_EQ(tw::read_library_picture(folder_, "car"), std::nullopt);
  ASSERT_TRUE(tw::save_library_picture(folder_, *car, "jpeg bytes"));
  // Saving takes the whole model while reading takes only the id, so both have to arrive at the
  // same file name.
  EXPECT_EQ(tw::read_library_picture(folder_, "car"), "jpeg bytes");
  // Saving also removes the picture left under the other key, so old ones do not pile up for a
  // model.
  EXPECT_FALSE(std::filesystem::exists(folder_ / ("car-" + zeros + ".jpg")));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder_ / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(tw::library_picture_path(folder_, *car)));
}

TEST_F(LibraryPictureFiles, OnlyCatalogIdsNameAFile) {
  // Gives the ids "../x" and "x" below a file that a careless join of folder, id and extension
  // might reach.
  put("x.jpg");
  // An id is looked up in the catalog before it becomes part of a path, so one with a folder step
  // in it, an unknown one, an empty one and one in the wrong case all give nothing.
  for (const char* id : {"../x", "x", "", "Car"})
    EXPECT_EQ(tw::read_library_picture(folder_, id), std::nullopt) << id;
  // Even a listed id gives nothing when there is no folder.
  EXPECT_EQ(tw::read_library_picture({}, "car"), std::nullopt);
}

}  // namespace
