// The packed form of a diagram in the account's file store, and storing what the sync pulls.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "src/core/record_files.h"
#include "src/diagrams/diagrams.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Read = std::expected<PackedDiagram, std::string>;

constexpr std::int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z

// Fills the field from a value that is present; a wrong type fails.
std::expected<void, std::string> read_value(const OrderedJson& value, std::size_t at,
                                            PackedDiagram& packed) {
  auto wrong = [&](std::string_view what) {
    return std::unexpected(fmt::format("value {}: not {}", at, what));
  };
  // The numbers are positions in kKeys and, for the list form, in the file itself. Moving one
  // without the other would put values into the wrong fields.
  switch (at) {
    case 0:
    case 2:
      if (!value.is_string()) return wrong("a text");
      (at == 0 ? packed.tidewick : packed.code) = value.get<std::string>();
      return {};
    case 1:
      if (!value.is_number_integer()) return wrong("an integer");
      // An unsigned value such as 9223372036854775808 passes the integer test above but does not
      // fit the field, so the conversion can fail by itself.
      if (auto number = record_json::as_int64(value))
        packed.version = *number;
      else
        return wrong("a 64-bit integer");
      return {};
    case 3:
      if (!value.is_array()) return wrong("a list");
      // The texts are added one by one, so a wrong entry leaves the steps half filled;
      // parse_packed_diagram then returns the error and drops the whole object.
      packed.steps.clear();
      for (const auto& step : value) {
        if (!step.is_string()) return wrong("a list of texts");
        packed.steps.push_back(step.get<std::string>());
      }
      return {};
    case 4:
    case 5:
      if (!value.is_boolean()) return wrong("true or false");
      (at == 4 ? packed.from_screen : packed.flat) = value.get<bool>();
      return {};
    case 6:
      // Leaves the field unset, so a written null reads the same as a missing key.
      if (value.is_null()) return {};
      if (!value.is_string()) return wrong("a text");
      packed.imported_from = value.get<std::string>();
      return {};
  }
  return {};
}

constexpr std::string_view kKeys[] = {"tidewick",    "version", "code",         "steps",
                                      "from_screen", "flat",    "imported_from"};

}  // namespace

// The values fill the struct by position, so they must follow the order in which PackedDiagram
// declares its fields.
PackedDiagram pack_diagram(const Diagram& diagram, std::string code) {
  return PackedDiagram{std::string(kPackedDiagramKind),
                       1,
                       std::move(code),
                       diagram.steps,
                       diagram.from_screen,
                       diagram.flat,
                       diagram.imported_from};
}

// The ordered JSON type keeps the keys in the order they are set here, so the same diagram gives
// the same text. An unset imported_from is left out, not written as null.
std::string packed_diagram_text(const PackedDiagram& packed) {
  OrderedJson json = OrderedJson::object();
  json["tidewick"] = packed.tidewick;
  json["version"] = packed.version;
  json["code"] = packed.code;
  json["steps"] = packed.steps;
  json["from_screen"] = packed.from_screen;
  json["flat"] = packed.flat;
  if (packed.imported_from) json["imported_from"] = *packed.imported_from;
  // Bytes that are not UTF-8 become replacement characters; the default handler would throw
  // instead.
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Reads two shapes into the same struct: a list, whose values are taken by position, and an
// object, whose values are looked up by key.
Read parse_packed_diagram(std::string_view bytes) {
  auto parsed = parse_json_strict(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  PackedDiagram packed;
  if (parsed->is_array()) {
    // Code is the third value, so a shorter list cannot hold it. Later values may be absent and
    // keep their defaults, and those past the seventh are ignored.
    if (parsed->size() < 3) return std::unexpected(std::string("too few values"));
    for (std::size_t at = 0; at < parsed->size() && at < std::size(kKeys); ++at)
      if (auto read = read_value((*parsed)[at], at, packed); !read)
        return std::unexpected(read.error());
    return packed;
  }
  if (!parsed->is_object()) return std::unexpected(std::string("not an object"));
  for (std::size_t at = 0; at < std::size(kKeys); ++at) {
    const auto it = parsed->find(std::string(kKeys[at]));
    if (it == parsed->end()) {
      // Just the kind and the code are required here. An object may leave out its version, which a
      // list cannot, because there the code comes after it.
      if (at == 0 || at == 2) return std::unexpected(fmt::format("missing field `{}`", kKeys[at]));
      continue;
    }
    if (auto read = read_value(*it, at, packed); !read) return std::unexpected(read.error());
  }
  return packed;
}

UtcTime datetime_from_epoch_ms(std::int64_t millis, UtcTime now) {
  std::int64_t seconds = millis / 1000;
  // Division rounds towards zero, so times before 1970 need a step down: -1 ms gives 0 and a
  // remainder of -1, which becomes second -1, while -2000 ms has no remainder and stays at -2.
  if (millis % 1000 < 0) --seconds;
  // A time outside the years 0000 to 9999 is replaced by the current one, so a bad timestamp does
  // not lose the diagram.
  if (seconds < kFirstSecond || seconds > kLastSecond) return whole_seconds(now);
  return UtcTime{seconds, 0};
}

std::optional<Diagram> diagram_from_pulled(std::string_view id, std::string_view question,
                                           std::string_view title,
                                           std::optional<std::int64_t> created_ms,
                                           std::int64_t changed_ms, const PackedDiagram& packed,
                                           UtcTime now) {
  // Another kind of file gives no diagram. The code is not copied below; the scene reaches
  // store_synced_diagram as a separate argument.
  if (packed.tidewick != kPackedDiagramKind) return std::nullopt;
  Diagram diagram;
  diagram.id = std::string(id);
  diagram.question = std::string(question);
  diagram.title = std::string(title);
  diagram.steps = packed.steps;
  diagram.from_screen = packed.from_screen;
  diagram.flat = packed.flat;
  diagram.imported_from = packed.imported_from;
  // Without a creation time the time of the last change stands in, so both dates are then equal.
  diagram.created_at = datetime_from_epoch_ms(created_ms.value_or(changed_ms), now);
  diagram.updated_at = datetime_from_epoch_ms(changed_ms, now);
  return diagram;
}

bool store_synced_diagram(shell::App& app, const Diagram& diagram, std::string_view scene) {
  auto& state = diagrams_state(app);
  // Held over the file write as well as the list change, so others who take this mutex do not see
  // one without the other.
  std::lock_guard lock(state.mutex);
  if (!is_valid_diagram_id(diagram.id) || trim_white_space(scene).empty()) return false;
  // The files come first: when writing fails, the list in memory keeps its old entry.
  if (!write_diagram_files(state.folder, diagram, scene, true)) return false;
  // Removing the old entry before adding the new one keeps a single entry for an id that is pulled
  // again.
  std::erase_if(state.diagrams, [&](const Diagram& d) { return d.id == diagram.id; });
  state.diagrams.push_back(diagram);
  sort_diagrams(state.diagrams);
  return true;
}

void delete_synced_diagram(shell::App& app, std::string_view id) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  delete_diagrams(state, {std::string(id)});
}

}  // namespace tw
