// Packs a built pages folder into the program's asset index: one blob of Brotli streams and a
// generated C++ source with the sorted entry table, the script hash list and the page hash map.
//
//   pack_assets DIST OUT_DIR FUNCTION BLOB_SYMBOL
//
// writes OUT_DIR/FUNCTION.blob and OUT_DIR/FUNCTION.cpp; the source defines
// `const tw::AssetIndex& tw::FUNCTION()` over the blob linked in as `embedded_BLOB_SYMBOL()`
// (cmake/embed.cmake). Outputs whose bytes would not change are left untouched, so an unchanged
// pages folder rebuilds nothing.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/util/files.h"

namespace fs = std::filesystem;

namespace {

// Highest quality and the largest window every decoder accepts without the large-window option:
// the pack runs only when the pages change, and the program decompresses each request in full.
constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;

struct File {
  std::string key;  // "/" + path inside the pages folder
  std::string bytes;
  std::string compressed;
};

std::expected<std::string, std::string> compress(std::string_view bytes) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  if (bound == 0) return std::unexpected("file too large to compress");
  std::string out(bound, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A CSP hash source: "'sha256-" + base64 of the digest + "'".
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return fmt::format("'sha256-{}'",
                     std::string_view(reinterpret_cast<char*>(encoded), encoded_size));
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Browsers hash an inline script after the HTML parser turned CR LF and lone CR into LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The bodies of the page's <script> elements without a `src` attribute, in page order. Comments
// are skipped; a script's body runs to the first "</script" as in the HTML parser.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::string lower(html);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = lower.find('<', at)) != std::string::npos) {
    if (lower.compare(at, 4, "<!--") == 0) {
      auto end = lower.find("-->", at + 4);
      if (end == std::string::npos) break;
      at = end + 3;
      continue;
    }
    if (lower.compare(at, 7, "<script") != 0 || at + 7 >= lower.size() ||
        !(is_space(lower[at + 7]) || lower[at + 7] == '>' || lower[at + 7] == '/')) {
      ++at;
      continue;
    }
    std::size_t i = at + 7;
    bool has_src = false;
    while (i < lower.size() && lower[i] != '>') {
      if (is_space(lower[i]) || lower[i] == '/') {
        ++i;
        continue;
      }
      std::size_t name_start = i;
      while (i < lower.size() && !is_space(lower[i]) && lower[i] != '=' && lower[i] != '>' &&
             lower[i] != '/') {
        ++i;
      }
      if (std::string_view(lower).substr(name_start, i - name_start) == "src") has_src = true;
      while (i < lower.size() && is_space(lower[i])) ++i;
      if (i < lower.size() && lower[i] == '=') {
        ++i;
        while (i < lower.size() && is_space(lower[i])) ++i;
        if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
          auto close = lower.find(lower[i], i + 1);
          i = close == std::string::npos ? lower.size() : close + 1;
        } else {
          while (i < lower.size() && !is_space(lower[i]) && lower[i] != '>') ++i;
        }
      }
    }
    if (i >= lower.size()) break;
    std::size_t body_start = i + 1;
    std::size_t body_end = lower.find("</script", body_start);
    if (body_end == std::string::npos) body_end = lower.size();
    if (!has_src)
      scripts.push_back(normalize_newlines(html.substr(body_start, body_end - body_start)));
    at = body_end;
  }
  return scripts;
}

// A C++ string literal holding exactly `text`; octal escapes are bounded to three digits, so
// they cannot swallow a following character.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  out.push_back('"');
  return out;
}

std::expected<std::vector<File>, std::string> read_pages(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return std::unexpected(dist.string() + " is not a folder");
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = tw::read_file(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    files.push_back(
        {"/" + it->path().lexically_relative(dist).generic_string(), std::move(*bytes), {}});
  }
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dist.string(), ec.message()));
  std::ranges::sort(files, {}, &File::key);
  return files;
}

std::expected<void, std::string> compress_all(std::vector<File>& files) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      auto compressed = compress(files[i].bytes);
      if (!compressed)
        failed = true;
      else
        files[i].compressed = std::move(*compressed);
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned n = std::max(1u, std::thread::hardware_concurrency()); n > 0; --n) {
    workers.emplace_back(work);
  }
  workers.clear();
  if (failed) return std::unexpected("brotli compression failed");
  return {};
}

// An empty C++ array is ill-formed, so an empty table is written as an empty span.
std::string table(std::string_view type, std::string_view name,
                  const std::vector<std::string>& rows, std::string& out) {
  if (rows.empty()) return "{}";
  out += fmt::format("constexpr {} {}[] = {{\n", type, name);
  for (const auto& row : rows) out += fmt::format("    {},\n", row);
  out += "};\n\n";
  return std::string(name);
}

std::string generate_source(const std::vector<File>& files, std::string_view function,
                            std::string_view blob_symbol) {
  std::string out = fmt::format(
      "// Generated by tools/pack_assets; do not edit.\n"
      "#include \"src/core/assets.h\"\n"
      "#include \"embedded/{}.h\"\n\n"
      "namespace {{\n\n",
      blob_symbol);

  std::vector<std::string> entries, script_hashes, pages;
  std::uint64_t offset = 0;
  for (const auto& file : files) {
    entries.push_back(fmt::format("{{{}, {}, {}, {}}}", literal(file.key), offset,
                                  file.compressed.size(), file.bytes.size()));
    offset += file.compressed.size();
    if (file.key.ends_with(".js")) script_hashes.push_back(literal(sha256_source(file.bytes)));
  }
  for (const auto& file : files) {
    if (!file.key.ends_with(".html")) continue;
    std::vector<std::string> hashes;
    for (const auto& script : inline_scripts(file.bytes)) {
      hashes.push_back(literal(sha256_source(script)));
    }
    auto list = table("std::string_view", fmt::format("kPage{}", pages.size()), hashes, out);
    pages.push_back(fmt::format("{{{}, {}}}", literal(file.key), list));
  }
  auto entries_name = table("tw::AssetEntry", "kEntries", entries, out);
  auto hashes_name = table("std::string_view", "kScriptHashes", script_hashes, out);
  auto pages_name = table("tw::PageScriptHashes", "kPages", pages, out);

  out += fmt::format(
      "}}  // namespace\n\n"
      "namespace tw {{\n\n"
      "const AssetIndex& {}();\n"
      "const AssetIndex& {}() {{\n"
      "  static const AssetIndex index{{{}, embedded_{}(), {}, {}}};\n"
      "  return index;\n"
      "}}\n\n"
      "}}  // namespace tw\n",
      function, function, entries_name, blob_symbol, hashes_name, pages_name);
  return out;
}

std::expected<void, std::string> write_if_changed(const fs::path& path, std::string_view bytes) {
  auto current = tw::read_file(path);
  if (current && *current == bytes) return {};
  return tw::write_file_atomically(path, bytes);
}

bool is_identifier(std::string_view name) {
  return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
         std::ranges::all_of(name, [](char c) {
           return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9');
         });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !is_identifier(argv[3]) || !is_identifier(argv[4])) {
    std::fputs("usage: pack_assets DIST OUT_DIR FUNCTION BLOB_SYMBOL\n", stderr);
    return 2;
  }
  const fs::path dist = argv[1], out_dir = argv[2];
  const std::string_view function = argv[3], blob_symbol = argv[4];

  auto files = read_pages(dist);
  if (!files) {
    std::fprintf(stderr, "pack_assets: %s\n", files.error().c_str());
    return 1;
  }
  if (auto done = compress_all(*files); !done) {
    std::fprintf(stderr, "pack_assets: %s\n", done.error().c_str());
    return 1;
  }
  std::string blob;
  for (const auto& file : *files) blob += file.compressed;

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  const std::string name(function);
  for (const auto& [path, bytes] :
       {std::pair{out_dir / (name + ".blob"), blob},
        std::pair{out_dir / (name + ".cpp"), generate_source(*files, function, blob_symbol)}}) {
    if (auto written = write_if_changed(path, bytes); !written) {
      std::fprintf(stderr, "pack_assets: %s\n", written.error().c_str());
      return 1;
    }
  }
  return 0;
}
