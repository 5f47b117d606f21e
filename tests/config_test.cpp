/*
 * Checks the fixed values held by the application record, the parsers for configuration and
 * version text, and the loading of the window icon. Tests of fixed values read one shared record,
 * built on first use from an empty asset index, and compare it with literals, so a deliberate
 * change of a setting has to be repeated here. The remaining tests hand their own input to the
 * context builder, the configuration reader, the version parser or the icon loader; bad input must
 * come back as an empty or failed result, not as an exception.
 */
#include "src/core/config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/log.h"

namespace {

using tw::AppContext;

// The function-local static builds the record on the first call and hands the same const object to
// later callers, so tests cannot affect one another through it.
const AppContext& context() {
  static const AppContext built = tw::build_context(tw::AssetIndex{});
  return built;
}

// EVP_DecodeBlock counts padding as zero bytes, so the surplus is cut off here: "QQ==" decodes to
// size 3 with padding 2, which leaves the single byte "A". A length that is not a multiple of
// four, or a character outside the alphabet, gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  auto padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(size - padding));
  return out;
}

TEST(Config, IdentityAndPackageInformation) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "tidewick");
  EXPECT_EQ(config.version, "1.2.1");
  EXPECT_EQ(config.identifier, "app.tidewick.desktop");

  const auto& package = context().package;
  EXPECT_EQ(package.name, "tidewick");
  // The outer parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(package.version, (tw::Version{1, 2, 1, "", ""}));
  EXPECT_EQ(package.authors, "tidewick");
  EXPECT_EQ(package.description.size(), 40u);
  EXPECT_TRUE(package.description.starts_with("tidewick"));
  EXPECT_EQ(package.package_name, "tidewick-desktop");
}

TEST(Config, MainWindowIsTheOnlyConfiguredWindow) {
  const auto& config = context().config;
  ASSERT_EQ(config.windows.size(), 1u);
  const shell::WindowConfig* main = tw::configured_window(config, "main");
  // An assertion, not an expectation, because the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(tw::configured_window(config, "card"), nullptr);

  EXPECT_EQ(main->label, "main");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "tidewick");
  EXPECT_EQ(main->width, 1000);
  EXPECT_EQ(main->height, 680);
  EXPECT_EQ(main->min_width, 640);
  EXPECT_EQ(main->min_height, 520);
  EXPECT_EQ(main->max_width, std::nullopt);
  EXPECT_EQ(main->max_height, std::nullopt);
  EXPECT_EQ(main->x, std::nullopt) << "no position: centred";
  EXPECT_EQ(main->y, std::nullopt);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->focus);
  EXPECT_TRUE(main->focusable);
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->decorations);
  EXPECT_TRUE(main->shadow);
  EXPECT_FALSE(main->transparent);
  EXPECT_FALSE(main->always_on_top);
  EXPECT_FALSE(main->skip_taskbar);
  EXPECT_FALSE(main->click_through);
  EXPECT_TRUE(main->drag_drop);
  EXPECT_EQ(main->theme, shell::Theme::Dark);
  ASSERT_TRUE(main->background);
  EXPECT_EQ(main->background->r, 11);
  EXPECT_EQ(main->background->g, 11);
  EXPECT_EQ(main->background->b, 12);
  EXPECT_EQ(main->background->a, 255);
  EXPECT_EQ(main->context, shell::WebContextKind::App);
}

TEST(Config, SecurityPolicyAndItsExemption) {
  const auto& policy = context().config.policy;
  // Whole maps are compared, so an additional directive fails the test just as a missing or
  // altered one does.
  const std::map<std::string, std::string> expected{
      {"default-src", "'self'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob:"},
      {"font-src", "'self' data:"},
      {"connect-src", "ipc: http://ipc.localhost"},
      {"form-action", "'none'"},
      {"base-uri", "'none'"},
  };
  EXPECT_EQ(policy.directives, expected);
  EXPECT_EQ(policy.unmodified, std::vector<std::string>{"style-src"});
}

TEST(Config, BuildPackagingAndServices) {
  const auto& config = context().config;
  EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.build.pages_folder, std::filesystem::path("../dist"));

  EXPECT_EQ(
      config.packaging.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}));
  // The icon paths are relative, so they are joined to the source folder; otherwise the result
  // would depend on the working directory of the test run.
  for (const auto& icon : config.packaging.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(TW_SOURCE_DIR) / icon))
        << icon;
  }

  EXPECT_EQ(config.deep_link.schemes, std::vector<std::string>{"app.tidewick.desktop"});
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/linux/latest.json"));
  EXPECT_EQ(config.updater.install_mode, "passive");
}

// The key is base64 of a two-line text. Its 152 unpadded characters decode to 114 bytes: a comment
// of 56, a newline, a key line of 56 and a final newline.
TEST(Config, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string& pubkey = context().config.updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('='), std::string::npos);
  auto file = base64_decode(pubkey);
  ASSERT_TRUE(file);

  auto first_end = file->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string comment = file->substr(0, first_end);
  std::string key_line = file->substr(first_end + 1);
  ASSERT_TRUE(key_line.ends_with('\n'));
  // The newline has to go before decoding: 57 characters would fail the multiple-of-four check.
  key_line.pop_back();
  EXPECT_EQ(key_line.find('\n'), std::string::npos);

  EXPECT_EQ(comment.size(), 56u);
  const std::string prefix = "untrusted comment: minisign public key: ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  std::string key_id_text = comment.substr(prefix.size());
  ASSERT_EQ(key_id_text.size(), 16u);
  EXPECT_EQ(key_id_text.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  ASSERT_EQ(key_line.size(), 56u);
  auto key = base64_decode(key_line);
  ASSERT_TRUE(key);
  // Two bytes name the algorithm, eight are the key id and 32 are the Ed25519 public key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The comment shows the eight key-id bytes as one little-endian number.
  std::uint64_t key_id = 0;
  // Starting from the last id byte makes it the most significant: bytes 01 02 followed by six
  // zeros give 0x0201. The cast stops a signed char such as 0xFF from widening to -1 and setting
  // all the higher bits.
  for (int i = 7; i >= 0; --i) key_id = key_id << 8 | static_cast<std::uint8_t>((*key)[2 + i]);
  EXPECT_EQ(std::stoull(key_id_text, nullptr, 16), key_id);
}

TEST(Config, AssetIndexIsKeptAsHanded) {
  static const tw::AssetEntry entries[] = {{"/index.html", 0, 0, 0}};
  tw::AssetIndex index{entries, "blob", {}, {}};
  auto built = tw::build_context(index);
  // Addresses are compared, not contents: a record that copied the entries or the blob would fail,
  // so whoever builds one must keep that storage alive.
  EXPECT_EQ(built.assets.entries.data(), entries);
  EXPECT_EQ(built.assets.blob.data(), index.blob.data());
}

// The record carries the command permissions, composed from the catalogue it holds beside them.
TEST(Config, TheRecordHoldsThePermissionCatalogueAndTable) {
  const auto& permissions = context().permissions;
  EXPECT_EQ(permissions.catalogue.manifests.size(), 18u);
  EXPECT_TRUE(permissions.catalogue.manifests.contains("__app-acl__"));
  // The same command is allowed for one name and refused for another, so a table that ignored its
  // first argument would fail.
  EXPECT_TRUE(permissions.table.allows("main", "note_save"));
  EXPECT_FALSE(permissions.table.allows("card", "note_save"));
  EXPECT_TRUE(permissions.table.allows("stage", "hq_event"));
}

TEST(Config, DefaultWindowIconIsTheAppIcon) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);
  ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
  // Pixels lie row by row, four bytes each with alpha last: (64, 20) is pixel 20 * 128 + 64 =
  // 2624, so its alpha is at byte 10499.
  auto alpha = [&](int x, int y) { return icon->rgba[(y * 128 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "outside the rounded square";
  EXPECT_EQ(alpha(64, 20), 255) << "inside it";
}

TEST(Config, ReadingRefusesBrokenConfigurationsWithoutThrowing) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      R"({"identity": {}})",
      R"({"identity": {"productName": "a", "productName": "b"}})",
  };
  for (const char* text : cases) {
    // A default-constructed std::expected holds a value, so a case that throws before the
    // assignment also fails the EXPECT_FALSE below.
    std::expected<std::pair<tw::AppConfig, tw::PackageInfo>, std::string> read;
    EXPECT_NO_THROW(read = tw::read_app_config(text)) << text;
    EXPECT_FALSE(read) << text;
  }
}

TEST(Version, Parses) {
  struct Case {
    std::string_view text;
    std::optional<tw::Version> version;
  };
  // A hyphen after the plus belongs to the build part, as in "1.2.3+meta-data". The twenty-digit
  // number does not fit in 64 bits and must be refused, not wrapped.
  const Case cases[] = {
      {"1.2.1", tw::Version{1, 2, 1, "", ""}},
      {"0.0.0", tw::Version{0, 0, 0, "", ""}},
      {"10.20.30-beta.1+build.5", tw::Version{10, 20, 30, "beta.1", "build.5"}},
      {"1.2.3+meta-data", tw::Version{1, 2, 3, "", "meta-data"}},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::parse_version(c.text), c.version) << c.text;
}

TEST(WindowIcon, AnIconThatDoesNotDecodeLeavesAWarningAndNoIcon) {
  auto log = shell::logger("config");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // Level and message alone, with an empty line ending, make each captured line comparable from
  // its first character.
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
  log->sinks().push_back(sink);

  // The third input is a PNG signature followed by only the length and type of its first chunk. It
  // needs the explicit length 16, since a plain C string would end at the first zero byte, after
  // eight.
  for (std::string_view png : {std::string_view{}, std::string_view("not a png"),
                               std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)}) {
    EXPECT_FALSE(tw::load_default_window_icon(png));
    auto lines = sink->last_formatted();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(
        "warning failed to load the default window icon from the application icon resource: "))
        << lines.back();
  }
  // The logger outlives this test, so the sink is taken off again.
  std::erase(log->sinks(), sink);
}

}  // namespace
