/*
 * Keeps the process-wide tables of command bodies and record readers, and reads typed arguments
 * out of a call's JSON. The register functions fill the tables, the find functions hand out
 * copies, and one mutex guards both maps. Argument accessors go through value(), which answers a
 * missing key with a shared null.
 */
#include "src/core/commands.h"

#include <map>
#include <mutex>

#include "shell/log.h"
#include "src/core/dispatch.h"

namespace tw {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, CommandBody, std::less<>> bodies;
  std::map<std::string, RecordReader, std::less<>> readers;
};

// Built on first use, so registration works even during static initialisation.
Registry& registry() {
  static Registry instance;
  return instance;
}

const Json& null_json() {
  static const Json null;
  return null;
}

}  // namespace

void register_command(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec || !body) {
    shell::logger("dispatch")
        ->error("dispatch: body for `{}` not registered: {}", name,
                spec ? "empty body" : "no such command");
    return;
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Stored under the table's body name, not the command's, so names sharing a body share one
  // entry.
  reg.bodies.insert_or_assign(std::string(spec->body), std::move(body));
}

void register_record_reader(std::string_view record, RecordReader reader) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.readers.insert_or_assign(std::string(record), std::move(reader));
}

// Expects the body name used as the key above. The copy lets the caller run the body after the
// lock is released, even if it is replaced meanwhile.
std::optional<CommandBody> find_command_body(std::string_view name) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.bodies.find(name);
  if (it == reg.bodies.end()) return std::nullopt;
  return it->second;
}

std::optional<RecordReader> find_record_reader(std::string_view record) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.readers.find(record);
  if (it == reg.readers.end()) return std::nullopt;
  return it->second;
}

bool CommandArgs::has(std::string_view key) const {
  return !value(key).is_null();
}

// The reference points into the payload or at the static null, so it must not outlive the payload.
const Json& CommandArgs::value(std::string_view key) const {
  if (!payload_.is_object()) return null_json();
  auto it = payload_.find(std::string(key));
  return it == payload_.end() ? null_json() : *it;
}

std::string CommandArgs::text(std::string_view key) const {
  return opt_text(key).value_or("");
}

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool CommandArgs::flag(std::string_view key) const {
  return opt_flag(key).value_or(false);
}

std::optional<bool> CommandArgs::opt_flag(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::uint64_t CommandArgs::number(std::string_view key) const {
  return opt_number(key).value_or(0);
}

// Negative numbers, fractions and values stored as floating point, such as 1.0, give none.
std::optional<std::uint64_t> CommandArgs::opt_number(std::string_view key) const {
  const Json& v = value(key);
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

}  // namespace tw
