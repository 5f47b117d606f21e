// The model library: the catalog parser, the tour script written for a model, and opening it on
// the panel as a saved answer that the stage plays.
#include "src/diagrams/library.h"

#include <fmt/format.h>

#include "src/ask/explain.h"
#include "src/card/card.h"
#include "src/card/explain.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/core/commands.h"
#include "src/mark/mark.h"
#include "src/util/base64.h"
#include "src/util/text.h"

namespace tw {
namespace {

using shell::Json;

// Ends the caption that library_scene_script writes for the tour's first step, behind the model's
// detail where it has one.
constexpr std::string_view kDragText =
    "Drag to turn it, scroll to zoom. Use \u2192 to go through its parts.";
// The size is in bytes: the text has 63 characters, and the arrow takes three bytes in UTF-8,
// which makes 65. An edit of the text, or a build that encodes it otherwise, stops here.
static_assert(kDragText.size() == 65);
// Limits the part steps of a tour; the opening step for the whole model is not counted.
constexpr std::size_t kSteppedParts = 9;

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A model's id becomes part of its pack's asset path and of its picture's file name, so dots,
// slashes and spaces are refused, as are an empty id and one above 60 bytes.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 60) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  return true;
}

std::string upper_first(std::string_view text) {
  // The upper-case form may differ in length from the original, so the rest of the text is cut by
  // the size of the original character.
  const std::string_view first = first_scalars(text, 1);
  return to_upper_full(first) + std::string(text.substr(first.size()));
}

// A JSON string literal; a text that cannot be quoted becomes the empty one.
std::string json_literal(std::string_view text) {
  try {
    // The strict handler throws on bytes that are not UTF-8, which is how such a text ends up in
    // the catch below.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return "\"\"";
  }
}

// Needs both tests: a digit or a hyphen equals its lower-case form too, but its upper-case form
// does not differ, so it does not count as a letter.
bool is_lower_case_letter(std::string_view character) {
  return to_lower_full(character) == character && to_upper_full(character) != character;
}

void set_3d_flag(shell::App& app) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  state.high_quality = true;
}

void clear_screen_for_model(shell::App& app) {
  hide_mark_window(app, std::nullopt);
  reset_card(app);
  if (auto card = app.get_window("card")) (void)card->hide();
  minimize_main_for_panel(app);
}

CommandResult list_command(CommandCall&) {
  Payload models = Payload::array();
  for (const auto& model : library_models()) models.push_back(library_model_json(model));
  return models;
}

CommandResult open_command(CommandCall& call) {
  if (auto opened = library_open(call.app, call.args.text("id")); !opened)
    return std::unexpected(opened.error());
  return Json();
}

CommandResult picture_command(CommandCall& call) {
  const auto bytes = read_library_picture(library_pictures_folder(call.app), call.args.text("id"));
  // A null answer is how the page learns that there is no kept picture; it is not an error.
  if (!bytes) return Json();
  return Json("data:image/jpeg;base64," + base64_encode(*bytes));
}

CommandResult make_pictures_command(CommandCall& call) {
  std::vector<std::string> ids;
  // Anything but an array leaves the list empty, and entries that are not texts are dropped. The
  // empty list is still passed on, where it replaces the queue and so ends the work after the
  // current picture.
  if (const Json& list = call.args.value("ids"); list.is_array())
    for (const auto& id : list)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  make_library_pictures(call.app, std::move(ids));
  return Json();
}

}  // namespace

std::string humanize_part_name(std::string_view text) {
  if (text.size() > 4 && text.starts_with("part_")) text.remove_prefix(5);
  std::string readable(text);
  for (char& c : readable)
    if (c == '_' || c == '-') c = ' ';
  return upper_first(readable);
}

// Traced on "heart (Human heart (cutaway), a small part of a set): wall, , valve": the id is
// "heart", the title runs up to "): ", the head before ", a small part" splits into the name
// "Human heart" and the detail "cutaway", and the parts are "wall" and "valve".
std::optional<LibraryModel> parse_catalog_line(std::string_view line) {
  const auto open = line.find(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view id = line.substr(0, open);
  if (!valid_id(id)) return std::nullopt;
  // The space after the colon belongs to the pattern, so a model without parts still needs it. A
  // title that ends in its own bracket, as in "(Heart (human)): ", keeps that bracket.
  const auto close = line.find("): ", open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view title = line.substr(open + 2, close - open - 2);
  std::string_view parts_text = line.substr(close + 3);

  LibraryModel model;
  model.id = std::string(id);
  while (true) {
    const auto comma = parts_text.find(',');
    // Without a further comma the length is npos, which takes the whole remainder as the last
    // part.
    const std::string_view part = trim_white_space(parts_text.substr(0, comma));
    if (!part.empty()) model.parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    parts_text.remove_prefix(comma + 1);
  }

  const std::string_view head = trim_white_space(title.substr(0, title.find(", a small part")));
  if (const auto bracket = head.find(" ("); bracket != std::string_view::npos) {
    model.name = std::string(trim_white_space(head.substr(0, bracket)));
    std::string_view detail = head.substr(bracket + 2);
    if (head.ends_with(')')) detail.remove_suffix(1);
    model.detail = std::string(trim_white_space(detail));
  } else {
    model.name = std::string(head);
  }
  // Gives a model with an empty title a readable name: the id "car_engine" becomes "Car engine".
  if (model.name.empty()) model.name = humanize_part_name(model.id);
  return model;
}

std::vector<LibraryModel> parse_catalog(std::string_view bytes) {
  // The line views below point into this copy, so it has to live until the loop ends; the models
  // hold strings of their own.
  const std::string text = utf8_lossy(bytes);
  std::vector<LibraryModel> models;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto model = parse_catalog_line(line)) models.push_back(std::move(*model));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return models;
}

std::vector<LibraryModel> library_models() {
  const auto catalog = engine_asset("packs/catalog.txt");
  return catalog ? parse_catalog(*catalog) : std::vector<LibraryModel>{};
}

// library_picture_key hashes this object, so adding a field or changing a value renames the
// pictures, and those already kept are no longer found.
Payload library_model_json(const LibraryModel& model) {
  Payload json = Payload::object();
  json["id"] = model.id;
  json["name"] = model.name;
  json["detail"] = model.detail;
  json["parts"] = model.parts;
  return json;
}

// Catalog texts enter the script as JSON literals, so a quote or backslash in a name stays inside
// its string. The doubled braces are how fmt writes a single one.
std::string library_scene_script(const LibraryModel& model) {
  const std::string name = json_literal(model.name);
  const std::string id = json_literal(model.id);
  const std::string caption = model.detail.empty()
                                  ? std::string(kDragText)
                                  : upper_first(model.detail) + ". " + std::string(kDragText);
  std::string script = fmt::format("tw.title({});\n", name);
  script += fmt::format("tw.model({}, {{ label: {} }});\n", id, name);
  script += fmt::format("tw.step({{ title: {}, caption: {}, focus: [{}], view: 'iso' }});\n", name,
                        json_literal(caption), id);
  std::size_t stepped = 0;
  for (const auto& part : model.parts) {
    if (stepped == kSteppedParts) break;
    // Numbered parts such as "valve_2" get no step, and since they are passed over before the
    // count goes up, they do not use up one of the nine places.
    if (!part.empty() && part.back() >= '0' && part.back() <= '9') continue;
    const std::string p = json_literal(part);
    script += fmt::format("tw.step({{ title: {}, caption: '', focus: [{}], labels: [{}] }});\n",
                          json_literal(humanize_part_name(part)), p, p);
    ++stepped;
  }
  return script;
}

// Looks at the second character to tell a word from an abbreviation: "Human" is lowered, while
// "CPU", "X-ray" and a name of one character stay as they are.
std::string library_placeholder(std::string_view name) {
  const std::string_view first = first_scalars(name, 1);
  const std::string_view second = first_scalars(name.substr(first.size()), 1);
  if (!second.empty() && is_lower_case_letter(second))
    return "Ask about the " + to_lower_full(first) + std::string(name.substr(first.size()));
  return "Ask about the " + std::string(name);
}

std::string library_prompt_prefix(const LibraryModel& model) {
  return fmt::format(
      "The person has the ready-made 3D model \"{}\" ({}) open from the library and asks about "
      "it.",
      model.id, model.name);
}

std::expected<void, std::string> library_open(shell::App& app, std::string_view id) {
  std::optional<LibraryModel> model;
  for (auto& listed : library_models())
    if (listed.id == id) {
      model = std::move(listed);
      break;
    }
  if (!model) return std::unexpected(std::string(kModelNotInLibrary));
  // The model is looked up and its script written before the screen is touched, so an unknown id
  // leaves the panel, card and main window as they were.
  std::string script = library_scene_script(*model);

  clear_screen_for_model(app);
  show_answer_panel(app, PanelQuestion{.prompt_prefix = library_prompt_prefix(*model)});
  {
    // The placeholder is set before emit_panel_payload is called, and the block ends first so that
    // the panel's mutex is free again by then.
    auto& panel = app.state<PanelState>();
    std::lock_guard lock(panel.mutex);
    panel.payload.placeholder = library_placeholder(model->name);
  }
  emit_panel_payload(app);
  set_3d_flag(app);
  play_saved_on_panel(app, std::move(script), true, NoSource{}, std::nullopt, false, "library");
  return {};
}

void register_library_commands() {
  register_command("library_list", list_command);
  register_command("library_open", open_command);
  register_command("library_picture", picture_command);
  register_command("library_pictures_make", make_pictures_command);
}

}  // namespace tw
