// The picture of the 3D card that a kept diagram's tile shows.
#include <fmt/format.h>

#include <chrono>

#include "shell/log.h"
#include "src/card/stage.h"
#include "src/util/base64.h"
#include "src/util/clock.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

namespace tw {
namespace {

constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";
// Counted on the text before decoding: 4,000,000 characters give at most 3,000,000 bytes, which
// also fits the int length that stb_image takes.
constexpr std::size_t kMostBase64 = 4'000'000;
constexpr int kMostWidth = 640;
// What the page may hand over before a single pixel is decoded: a header can claim any size,
// and decoding allocates what it claims.
constexpr int kMostSide = 8192;
// A second limit beside the sides: 8192 × 2048 just passes, 8192 × 8192 would be 67,108,864 pixels
// and is refused. At three bytes a pixel the decoded buffer stays within 50,331,648 bytes.
constexpr std::int64_t kMostPixels = 16'777'216;

// Guards `failure`. stage_card_picture can take it while holding the stage's mutex, so code that
// holds this one must not go on to lock the stage's.
std::mutex failure_mutex;
std::optional<std::string> failure;

void keep_failure(std::string text) {
  shell::logger("stage")->info("stage: no picture of the 3D card ({})", text);
  std::lock_guard lock(failure_mutex);
  failure = std::move(text);
}

std::string text_of(const shell::Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

// The limit counts kept characters, so dropped ones use up none of the 120. Bytes outside ASCII
// are dropped, so the cut cannot split a UTF-8 character; `a<b>_c` becomes `abc`.
std::string picture_failure_text(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == 120) break;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == ',' || c == ':' ||
                         c == '\'' || c == '-';
    if (allowed) kept.push_back(c);
  }
  return kept;
}

// The picture must be at least 8 × 8 as the page made it; only a wider one is scaled, so a
// 641 × 3 picture is refused rather than scaled to 640 × 2.
std::expected<std::string, std::string> picture_from_page(const shell::Json& answer) {
  if (answer.is_string()) {
    std::string_view text = answer.get_ref<const std::string&>();
    if (!text.starts_with(kJpegPrefix))
      return std::unexpected(std::string("the page's picture is not a JPEG"));
    text.remove_prefix(kJpegPrefix.size());
    if (text.size() > kMostBase64)
      return std::unexpected(fmt::format("the picture is too big ({} bytes)", text.size()));
    auto bytes = base64_decode(text, Base64Alphabet::Standard);
    if (!bytes) return std::unexpected(std::string("the picture is not base64"));
    int width = 0, height = 0, channels = 0;
    // Reads the size from the header alone, so the limits below apply before a pixel buffer is
    // allocated.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), int(bytes->size()),
                               &width, &height, &channels))
      return std::unexpected(fmt::format("unreadable JPEG ({})", stbi_failure_reason()));
    if (width < 8 || height < 8 || width > kMostSide || height > kMostSide ||
        std::int64_t(width) * height > kMostPixels)
      return std::unexpected(fmt::format("the picture is {}x{}", width, height));
    // The 3 asks for RGB whatever the file holds, so a grey JPEG also gives three bytes a pixel,
    // which the resize and the encoder below count on.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), int(bytes->size()),
                              &width, &height, &channels, 3),
        stbi_image_free);
    if (!pixels) return std::unexpected(fmt::format("unreadable JPEG ({})", stbi_failure_reason()));
    if (width < 8 || height < 8)
      return std::unexpected(fmt::format("the picture is {}x{}", width, height));
    std::vector<stbi_uc> scaled;
    const stbi_uc* out = pixels.get();
    if (width > kMostWidth) {
      // Keeps the proportions, rounding down: 1280 × 720 becomes 640 × 360. For 8192 × 8 the
      // division gives 0, and max lifts it to 1 so that a row is left.
      const int new_height = std::max(1, int(std::int64_t(height) * kMostWidth / width));
      scaled.resize(std::size_t(kMostWidth) * new_height * 3);
      if (!stbir_resize_uint8_generic(pixels.get(), width, height, 0, scaled.data(), kMostWidth,
                                      new_height, 0, 3, STBIR_ALPHA_CHANNEL_NONE, 0,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                      STBIR_COLORSPACE_LINEAR, nullptr))
        return std::unexpected(std::string("JPEG not made (the picture could not be scaled)"));
      width = kMostWidth;
      height = new_height;
      out = scaled.data();
    }
    std::string jpeg;
    // The encoder hands over its output in pieces, so the callback appends. A picture that needed
    // no scaling is encoded anew too, so the page's own bytes are never returned.
    const int written = stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
          static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
        },
        &jpeg, width, height, 3, out, 84);
    if (!written || jpeg.empty())
      return std::unexpected(std::string("JPEG not made (the encoder wrote nothing)"));
    return jpeg;
  }
  // The page's own reason for having no picture; one that is not a string becomes an empty reason.
  if (answer.is_object() && answer.contains("none"))
    return std::unexpected(picture_failure_text(text_of(answer["none"])));
  if (answer.is_object() && answer.contains("thrown"))
    return std::unexpected("the page failed: " + picture_failure_text(text_of(answer["thrown"])));
  return std::unexpected(std::string("the page answered ") +
                         (answer.is_null() ? "nothing" : "something else"));
}

std::optional<std::string> stage_card_picture(shell::App& app) {
  auto& state = app.state<StageState>();
  milliseconds limit;
  {
    std::lock_guard lock(state.mutex);
    if (!state.shown || !state.loaded || state.stuck) {
      keep_failure(fmt::format("stage shown {}, ready {}, stuck {}", state.shown, state.loaded,
                               state.stuck));
      return std::nullopt;
    }
    // Copied so that the lock is gone before take_card_picture waits for the page; held that long,
    // it would block everything else that needs the stage's state.
    limit = state.timings.picture_limit;
  }
  auto picture = take_card_picture(app, limit);
  if (!picture) {
    keep_failure(std::move(picture.error()));
    return std::nullopt;
  }
  return std::move(*picture);
}

// Looks at no stage flags and keeps no failure, so hidden_stage_picture can use it while the
// window is not shown; stage_card_picture adds both.
std::expected<std::string, std::string> take_card_picture(shell::App& app, milliseconds limit) {
  const auto asked = monotonic_now();
  auto answer = call_stage(app, "picture", shell::Json::array(), limit);
  if (!answer) {
    // Measured rather than taken from `limit`, since close_stage can end a waiting call early.
    const auto waited = std::chrono::duration_cast<milliseconds>(monotonic_now() - asked);
    return std::unexpected(fmt::format("no answer from the page in {} ms", waited.count()));
  }
  return picture_from_page(*answer);
}

std::expected<std::pair<int, int>, std::string> decode_jpeg_size(std::string_view bytes) {
  int width = 0, height = 0, channels = 0;
  // Decodes the pixels too, so a JPEG with a readable header but an undecodable body gives an
  // error, not a size.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                            &width, &height, &channels, 3),
      stbi_image_free);
  if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
  return std::pair{width, height};
}

// Empty until the first failure. A later success does not clear it, so a value here does not mean
// that the latest try failed.
std::optional<std::string> last_picture_failure() {
  std::lock_guard lock(failure_mutex);
  return failure;
}

}  // namespace tw
