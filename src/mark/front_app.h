// The front app's context for agent tasks: which program is in front, its window's title, the
// page address when it is a browser, and the text the window shows. Also the one table of
// friendly program names, which the mark's context uses too.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/front_app.h"

namespace tw {

struct FrontAppContext {
  std::string app;
  std::string title;
  std::string link;
  std::string selection;  // always empty here; the caller fills it
  std::string text;       // at most 14000 characters
  std::string source;     // "accessibility", "screen" or empty
  bool found = false;
  std::uint32_t process_id = 0;  // meaningful only when found
};

struct UiaWindowText {
  std::string link;
  std::string document;
};

// The friendly name of a program ("EXCEL.EXE" or "/opt/google/chrome/chrome" gives the table's
// name); other names are kept as they are, without their trailing ".exe" or ".EXE" endings.
std::string friendly_app_name(std::string_view image_path);

// Whether a program's name, lower-cased, is one that is never the front app (the desktop's own
// panels, this program).
bool is_ignored_app_name(std::string_view name);

// The first window that can be the front app: another process's than `own_pid`, not minimised, a
// frame of at least 200 × 150, a program name that is not ignored.
std::optional<platform::TopWindow> pick_front_window(std::span<const platform::TopWindow> windows,
                                                     int own_pid);

// The page address among the first six edit fields' values: a value with "http://" or
// "https://" as it is; else a bare "host.name/…" with "https://" before it. Empty when none.
std::string link_from_fields(std::span<const std::string> values);

// The accessibility read of a window as the task takes it: line breaks tidied and the text
// trimmed; none when neither text nor link was found.
std::optional<UiaWindowText> window_text_from(const platform::AccessibleWindowText& read);

// Where the task gets its facts; tests give their own.
struct FrontAppSources {
  std::function<std::expected<std::vector<platform::TopWindow>, std::string>()> windows;
  std::function<std::optional<UiaWindowText>(const platform::TopWindow&)> read_accessible;
  std::function<std::optional<std::string>(const platform::TopWindow&)> read_picture;
  std::chrono::milliseconds accessible_wait{1800};
  std::chrono::milliseconds picture_wait{2500};
};

// The desktop's own sources: EWMH windows, AT-SPI, and the window's picture read by OCR.
FrontAppSources desktop_front_app_sources();

// Gathers the context; never fails (what cannot be read stays empty). Blocks for at most the two
// waits after the window is found: run it as a blocking task.
FrontAppContext detect_foreground_app(const FrontAppSources& sources);
FrontAppContext detect_foreground_app();

}  // namespace tw
