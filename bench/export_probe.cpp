// The downloads of a five-step sample answer timed in the whole app: a PDF and an MP4, each made
// RUNS times in a row, from the request to the saved file. Prints one JSON line per download
// (format, ms, and for the video its play time); bench/export.sh runs it on a test desktop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "src/app/lib.h"
#include "src/card/sample.h"
#include "src/core/settings.h"
#include "src/export/download.h"

namespace {

using Clock = std::chrono::steady_clock;

// The video's play time from its own header (the movie header's duration and time scale).
double mp4_seconds(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  std::string bytes;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) bytes.append(buffer, n);
  std::fclose(file);
  const auto at = bytes.find("mvhd");
  if (at == std::string::npos || at + 24 > bytes.size()) return 0;
  auto be32 = [&](std::size_t i) {
    return (std::uint32_t(std::uint8_t(bytes[i])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[i + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[i + 2])) << 8) | std::uint8_t(bytes[i + 3]);
  };
  const std::size_t data = at + 4;
  const double scale = be32(data + 12), duration = be32(data + 16);
  return scale > 0 ? duration / scale : 0;
}

}  // namespace

int main() {
  const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5;
  const tw::Sample* sample = tw::find_sample("f35");  // five steps
  const auto folder = std::filesystem::temp_directory_path() / "tw-export-bench";
  std::filesystem::remove_all(folder);
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    tw::set_export_folder_override(app, folder);
    app.runtime().spawn_blocking([&app, sample, runs] {
      for (const char* format : {"pdf", "mp4"}) {
        for (int run = 0; run < runs; ++run) {
          const auto start = Clock::now();
          tw::download_card(
              app, format, 0,
              tw::DownloadJob{std::string(sample->script), std::string(sample->question), "bench"});
          std::optional<tw::ExportOutcome> outcome;
          while (!(outcome = tw::take_export_result(app)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          if (!*outcome) {
            std::printf("{\"format\":\"%s\",\"error\":\"%s\"}\n", format, outcome->error().c_str());
            continue;
          }
          const double play = std::string(format) == "mp4" ? mp4_seconds(**outcome) : 0;
          std::printf("{\"format\":\"%s\",\"ms\":%.1f,\"play_s\":%.2f}\n", format, ms, play);
          std::fflush(stdout);
          std::filesystem::remove(**outcome);
        }
      }
      app.exit(0);
    });
  };
  // A start that is not the first: the first start's tour would cover the screen meanwhile.
  tw::update_settings([](tw::Settings& settings) { settings.tour_shown = true; });
  const int code = tw::run_app({"tidewick"}, hooks);
  std::filesystem::remove_all(folder);
  return code;
}
