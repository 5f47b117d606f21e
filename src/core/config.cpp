/*
 * Turns the compiled-in JSON text into the AppContext that the rest of the program reads.
 * build_context drives the work: read_app_config parses the text and fills an AppConfig and a
 * PackageInfo, then the icon is decoded and the permissions are built. Inside read_app_config the
 * field readers throw on a missing key or a wrong type, and one catch turns this into an error
 * string. The two inputs fail differently: an unreadable configuration aborts the process, while
 * an unreadable icon is logged and left empty.
 */
#include "src/core/config.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "embedded/app_config.h"
#include "embedded/window_icon.h"
#include "shell/log.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The whole text must be one decimal number. "0" passes but "01" does not; "12a" stops early at
// the letter, so the end check refuses it, and a value above 64 bits comes back as an error from
// from_chars.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes two hex digits per channel. "#1e90ff" runs the loop three times and keeps the preset alpha
// of 255, giving 30, 144, 255, 255; "#1e90ff80" runs it a fourth time and sets alpha to 128.
std::optional<shell::Rgba> parse_colour(std::string_view text) {
  if (!text.starts_with('#') || (text.size() != 7 && text.size() != 9)) return std::nullopt;
  std::uint8_t channels[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    auto pair = text.substr(1 + i * 2, 2);
    auto [end, ec] = std::from_chars(pair.data(), pair.data() + 2, channels[i], 16);
    // A pair such as "1g" parses as 1 without an error code, so only the end position shows that a
    // digit was bad.
    if (ec != std::errc{} || end != pair.data() + 2) return std::nullopt;
  }
  return shell::Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// An absent key and an explicit null mean the same here. A string under the key still throws, and
// read_app_config reports it.
std::optional<int> optional_int(const OrderedJson& record, const char* key) {
  if (!record.contains(key) || record.at(key).is_null()) return std::nullopt;
  return record.at(key).get<int>();
}

// Keys read straight through at() are required, since at() throws when one is missing; the size
// limits, the position and the background may be left out or null.
shell::WindowConfig read_window(const OrderedJson& w) {
  shell::WindowConfig window;
  window.label = w.at("label").get<std::string>();
  window.url = w.at("page").get<std::string>();
  window.title = w.at("title").get<std::string>();
  window.width = w.at("width").get<int>();
  window.height = w.at("height").get<int>();
  window.min_width = optional_int(w, "minWidth");
  window.min_height = optional_int(w, "minHeight");
  window.max_width = optional_int(w, "maxWidth");
  window.max_height = optional_int(w, "maxHeight");
  // A position that is given must hold both x and y; half a position throws.
  if (w.contains("position") && !w.at("position").is_null()) {
    window.x = w.at("position").at("x").get<int>();
    window.y = w.at("position").at("y").get<int>();
  }
  window.visible = w.at("visible").get<bool>();
  window.focus = w.at("focus").get<bool>();
  window.focusable = w.at("focusable").get<bool>();
  window.resizable = w.at("resizable").get<bool>();
  window.decorations = w.at("decorations").get<bool>();
  window.shadow = w.at("shadow").get<bool>();
  window.transparent = w.at("transparent").get<bool>();
  window.always_on_top = w.at("alwaysOnTop").get<bool>();
  window.skip_taskbar = w.at("skipTaskbar").get<bool>();
  window.drag_drop = w.at("fileDrop").get<bool>();
  auto theme = w.at("theme").get<std::string>();
  // Text other than "dark" or "light" selects the system theme and is not an error.
  window.theme = theme == "dark"    ? shell::Theme::Dark
                 : theme == "light" ? shell::Theme::Light
                                    : shell::Theme::System;
  if (w.contains("background") && !w.at("background").is_null()) {
    auto colour = parse_colour(w.at("background").get<std::string>());
    // The catch in read_app_config turns this into its error string, so no exception reaches
    // build_context.
    if (!colour) throw std::invalid_argument("window background is not #RRGGBB or #RRGGBBAA");
    window.background = *colour;
  }
  return window;
}

std::vector<std::string> strings(const OrderedJson& list) {
  return list.get<std::vector<std::string>>();
}

// Ties libpng's state to a scope, so that each return path of decode_png_icon frees it. Copying is
// deleted because two copies would free the same internal pointer. libpng checks the version
// field, so it is set before the first call.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

// Cuts the text from the right: build, then pre-release, then three numbers. "1.2.3-rc.1+5" yields
// build "5", pre "rc.1" and 1, 2, 3.
std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The plus sign is looked for first because a build part may contain dashes: "1.2.3+a-b" has
  // build "a-b" and no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
    // An empty build string means that there was none, so a bare trailing "+" is refused and not
    // taken for the plain version.
    if (version.build.empty()) return std::nullopt;
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (version.pre.empty()) return std::nullopt;
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    // npos + 1 wraps to 0, which would hand back the whole text again, hence the separate case.
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

// Fails in three ways, all returned as text: the strict parse, an exception from a field reader,
// or a package version that does not parse. Nothing partly filled is returned.
std::expected<std::pair<AppConfig, PackageInfo>, std::string> read_app_config(
    std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return std::unexpected(parsed.error());
  const OrderedJson& root = *parsed;
  try {
    AppConfig config;
    const auto& identity = root.at("identity");
    config.product_name = identity.at("productName").get<std::string>();
    config.version = identity.at("version").get<std::string>();
    config.identifier = identity.at("identifier").get<std::string>();
    for (const auto& window : root.at("windows")) config.windows.push_back(read_window(window));

    const auto& security = root.at("security");
    for (const auto& [directive, sources] : security.at("contentSecurityPolicy").items()) {
      config.policy.directives.emplace(directive, sources.get<std::string>());
    }
    config.policy.unmodified = strings(security.at("unmodifiedDirectives"));

    const auto& build = root.at("build");
    config.build.dev_url = build.at("devUrl").get<std::string>();
    config.build.pages_folder = build.at("pagesFolder").get<std::string>();

    const auto& packaging = root.at("packaging");
    config.packaging.icons = strings(packaging.at("icons"));
    config.packaging.category = packaging.at("category").get<std::string>();
    config.packaging.short_description = packaging.at("shortDescription").get<std::string>();
    config.packaging.publisher = packaging.at("publisher").get<std::string>();

    const auto& services = root.at("services");
    config.deep_link.schemes = strings(services.at("deep-link").at("desktop").at("schemes"));
    const auto& updater = services.at("updater");
    config.updater.endpoints = strings(updater.at("endpoints"));
    config.updater.pubkey = updater.at("pubkey").get<std::string>();
    config.updater.install_mode = updater.at("windows").at("installMode").get<std::string>();

    const auto& package = root.at("package");
    PackageInfo info;
    info.name = package.at("name").get<std::string>();
    auto version_text = package.at("version").get<std::string>();
    // Only the package version is split into numbers; the identity version above stays as plain
    // text and is not checked here.
    auto version = parse_version(version_text);
    if (!version) return std::unexpected("package version " + version_text + " does not parse");
    info.version = *version;
    info.authors = package.at("authors").get<std::string>();
    info.description = package.at("description").get<std::string>();
    info.package_name = package.at("packageName").get<std::string>();
    return std::pair{std::move(config), std::move(info)};
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

AppContext build_context(const AssetIndex& assets) {
  auto read = read_app_config(embedded_app_config());
  if (!read) {
    // The text is compiled in: a configuration that does not read is a broken build.
    std::fprintf(stderr, "the built-in configuration does not read: %s\n", read.error().c_str());
    std::abort();
  }
  AppContext context;
  context.config = std::move(read->first);
  context.assets = assets;
  context.default_window_icon = load_default_window_icon(embedded_window_icon());
  context.package = std::move(read->second);
  context.permissions = build_permissions();
  return context;
}

// The pointer leads into config.windows, so it is good only while that vector lives and is not
// changed. With duplicate labels the first window wins.
const shell::WindowConfig* configured_window(const AppConfig& config, std::string_view label) {
  auto it = std::ranges::find(config.windows, label, &shell::WindowConfig::label);
  return it == config.windows.end() ? nullptr : &*it;
}

std::expected<WindowIcon, std::string> decode_png_icon(std::string_view png) {
  PngImage png_image;
  auto& image = png_image.image;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return std::unexpected(image.message);
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: at 4
  // bytes per pixel, a 32 by 32 icon needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  WindowIcon icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows from the top, which matches the buffer size
  // computed above.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    return std::unexpected(image.message);
  }
  return icon;
}

std::optional<WindowIcon> load_default_window_icon(std::string_view png) {
  auto icon = decode_png_icon(png);
  if (!icon) {
    shell::logger("config")->warn(
        "failed to load the default window icon from the application icon resource: {}",
        icon.error());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace tw
