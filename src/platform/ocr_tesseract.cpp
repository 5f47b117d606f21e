#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "src/platform/ocr.h"

namespace tw::platform {
namespace {

// Marked areas are mostly read doubled: screen text then stands at about twice 96 dpi.
constexpr int kSourceDpi = 192;

// Tesseract reads dark text on a light ground far better than the reverse (dark themes), and
// deciding the polarity once for the picture is cheaper than its own per-line retries.
void make_ground_light(std::vector<std::uint8_t>& pixels) {
  std::array<std::size_t, 256> histogram{};
  for (auto value : pixels) ++histogram[value];
  std::size_t seen = 0;
  int median = 0;
  for (; median < 255; ++median) {
    seen += histogram[static_cast<std::size_t>(median)];
    if (seen * 2 >= pixels.size()) break;
  }
  if (median >= 128) return;
  for (auto& value : pixels) value = static_cast<std::uint8_t>(255 - value);
}

class Engine {
 public:
  std::expected<void, std::string> ready() {
    std::lock_guard lock(mutex_);
    return ready_locked();
  }

  std::expected<std::vector<OcrLine>, std::string> recognize(GreyPicture picture) {
    make_ground_light(picture.pixels);
    std::lock_guard lock(mutex_);
    if (auto made = ready_locked(); !made) return std::unexpected(made.error());
    single_threaded_here();
    api_->SetImage(picture.pixels.data(), static_cast<int>(picture.width),
                   static_cast<int>(picture.height), 1, static_cast<int>(picture.width));
    api_->SetSourceResolution(kSourceDpi);
    if (api_->Recognize(nullptr) != 0) {
      api_->Clear();
      return std::unexpected(std::string("the text recognition engine could not read the picture"));
    }
    auto lines = read_lines();
    api_->Clear();
    return lines;
  }

 private:
  std::expected<void, std::string> ready_locked() {
    if (api_) return {};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    single_threaded_here();
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
      return std::unexpected(
          std::string("no text recognition language: the English data of Tesseract could not "
                      "be loaded"));
    // A marked area is read as one block: the page layout analysis of the other modes drops
    // short lines such as a closing brace standing alone below a code block.
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api->SetVariable("debug_file", "/dev/null");
    api_ = std::move(api);
    return {};
  }

  // The engine's parallel loops ask for several threads; a recognition runs beside other work
  // of the app, so each keeps to the thread that called it (as OMP_THREAD_LIMIT=1 would).
  static void single_threaded_here() {
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
  }

  std::vector<OcrLine> read_lines() {
    std::vector<OcrLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (!it) return lines;
    constexpr auto kWord = tesseract::RIL_WORD;
    OcrLine line;
    auto close_line = [&] {
      if (!line.words.empty()) lines.push_back(std::move(line));
      line = {};
    };
    do {
      if (it->Empty(kWord)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) close_line();
      std::unique_ptr<char[]> text(it->GetUTF8Text(kWord));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!text || text[0] == '\0' || !it->BoundingBox(kWord, &left, &top, &right, &bottom))
        continue;
      line.words.push_back(OcrWord{text.get(), static_cast<double>(left), static_cast<double>(top),
                                   static_cast<double>(right - left),
                                   static_cast<double>(bottom - top)});
    } while (it->Next(kWord));
    close_line();
    return lines;
  }

  std::mutex mutex_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

Engine& engine() {
  static Engine one;
  return one;
}

}  // namespace

std::expected<std::vector<OcrLine>, std::string> ocr_recognize(GreyPicture picture) {
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height)
    return std::unexpected(std::string("the picture's pixels do not match its size"));
  if (picture.pixels.empty()) return std::vector<OcrLine>{};
  return engine().recognize(std::move(picture));
}

std::expected<void, std::string> ocr_warm_up() {
  return engine().ready();
}

}  // namespace tw::platform
