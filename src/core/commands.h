// How modules hand their command bodies to the dispatcher. The dispatcher's table fixes every
// command's argument keys and kinds and whether it runs on the main thread or as a task; a
// module registers the body at start, and a command without a registered body answers that its
// part of the app is not available yet.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw {

using Json = nlohmann::json;
// Answers go out as `Payload`, whose objects keep the order their keys were set in.
using Payload = shell::Payload;
using CommandResult = std::expected<Payload, std::string>;

// The arguments of one call, already checked against the command's argument kinds: the
// accessors of a key the table declares never fail.
class CommandArgs {
 public:
  explicit CommandArgs(const Json& payload) : payload_(payload) {}
  // Present and not null. Accessors of an absent key give none, or an empty or zero value.
  bool has(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  std::optional<std::uint64_t> opt_number(std::string_view key) const;
  // JSON values, records and lists, taken whole.
  const Json& value(std::string_view key) const;
  const Json& payload() const { return payload_; }

 private:
  const Json& payload_;
};

struct CommandCall {
  shell::App& app;
  std::string window;  // the calling window's label
  std::string_view command;
  const CommandArgs& args;
};

using CommandBody = std::function<CommandResult(CommandCall&)>;
// Checks that a JSON object reads as the named record; the reason of a failure goes into the
// "invalid args" sentence.
using RecordReader = std::function<std::expected<void, std::string>(const Json&)>;

// Registering again replaces the body. A name outside the dispatcher's table is refused with a
// log line. Registering either of two names that share one body sets that one body.
void register_command(std::string_view name, CommandBody body);
// The reader sees the argument's value whatever its JSON type (null too, for records whose own
// rules allow it). Without a reader, an object or an array passes as the record.
void register_record_reader(std::string_view record, RecordReader reader);

// The names records are registered under, as the command table names them.
namespace records {
inline constexpr std::string_view kHelperMsg = "HelperMsg";
inline constexpr std::string_view kPresencePrefs = "Prefs (presence)";
inline constexpr std::string_view kEditorFont = "EditorFont";
inline constexpr std::string_view kReminderPrefs = "Prefs (reminders)";
inline constexpr std::string_view kClaim = "Claim";
inline constexpr std::string_view kPillEvent = "PillEvent";
inline constexpr std::string_view kChange = "Change";
inline constexpr std::string_view kSnippetEdit = "Edit (snippet)";
inline constexpr std::string_view kSnippet = "Snippet";
inline constexpr std::string_view kReminderEdit = "Edit (reminder)";
inline constexpr std::string_view kTaskEvent = "TaskEvent";
}  // namespace records

// For the dispatcher.
std::optional<CommandBody> find_command_body(std::string_view name);
std::optional<RecordReader> find_record_reader(std::string_view record);

// "This part of tidewick is not available yet."
inline constexpr std::string_view kNotAvailableYet = "This part of tidewick is not available yet.";

}  // namespace tw
