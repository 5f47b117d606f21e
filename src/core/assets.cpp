/*
 * Answers requests for the app's pages from Brotli-compressed entries that lie in one blob.
 * serve_app_page turns the request path into up to four keys and get_asset looks each up and
 * unpacks it, until one gives a body; an HTML body also gets a Content-Security-Policy header with
 * the script hashes for its key. Entries must be sorted by key and page hashes by page, because
 * both are found by binary search. Nothing is cached, so each request decompresses its entry
 * again.
 */
#include "src/core/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "shell/log.h"
#include "src/util/text.h"

namespace tw {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::optional<std::string> decompress(std::string_view stream, std::uint64_t size) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // The whole output buffer exists up front, so one decoder call is enough. If the recorded size
  // is 100 and the stream yields 90, 10 bytes stay free and the entry is refused; if it yields
  // 110, the decoder asks for more room and that is refused too.
  std::string out(size, '\0');
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t available_out = out.size();
  auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                              &available_out, &next_out, nullptr);
  // Anything but one complete stream that fills the buffer exactly is a damaged entry.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
    return std::nullopt;
  }
  return out;
}

const AssetEntry* find_entry(const AssetIndex& index, std::string_view key) {
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key, so
  // equality is still checked.
  if (it == index.entries.end() || it->key != key) return nullptr;
  return &*it;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

// Joins the directives in the policy's order, as in `default-src 'self'; img-src 'self' data:`. A
// directive listed in `unmodified` goes out without hashes.
std::string page_policy(const AssetIndex& index, std::string_view key,
                        const SecurityPolicy& policy) {
  auto exempt = [&](std::string_view directive) {
    return std::ranges::find(policy.unmodified, directive) != policy.unmodified.end();
  };
  std::string header;
  for (const auto& [directive, sources] : policy.directives) {
    if (!header.empty()) header += "; ";
    header += directive;
    if (!sources.empty()) header.append(" ").append(sources);
    // Only scripts are hashed; styles have no hashes, and adding one to `style-src` would switch
    // off its 'unsafe-inline'.
    if (directive == "script-src" && !exempt(directive)) {
      // Hashes are copied as the index holds them, so they must already be in the form the header
      // needs, quotes included.
      for (auto hash : page_script_hashes(index, key)) header.append(" ").append(hash);
    }
  }
  return header;
}

}  // namespace

std::optional<std::string> get_asset(const AssetIndex& index, std::string_view key) {
  const AssetEntry* entry = find_entry(index, key);
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With a blob of 100 bytes, offset 90 and length 20 fail because only 10 remain.
  if (!entry || entry->offset > index.blob.size() ||
      entry->length > index.blob.size() - entry->offset) {
    return std::nullopt;
  }
  return decompress(index.blob.substr(entry->offset, entry->length), entry->size);
}

// The hashes shared by all pages come first, then the page's own; a page with no record gets just
// the shared ones. `page` is a full key such as `/index.html`, leading slash included.
std::vector<std::string_view> page_script_hashes(const AssetIndex& index, std::string_view page) {
  std::vector<std::string_view> hashes(index.script_hashes.begin(), index.script_hashes.end());
  auto it =
      std::lower_bound(index.page_hashes.begin(), index.page_hashes.end(), page,
                       [](const PageScriptHashes& p, std::string_view k) { return p.page < k; });
  if (it != index.page_hashes.end() && it->page == page) {
    hashes.insert(hashes.end(), it->hashes.begin(), it->hashes.end());
  }
  return hashes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".ndjson", "application/x-ndjson"},
      {".txt", "text/plain"},        {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".wasm", "application/wasm"},
      {".glb", "model/gltf-binary"},
  }};
  auto slash = path.rfind('/');
  // Only the last path part counts, so the dot in `/v1.2/readme` is not taken for an extension and
  // the type falls back to octet-stream.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto extension = name.substr(dot);
    for (auto [ext, type] : kTypes) {
      if (extension.size() == ext.size() && ends_with_ignoring_case(extension, ext)) return type;
    }
  }
  return "application/octet-stream";
}

shell::SchemeResponse serve_app_page(const AssetIndex& index, std::string_view request_path,
                                     const SecurityPolicy& policy) {
  auto log = shell::logger("assets");
  std::string path = percent_decode(request_path);
  // One slash goes from each end, so `/docs/` becomes `docs`; for `/` alone nothing is left and
  // the start page is used.
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For `docs` the keys are `/docs`, `/docs.html`, `/docs/index.html` and `/index.html`. The last
  // makes an unknown path show the start page, so a 404 comes only when that entry cannot be read
  // either.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& key = candidates[i];
    if (auto body = get_asset(index, key)) {
      shell::SchemeResponse response;
      // Type and policy follow the key that matched, not the request: `docs` found as `/docs.html`
      // is sent as text/html with that page's hashes.
      response.content_type = std::string(content_type_for(key));
      if (key.ends_with(".html")) {
        response.headers.emplace_back("Content-Security-Policy", page_policy(index, key, policy));
      }
      response.body = std::move(*body);
      return response;
    }
    if (i + 1 < candidates.size()) {
      log->debug("assets: {:?} not found, trying {:?}", key, candidates[i + 1]);
    }
  }
  log->error("assets: no app page for the request {:?}", request_path);
  return {.status = 404, .content_type = "text/plain", .headers = {}, .body = {}};
}

}  // namespace tw
