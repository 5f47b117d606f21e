// Downloads in the whole app on the test desktop: a finished sample answer is drawn in the
// hidden export window and saved as a picture, a PDF and a video, read back with real readers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/sample.h"
#include "src/core/capture.h"
#include "src/export/download.h"
#include "src/export/export.h"
#include "tests/support/app_home.h"
#include "tests/support/main_loop_poll.h"

using tw_test::every_100ms;

namespace {

namespace fs = std::filesystem;
using shell::Json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a command prints, and whether it ended with code 0.
std::pair<bool, std::string> run_tool(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, ""};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  return {::pclose(pipe) == 0, output};
}

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

std::optional<PngSize> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
  };
  return PngSize{be32(16), be32(20)};
}

// The outcome of each download asked for, in order.
struct Downloads {
  std::vector<std::optional<tw::ExportOutcome>> outcomes;
};

// Neighbouring pixels whose lightness differs by more than `jump` of 255. Enlarging a picture to
// twice its size blends each pair of its pixels, so no two of the enlarged one's neighbours
// differ by more than half of 255: only a page drawn at twice its size has sharper edges.
std::size_t hard_edges(const tw::RgbaImage& image, int jump) {
  std::size_t edges = 0;
  auto lightness = [&](std::size_t at) {
    const std::uint8_t* p = image.pixels.data() + at * 4;
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
  };
  for (std::size_t row = 0; row < image.height; ++row)
    for (std::size_t column = 1; column < image.width; ++column) {
      const std::size_t at = row * image.width + column;
      if (std::abs(lightness(at) - lightness(at - 1)) > jump) ++edges;
    }
  return edges;
}

// The frames of a picture or video file, each scaled to width × height and made grey, as ffmpeg
// decodes them; empty when it cannot.
std::vector<std::vector<std::uint8_t>> grey_frames(const fs::path& file, int width, int height) {
  const std::string command = "ffmpeg -v error -i '" + file.string() +
                              "' -vf scale=" + std::to_string(width) + ":" +
                              std::to_string(height) + ",format=gray -f rawvideo -";
  std::vector<std::vector<std::uint8_t>> frames;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return frames;
  std::vector<std::uint8_t> frame(std::size_t(width) * height);
  while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) frames.push_back(frame);
  if (::pclose(pipe) != 0) frames.clear();
  return frames;
}

// How many pixels of two grey pictures differ by more than a quarter of full scale: the video's
// compression moves a pixel by a few levels, a stroke drawn or missing by far more.
std::size_t pixels_apart(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t apart = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 64) ++apart;
  return apart;
}

// A download asked for: its format, the answer and the step a picture shows.
struct Ask {
  std::string format;
  tw::DownloadJob job;
  std::uint64_t step = 1;
};

class DesktopExport : public tw_test::AppHomeTest {
 protected:
  // Runs the app, asks for each download in turn once the previous one ended, then quits.
  Downloads run_downloads(const std::vector<Ask>& asks,
                          std::function<void(shell::App&)> while_first_runs = {}) {
    Downloads result;
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(std::chrono::seconds(100), [&app] { app.exit(99); });
      tw::set_export_folder_override(app, folder_);
      auto next = std::make_shared<std::function<void(std::size_t)>>();
      *next = [&, next](std::size_t i) {
        if (i == asks.size()) return app.exit(0);
        tw::download_card(app, asks[i].format, asks[i].step, asks[i].job);
        if (i == 0 && while_first_runs) while_first_runs(app);
        every_100ms([&, next, i] {
          auto outcome = tw::take_export_result(app);
          if (!outcome) return true;
          result.outcomes.push_back(outcome);
          (*next)(i + 1);
          return false;
        });
      };
      (*next)(0);
    };
    EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the downloads did not all end";
    return result;
  }

  tw::DownloadJob sample_job(std::string_view name, std::string title) {
    const tw::Sample* sample = tw::find_sample(name);
    return {std::string(sample->script), std::string(sample->question), std::move(title)};
  }

  fs::path folder_;
  void SetUp() override {
    AppHomeTest::SetUp();
    folder_ = home_ / "downloads";
  }
};

TEST_F(DesktopExport, APictureOfAStepIsTwiceThePageSizeAndNamesCollideToTwo) {
  const auto job = sample_job("f35", "Hover: how?");
  auto downloads = run_downloads({{"png", job}, {"png", job}}, [&](shell::App& app) {
    // A second request while the first runs is dropped without a word.
    tw::download_card(app, "png", 0, job);
  });
  ASSERT_EQ(downloads.outcomes.size(), 2u);
  std::vector<std::string> names;
  for (const auto& outcome : downloads.outcomes) {
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
    names.push_back(fs::path(**outcome).filename().string());
    const std::string bytes = read_file(**outcome);
    auto size = png_size(bytes);
    ASSERT_TRUE(size) << "not a PNG";
    EXPECT_EQ(size->width % 2, 0u);
    EXPECT_EQ(size->height % 2, 0u);
    EXPECT_GE(size->width, 400u);
    EXPECT_GE(size->height, 400u);
    // Drawn at twice the page size, not drawn at its size and enlarged.
    auto pixels = tw::decode_png_rgba(bytes);
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_GT(hard_edges(*pixels, 150), 200u);
    auto [decoded, text] = run_tool("identify -format '%w %h' '" + **outcome + "'");
    EXPECT_TRUE(decoded) << text;
    EXPECT_EQ(text, std::to_string(size->width) + " " + std::to_string(size->height));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Hover how - step 2.png", "Hover how - step 2 2.png"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), 2u) << "a temporary file was left behind";
}

TEST_F(DesktopExport, APdfHasAPagePerStepWithItsText) {
  const auto downloads = run_downloads({{"pdf", sample_job("f35", "  ")}});
  ASSERT_EQ(downloads.outcomes.size(), 1u);
  const auto& outcome = downloads.outcomes[0];
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
  // A blank title names the file after the question.
  EXPECT_EQ(fs::path(**outcome).filename(), "How does the F-35B hover.pdf");
  auto [checked, check_text] = run_tool("qpdf --check '" + **outcome + "'");
  EXPECT_TRUE(checked) << check_text;
  auto [read, info] = run_tool("pdfinfo '" + **outcome + "'");
  ASSERT_TRUE(read) << info;
  EXPECT_NE(info.find("Pages:           5\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         tidewick\n"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version:     1.7\n"), std::string::npos) << info;
  // Each page holds its own step's title, in order.
  std::vector<std::string> titles;
  std::istringstream lines(std::string(tw::find_sample("f35")->script));
  for (std::string line; std::getline(lines, line);)
    if (auto record = Json::parse(line); record["t"] == "step") titles.push_back(record["title"]);
  ASSERT_EQ(titles.size(), 5u);
  for (int page = 1; page <= 5; ++page) {
    auto [extracted, text] = run_tool("pdftotext -f " + std::to_string(page) + " -l " +
                                      std::to_string(page) + " '" + **outcome + "' -");
    ASSERT_TRUE(extracted) << text;
    EXPECT_NE(text.find(titles[page - 1]), std::string::npos) << page << ": " << text;
    if (page < 5) {
      EXPECT_EQ(text.find(titles[page]), std::string::npos) << page << ": " << text;
    }
  }
}

TEST_F(DesktopExport, AVideoIsH264OfTheAnswersFrames) {
  const auto downloads = run_downloads({{"mp4", sample_job("deltoid", "Shoulder")}});
  ASSERT_EQ(downloads.outcomes.size(), 1u);
  const auto& outcome = downloads.outcomes[0];
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
  EXPECT_EQ(fs::path(**outcome).filename(), "Shoulder.mp4");
  auto [probed, text] = run_tool(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,pix_fmt,width,height:format=duration -of json '" +
      **outcome + "'");
  ASSERT_TRUE(probed) << text;
  const Json probe = Json::parse(text);
  const Json& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["pix_fmt"], "yuv420p");
  EXPECT_EQ(stream["width"].get<int>() % 2, 0);
  EXPECT_EQ(stream["height"].get<int>() % 2, 0);
  EXPECT_GE(stream["width"].get<int>(), 400);
  // Four steps of at least 24 frames each and the 18-frame hold, in whole frames at 30 a second.
  const double frames = std::stod(probe["format"]["duration"].get<std::string>()) * 30;
  EXPECT_GE(frames, 4 * 24 + 18);
  EXPECT_NEAR(frames, std::round(frames), 0.05);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Shoulder.mp4"}) << "a temporary file was left behind";
}

TEST_F(DesktopExport, EachStepOfAVideoEndsOnThatStepsFinishedDrawing) {
  const auto job = sample_job("deltoid", "Shoulder");
  constexpr int kSteps = 4;
  // The picture of each step, fully drawn, and then the video.
  std::vector<Ask> asks;
  for (int step = 0; step < kSteps; ++step) asks.push_back({"png", job, std::uint64_t(step)});
  asks.push_back({"mp4", job});
  const Downloads downloads = run_downloads(asks);
  ASSERT_EQ(downloads.outcomes.size(), asks.size());
  for (const auto& outcome : downloads.outcomes)
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
  const fs::path video = **downloads.outcomes.back();
  auto [probed, text] =
      run_tool("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of json '" +
               video.string() + "'");
  ASSERT_TRUE(probed) << text;
  const Json probe = Json::parse(text);
  const Json& stream = probe["streams"][0];
  const int width = stream["width"].get<int>() / 4, height = stream["height"].get<int>() / 4;
  const auto frames = grey_frames(video, width, height);
  ASSERT_GE(frames.size(), std::size_t(kSteps * 24));
  // Each step's film ends holding its finished drawing, so that drawing shows, in the steps'
  // order, and the video ends on the last step's. A film cut before its drawing ends never does.
  std::size_t from = 0;
  for (int step = 0; step < kSteps; ++step) {
    const auto still = grey_frames(**downloads.outcomes[step], width, height);
    ASSERT_EQ(still.size(), 1u) << step;
    std::size_t at = from;
    while (at < frames.size() && pixels_apart(frames[at], still[0]) > 0) ++at;
    ASSERT_LT(at, frames.size()) << "step " << step + 1 << " never shows its finished drawing";
    from = at;
  }
  EXPECT_EQ(
      pixels_apart(frames.back(), grey_frames(**downloads.outcomes[kSteps - 1], width, height)[0]),
      0u);
}

TEST_F(DesktopExport, AnUnfinishedAnswerIsRefusedAtOnce) {
  tw::StartHooks hooks;
  std::optional<tw::ExportOutcome> outcome;
  hooks.after_setup = [&](shell::App& app) {
    tw::download_card(app, "png", 0, std::nullopt);
    outcome = tw::take_export_result(app);
    app.exit(0);
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::unexpected(std::string(tw::kWaitForAnswer)));
}

}  // namespace
