// The ask-mode commands: read the mode, set it for every window, and preview the answer kind
// auto would pick for the question being typed.
#include "src/ask/askmode.h"

#include "shell/log.h"
#include "src/ask/ask.h"
#include "src/core/commands.h"
#include "src/core/settings.h"

namespace tw {
namespace {

CommandResult ask_mode_get(shell::App& app) {
  return std::string(ask_mode_name(saved_ask_mode(app)));
}

CommandResult ask_mode_set(shell::App& app, const CommandArgs& args) {
  const auto mode = parse_ask_mode(args.text("mode"));
  if (!mode) return std::unexpected(std::string("auto, visual or text"));
  const std::string name(ask_mode_name(*mode));
  // A file that cannot be written is logged by the store; the mode holds for this run.
  update_settings(app, [&](Settings& settings) { settings.ask_mode = name; });
  app.emit("ask-mode", name);
  shell::logger("askmode")->info("ask mode: {}", name);
  return nullptr;
}

CommandResult ask_mode_pick(const CommandArgs& args) {
  const auto named = args.opt_text("mode");
  const AskMode mode = (named ? parse_ask_mode(*named) : std::nullopt).value_or(AskMode::Auto);
  const bool words = answer_kind_for(mode, args.text("question"));
  return Json{{"mode", ask_mode_name(mode)}, {"picks", words ? "text" : "visual"}};
}

}  // namespace

void register_askmode_commands() {
  register_command("ask_mode_get", [](CommandCall& call) { return ask_mode_get(call.app); });
  register_command("ask_mode_set",
                   [](CommandCall& call) { return ask_mode_set(call.app, call.args); });
  register_command("ask_mode_pick", [](CommandCall& call) { return ask_mode_pick(call.args); });
}

}  // namespace tw
