/*
 * Checks how packed web assets are looked up, served as app pages and produced by the packer
 * program. Lookup and hash tests compare one shared fixture index with the same files read
 * straight from disk, so the expected values don't come from the packer. Page tests send a request
 * path through serve_app_page, which turns it into a key, falls back through other keys and adds
 * the policy header to pages. Packer tests run the real program on a folder made for each test and
 * read the source and blob it leaves.
 */
#include "src/core/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/log.h"
#include "src/core/config.h"
#include "src/util/files.h"

namespace tw {
const AssetIndex& fixture_asset_index();
}

namespace {

namespace fs = std::filesystem;
using tw::AssetIndex;

const fs::path kFixtureDist = fs::path(TW_SOURCE_DIR) / "tests/fixtures/dist";

std::string read(const fs::path& path) {
  auto bytes = tw::read_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes.value_or("");
}

// Builds a hash source as a Content-Security-Policy lists it. The 32 digest bytes give 44 base64
// characters plus the closing zero that EVP_EncodeBlock writes, hence the 45; with the prefix of 8
// and the last quote the result is 53 long.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char base64[45];
  EVP_EncodeBlock(base64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// The fixture folder's files by key, read straight from disk.
std::map<std::string, std::string> fixture_files() {
  // The sorted map gives the files in key order, on which the script hash test relies.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtureDist)) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(kFixtureDist).generic_string()] =
          read(entry.path());
    }
  }
  return files;
}

// Collects what one module logs while the object lives. It sets the logger's level to debug and
// adds a sink of its own; the destructor undoes both, so later tests find the logger as it was.
class LogCapture {
 public:
  explicit LogCapture(std::string_view module) : logger_(shell::logger(module)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Level and message only, with an empty line ending, so captured lines compare without a
    // trailing newline.
    sink_->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    logger_->sinks().push_back(sink_);
    level_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    logger_->set_level(level_);
    std::erase(logger_->sinks(), sink_);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

TEST(GetAsset, EveryFileOfThePagesFolderComesBackByteForByte) {
  const auto& index = tw::fixture_asset_index();
  auto files = fixture_files();
  // The loop below walks only the files on disk; comparing the counts first catches an index entry
  // that has no file.
  ASSERT_EQ(index.entries.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto asset = tw::get_asset(index, key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(*asset, bytes) << key;
  }
}

TEST(GetAsset, KeysAreComparedExactly) {
  using namespace std::literals;
  // The path rules and fallbacks belong to serve_app_page, so "/tour" finds nothing here. The sv
  // suffix keeps the zero byte in the last key; as a plain C string it would end early and match
  // "/index.html".
  for (std::string_view key :
       {"index.html"sv, "/Index.html"sv, "/index.html/"sv, "/index"sv, "/tour"sv, "/tour/"sv, ""sv,
        "/"sv, "/assets"sv, "/index.html\0"sv}) {
    EXPECT_FALSE(tw::get_asset(tw::fixture_asset_index(), key)) << key;
  }
}

TEST(GetAsset, DamagedStreamCountsAsMissing) {
  const auto& fixture = tw::fixture_asset_index();
  std::vector<tw::AssetEntry> entries(fixture.entries.begin(), fixture.entries.end());
  auto card = std::ranges::find(entries, std::string_view("/card.html"), &tw::AssetEntry::key);
  ASSERT_NE(card, entries.end());
  // Copied before the loop overwrites the entry through card, so each case is built from the
  // undamaged values.
  const tw::AssetEntry good = *card;

  // Changes every third byte of this one stream, starting at its third, and leaves the entry
  // itself as it is.
  std::string flipped(fixture.blob);
  for (std::size_t i = good.offset + 2; i < good.offset + good.length; i += 3) flipped[i] ^= 0x5a;

  struct Case {
    const char* name;
    tw::AssetEntry entry;
    std::string_view blob;
  };
  // The recorded size must match exactly: one byte too few and one too many both count as damage.
  // In the last case only two bytes of the blob remain after the offset, so the length reaches
  // past its end.
  const Case cases[] = {
      {"bytes flipped", good, flipped},
      {"stream cut short", {good.key, good.offset, good.length - 5, good.size}, fixture.blob},
      {"another stream follows", {good.key, good.offset, good.length + 4, good.size}, fixture.blob},
      {"size recorded too small",
       {good.key, good.offset, good.length, good.size - 1},
       fixture.blob},
      {"size recorded too large",
       {good.key, good.offset, good.length, good.size + 1},
       fixture.blob},
      {"beyond the blob",
       {good.key, fixture.blob.size() - 2, good.length, good.size},
       fixture.blob},
  };
  ASSERT_TRUE(tw::get_asset(fixture, "/card.html"));
  for (const auto& c : cases) {
    *card = c.entry;
    AssetIndex index = fixture;
    index.entries = entries;
    index.blob = c.blob;
    EXPECT_FALSE(tw::get_asset(index, "/card.html")) << c.name;
  }
}

// The packer's tables, checked against hashes computed here from the files on disk.
TEST(PackedIndex, ScriptHashListHoldsEveryScriptInKeyOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  const auto& index = tw::fixture_asset_index();
  std::vector<std::string> actual(index.script_hashes.begin(), index.script_hashes.end());
  EXPECT_EQ(actual, expected);
  for (const auto& hash : actual) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(PackedIndex, PageHashMapHoldsEachPageWithItsInlineScripts) {
  const auto& index = tw::fixture_asset_index();
  std::set<std::string> pages, expected_pages;
  for (const auto& page : index.page_hashes) pages.emplace(page.page);
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.ends_with(".html")) expected_pages.insert(key);
  }
  EXPECT_EQ(pages, expected_pages);

  std::vector<std::string_view> scripts(index.script_hashes.begin(), index.script_hashes.end());
  // mark.html: an upper-case SCRIPT tag, a script with `src`, one whose `data-src` is not a
  // `src`, and a script inside a comment that the browser never runs.
  auto mark_inline = {sha256_source("window.__twMarkBoot = { ready: false };"),
                      sha256_source("\n      window.__twMarkBoot.ready = true;\n    ")};
  struct Case {
    std::string_view page;
    std::vector<std::string> own;
  };
  // The hashes of all script files come first, then the page's own inline ones, taken with their
  // line breaks and indentation. A key that is no page or doesn't exist still gets the shared
  // list.
  const Case cases[] = {{"/mark.html", mark_inline},
                        {"/index.html", {}},
                        {"/card.html", {}},
                        {"/samples/f35.ndjson", {}},
                        {"/missing.html", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> expected(scripts.begin(), scripts.end());
    expected.insert(expected.end(), c.own.begin(), c.own.end());
    auto actual = tw::page_script_hashes(index, c.page);
    EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.end()), expected) << c.page;
  }
}

TEST(ContentType, FollowsTheExtension) {
  // Only the last extension counts, in any letter case. A dot in a folder name is no extension,
  // and an unknown one gives the general binary type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/main-3f9a1c2e.js", "text/javascript"},
      {"/assets/main-7b21d0aa.css", "text/css"},
      {"/data/catalog.json", "application/json"},
      {"/brand/wordmark.svg", "image/svg+xml"},
      {"/fonts/kalam-400.woff2", "font/woff2"},
      {"/icons/32x32.png", "image/png"},
      {"/engine/packs/catalog.txt", "text/plain"},
      {"/samples/f35.ndjson", "application/x-ndjson"},
      {"/engine/model.wasm", "application/wasm"},
      {"/UPPER.PNG", "image/png"},
      {"/no-extension", "application/octet-stream"},
      {"/dotted.dir/file", "application/octet-stream"},
      {"/archive.tar.unknown", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(tw::content_type_for(path), type) << path;
}

// GoogleTest builds a new fixture object for each test, so a test may change policy without
// touching the next one.
class AppPageTest : public ::testing::Test {
 protected:
  const AssetIndex& index = tw::fixture_asset_index();
  tw::SecurityPolicy policy = tw::build_context(index).config.policy;

  // Splits the header at semicolons into directive names and values: "script-src 'self' x" becomes
  // the key "script-src" with "'self' x". Without the header the map is empty, which
  // OnlyPagesCarryThePolicy uses; a second header is a failure.
  std::map<std::string, std::string> csp_of(const shell::SchemeResponse& response) {
    std::map<std::string, std::string> directives;
    int headers = 0;
    for (const auto& [name, value] : response.headers) {
      if (name != "Content-Security-Policy") continue;
      ++headers;
      std::stringstream text(value);
      for (std::string part; std::getline(text, part, ';');) {
        part.erase(0, part.find_first_not_of(' '));
        auto space = part.find(' ');
        directives[part.substr(0, space)] =
            space == std::string::npos ? "" : part.substr(space + 1);
      }
    }
    EXPECT_LE(headers, 1);
    return directives;
  }
};

TEST_F(AppPageTest, PathRulesAndFallbacksFindTheEntry) {
  // A missing leading slash is added, one at the end is dropped and percent escapes are decoded:
  // "%2Fcard" becomes "/card", misses, and is found as "/card.html".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"card", "/card.html"},
      {"/card", "/card.html"},
      {"/tour/", "/tour.html"},
      {"pill.html", "/pill.html"},
      {"/samples/f35.ndjson", "/samples/f35.ndjson"},
      {"/tour/tour.css", "/tour/tour.css"},
      {"/c%61rd.html", "/card.html"},
      {"%2Fcard", "/card.html"},
      {"/tour%2Ftour.css", "/tour/tour.css"},
      // Letter case, a doubled slash or a broken escape find nothing: the main page is served.
      {"/Card.html", "/index.html"},
      {"/CARD", "/index.html"},
      {"//card", "/index.html"},
      {"/card%", "/index.html"},
      {"/card%zz", "/index.html"},
      {"/assets/", "/index.html"},
      {"/../card.html", "/index.html"},
  };
  for (auto [request, key] : cases) {
    auto response = tw::serve_app_page(index, request, policy);
    EXPECT_EQ(response.status, 200) << request;
    // An expected key that is not in the index gives "?", so a slip in the table can't pass as two
    // empty bodies.
    EXPECT_EQ(response.body, tw::get_asset(index, key).value_or("?")) << request;
    EXPECT_EQ(response.content_type, tw::content_type_for(key)) << request;
  }
}

TEST_F(AppPageTest, EachMissIsLoggedWithThePathTriedNext) {
  LogCapture log("assets");
  // The closing slash is gone before the first lookup. Three misses lead to the main page, which
  // is found and so logs nothing.
  tw::serve_app_page(index, "/nothing/", policy);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                R"(debug assets: "/nothing" not found, trying "/nothing.html")",
                R"(debug assets: "/nothing.html" not found, trying "/nothing/index.html")",
                R"(debug assets: "/nothing/index.html" not found, trying "/index.html")",
            }));
}

TEST_F(AppPageTest, NothingFoundFailsTheRequestWithAnErrorLine) {
  LogCapture log("assets");
  // With no entries even the last fallback, "/index.html", misses. Those misses are logged before
  // the error, so only the final line is compared.
  AssetIndex empty{};
  auto response = tw::serve_app_page(empty, "/card", policy);
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"(error assets: no app page for the request "/card")");
}

TEST_F(AppPageTest, PagesCarryThePolicyWithEveryScriptHash) {
  for (std::string_view page : {"/index.html", "/card.html", "/mark.html"}) {
    auto response = tw::serve_app_page(index, page, policy);
    auto csp = csp_of(response);
    std::map<std::string, std::string> expected = policy.directives;
    std::string script_src = "'self' 'wasm-unsafe-eval'";
    for (auto hash : tw::page_script_hashes(index, page)) script_src.append(" ").append(hash);
    expected["script-src"] = script_src;
    EXPECT_EQ(csp, expected) << page;
    // Fixed values, because the map above is built from the same policy as the header and would
    // follow a change in it.
    EXPECT_EQ(csp["style-src"], "'self' 'unsafe-inline'") << page;
    EXPECT_EQ(csp.size(), 8u);
  }
}

TEST_F(AppPageTest, OnlyPagesCarryThePolicy) {
  for (std::string_view path : {"/assets/main-3f9a1c2e.js", "/tour/tour.css", "/samples/f35.ndjson",
                                "/brand/wordmark.svg"}) {
    EXPECT_TRUE(csp_of(tw::serve_app_page(index, path, policy)).empty()) << path;
  }
}

TEST_F(AppPageTest, AnExemptScriptSourceStaysAsConfigured) {
  // A directive named in unmodified gets no hashes, neither those of the script files nor the
  // inline ones of mark.html.
  policy.unmodified.push_back("script-src");
  auto csp = csp_of(tw::serve_app_page(index, "/mark.html", policy));
  EXPECT_EQ(csp["script-src"], "'self' 'wasm-unsafe-eval'");
}

// The packer as a program: a pages folder it has never seen, and the rules of its outputs.
class PackerTest : public ::testing::Test {
 protected:
  fs::path root = fs::path(TW_BINARY_DIR) / "test-pack" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::path dist = root / "dist";
  fs::path out = root / "out";

  // Removes what an earlier run left. The nested folders exist in every test, so the empty folder
  // case also covers folders without files.
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(dist / "nested/deeper");
  }
  void write(const fs::path& relative, std::string_view bytes) {
    ASSERT_TRUE(tw::write_file_atomically(dist / relative, bytes));
  }
  // The result is the raw status of std::system, so compare it with zero only. The quotes keep
  // spaces in the paths together, and the packer's error text is thrown away.
  int pack(const fs::path& from) {
    std::string command = std::string("'") + TW_PACK_ASSETS + "' '" + from.string() + "' '" +
                          out.string() + "' packed_index packed_blob 2>/dev/null";
    return std::system(command.c_str());
  }
};

TEST_F(PackerTest, HashesInlineScriptsAsTheBrowserReadsThem) {
  // An HTML parser turns CR LF and a lone CR into LF before the script is seen, so the three
  // breaks here, the last a bare CR, are hashed as three LF.
  write("page.html", "<html><script>\r\nlet a = 1;\r\nlet b = 2;\r</script></html>");
  write("nested/deeper/x.js", "export {}\r\n");
  ASSERT_EQ(pack(dist), 0);
  auto source = read(out / "packed_index.cpp");
  EXPECT_NE(source.find(sha256_source("\nlet a = 1;\nlet b = 2;\n")), std::string::npos);
  // Script files are hashed as stored: no newline rewriting.
  EXPECT_NE(source.find(sha256_source("export {}\r\n")), std::string::npos);
  EXPECT_NE(source.find("\"/nested/deeper/x.js\""), std::string::npos);
}

TEST_F(PackerTest, KeysWithAnyBytesBecomeExactLiterals) {
  // Quotes, backslashes and non-ASCII bytes become octal escapes: byte c3 is written \303 and the
  // quote \042. An octal escape ends after three digits, so the character behind it can't be read
  // as part of it.
  write("caf\xc3\xa9 \"q\"\\.txt", "x");
  ASSERT_EQ(pack(dist), 0);
  EXPECT_NE(read(out / "packed_index.cpp").find(R"("/caf\303\251 \042q\042\134.txt")"),
            std::string::npos);
}

TEST_F(PackerTest, SameFolderGivesSameBytesAndUnchangedOutputsAreNotRewritten) {
  write("index.html", "<p>hello</p>");
  write("nested/a.js", "1");
  write("nested/deeper/b.css", "p{}");
  ASSERT_EQ(pack(dist), 0);
  auto source = read(out / "packed_index.cpp");
  auto blob = read(out / "packed_index.blob");
  // An hour back, so that a rewrite would show as a newer time.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(out / "packed_index.cpp", old_time);
  fs::last_write_time(out / "packed_index.blob", old_time);

  ASSERT_EQ(pack(dist), 0);
  EXPECT_EQ(fs::last_write_time(out / "packed_index.cpp"), old_time);
  EXPECT_EQ(fs::last_write_time(out / "packed_index.blob"), old_time);

  // A copy of the folder elsewhere packs to the same bytes: nothing depends on the location
  // or on the order in which the file system lists the files.
  fs::copy(dist, root / "copy", fs::copy_options::recursive);
  // Without the old outputs, the next run has to write both files itself.
  fs::remove_all(out);
  ASSERT_EQ(pack(root / "copy"), 0);
  EXPECT_EQ(read(out / "packed_index.cpp"), source);
  EXPECT_EQ(read(out / "packed_index.blob"), blob);

  // Same length, other content: comparing sizes alone would miss this change.
  write("nested/a.js", "2");
  ASSERT_EQ(pack(dist), 0);
  EXPECT_NE(read(out / "packed_index.cpp"), source);
}

TEST_F(PackerTest, EmptyFolderPacksToEmptyTables) {
  ASSERT_EQ(pack(dist), 0);
  auto source = read(out / "packed_index.cpp");
  EXPECT_NE(source.find("index{{}, embedded_packed_blob(), {}, {}}"), std::string::npos) << source;
  EXPECT_TRUE(read(out / "packed_index.blob").empty());
}

TEST_F(PackerTest, MissingFolderFails) {
  EXPECT_NE(pack(root / "absent"), 0);
  EXPECT_FALSE(fs::exists(out / "packed_index.cpp"));
}

}  // namespace
