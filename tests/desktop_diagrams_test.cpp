// The main window's 3D diagrams page in the whole app on the test desktop: kept diagrams show as
// tiles with their pictures, a deletion leaves the disk and comes back whole with Undo, leaving
// the page makes it final, and the request box refuses empty words. Snapshots go to
// TW_BINARY_DIR/snapshots/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/diagrams/diagrams.h"
#include "src/util/files.h"
#include "tests/support/main_page.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using shell::Json;
namespace fs = std::filesystem;
using namespace tw_test;

// A 320 × 200 JPEG of two colour bands, as the stage's card picture would be.
std::string tile_jpeg() {
  // Three bytes per pixel with no padding between rows, 192,000 bytes in all. The encoder below is
  // told the same width, height and three components, so these numbers must change together.
  std::vector<unsigned char> pixels(320 * 200 * 3);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // Rows are stored one after another from the top: the pixel at x 160, y 100 starts at byte
      // (100 * 320 + 160) * 3 = 96,480.
      auto* p = &pixels[(y * 320 + x) * 3];
      // Red changes at column 160 and blue at row 100, so the top left pixel is (40, 120, 200) and
      // the bottom right one (220, 120, 60).
      p[0] = x < 160 ? 40 : 220;
      p[1] = 120;
      p[2] = y < 100 ? 200 : 60;
    }
  std::string jpeg;
  // The encoder hands over its output in pieces, so the callback appends each one to the string
  // passed as context. It runs only during this call, which keeps the pointer to the local string
  // valid.
  stbi_write_jpg_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
      },
      &jpeg, 320, 200, 3, pixels.data(), 84);
  return jpeg;
}

// A file that can't be read gives a marker text instead of an error, so a comparison polled while
// the file is still absent is just false and can be tried again.
std::string read(const fs::path& path) {
  auto bytes = tw::read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

class DesktopDiagrams : public DesktopMain {
 protected:
  fs::path folder() const {
    return home_ / "data" / "app.tidewick.desktop" / "Notes" / "diagrams3d";
  }
  // The name comes from the app's own path function, so the test looks for the same files the app
  // reads and deletes.
  fs::path file(std::string_view id, std::string_view ext) const {
    return tw::diagram_file_path(folder(), id, ext);
  }
  // Writes a diagram straight to disk, without the app. It has to be called before run(), so the
  // files are there when the page lists them. Without a jpeg no picture file is made, and the tile
  // has none to show.
  void put(const tw::Diagram& diagram, std::string_view scene, std::optional<std::string> jpeg) {
    fs::create_directories(folder());
    // Each stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before the next file is started.
    std::ofstream(file(diagram.id, "js"), std::ios::binary) << scene;
    std::ofstream(file(diagram.id, "json"), std::ios::binary) << tw::diagram_record_text(diagram);
    if (jpeg) std::ofstream(file(diagram.id, "jpg"), std::ios::binary) << *jpeg;
  }
};

// Builds a record with three fixed steps. The caller picks what the tiles depend on: title,
// question, origin and time.
tw::Diagram diagram(std::string id, std::string question, std::string title, bool from_screen,
                    std::int64_t updated) {
  tw::Diagram d;
  d.id = std::move(id);
  d.question = std::move(question);
  d.title = std::move(title);
  d.steps = {"Input shaft", "Gears mesh", "Output"};
  d.from_screen = from_screen;
  // Both times get the same value, so the order of two diagrams can't depend on which of the two
  // is compared.
  d.created_at = {updated, 0};
  d.updated_at = {updated, 0};
  return d;
}

TEST_F(DesktopDiagrams, TilesShowPicturesAndADeletionComesBackWithUndo) {
  const std::string jpeg = tile_jpeg();
  // The later time of the pair: 1,770,000,000 against 1,760,000,000 for the other diagram, which
  // the expected titles list second.
  put(diagram("gear-1", "How does a gearbox work?", "Gearbox", false, 1'770'000'000),
      "stage.title('Gearbox');", jpeg);
  // The contrasting case: no title, made from the screen and no picture. One run thus covers both
  // kinds of tile and both menus.
  put(diagram("lathe-2", "What is this machine?", "", true, 1'760'000'000), "stage.title('Lathe');",
      std::nullopt);
  // Taken before the app starts, as the reference for what Undo must bring back.
  const std::string record = read(file("gear-1", "json"));
  const std::string scene = read(file("gear-1", "js"));

  // The steps fill these through pointers and references while run() is working, so they are
  // declared outside it and checked after it returns.
  Json shown, menus, deleted, undone, refused, left;
  bool gone_from_disk = false, back_on_disk = false;
  // The steps share one page, and each starts from the state the one before left: Undo needs the
  // bar the deletion opened, and the last deletion needs the restored tile.
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          document.querySelector('.nav-row[data-page="diagrams"]').click();
          await until(() => pageOf() === 'diagrams' &&
                            document.querySelectorAll('.diagram-tile').length === 2);
          const img = await until(() => {
            const found = document.querySelector('.diagram-tile[data-id="gear-1"] img');
            return found && found.complete && found.naturalWidth > 0 ? found : null;
          });
          await settle();
          return {
            heading: text('.page-header h1'),
            titles: texts('.diagram-title'),
            subtitles: texts('.diagram-subtitle'),
            tags: texts('.diagram-tag'),
            meta: texts('.diagram-meta'),
            picture: img ? [img.naturalWidth, img.naturalHeight] : null,
            pictures: document.querySelectorAll('.diagram-picture img').length,
            comingSoon: document.querySelectorAll('.coming-soon').length,
          };)",
               &shown),
        snapshot("main-diagrams-tiles.png"),
        script(R"(
          const menuOf = async (id) => {
            document.querySelector(`.diagram-tile[data-id="${id}"] .diagram-menu-button`).click();
            await until(() => document.querySelector('.diagram-menu'));
            const items = texts('.diagram-menu button');
            document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
            window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));
            await until(() => !document.querySelector('.diagram-menu'));
            return items;
          };
          return {kept: await menuOf('gear-1'), screen: await menuOf('lathe-2')};)",
               &menus),
        script(R"(
          document.querySelector('.diagram-tile[data-id="gear-1"] .diagram-menu-button').click();
          await until(() => document.querySelector('.diagram-menu'));
          buttonNamed('Delete').click();
          await until(() => text('.diagram-undo') &&
                            document.querySelectorAll('.diagram-tile').length === 1);
          await settle();
          return {bar: text('.diagram-undo span'), titles: texts('.diagram-title')};)",
               &deleted),
        wait_until("the deleted diagram's files gone",
                   [&] {
                     // The result is kept outside the lambda so it can also be checked after the
                     // run. All three files must be gone at the same moment.
                     gone_from_disk = !fs::exists(file("gear-1", "json")) &&
                                      !fs::exists(file("gear-1", "js")) &&
                                      !fs::exists(file("gear-1", "jpg"));
                     return gone_from_disk;
                   }),
        snapshot("main-diagrams-undo.png"),
        script(R"(
          buttonNamed('Undo', document.querySelector('.diagram-undo')).click();
          await until(() => !document.querySelector('.diagram-undo') &&
                            document.querySelectorAll('.diagram-tile').length === 2);
          const img = await until(() => {
            const found = document.querySelector('.diagram-tile[data-id="gear-1"] img');
            return found && found.complete && found.naturalWidth > 0 ? found : null;
          });
          return {titles: texts('.diagram-title'), picture: !!img};)",
               &undone),
        wait_until("the files back",
                   [&] {
                     // Whole contents are compared, so a record written again with any changed
                     // byte, such as a new time, would not count as restored.
                     back_on_disk = read(file("gear-1", "json")) == record &&
                                    read(file("gear-1", "js")) == scene &&
                                    read(file("gear-1", "jpg")) == jpeg;
                     return back_on_disk;
                   }),
        script(R"(
          type('.diagram-ask input', '   ');
          submit('.diagram-ask input');
          await until(() => text('.banner'));
          return {banner: text('.banner')};)",
               &refused),
        // Leaving the page makes a deletion final: there is no Undo when it is opened again.
        script(R"(
          document.querySelector('.diagram-tile[data-id="gear-1"] .diagram-menu-button').click();
          await until(() => document.querySelector('.diagram-menu'));
          buttonNamed('Delete').click();
          await until(() => text('.diagram-undo'));
          document.querySelector('.nav-row[data-page="home"]').click();
          await until(() => pageOf() === 'home');
          await settle();
          document.querySelector('.nav-row[data-page="diagrams"]').click();
          await until(() => pageOf() === 'diagrams' &&
                            document.querySelectorAll('.diagram-tile').length === 1);
          await settle();
          return {undo: !!document.querySelector('.diagram-undo'), titles: texts('.diagram-title')};)",
               &left),
    };
  });
  // Stops here if the run failed, since the values below would then be incomplete.
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_EQ(shown["heading"], "3D diagrams");
  // The diagram without a title shows its question in the title's place.
  EXPECT_EQ(shown["titles"], Json::parse(R"(["Gearbox", "What is this machine?"])"));
  // Just one subtitle for two tiles: the other question already stands as the title and isn't
  // repeated.
  EXPECT_EQ(shown["subtitles"], Json::parse(R"(["How does a gearbox work?"])"));
  EXPECT_EQ(shown["tags"], Json::parse(R"(["From your screen"])"));
  // The natural size matches the JPEG written by the test, which shows that the file itself was
  // loaded and decoded.
  EXPECT_EQ(shown["picture"], Json::parse("[320, 200]"));
  EXPECT_EQ(shown["pictures"], 1);
  EXPECT_EQ(shown["comingSoon"], 0);
  EXPECT_EQ(menus["kept"], Json::parse(R"(["Open", "Make again", "Copy the question", "Delete"])"));
  // A diagram made from the screen has no "Make again" entry, unlike the one above.
  EXPECT_EQ(menus["screen"], Json::parse(R"(["Open", "Copy the question", "Delete"])"));
  EXPECT_EQ(deleted["bar"], "“Gearbox” was deleted.");
  EXPECT_EQ(deleted["titles"], Json::parse(R"(["What is this machine?"])"));
  EXPECT_TRUE(gone_from_disk);
  // The restored diagram returns to its former place, not to the end of the list.
  EXPECT_EQ(undone["titles"], Json::parse(R"(["Gearbox", "What is this machine?"])"));
  EXPECT_EQ(undone["picture"], true);
  EXPECT_TRUE(back_on_disk);
  EXPECT_EQ(refused["banner"], "Type what tidewick should build in 3D.");
  EXPECT_EQ(left["undo"], false);
  EXPECT_EQ(left["titles"], Json::parse(R"(["What is this machine?"])"));
  EXPECT_FALSE(fs::exists(file("gear-1", "json")));
}

}  // namespace
