// Files dragged onto the notch become a new note: pictures scaled and embedded, other files copied
// into the note's folder and linked. The file work runs on the blocking pool; a drop that fails
// part-way takes its note and copies away again.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "shell/log.h"
#include "src/core/sync_requests.h"
#include "src/notch/pill.h"
#include "src/notch/pill_state.h"
#include "src/stores/notes.h"
#include "src/util/base64.h"
#include "src/util/blocking_check.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

// Only PNG and JPEG are ever decoded here: stb's other readers stay out of the program.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tw {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOnlyFiles = "Only files can be dropped here.";
constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC, where the picture stands
// A picture this large in pixels is not decoded (a small file can claim a huge canvas); it is
// attached instead.
constexpr std::uint64_t kMostPicturePixels = 100'000'000;
constexpr int kJpegQuality = 75;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// A regular file opened for reading; pipes and devices are refused without blocking on them.
std::expected<std::pair<std::unique_ptr<Fd>, std::uint64_t>, std::string> open_regular(
    const fs::path& path) {
  auto fd = std::make_unique<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd->fd < 0) return std::unexpected(system_reason(errno));
  struct stat info {};
  if (::fstat(fd->fd, &info) != 0) return std::unexpected(system_reason(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  return std::pair{std::move(fd), std::uint64_t(info.st_size)};
}

std::expected<std::string, std::string> read_capped(const fs::path& path, std::uint64_t cap) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->second > cap) return std::unexpected(std::string("too big"));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->first->fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_reason(errno));
    }
    if (got == 0) break;
    if (bytes.size() + std::size_t(got) > cap) return std::unexpected(std::string("too big"));
    bytes.append(buffer, std::size_t(got));
  }
  return bytes;
}

// Copies a regular file to a new file that must not exist yet (never through a link there).
std::expected<void, std::string> copy_new_file(const fs::path& from, const fs::path& to) {
  auto opened = open_regular(from);
  if (!opened) return std::unexpected(opened.error());
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(system_reason(errno));
  auto fail = [&](std::string reason) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove(to, ignored);
    return std::unexpected(std::move(reason));
  };
  std::uint64_t total = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->first->fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_reason(errno));
    }
    if (got == 0) break;
    total += std::uint64_t(got);
    // A file that grew past the limit while it was copied is not kept either.
    if (total > kMostAttachmentBytes) return fail("the file is over 50 MB");
    if (auto written = write_all(out.fd, std::string_view(buffer, std::size_t(got))); !written)
      return fail(written.error());
  }
  note_file_sync();
  if (::fsync(out.fd) != 0) return fail(system_reason(errno));
  return {};
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The link's name as `note_open_link` reads it back: it percent-decodes, so every byte but the
// unreserved ones is encoded ("100%25.txt" must not open "100%.txt").
std::string encode_link_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ascii_lower(ext);
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (x <= -3 || x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One pass of a separable Lanczos3 resampling along one axis: `count` lines of `from` samples
// become lines of `to` samples; `stride` steps between samples of a line, `line_step` between
// lines, in and out alike (in units of pixels).
void resample_axis(const std::vector<float>& in, std::vector<float>& out, int channels, int from,
                   int to, int lines, auto in_index, auto out_index) {
  const double ratio = double(from) / to;
  const double support = 3 * std::max(1.0, ratio);
  const double stretch = std::max(1.0, ratio);
  std::vector<double> weights;
  for (int o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * ratio - 0.5;
    const int first = std::max(0, int(std::floor(centre - support)) + 1);
    const int last = std::min(from - 1, int(std::ceil(centre + support)) - 1);
    weights.assign(std::size_t(std::max(0, last - first + 1)), 0);
    double sum = 0;
    for (int i = first; i <= last; ++i)
      sum += weights[i - first] = lanczos3((i - centre) / stretch);
    if (sum == 0) sum = 1;
    for (int line = 0; line < lines; ++line)
      for (int c = 0; c < channels; ++c) {
        double value = 0;
        for (int i = first; i <= last; ++i)
          value += weights[i - first] * in[in_index(line, i) * channels + c];
        out[out_index(line, o) * channels + c] = float(value / sum);
      }
  }
}

// The picture scaled to `width` × `height` with a Lanczos3 filter.
std::vector<unsigned char> resize_lanczos3(const unsigned char* pixels, int width, int height,
                                           int channels, int to_width, int to_height) {
  std::vector<float> source(pixels, pixels + std::size_t(width) * height * channels);
  std::vector<float> across(std::size_t(to_width) * height * channels);
  resample_axis(
      source, across, channels, width, to_width, height,
      [&](int line, int i) { return std::size_t(line) * width + i; },
      [&](int line, int o) { return std::size_t(line) * to_width + o; });
  std::vector<float> down(std::size_t(to_width) * to_height * channels);
  resample_axis(
      across, down, channels, height, to_height, to_width,
      [&](int line, int i) { return std::size_t(i) * to_width + line; },
      [&](int line, int o) { return std::size_t(o) * to_width + line; });
  std::vector<unsigned char> out(down.size());
  std::ranges::transform(down, out.begin(), [](float v) {
    return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
  });
  return out;
}

// The picture as a data URL, scaled to fit 2000 × 2000; none when it does not read as a picture.
std::optional<std::string> picture_data_url(const fs::path& path, std::string_view ext) {
  auto bytes = read_capped(path, kMostAttachmentBytes);
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes->data());
  const int size = int(bytes->size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) return std::nullopt;
  if (width <= 0 || height <= 0 ||
      std::uint64_t(width) * std::uint64_t(height) > kMostPicturePixels)
    return std::nullopt;
  const bool png = ext == "png";
  // A JPEG is written as 8-bit RGB; a PNG keeps its channels (grey, grey and alpha, RGB, RGBA).
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, size, &width, &height, &channels, png ? 0 : 3), stbi_image_free);
  if (!pixels) return std::nullopt;
  if (!png) channels = 3;
  std::vector<unsigned char> scaled;
  const unsigned char* out = pixels.get();
  const int larger = std::max(width, height);
  if (larger > kLargestPictureSide) {
    const double k = double(kLargestPictureSide) / larger;
    const int to_width = std::max(1, int(std::lround(width * k)));
    const int to_height = std::max(1, int(std::lround(height * k)));
    scaled = resize_lanczos3(pixels.get(), width, height, channels, to_width, to_height);
    width = to_width;
    height = to_height;
    out = scaled.data();
  }
  std::string encoded;
  auto append = [](void* context, void* chunk, int length) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(chunk),
                                               std::size_t(length));
  };
  const int written =
      png ? stbi_write_png_to_func(append, &encoded, width, height, channels, out, width * channels)
          : stbi_write_jpg_to_func(append, &encoded, width, height, 3, out, kJpegQuality);
  if (!written || encoded.empty()) return std::nullopt;
  return fmt::format("data:{};base64,{}", png ? "image/png" : "image/jpeg", base64_encode(encoded));
}

std::string file_name_of(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() ? std::string("file") : to_valid_utf8(name);
}

// A stored name not taken yet in this note's folder: "x.txt", then "x 2.txt" … "x 999.txt".
std::optional<std::string> free_name(std::string_view stored, const std::set<std::string>& taken) {
  if (!taken.contains(std::string(stored))) return std::string(stored);
  const fs::path as_path{std::string(stored)};
  const std::string stem = as_path.stem().string();
  const std::string ext = as_path.extension().string();
  for (int number = 2; number <= 999; ++number) {
    auto candidate = fmt::format("{} {}{}", stem, number, ext);
    if (!taken.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

void remove_half_note(shell::App& app, std::string_view note_id) {
  auto& state = app.state<NotesState>();
  std::lock_guard lock(state.mutex);
  if (auto removed = delete_note_for_good(state, note_id); !removed)
    shell::logger("pill")->warn("notch: dropped files: {}", removed.error());
}

void log_drop_failure(std::string_view error) {
  shell::logger("pill")->warn("notch: dropped files: {}", error);
}

}  // namespace

std::vector<fs::path> dropped_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    if (files.size() == kMostDroppedFiles) break;
    std::error_code error;
    if (fs::is_regular_file(path, error)) files.push_back(path);
  }
  return files;
}

std::string attachment_stored_name(std::string_view name) {
  std::string stored;
  for (char c : name)
    if (c != '/' && c != ':' && c != '\\' && c != '\0') stored += c;
  if (trim_white_space(stored).empty() || stored.starts_with('.')) stored = "file" + stored;
  return stored;
}

DroppedNote build_dropped_note(const std::vector<fs::path>& files, std::string_view note_id) {
  DroppedNote note;
  if (files.size() == 1) note.title = to_valid_utf8(files.front().stem().string());
  std::set<std::string> taken;
  for (const auto& file : files) {
    const std::string name = file_name_of(file);
    const std::string ext = lower_extension(file);
    if (ext == "png" || ext == "jpg" || ext == "jpeg") {
      if (auto url = picture_data_url(file, ext)) {
        note.html += fmt::format("<p><img src=\"{}\" alt=\"{}\"></p>", *url, escape_html(name));
        note.body += std::string(kObject) + "\n";
        continue;
      }
    }
    std::error_code error;
    if (const auto size = fs::file_size(file, error); !error && size > kMostAttachmentBytes) {
      note.html += fmt::format("<p>{} (too big to keep in a note)</p>", escape_html(name));
      note.body += name + "\n";
      continue;
    }
    auto stored = free_name(attachment_stored_name(name), taken);
    if (!stored) continue;  // 999 files of one name cannot come from one drop of 20
    taken.insert(*stored);
    note.html += fmt::format("<p><a href=\"tw-file:{}/{}\">\xF0\x9F\x93\x8E {}</a></p>", note_id,
                             escape_html(encode_link_name(*stored)), escape_html(*stored));
    note.body += *stored + "\n";
    note.attachment_names.push_back(*stored);
    note.copies.emplace_back(file, *stored);
  }
  note.html += "<p><br></p>";
  note.body = std::string(trim_end_white_space(note.body));
  return note;
}

std::expected<std::string, std::string> drop_files_as_note(shell::App& app,
                                                           const std::vector<fs::path>& paths) {
  const auto files = dropped_files(paths);
  if (files.empty()) return std::unexpected(std::string(kOnlyFiles));
  const std::string title = files.size() == 1 ? to_valid_utf8(files.front().stem().string()) : "";
  auto& state = app.state<NotesState>();
  Note made;
  fs::path notes_folder;
  {
    std::lock_guard lock(state.mutex);
    auto created = create_note(state, std::nullopt, title);
    if (!created) return std::unexpected(created.error());
    made = *created;
    notes_folder = state.folder;
  }
  DroppedNote content = build_dropped_note(files, made.id);
  auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    remove_half_note(app, made.id);
    return std::unexpected(std::move(error));
  };
  if (!content.copies.empty()) {
    const fs::path folder = notes_folder / made.id / "files";
    std::error_code error;
    create_private_folders(folder, error);
    if (error) return fail(error.message());
    for (const auto& [from, stored] : content.copies) {
      if (auto copied = copy_new_file(from, folder / stored); !copied)
        return fail(
            fmt::format("{} could not be copied ({}).", file_name_of(from), copied.error()));
    }
  }
  std::optional<std::string> not_saved;
  {
    std::lock_guard lock(state.mutex);
    if (auto saved = update_note_content(state, made.id, std::nullopt, content.html, content.body,
                                         content.attachment_names);
        !saved)
      not_saved = saved.error();
  }
  if (not_saved) return fail(*not_saved);
  sync_soon();
  notify_notes_changed(app, std::nullopt);
  return made.id;
}

void on_pill_drop(shell::App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  switch (event.kind) {
    case Kind::DragEnter:
      set_pill_keep_open(true);
      if (!pill_is_open()) {
        app.emit_to("pill", "pill-command", nlohmann::json{{"kind", "notes"}});
        open_pill(app);
      }
      app.emit_to("pill", "pill-drop-target", true);
      break;
    case Kind::DragLeave:
      set_pill_keep_open(false);
      app.emit_to("pill", "pill-drop-target", false);
      break;
    case Kind::DragDrop: {
      set_pill_keep_open(false);
      app.emit_to("pill", "pill-drop-target", false);
      std::vector<fs::path> paths(event.paths.begin(), event.paths.end());
      app.runtime().spawn_blocking([&app, paths = std::move(paths)] {
        auto made = drop_files_as_note(app, paths);
        if (!made) {
          log_drop_failure(made.error());
          return;
        }
        app.run_on_main([&app, id = *made] {
          if (!pill_is_open()) open_pill(app);
          focus_pill(app);
          app.emit_to("pill", "pill-command", nlohmann::json{{"kind", "note"}, {"id", id}});
        });
      });
      break;
    }
    default:
      break;
  }
}

}  // namespace tw
