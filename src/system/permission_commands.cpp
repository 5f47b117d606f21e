/*
 * Answers the pages' permission commands with fixed replies and acts on messages about the helper
 * window, which either resize that window or restart the program. A message passes through
 * read_helper_msg twice: once in the record reader, which keeps just the verdict, and again in the
 * command, which needs the values. The last wanted size is shared state behind a mutex. A restart
 * stores the resume setting, starts the new process and quits only if that start succeeded.
 */
#include "src/system/permission_commands.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "shell/desktop_entry.h"
#include "shell/log.h"
#include "shell/spawn.h"
#include "src/core/commands.h"
#include "src/core/settings.h"

namespace tw {
namespace {

constexpr std::string_view kNothingToAllow = "nothing to allow on this system";

// Guards `helper_size`, so a reader cannot get the width of one message with the height of
// another.
std::mutex helper_mutex;
HelperSize helper_size;

// `msg`: {type, w?, h?, icon?} or [type, w, h, icon]; icon a Rect {x, y, w, h} or [x, y, w, h].
std::expected<void, std::string> read_rect(const Json& rect) {
  static constexpr std::array<const char*, 4> keys{"x", "y", "w", "h"};
  if (rect.is_array()) {
    if (rect.size() != 4) return std::unexpected(std::string("`icon`: expected 4 numbers"));
    for (const auto& value : rect)
      if (!value.is_number()) return std::unexpected(std::string("`icon`: expected numbers"));
    return {};
  }
  if (!rect.is_object()) return std::unexpected(std::string("`icon`: expected an object"));
  // Keys beyond these four are ignored. The numbers are checked for type alone and not kept.
  for (auto key : keys) {
    auto it = rect.find(key);
    if (it == rect.end()) return std::unexpected(fmt::format("`icon`: missing field `{}`", key));
    if (!it->is_number()) return std::unexpected(fmt::format("`icon.{}`: expected a number", key));
  }
  return {};
}

struct HelperMsg {
  std::string type;
  std::optional<double> w, h;
};

std::expected<HelperMsg, std::string> read_helper_msg(const Json& msg) {
  // Stands in for an absent field, so a missing key and an explicit null read alike. The pointers
  // below may refer to it, so it has to live as long as they do.
  const Json null;
  const Json *type = &null, *w = &null, *h = &null, *icon = &null;
  if (msg.is_array()) {
    // The array form has no optional places: a message without an icon is written ["size", 300,
    // 100, null].
    if (msg.size() != 4)
      return std::unexpected(fmt::format("expected an array of 4 values, found {}", msg.size()));
    type = &msg[0], w = &msg[1], h = &msg[2], icon = &msg[3];
  } else if (msg.is_object()) {
    auto at = [&](const char* key) {
      auto it = msg.find(key);
      return it == msg.end() ? &null : &*it;
    };
    type = at("type"), w = at("w"), h = at("h"), icon = at("icon");
  } else {
    return std::unexpected(std::string("expected an object or an array"));
  }
  if (!type->is_string()) return std::unexpected(std::string("missing field `type`"));
  HelperMsg read{type->get<std::string>(), std::nullopt, std::nullopt};
  for (auto [key, value, slot] : {std::tuple{"w", w, &read.w}, std::tuple{"h", h, &read.h}}) {
    if (value->is_null()) continue;
    if (!value->is_number())
      return std::unexpected(fmt::format("field `{}`: expected a number", key));
    *slot = value->get<double>();
  }
  if (!icon->is_null())
    if (auto rect = read_rect(*icon); !rect) return std::unexpected(rect.error());
  return read;
}

// Limits first, then rounds up to whole pixels: 250.2 by 30 becomes 251 by 60. The limits are
// whole numbers, so rounding up cannot pass them.
void helper_resize(shell::App& app, double w, double h) {
  const HelperSize wanted{std::ceil(std::clamp(w, 200.0, 700.0)),
                          std::ceil(std::clamp(h, 60.0, 400.0))};
  bool changed = false;
  {
    // Compared and stored under one lock; the window is resized after it is released. The size is
    // remembered even when the window does not exist.
    std::lock_guard lock(helper_mutex);
    changed = !(wanted == helper_size);
    helper_size = wanted;
  }
  if (!changed) return;
  if (auto window = app.get_window("perm-helper"))
    (void)window->set_size({static_cast<int>(wanted.width), static_cast<int>(wanted.height)});
}

// The kernel ends each argument with a zero byte, so "a\0\0b\0" gives "a", "" and "b": empty
// arguments keep their place. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

nlohmann::json permission_status() {
  return {{"screen", true}, {"ax", true}, {"asked", {{"screen", false}, {"ax", false}}}};
}

HelperSize helper_last_size() {
  std::lock_guard lock(helper_mutex);
  return helper_size;
}

std::expected<void, std::string> relaunch_this_program() {
  auto program = shell::program_path();
  if (!program) return std::unexpected(program.error());
  auto args = own_arguments();
  if (args.empty()) return std::unexpected(std::string("the program's arguments cannot be read"));
  // The first argument may be a bare name or a relative path, so the program's found path replaces
  // it.
  args[0] = program->string();
  // The new process waits for this one to end before it takes the single-instance name.
  const std::pair<std::string, std::string> wait{kRestartWaitVariable, std::to_string(getpid())};
  return shell::spawn_detached(args, std::span(&wait, 1));
}

void restart_for_permissions(shell::App& app, const Relaunch& relaunch) {
  // Stored before the new process starts, so that process can find the setting when it reads its
  // settings.
  update_settings(app, [](Settings& settings) { settings.perm_resume = true; });
  auto log = shell::logger("permissions");
  log->info("permissions: restarting so the new process starts with the switch in effect");
  if (auto started = relaunch(); !started) {
    log->warn("permissions: the app could not be started again: {}", started.error());
    return;
  }
  app.quit(0);
}

void register_permission_commands() {
  register_record_reader(records::kHelperMsg,
                         [](const Json& msg) -> std::expected<void, std::string> {
                           auto read = read_helper_msg(msg);
                           if (!read) return std::unexpected(read.error());
                           return {};
                         });
  register_command("open_screen_settings", [](CommandCall&) -> CommandResult {
    return std::unexpected(std::string(kNothingToAllow));
  });
  register_command("perm_helper_event", [](CommandCall& call) -> CommandResult {
    auto msg = read_helper_msg(call.args.value("msg"));
    if (!msg) return std::unexpected(msg.error());  // the reader let it pass already
    // A "size" message lacking either measure, or a message of another type, is accepted and
    // changes nothing.
    if (msg->type == "size" && msg->w && msg->h) {
      helper_resize(call.app, *msg->w, *msg->h);
    } else if (msg->type == "restart") {
      restart_for_permissions(call.app);
    }
    return nullptr;
  });
}

}  // namespace tw
