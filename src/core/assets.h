// The web pages, scripts and data compiled into the program, and the service that answers the
// windows' requests for app pages from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

// One file of the built pages folder: its key ("/index.html") and where its Brotli stream lies
// in the blob. `size` is the decompressed length, so a lookup allocates once.
struct AssetEntry {
  std::string_view key;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t size;
};

struct PageScriptHashes {
  std::string_view page;  // a key of the index ("/index.html")
  std::span<const std::string_view> hashes;
};

// Read-only tables made at build time by tools/pack_assets: entries sorted by key in byte order,
// the "'sha256-…'" expression of every ".js" entry, and per HTML page the expressions of its own
// inline scripts (sorted by page).
struct AssetIndex {
  std::span<const AssetEntry> entries;
  std::string_view blob;
  std::span<const std::string_view> script_hashes;
  std::span<const PageScriptHashes> page_hashes;
};

// The index of the app's own pages, linked into the program.
const AssetIndex& embedded_asset_index();

// The decompressed bytes of the entry with exactly this key, or nothing. A stream that does not
// decompress to its recorded size counts as missing.
std::optional<std::string> get_asset(const AssetIndex& index, std::string_view key);

// The script hash list followed by the page's own inline-script hashes.
std::vector<std::string_view> page_script_hashes(const AssetIndex& index, std::string_view page);

// The content security policy as configured: directive → sources, and the directives the page
// service must send exactly as configured.
struct SecurityPolicy {
  std::map<std::string, std::string> directives;
  std::vector<std::string> unmodified;
};

std::string_view content_type_for(std::string_view path);

// Answers a window's request for an app page. `request_path` is the URI's path still
// percent-encoded, without query or fragment ("pill.html", not "pill.html#zone").
shell::SchemeResponse serve_app_page(const AssetIndex& index, std::string_view request_path,
                                     const SecurityPolicy& policy);

}  // namespace tw
