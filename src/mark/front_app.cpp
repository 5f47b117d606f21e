/*
 * Finds the window the user is working in and collects its app name, title, link and text. The
 * window list comes first; the chosen window is then read through accessibility, and through a
 * picture of it when that gave little text. The readers arrive as replaceable functions in
 * FrontAppSources, and each runs on its own thread under a deadline, so a slow one costs the
 * caller at most its wait. A reader that fails or is late just leaves its part unfilled.
 */
#include "src/mark/front_app.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "src/agent/recognize.h"
#include "src/mark/context.h"
#include "src/util/text.h"

namespace tw {
namespace {

constexpr std::size_t kMostCharacters = 14000;
constexpr std::size_t kLinkFields = 6;
// Accessibility text of up to this many characters still leads to a look at the picture; 300 are
// enough to skip it.
constexpr std::size_t kFewCharacters = 299;
constexpr int kLeastWidth = 200;
constexpr int kLeastHeight = 150;

// Stems are compared with a lower-cased name without folder or extension, so entries must be
// written that way.
struct FriendlyName {
  std::string_view stem;
  std::string_view name;
};

// Every name that either the mark's context or the front app's context knows.
constexpr std::array<FriendlyName, 17> kFriendlyNames{{
    {"olk", "Outlook"},
    {"outlook", "Outlook"},
    {"code", "Visual Studio Code"},
    {"excel", "Microsoft Excel"},
    {"winword", "Microsoft Word"},
    {"powerpnt", "Microsoft PowerPoint"},
    {"brave", "Brave"},
    {"slack", "Slack"},
    {"chrome", "Google Chrome"},
    {"msedge", "Microsoft Edge"},
    {"firefox", "Firefox"},
    {"notepad", "Notepad"},
    {"explorer", "File Explorer"},
    {"whatsapp", "WhatsApp"},
    {"acrobat", "Adobe Acrobat"},
    {"acrord32", "Adobe Acrobat"},
    {"windowsterminal", "Windows Terminal"},
}};

constexpr std::array<std::string_view, 15> kIgnoredNames{
    "window server",           "dock",
    "control center",          "control centre",
    "notification center",     "notification centre",
    "systemuiserver",          "spotlight",
    "textinputhost",           "windows input experience",
    "shellexperiencehost",     "searchhost",
    "startmenuexperiencehost", "tidewick",
    "tidewick-desktop"};

std::string tidy_document(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return std::string(trim_white_space(out));
}

// Runs `read` on a thread of its own and waits for its answer at most `wait`. The thread is not
// stopped: a late answer fills a promise nobody waits for any more.
template <class T>
std::optional<T> read_with_deadline(std::function<std::optional<T>()> read,
                                    std::chrono::milliseconds wait) {
  // Shared with the thread, so the promise is still there to be filled when the answer comes after
  // this function has returned.
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto answer = promise->get_future();
  try {
    std::thread([promise, read = std::move(read)] {
      // An exception leaving a thread function would end the process, so it counts as no answer.
      try {
        promise->set_value(read());
      } catch (...) {
        promise->set_value(std::nullopt);
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

// A path ending in WINWORD.EXE loses its folders and extension, matches winword and gives
// Microsoft Word. A name not in the table comes back as the stem in its own case.
std::string friendly_app_name(std::string_view image_path) {
  std::string_view stem = image_path;
  if (const auto slash = stem.find_last_of("/\\"); slash != std::string_view::npos)
    stem.remove_prefix(slash + 1);
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  while (stem.ends_with(".EXE")) stem.remove_suffix(4);
  const std::string lower = ascii_lower(stem);
  for (const auto& entry : kFriendlyNames)
    if (entry.stem == lower) return std::string(entry.name);
  return std::string(stem);
}

bool is_ignored_app_name(std::string_view name) {
  return std::ranges::find(kIgnoredNames, to_lower_full(name)) != kIgnoredNames.end();
}

// The first window that passes wins, so the list's order decides. One without a frame is skipped
// because its size cannot be tested; one without a pid can still pass.
std::optional<platform::TopWindow> pick_front_window(std::span<const platform::TopWindow> windows,
                                                     int own_pid) {
  for (const auto& window : windows) {
    if (window.pid == own_pid || window.minimised || !window.frame) continue;
    if (window.frame->width < kLeastWidth || window.frame->height < kLeastHeight) continue;
    if (is_ignored_app_name(window.app_name)) continue;
    return window;
  }
  return std::nullopt;
}

// A value without a scheme counts as a link only when it is a single word whose part before the
// first slash has a dot inside: `.env`, `etc.` and `notes/v1.2` are all refused. The first match
// among the leading fields wins.
std::string link_from_fields(std::span<const std::string> values) {
  for (std::size_t i = 0; i < values.size() && i < kLinkFields; ++i) {
    const std::string_view value = trim_white_space(values[i]);
    if (value.empty() || split_white_space(value).size() != 1) continue;
    if (value.starts_with("https://") || value.starts_with("http://")) return std::string(value);
    const std::string_view host = value.substr(0, value.find('/'));
    if (host.find('.') != std::string_view::npos && !value.starts_with('.') && !host.ends_with('.'))
      return "https://" + std::string(value);
  }
  return {};
}

// Nothing is returned when both document and link are empty, so the caller does not credit
// accessibility with an empty read.
std::optional<UiaWindowText> window_text_from(const platform::AccessibleWindowText& read) {
  UiaWindowText text{link_from_fields(read.fields), tidy_document(read.document)};
  if (trim_white_space(read.document).empty() && text.link.empty()) return std::nullopt;
  return text;
}

FrontAppContext detect_foreground_app(const FrontAppSources& sources) {
  FrontAppContext context;
  if (!sources.windows) return context;
  auto windows = sources.windows();
  if (!windows) return context;
  auto window = pick_front_window(*windows, ::getpid());
  if (!window) return context;

  context.app = friendly_app_name(window->app_name);
  context.title = window->title.value_or("");
  context.process_id = window->pid ? std::uint32_t(*window->pid) : 0;

  if (sources.read_accessible) {
    // Reader and window are captured by value because the thread may outlive this call.
    auto read = read_with_deadline<UiaWindowText>(
        [reader = sources.read_accessible, w = *window] { return reader(w); },
        sources.accessible_wait);
    if (read) {
      context.link = std::move(read->link);
      context.text = std::string(first_scalars(read->document, kMostCharacters));
      context.source = "accessibility";
    }
  }
  if (sources.read_picture && scalar_count(context.text) <= kFewCharacters) {
    auto seen = read_with_deadline<std::string>(
        [reader = sources.read_picture, w = *window] { return reader(w); }, sources.picture_wait);
    // The picture's text must be strictly longer to replace the other: 120 characters give way to
    // 450, but a tie keeps the accessibility text. The link found earlier stays either way.
    if (seen && scalar_count(*seen) > scalar_count(context.text)) {
      context.text = std::string(first_scalars(*seen, kMostCharacters));
      context.source = "screen";
    }
  }
  context.found = true;
  return context;
}

FrontAppSources desktop_front_app_sources() {
  FrontAppSources sources;
  sources.windows = [] { return platform::top_windows(); };
  sources.read_accessible = [](const platform::TopWindow& window) -> std::optional<UiaWindowText> {
    if (!window.pid) return std::nullopt;
    auto read = platform::atspi_window_text(*window.pid, window.title.value_or(""), kMostCharacters,
                                            kLinkFields);
    if (!read) return std::nullopt;
    return window_text_from(*read);
  };
  sources.read_picture = [](const platform::TopWindow& window) -> std::optional<std::string> {
    if (!window.frame) return std::nullopt;
    auto picture = platform::screen()->capture(*window.frame);
    if (!picture) return std::nullopt;
    // The view only borrows the pixels; `picture` stays alive until the blocking read is done.
    auto text = group_ocr_lines(RgbaView{picture->pixels, picture->width, picture->height});
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  return sources;
}

FrontAppContext detect_foreground_app() {
  return detect_foreground_app(desktop_front_app_sources());
}

}  // namespace tw
