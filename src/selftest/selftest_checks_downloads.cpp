// The download checks: the saved answer of the run's first ask downloaded through the card's own
// message as a picture, a PDF and a video, each file opened and looked into; a download of an
// unfinished answer refused; then pictures of three pages of the main window.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <thread>

#include "src/ask/ask_history.h"
#include "src/card/card.h"
#include "src/core/config.h"
#include "src/core/main_window.h"
#include "src/export/download.h"
#include "src/export/media.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/history.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;
namespace fs = std::filesystem;

// Reads `width` bytes from `at` as one number, highest byte first: 00 00 03 E8 gives 1000. A field
// that runs past the end reads as 0 instead of failing, so the callers treat 0 as a missing value.
std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  if (at + width > bytes.size()) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | std::uint8_t(bytes[at + i]);
  return value;
}

// Gives the first box of that type, or null when there is none. The pointer aims into the caller's
// vector, so it is good only while that vector lives and is not changed.
const Mp4Box* first_box(const std::vector<Mp4Box>& boxes, std::string_view type) {
  for (const auto& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

// One download to try: the name its result is recorded under, the format asked of the card, the
// file name of the copy kept in the report folder, and how long the export may take.
struct DownloadRow {
  std::string_view check, format, copy;
  std::chrono::seconds limit;
};

// The order matters: the picture comes before the video because its size is what the video's frame
// is compared with.
constexpr DownloadRow kDownloads[] = {
    {"Download: picture of a step", "png", "download-step.png", 60s},
    {"Download: PDF", "pdf", "download.pdf", 60s},
    {"Download: video", "mp4", "download.mp4", 160s},
};

// The card's inputs: the saved answer of the run's first ask, as the history keeps it.
struct CardInputs {
  // Stays empty when the saved answer cannot be read; the downloads are then still asked for and
  // report what comes of it.
  std::string scene;
  std::string title;
};

// The preparation: the second question's answer leaves the history, the saved answer under
// test is drawn on the card, and its script and title become the card's inputs.
CardInputs prepare_card_inputs(shell::App& app, const SavedAnswerUnderTest& saved) {
  auto& history = app.state<HistoryState>();
  // The second answer may still be on its way into the history, so this waits for two entries.
  // Running out of time is not an error here: the search below then just finds nothing to remove.
  wait_until(4s, [&] {
    std::lock_guard lock(history.mutex);
    return history.entries.size() > 1;
  });
  // The ids are copied out under the lock and the entries removed afterwards, so the list is not
  // changed while it is being walked.
  std::vector<std::string> second;
  {
    std::lock_guard lock(history.mutex);
    for (const auto& entry : newest_history_entries(history.entries, 10))
      if (entry.question == kSecondQuestion) second.push_back(entry.id);
  }
  // The lock is taken afresh for each removal and is free again before the saved answer is opened.
  for (const auto& id : second) {
    std::lock_guard lock(history.mutex);
    remove_history_entry(history, id);
  }
  (void)open_saved_answer(app, saved.id);
  // The download events go to the card, so its answer has to be finished first; otherwise they
  // would meet the refusal that check_unfinished_download looks for.
  wait_until(10s, [&] { return finished_card_summary(app).has_value(); });
  CardInputs inputs;
  {
    std::lock_guard lock(history.mutex);
    inputs.scene = read_saved_answer(history.folder, saved.id).value_or("");
  }
  if (saved.item && saved.item->is_object())
    if (auto title = saved.item->find("title"); title != saved.item->end() && title->is_string())
      inputs.title = title->get<std::string>();
  return inputs;
}

// Picks the inspector by format; whatever is neither png nor pdf is treated as MP4. A good PNG
// also fills `picture_size`, which the later video row reads. If the picture fails, the size stays
// empty and the video passes without a comparison.
CheckOutcome inspect(std::string_view format, std::string_view bytes,
                     std::optional<std::pair<std::uint32_t, std::uint32_t>>& picture_size) {
  if (format == "png") {
    auto outcome = inspect_png_download(bytes);
    if (outcome) {
      // Decoding the same bytes a second time needs no check of its own, since
      // inspect_png_download has just decoded them with success.
      auto decoded = decode_png_icon(bytes);
      picture_size = {std::uint32_t(decoded->width), std::uint32_t(decoded->height)};
    }
    return outcome;
  }
  if (format == "pdf") return inspect_pdf_download(bytes);
  return inspect_mp4_download(bytes, picture_size);
}

// Runs one row from the card's message to the inspected file. The result of an earlier export is
// taken and dropped first, so that it cannot be mistaken for the answer to this request.
void check_download(shell::App& app, Report& report, const DownloadRow& row,
                    const CardInputs& inputs,
                    std::optional<std::pair<std::uint32_t, std::uint32_t>>& picture_size) {
  const auto start = SteadyClock::now();
  (void)take_export_result(app);
  (void)card_event(app, Json{{"type", "download"},
                             {"format", row.format},
                             {"index", 1},
                             {"scene", inputs.scene},
                             {"question", kMarkQuestion},
                             {"title", inputs.title}});
  std::optional<ExportOutcome> outcome;
  // Each poll stores what it took in `outcome`, because a result that has been taken has to be
  // kept by the one who took it.
  wait_until(row.limit, [&] { return (outcome = take_export_result(app)).has_value(); });
  // One last look, for a result that arrived between the final poll and the end of the wait.
  if (!outcome) outcome = take_export_result(app);
  // Two layers are opened in turn: no outcome means the time ran out, and an outcome holding an
  // error means the export itself failed. Only then is there a path to read.
  auto result = [&]() -> CheckOutcome {
    if (!outcome) return std::unexpected(fmt::format("not finished after {} s", row.limit.count()));
    if (!*outcome) return std::unexpected(outcome->error());
    const fs::path path = **outcome;
    auto bytes = read_file(path);
    // The copy is written before the inspection, so a file that fails it can still be looked at in
    // the report folder. A failed copy does not fail the check.
    if (!bytes) return std::unexpected(path.string() + ": " + bytes.error());
    (void)write_file_atomically(report.folder / row.copy, *bytes);
    auto inspected = inspect(row.format, *bytes, picture_size);
    if (!inspected) return inspected;
    return fmt::format("\"{}\", {} KB: {}", path.filename().string(), bytes->size() / 1024,
                       *inspected);
  }();
  record_check(report, row.check, result ? "pass" : "fail", result ? *result : result.error(),
               start);
}

// Passes only when the request is turned down with an error containing "Wait". A made file,
// another error and no result at all are each reported as a failure with their own text.
void check_unfinished_download(shell::App& app, Report& report) {
  const auto start = SteadyClock::now();
  auto result = [&]() -> CheckOutcome {
    // A result still lying here belongs to none of the requests before it, so it is a failure in
    // itself.
    if (take_export_result(app)) return std::unexpected(std::string("an extra download was made"));
    (void)card_event(app, Json{{"type", "download"},
                               {"format", "png"},
                               {"index", 0},
                               {"scene", ""},
                               {"question", kMarkQuestion}});
    // There is no wait here: the refusal has to be ready by the time card_event returns.
    auto outcome = take_export_result(app);
    if (outcome && !*outcome && outcome->error().find("Wait") != std::string::npos)
      return "refused: \"" + outcome->error() + "\"";
    if (!outcome) return std::unexpected(std::string("None"));
    return std::unexpected(*outcome ? "Some(Ok(\"" + **outcome + "\"))"
                                    : "Some(Err(\"" + outcome->error() + "\"))");
  }();
  record_outcome(report, "Download waits for a finished answer", start, result);
}

}  // namespace

// Splits one level of an MP4 into its boxes; a container such as moov is opened by calling this
// again on its data. A box of size 24 gives 16 bytes of data after its 8-byte header, and the next
// box starts 24 bytes on. A broken size ends the walk and keeps the boxes found so far.
std::vector<Mp4Box> mp4_boxes(std::string_view bytes) {
  std::vector<Mp4Box> boxes;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t size = big_endian(bytes, at, 4);
    std::size_t header = 8;
    // Size 1 means the real size follows as a 64-bit number, which makes the header 16 bytes; size
    // 0 means the box runs to the end.
    if (size == 1) {
      if (bytes.size() - at < 16) break;
      size = big_endian(bytes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    // A size below the header would make the data length wrap around or the walk stand still, and
    // one beyond the rest would read outside the buffer. The check also keeps `at` within the
    // buffer, so the subtraction in the loop condition cannot wrap.
    if (size < header || size > bytes.size() - at) break;
    boxes.push_back({std::string(bytes.substr(at + 4, 4)),
                     bytes.substr(at + header, std::size_t(size) - header)});
    at += std::size_t(size);
  }
  return boxes;
}

CheckOutcome inspect_png_download(std::string_view bytes) {
  auto picture = decode_png_icon(bytes);
  if (!picture) return std::unexpected(picture.error());
  const int w = picture->width, h = picture->height;
  // Looks at every seventh pixel both ways, which is 58 by 43 samples for a 400×300 picture. Each
  // channel keeps its top five bits, so 250 and 255 count as the same shade and slight noise does
  // not pass for content. Alpha is left out.
  std::set<std::uint32_t> colours;
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 7) {
      const std::uint8_t* p = picture->rgba.data() + (std::size_t(y) * w + x) * 4;
      colours.insert((std::uint32_t(p[0] >> 3) << 10) | (std::uint32_t(p[1] >> 3) << 5) |
                     (p[2] >> 3));
    }
  if (w < 400 || h < 300) return std::unexpected(fmt::format("only {}×{}", w, h));
  if (colours.size() < 12)
    return std::unexpected(
        fmt::format("{}×{} but nearly blank ({} colours)", w, h, colours.size()));
  return fmt::format("{}×{}, {} colours", w, h, colours.size());
}

// Opens the file with QPDF and needs a page size entry and at least two pages. The title and word
// count are only reported: failing to read them leaves an empty title or 0 words.
CheckOutcome inspect_pdf_download(std::string_view bytes) {
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  try {
    pdf.setSuppressWarnings(true);
    // QPDF reads from this buffer without copying it, so `bytes` has to outlive `pdf`.
    pdf.processMemoryFile("download.pdf", bytes.data(), bytes.size());
    pages = pdf.getAllPages();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  if (pages.empty()) return std::unexpected(std::string("no pages"));
  double width = 0, height = 0;
  try {
    QPDFObjectHandle box = pages.front().getKey("/MediaBox");
    if (!box.isArray())
      return std::unexpected("no page size: the MediaBox is " +
                             std::string(box.isNull() ? "missing" : "not an array"));
    // An entry that is absent or not a number counts as 0. A box of [0 0 612 792] therefore gives
    // 612×792.
    auto item = [&box](int i) {
      if (i >= box.getArrayNItems()) return 0.0;
      QPDFObjectHandle value = box.getArrayItem(i);
      return value.isInteger() ? double(value.getIntValue())
             : value.isReal()  ? value.getNumericValue()
                               : 0.0;
    };
    width = item(2) - item(0);
    height = item(3) - item(1);
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  // A word is counted where a non-space follows a space or the start, so "a  bc" makes two however
  // many spaces lie between.
  std::size_t words = 0;
  if (auto text = pdf_page_text(bytes, 0)) {
    bool in_word = false;
    for (char c : *text) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
      words += !space && !in_word;
      in_word = !space;
    }
  }
  std::string title;
  try {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (info.isDictionary() && info.getKey("/Title").isString())
      title = to_valid_utf8(info.getKey("/Title").getUTF8Value());
  } catch (const std::exception&) {
  }
  if (pages.size() < 2) return std::unexpected(fmt::format("{} page(s)", pages.size()));
  return fmt::format("{} pages of {:.0f}×{:.0f} pt, title \"{}\", words on page 1: {}",
                     pages.size(), width, height, title, words);
}

// Checks the structure first, then the length, then the frame size against the step picture when
// there is one. The moov box holds the description of the film, so a file without it cannot be
// played.
CheckOutcome inspect_mp4_download(
    std::string_view bytes, const std::optional<std::pair<std::uint32_t, std::uint32_t>>& picture) {
  const auto boxes = mp4_boxes(bytes);
  if (boxes.empty() || boxes.front().type != "ftyp")
    return std::unexpected(std::string("not an MP4 (no ftyp)"));
  const Mp4Box* moov = first_box(boxes, "moov");
  if (!moov) return std::unexpected(std::string("no moov box (the video was not finished)"));
  const auto inside = mp4_boxes(moov->data);
  const Mp4Box* mvhd = first_box(inside, "mvhd");
  if (!mvhd) return std::unexpected(std::string("no mvhd"));
  const std::string_view d = mvhd->data;
  // Version 1 of the box has 64-bit times, which moves the fields after them: the time scale sits
  // at 20 instead of 12 and the duration at 24 instead of 16.
  const bool long_form = !d.empty() && std::uint8_t(d[0]) == 1;
  const std::uint64_t scale = long_form ? big_endian(d, 20, 4) : big_endian(d, 12, 4);
  const std::uint64_t duration = long_form ? big_endian(d, 24, 8) : big_endian(d, 16, 4);
  // The duration is in units of the scale: 12500 at 1000 per second is 12.5 s. A scale of 0 is
  // taken as 1 to avoid dividing by zero.
  const double seconds = double(duration) / double(scale == 0 ? 1 : scale);
  std::uint64_t width = 0, height = 0;
  for (const auto& trak : inside) {
    if (trak.type != "trak") continue;
    const Mp4Box* tkhd = first_box(mp4_boxes(trak.data), "tkhd");
    if (!tkhd) continue;
    const bool wide = !tkhd->data.empty() && std::uint8_t(tkhd->data[0]) == 1;
    const std::uint64_t w = big_endian(tkhd->data, wide ? 88 : 76, 4) >> 16;
    const std::uint64_t h = big_endian(tkhd->data, wide ? 92 : 80, 4) >> 16;
    if (w != 0) width = w, height = h;
  }
  if (seconds < 1) return std::unexpected(fmt::format("only {:.2f} s long", seconds));
  // Up to two pixels of difference are allowed on each side: 1280 against 1282 passes, 1280
  // against 1283 does not. The signed casts keep a smaller video from wrapping to a huge
  // difference.
  if (picture && (std::llabs(std::int64_t(width) - std::int64_t(picture->first)) > 2 ||
                  std::llabs(std::int64_t(height) - std::int64_t(picture->second)) > 2))
    return std::unexpected(fmt::format("{}×{} but the step picture is {}×{}", width, height,
                                       picture->first, picture->second));
  return fmt::format("{:.1f} s, {}×{}", seconds, width, height);
}

// Clears the card away first, then has the main window turn to each page by event and saves a
// picture of it.
void run_page_pictures(shell::App& app, Report& report) {
  if (auto card = app.get_window("card")) {
    reset_card(app);
    (void)card->hide();
  }
  show_main_window(app);
  const std::array<std::array<std::string_view, 3>, 3> pages = {{
      {"history", "main-history.png", "History page picture"},
      {"models", "main-models.png", "3D models page picture"},
      {"settings", "main-settings.png", "Settings page picture"},
  }};
  for (const auto& [page, file, label] : pages) {
    app.emit_to("main", "selftest-page", std::string(page));
    // Nothing reports that the page has been drawn, so it gets a fixed time. The clock starts
    // after this pause and measures the picture alone.
    std::this_thread::sleep_for(700ms);
    const auto start = SteadyClock::now();
    record_outcome(report, label, start, save_window_picture(report.folder, app, "main", file));
  }
}

void run_download_checks(shell::App& app, Report& report, const SavedAnswerUnderTest& saved) {
  const CardInputs inputs = prepare_card_inputs(app, saved);
  const fs::path folder = report.folder / "downloads";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // Sends the exports to the report's own folder while the checks run. It is lifted again before
  // the notes check, which therefore runs with the usual folder setting.
  set_export_folder_override(app, folder);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size;
  for (const auto& row : kDownloads) check_download(app, report, row, inputs, picture_size);
  check_unfinished_download(app, report);
  set_export_folder_override(app, std::nullopt);
  check_save_to_notes(app, report, inputs.scene, inputs.title);
}

}  // namespace tw
