/*
 * Turns a finished answer into a picture, PDF or video file, or into PNG bytes handed to a
 * callback. A download is checked and marked busy on the caller's thread, then queued; on the
 * export jobs' thread the window is opened, the answer loaded and the page scaled, and only then
 * are steps shown and captured, because their count and size come from the load. Errors travel
 * upward as readable text until one place records the outcome and tells the card.
 */
#include "src/export/download.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/log.h"
#include "src/card/card.h"
#include "src/core/download_names.h"
#include "src/export/capture.h"
#include "src/export/pdf.h"
#include "src/export/video.h"
#include "src/util/paths.h"
#include "src/util/text.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

auto log() {
  return shell::logger("export");
}

struct FormatInfo {
  std::string_view text, kind, progress, extension;
};

// The rows must stand in the order of `DownloadFormat`, since the enum's value is the index: `Pdf`
// is 1 and picks the second row. Nothing checks the index, so a new format needs its row at the
// matching place.
const FormatInfo& info(DownloadFormat format) {
  static const FormatInfo table[] = {
      {"png", "picture", "Making the picture…", "png"},
      {"pdf", "PDF", "Making the PDF…", "pdf"},
      {"mp4", "video", "Making the video…", "mp4"},
  };
  return table[static_cast<int>(format)];
}

void set_outcome(ExportState& state, ExportOutcome outcome) {
  std::lock_guard lock(state.mutex);
  state.last_outcome = std::move(outcome);
}

std::expected<std::string, std::string> encode_picture(const RgbaImage& image) {
  auto png = png_bytes(image);
  if (!png) return std::unexpected("The picture could not be saved (" + png.error() + ").");
  return png;
}

std::expected<fs::path, std::string> save_bytes(const fs::path& folder, std::string_view title,
                                                std::string_view suffix, std::string_view extension,
                                                std::string_view bytes) {
  auto saved = create_download_file(folder, title, suffix, extension, bytes);
  if (!saved)
    return std::unexpected("It could not be saved in " + folder.string() + " (" + saved.error() +
                           ").");
  return saved;
}

// The page loaded, sized and settled: what "load" said about it.
std::expected<ExportPage, std::string> load_answer(shell::App& app, ExportWindow& window,
                                                   std::string_view scene,
                                                   std::string_view question, bool foot,
                                                   const char* no_steps) {
  auto loaded =
      call_export_page(app, "load", Json::array({std::string(scene), std::string(question), foot}));
  if (!loaded) return std::unexpected(loaded.error());
  const ExportPage size = read_page_size(*loaded);
  // An answer without a usable step count reads as 0 steps and ends here with the caller's own
  // message. Later code relies on this: it computes `steps - 1` and divides by `steps`.
  if (size.steps == 0) return std::unexpected(std::string(no_steps));
  // At scale 2 a page of 600 × 560 CSS pixels is drawn on 1200 × 1120 device pixels.
  if (auto scaled = set_export_view_scale(app, window.window(), size.width, size.height, 2.0);
      !scaled)
    return std::unexpected(scaled.error());
  return size;
}

// A still of one step at twice the page size, as PNG bytes.
std::expected<std::string, std::string> step_picture(shell::App& app, ExportWindow& window,
                                                     const ExportPage& size, std::uint32_t index) {
  if (auto shown = call_export_page(app, "step", Json::array({index, false})); !shown)
    return std::unexpected(shown.error());
  auto picture = capture_export_view(window.window());
  if (!picture) return std::unexpected(picture.error());
  return encode_picture(
      page_picture_rgba(*picture, std::uint32_t(size.width) * 2, std::uint32_t(size.height) * 2));
}

// Prints one PDF per step, holds them all in memory and joins them at the end. The first step that
// fails ends the whole PDF, so no file with missing pages is saved.
std::expected<fs::path, std::string> make_pdf(shell::App& app, ExportWindow& window,
                                              const ExportPage& size, const fs::path& folder,
                                              const std::string& title) {
  std::vector<std::string> pages;
  for (std::uint32_t i = 0; i < size.steps; ++i) {
    if (auto shown = call_export_page(app, "step", Json::array({i, false})); !shown)
      return std::unexpected(shown.error());
    auto page = print_export_page_pdf(window.window(), size.width, size.height);
    if (!page)
      return std::unexpected("Page " + std::to_string(i + 1) +
                             " of the PDF could not be made: " + page.error());
    pages.push_back(std::move(*page));
    // The cast avoids whole-number division: with 4 steps the card hears 0.25, 0.5, 0.75 and 1.
    // The 1 comes before the pages are joined and saved, so the file does not exist yet.
    send_to_card(app, "exporting", Json::array({double(i + 1) / size.steps, "Making the PDF…"}));
  }
  auto joined = write_export_pdf(pages, title);
  if (!joined) return std::unexpected(joined.error());
  return save_bytes(folder, title, "", "pdf", *joined);
}

std::expected<fs::path, std::string> make_file(shell::App& app, DownloadFormat format,
                                               std::uint64_t index, const DownloadJob& job,
                                               ExportWindow& window) {
  auto size =
      load_answer(app, window, job.scene, job.question, true, "This answer has no steps to save.");
  if (!size) return std::unexpected(size.error());
  if (auto settled = call_export_page(app, "frame"); !settled)
    return std::unexpected(settled.error());
  // A title of nothing but white space would give the file no useful name, so the question stands
  // in; otherwise the title goes on untrimmed.
  const std::string title = trim_white_space(job.title).empty() ? job.question : job.title;
  const fs::path folder = export_folder(app);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  switch (format) {
    case DownloadFormat::Picture: {
      // The index is held to the last step: with 5 steps, 9 becomes 4 and the file name says "step
      // 5". The comparison is made in 64 bits before narrowing, so a huge index cannot wrap round
      // to a small one.
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(index, size->steps - 1));
      auto png = step_picture(app, window, *size, step);
      if (!png) return std::unexpected(png.error());
      const std::string suffix = size->steps >= 2 ? " - step " + std::to_string(step + 1) : "";
      return save_bytes(folder, title, suffix, "png", *png);
    }
    case DownloadFormat::Pdf:
      return make_pdf(app, window, *size, folder, title);
    case DownloadFormat::Video:
      return make_export_video(app, window, *size, folder, title);
  }
  return std::unexpected(std::string("unknown format"));
}

void run_export_task(shell::App& app, DownloadFormat format, std::uint64_t index, DownloadJob job) {
  ExportOutcome outcome;
  {
    auto window = open_export_window(app);
    if (!window) {
      outcome = std::unexpected(window.error());
    } else {
      auto made = make_file(app, format, index, job, *window);
      outcome = made ? ExportOutcome(made->string()) : std::unexpected(made.error());
      window->end();
    }
  }
  auto& state = app.state<ExportState>();
  {
    // The window is gone and `busy` is cleared before the card hears the result, so a download
    // asked for in reply to that message is not dropped as a second one.
    std::lock_guard lock(state.mutex);
    state.busy = false;
    state.last_outcome = outcome;
  }
  const FormatInfo& about = info(format);
  if (!outcome) {
    log()->warn("download: {} failed: {}", about.extension, outcome.error());
    send_to_card(app, "exported",
                 Json::array({false, "Could not make the " + std::string(about.kind) + ". " +
                                         outcome.error()}));
    return;
  }
  log()->info("download: {} made", about.extension);
  const fs::path saved = *outcome;
  {
    std::lock_guard lock(state.mutex);
    // Set only after success, so a failed download leaves the previous file as the last one saved.
    state.last_saved = saved;
  }
  send_to_card(app, "exported",
               Json::array({true, "Saved to Downloads · " + saved.filename().string()}));
}

}  // namespace

std::optional<DownloadFormat> parse_download_format(std::string_view text) {
  for (auto format : {DownloadFormat::Picture, DownloadFormat::Pdf, DownloadFormat::Video})
    if (info(format).text == text) return format;
  return std::nullopt;
}

void download_card(shell::App& app, std::string_view format_text, std::uint64_t index,
                   std::optional<DownloadJob> job) {
  auto& state = app.state<ExportState>();
  const auto format = parse_download_format(format_text);
  // Comes before the busy check, so a bad request is answered even while another download runs,
  // and its refusal replaces the stored outcome.
  if (!format || !job || trim_white_space(job->scene).empty()) {
    set_outcome(state, std::unexpected(std::string(kWaitForAnswer)));
    send_to_card(app, "exported", Json::array({false, kWaitForAnswer}));
    return;
  }
  {
    // Test and set happen under one lock, so of two quick requests only one goes on. The flag is
    // raised on queuing, so a download still waiting for its turn also blocks another.
    std::lock_guard lock(state.mutex);
    if (state.busy) return;
    state.busy = true;
  }
  queue_export_job(app, [&app, format = *format, index, job = std::move(*job)]() mutable {
    run_export_task(app, format, index, std::move(job));
  });
}

fs::path export_folder(shell::App& app) {
  auto& state = app.state<ExportState>();
  {
    std::lock_guard lock(state.mutex);
    if (state.folder_override) return *state.folder_override;
  }
  if (auto downloads = downloads_dir()) return *downloads;
  return temp_dir();
}

void set_export_folder_override(shell::App& app, std::optional<fs::path> folder) {
  auto& state = app.state<ExportState>();
  std::lock_guard lock(state.mutex);
  state.folder_override = std::move(folder);
}

std::optional<ExportOutcome> take_export_result(shell::App& app) {
  auto& state = app.state<ExportState>();
  std::lock_guard lock(state.mutex);
  auto outcome = std::move(state.last_outcome);
  // A moved-from optional still counts as filled, so it is reset to make the next take come back
  // empty.
  state.last_outcome.reset();
  return outcome;
}

// Does not look at `busy`: the queue alone keeps it apart from a running download.
void capture_card_pictures(shell::App& app, std::string script, std::string question,
                           std::function<void(CardPicture)> done) {
  queue_export_job(app, [&app, script = std::move(script), question = std::move(question),
                         done = std::move(done)] {
    // The inner function returns before `done` is called, so its window is already destroyed by
    // then, and `done` hears of a failure in the same way as of a picture.
    done([&]() -> CardPicture {
      auto window = open_export_window(app);
      if (!window) return std::unexpected(window.error());
      auto size = load_answer(app, *window, script, question, false, "no steps");
      if (!size) return std::unexpected(size.error());
      return step_picture(app, *window, *size, size->steps - 1);
    }());
  });
}

}  // namespace tw
