// Marking the screen.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "src/context.h"
#include "src/text.h"

namespace tw {

// The captured picture of one monitor, made once and then shared read-only.
struct ScreenPicture {
  std::vector<std::uint8_t> pixels;  // RGBA
  std::uint32_t width = 0;           // physical pixels
  std::uint32_t height = 0;
  double scale = 1;  // physical pixels per logical pixel at capture time
  RgbaView view() const { return {pixels, width, height}; }
};

// The points and page size of a finished mark.
struct MarkStroke {
  std::vector<StrokePoint> points;
  ViewSize view;
};

// No mark running, the screen picture of the current mark, or why it could not be taken.
using MarkPicture = std::variant<std::monostate, std::shared_ptr<const ScreenPicture>, std::string>;

// App-wide state of the marking.
struct MarkState {
  std::mutex mutex;
  MarkPicture picture;
  std::optional<MarkStroke> last_stroke;
  std::optional<std::string> last_text;  // the words last read by `mark_text`
};

// The full-screen marking window `mark`, created hidden (800 × 600 until it is placed over a
// monitor) when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_mark_window(shell::App& app);

// Without a run number: hides `mark` whatever mark is running. Never fails.
void hide_mark_window(shell::App& app, std::optional<std::uint64_t> run);

// The body of the Ctrl-drag hook thread.
void run_mouse_hook(shell::App& app);

}  // namespace tw
