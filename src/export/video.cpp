#include "src/export/video.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

#include "shell/log.h"
#include "src/card/card.h"
#include "src/core/download_names.h"
#include "src/export/capture.h"
#include "src/export/media.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::uint32_t kHoldFrames = 18;
constexpr const char* kProgressText = "Making the video…";

// The encoder's own thread: pictures are encoded while the next ones are drawn and captured.
class FrameWriter {
 public:
  explicit FrameWriter(std::unique_ptr<H264Writer> writer)
      : writer_(std::move(writer)), thread_([this] { run(); }) {}
  ~FrameWriter() { stop(false); }

  // Fails with the encoder's failure once it has stopped. Waits while the encoder is a few
  // pictures behind: each one held is 5 MB of the engine's memory.
  std::expected<void, std::string> send(std::shared_ptr<const shell::PagePicture> picture,
                                        std::uint32_t repeat) {
    if (repeat == 0) return {};
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return failure_ || frames_.size() < kQueued; });
    if (failure_) return std::unexpected(*failure_);
    frames_.push_back({std::move(picture), repeat});
    wake_.notify_one();
    return {};
  }

  std::expected<void, std::string> finish() { return stop(true); }

 private:
  struct Frame {
    std::shared_ptr<const shell::PagePicture> picture;
    std::uint32_t repeat;
  };

  std::expected<void, std::string> stop(bool finish) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return std::unexpected(std::string("the video did not finish"));
      finishing_ = finish;
      ending_ = true;
      if (!finish) frames_.clear();
      wake_.notify_one();
    }
    thread_.join();
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  void run() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return ending_ || !frames_.empty(); });
        if (frames_.empty()) {
          if (!finishing_) return;
          lock.unlock();
          if (auto done = writer_->finish(); !done) fail(done.error());
          return;
        }
        frame = std::move(frames_.front());
        frames_.pop_front();
        room_.notify_one();
      }
      auto written = writer_->write(frame.picture->bgra, frame.picture->stride, frame.repeat);
      if (!written) return fail(written.error());
    }
  }

  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
    frames_.clear();
    room_.notify_all();
  }

  std::unique_ptr<H264Writer> writer_;
  std::mutex mutex_;
  static constexpr std::size_t kQueued = 8;
  std::condition_variable wake_, room_;
  std::deque<Frame> frames_;
  std::optional<std::string> failure_;
  bool ending_ = false, finishing_ = false;
  std::thread thread_;
};

// The picture in the video's size, as the encoder takes it.
std::shared_ptr<const shell::PagePicture> video_picture(shell::PagePicture picture, int width,
                                                        int height) {
  if (picture.width == width && picture.height == height)
    return std::make_shared<const shell::PagePicture>(std::move(picture));
  const RgbaImage rgba = page_picture_rgba(picture, std::uint32_t(width), std::uint32_t(height));
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(rgba.pixels.size());
  auto& bgra = *pixels;
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    bgra[i] = rgba.pixels[i + 2];
    bgra[i + 1] = rgba.pixels[i + 1];
    bgra[i + 2] = rgba.pixels[i];
    bgra[i + 3] = 255;
  }
  const std::uint8_t* data = bgra.data();
  return std::make_shared<const shell::PagePicture>(
      shell::PagePicture{width, height, width * 4, std::move(pixels), data});
}

// Frame k asked of the page: the drawing moved to its time, then its picture. The web view runs
// both in the order asked, so several frames can be on their way at once.
struct FrameAsked {
  PendingPageCall seek;
  PendingPicture picture;
};

FrameAsked ask_frame(shell::App& app, shell::Window& window, std::uint32_t k) {
  const double t = k * 1000.0 / kVideoFrameRate;
  return {PendingPageCall(app, "seek", Json::array({std::isfinite(t) ? Json(t) : Json()})),
          PendingPicture(window)};
}

// Frames asked ahead of the one awaited: the page draws the next ones while the web view hands
// over this picture and the encoder takes it.
constexpr std::size_t kFramesAhead = 3;

// Films one step. Once the page says the drawing is complete, the rest of the step repeats that
// picture and the frames asked beyond it are dropped.
std::expected<void, std::string> film_step(shell::App& app, shell::Window& window,
                                           std::uint32_t frames, bool last, int width, int height,
                                           FrameWriter& writer, std::uint64_t& done,
                                           std::uint64_t total) {
  bool finished = false;
  std::deque<FrameAsked> ahead;
  std::uint32_t next = 0;  // the first frame not asked for yet
  std::shared_ptr<const shell::PagePicture> pending;
  std::uint32_t repeat = 0;
  for (std::uint32_t k = 0; k < frames; ++k) {
    if (finished && pending) {
      ++repeat;
    } else {
      while (next < frames && ahead.size() < kFramesAhead)
        ahead.push_back(ask_frame(app, window, next++));
      FrameAsked asked = std::move(ahead.front());
      ahead.pop_front();
      auto at = asked.seek.wait();
      if (!at) return std::unexpected(at.error());
      finished = at->is_boolean() && at->get<bool>();
      auto picture = asked.picture.wait();
      if (!picture && picture.error().find("did not finish") != std::string::npos) {
        shell::logger("platform::export_windows")
            ->warn("download: a frame was not finished; asking again");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // The frames asked after this one have moved the drawing on since.
        FrameAsked again = ask_frame(app, window, k);
        if (auto back = again.seek.wait(); !back) return std::unexpected(back.error());
        picture = again.picture.wait();
      }
      if (!picture) return std::unexpected(picture.error());
      if (pending)
        if (auto sent = writer.send(pending, repeat); !sent) return sent;
      pending = video_picture(std::move(*picture), width, height);
      repeat = 1;
      if (finished) ahead.clear();
    }
    if (++done % 6 == 0)
      send_to_card(app, "exporting", Json::array({double(done) / total * 0.97, kProgressText}));
  }
  return writer.send(pending, repeat + (last ? kHoldFrames : 0));
}

std::expected<void, std::string> film(shell::App& app, shell::Window& window,
                                      const std::vector<std::uint32_t>& plan, int width, int height,
                                      FrameWriter& writer) {
  const std::uint64_t total =
      kHoldFrames + std::accumulate(plan.begin(), plan.end(), std::uint64_t{0});
  std::uint64_t done = 0;
  for (std::uint32_t step = 0; step < plan.size(); ++step) {
    if (auto shown = call_export_page(app, "step", Json::array({step, true})); !shown)
      return std::unexpected(shown.error());
    auto filmed = film_step(app, window, plan[step], step + 1 == plan.size(), width, height, writer,
                            done, total);
    if (!filmed) return filmed;
  }
  return {};
}

}  // namespace

std::uint32_t step_frames(const Json& answer) {
  double duration = 3000;
  if (answer.is_object() && answer.contains("duration") && answer["duration"].is_number())
    duration = answer["duration"].get<double>();
  if (!std::isfinite(duration)) duration = 3000;
  duration = std::clamp(duration, 800.0, 20000.0);
  return std::max(1u, static_cast<std::uint32_t>(std::ceil(duration / 1000.0 * kVideoFrameRate)));
}

std::expected<fs::path, std::string> make_export_video(shell::App& app, ExportWindow& window,
                                                       const ExportPage& size,
                                                       const fs::path& folder,
                                                       const std::string& title) {
  std::vector<std::uint32_t> plan;
  for (std::uint32_t step = 0; step < size.steps; ++step) {
    auto shown = call_export_page(app, "step", Json::array({step, true}));
    if (!shown) return std::unexpected(shown.error());
    plan.push_back(step_frames(*shown));
  }
  const int width = 2 * std::max(1, size.width);
  const int height = 2 * std::max(1, size.height);
  // Written under a hidden name in the folder itself: the final name appears only when whole.
  const fs::path temporary = temporary_download_path(folder, "mp4");
  auto encoder = open_h264_writer(temporary.string(), width, height);
  if (!encoder) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(encoder.error());
  }
  std::expected<void, std::string> made;
  {
    FrameWriter writer(std::move(*encoder));
    made = film(app, window.window(), plan, width, height, writer);
    if (made) made = writer.finish();
  }
  if (made) {
    send_to_card(app, "exporting", Json::array({1.0, kProgressText}));
    auto saved = claim_download_name(temporary, folder, title, "", "mp4");
    if (saved) return saved;
    made = std::unexpected("The video could not be put in Downloads (" + saved.error() + ").");
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return std::unexpected(made.error());
}

}  // namespace tw
