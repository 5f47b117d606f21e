/*
 * Loads the media module on first use and wraps its two entry points, so a missing module becomes
 * an error text where a video or a PDF's text is wanted instead of stopping the program's start.
 * Both wrappers look up their function by name through the one handle kept for the process.
 */
#include "src/export/media.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace tw {
namespace {

namespace fs = std::filesystem;

// The folder of the file this code was loaded from: the program, or the core library.
fs::path own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) && info.dli_fname)
    return fs::path(info.dli_fname).parent_path();
  return {};
}

// The module, loaded once and kept; null with the reason.
void* media_module(std::string& failure) {
  static std::once_flag once;
  static void* module = nullptr;
  static std::string reason;
  // Runs once even with several threads asking; a failure is kept too, so later calls get the same
  // reason without a retry.
  std::call_once(once, [] {
    module = dlopen((own_folder() / kMediaModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) module = dlopen(kMediaModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!module) reason = "the app's media module did not load (" + std::string(dlerror()) + ")";
  });
  failure = reason;
  return module;
}

template <class Entry>
Entry media_entry(const char* symbol, std::string& failure) {
  void* module = media_module(failure);
  if (!module) return nullptr;
  // The compiler cannot check this cast: `Entry` must match the function the module exports under
  // that name.
  auto entry = reinterpret_cast<Entry>(dlsym(module, symbol));
  if (!entry) failure = "the app's media module lacks " + std::string(symbol);
  return entry;
}

}  // namespace

std::expected<std::unique_ptr<H264Writer>, std::string> open_h264_writer(const std::string& path,
                                                                         int width, int height) {
  std::string failure;
  auto open = media_entry<OpenH264Writer>(kOpenH264WriterSymbol, failure);
  if (!open) return std::unexpected("Videos need an H.264 encoder: " + failure + ".");
  // The writer's code lives in the module, which is not unloaded here, so the writer may be held
  // for as long as needed.
  std::unique_ptr<H264Writer> writer(open(path.c_str(), width, height, &failure));
  if (!writer) return std::unexpected(failure);
  return writer;
}

std::expected<std::string, std::string> pdf_page_text(std::string_view pdf, int page) {
  std::string failure, text;
  auto read = media_entry<PdfPageText>(kPdfPageTextSymbol, failure);
  if (!read) return std::unexpected(failure);
  if (!read(pdf.data(), pdf.size(), page, &text, &failure)) return std::unexpected(failure);
  return text;
}

}  // namespace tw
