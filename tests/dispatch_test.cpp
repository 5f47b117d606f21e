/*
 * Checks how page calls become answers: the command table, the reading of each argument kind, and
 * dispatch on the calling thread or on a runtime task. A test builds a call with make_call, hands
 * it to tw::dispatch_command and reads the result from an Answers collector, whose responder is
 * the only way back. Bodies registered by register_test_bodies mostly echo their arguments, so an
 * expected answer shows what was read. That registration must run before a call that needs a body
 * or record reader. The registered bodies, run counters and recorded thread ids last for the whole
 * process, while Answers and the recording app are fresh in each test.
 */
#include "src/core/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/commands.h"

namespace {

using Json = nlohmann::json;
using Answer = std::expected<Json, std::string>;

// Collects the answers of page calls, from whichever thread they come.
class Answers {
 public:
  // The returned responder keeps a raw pointer to this object, so the collector must outlive each
  // call and task that may still answer. The tests declare it before the app and the call, which
  // makes it the last of them to be destroyed.
  shell::Responder responder() {
    return shell::Responder([this](Answer answer) {
      std::lock_guard lock(mutex_);
      // The answer and its thread id are pushed under one lock, so both vectors have the same
      // length whenever another thread looks and index 0 in each belongs to the same answer.
      answers_.push_back(std::move(answer));
      threads_.push_back(std::this_thread::get_id());
      // Notifying with the mutex still held keeps a waiter from returning, and a test from
      // destroying this object, before notify_all has finished with the condition variable.
      changed_.notify_all();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // Blocks without a time limit until an answer exists, so a call that is never answered hangs the
  // test instead of failing it. The predicate also covers an answer that came before the wait
  // began. Returns a copy, which stays valid while other threads append.
  Answer first() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !answers_.empty(); });
    return answers_.front();
  }
  std::thread::id first_thread() {
    // Used only to wait. It must finish before the lock below is taken, because it locks the same
    // non-recursive mutex.
    first();
    std::lock_guard lock(mutex_);
    return threads_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::vector<std::thread::id> threads_;
};

// Builds a call as the page would send it. With raw set, the payload text goes into the raw field
// unparsed and the JSON payload is an empty object, so text such as "bytes" is fine; otherwise it
// must be valid JSON or Json::parse throws.
shell::Invoke make_call(std::string window, std::string command, std::string_view payload,
                        Answers& answers, bool raw = false) {
  return shell::Invoke{.window = std::move(window),
                       .command = std::move(command),
                       .payload = raw ? Json::object() : Json::parse(payload),
                       .raw = raw ? std::optional<std::string>(payload) : std::nullopt,
                       .responder = answers.responder()};
}

// Text for assertion messages. The view points into the answer's own error string, so the answer
// must stay alive while it is used.
std::string_view failure(const Answer& answer) {
  return answer ? std::string_view("<success>") : std::string_view(answer.error());
}

// Bodies standing in for the subsystems': they answer what they were handed.
std::atomic<int> backups_runs{0};
// Run counters only grow, and other tests in the process may have raised them, so a test compares
// against a value saved beforehand and not against zero.
std::atomic<int> screen_settings_runs{0};
// Guards body_threads, which the plan_status body fills from runtime threads while a test may be
// reading it.
std::mutex body_threads_mutex;
std::set<std::thread::id> body_threads;

// Called at the start of each test that needs bodies or readers. The once_flag turns repeat calls
// into no-ops, so the same names are not registered again when several tests share a process.
void register_test_bodies() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Echoes six optional arguments and writes null for one that was not given. An answer
    // therefore has the same six keys each time, and a case can be compared with kNoNotch or with
    // a copy that has one key changed.
    tw::register_command("set_notch", [](tw::CommandCall& call) -> tw::CommandResult {
      Json seen = Json::object();
      for (auto key : {"size", "open", "close", "sort"})
        seen[key] = call.args.has(key) ? Json(call.args.text(key)) : Json();
      for (auto key : {"remember", "dot"})
        seen[key] = call.args.opt_flag(key) ? Json(*call.args.opt_flag(key)) : Json();
      return seen;
    });
    // Counts the run before touching its arguments, so even a body that was entered and then
    // failed on a read would show up in the counter.
    tw::register_command("set_backups", [](tw::CommandCall& call) -> tw::CommandResult {
      ++backups_runs;
      return Json{{"on", call.args.flag("on")}, {"keep", call.args.number("keep")}};
    });
    // Turns an absent number into JSON null, which makes "no run given" visible in the answer.
    tw::register_command("mark_hide", [](tw::CommandCall& call) -> tw::CommandResult {
      auto run = call.args.opt_number("run");
      return Json{{"run", run ? Json(*run) : Json()}};
    });
    // Passes any JSON value through untouched. For this kind null is a real value, so {"msg":
    // null} is answered with {"msg": null} and not with a missing key error.
    tw::register_command("hq_event", [](tw::CommandCall& call) -> tw::CommandResult {
      return Json{{"msg", call.args.value("msg")}};
    });
    tw::register_command("open_screen_settings", [](tw::CommandCall&) -> tw::CommandResult {
      ++screen_settings_runs;
      return Json("nothing to allow on this system");
    });
    // Reads no arguments and reports what the call itself carries, which lets tests see the
    // caller's window and lets a raw body through.
    tw::register_command("platform_info", [](tw::CommandCall& call) -> tw::CommandResult {
      return Json{{"window", call.window}, {"command", call.command}};
    });
    // Fails on purpose; the BodyFailure case expects this text to reach the page unchanged,
    // without the "invalid args" prefix.
    tw::register_command("history_delete", [](tw::CommandCall&) -> tw::CommandResult {
      return std::unexpected("That answer is not here any more.");
    });
    // Records its thread before returning, so once the answer has arrived the id is already in the
    // set.
    tw::register_command("plan_status", [](tw::CommandCall&) -> tw::CommandResult {
      std::lock_guard lock(body_threads_mutex);
      body_threads.insert(std::this_thread::get_id());
      return Json{{"plan", "free"}};
    });
    // Has a body but no entry in the command table. Dispatch must go by the table, so this body
    // stays unreachable even though it is registered.
    tw::register_command("not_a_command", [](tw::CommandCall&) -> tw::CommandResult {
      return Json("must never run");
    });
    // A reader's error text becomes the reason in the page's answer. {"size": 3} and the list [14]
    // are both refused with the same text, as neither is an object holding "style".
    tw::register_record_reader(tw::records::kEditorFont,
                               [](const Json& font) -> std::expected<void, std::string> {
                                 if (font.is_object() && font.contains("style")) return {};
                                 return std::unexpected("missing field `style`");
                               });
    tw::register_record_reader(tw::records::kTaskEvent,
                               [](const Json& event) -> std::expected<void, std::string> {
                                 (void)event.at("type");  // throws on a record without a type
                                 return {};
                               });
    // Accepts whatever it is given, null included. That is what lets {"prefs": null} pass the
    // argument stage in the SyncDispatch cases, where a record without such a reader would be
    // refused for being null.
    tw::register_record_reader(tw::records::kReminderPrefs,
                               [](const Json&) -> std::expected<void, std::string> { return {}; });
  });
}

// Walks the whole table. Adding or removing a command changes the total at the end, and a name
// shorter than 8 or longer than 27 characters fails here too.
TEST(CommandTable, HoldsEachOfTheAppCommandsOnce) {
  std::set<std::string_view> names;
  for (const auto& spec : tw::command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 8u) << spec.name;
    EXPECT_LE(spec.name.size(), 27u) << spec.name;
    // Compares addresses, not contents: the lookup must return the table's own entry, so the table
    // has to keep the same storage between calls.
    EXPECT_EQ(tw::find_command_spec(spec.name), &spec);
    for (const auto& arg : spec.args) {
      // A record name is present exactly when the kind is a record, required or optional. The
      // specs below that leave out the third field rely on it being empty for other kinds.
      const bool is_record = arg.kind == tw::ArgKind::Record || arg.kind == tw::ArgKind::OptRecord;
      EXPECT_EQ(is_record, !arg.record.empty()) << spec.name << " " << arg.key;
    }
  }
  EXPECT_EQ(names.size(), 131u);
}

// One argument of a kind against one payload: accepted, or the exact text the page receives.
struct ArgCase {
  // Also becomes the generated test's name, so it must be unique within the suite and made of
  // letters, digits and underscores.
  std::string name;
  tw::ArgSpec arg;
  std::string payload;
  // Empty means the argument must be accepted; otherwise this is compared with the whole error,
  // character by character.
  std::optional<std::string> error;
  bool raw = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const ArgCase& c, std::ostream* out) {
  *out << c.name;
}

class ArgumentKinds : public testing::TestWithParam<ArgCase> {};

// Calls the reader directly, without dispatch, under the made-up command name "cmd" that the
// expected texts also contain. A raw case passes an empty object plus the flag, so its payload
// text is never parsed; OptWholeRawBody can leave it empty for that reason.
TEST_P(ArgumentKinds, ReadOrAnswerTheExactError) {
  register_test_bodies();
  const auto& c = GetParam();
  auto read =
      tw::read_argument("cmd", c.arg, c.raw ? Json::object() : Json::parse(c.payload), c.raw);
  if (!c.error) {
    // The streamed error() is evaluated only when the expectation fails, which is exactly when an
    // error exists.
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    // Must be an ASSERT: calling error() on a result that holds a value is undefined behaviour, so
    // the test has to stop here.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), *c.error);
  }
}

// Builds the outer text shared by all argument errors. For "id" and "expected a string, found
// null" it gives: invalid args `id` for command `cmd`: expected a string, found null.
std::string invalid(std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `cmd`: {}", key, reason);
}
// The key appears twice, once in the outer text and once in the reason: invalid args `id` for
// command `cmd`: command cmd missing required key id.
std::string missing(std::string_view key) {
  return invalid(key, fmt::format("command cmd missing required key {}", key));
}
// Expected for a raw body whether the argument is required or optional, since a bytes payload has
// no keys to look up.
std::string bytes_body(std::string_view key) {
  return invalid(
      key, fmt::format("command cmd expected a value for key {} but the IPC call used a bytes "
                       "payload",
                       key));
}

using K = tw::ArgKind;
// Each spec's key must match the one used in its payloads below, or a case would test absence
// instead of the value it names.
const tw::ArgSpec kText{"id", K::Text};
const tw::ArgSpec kOptText{"size", K::OptText};
const tw::ArgSpec kFlag{"on", K::Flag};
const tw::ArgSpec kOptFlag{"wipe", K::OptFlag};
// The upper bound is 2^32 - 1: 4294967295 is accepted and 4294967296 refused. A value written as
// 5.0 is refused as well, because JSON parsing keeps it as a floating-point number.
const tw::ArgSpec kWhole32{"keep", K::Whole32};
// The bound is 2^64 - 1. One more, 18446744073709551616, no longer fits an unsigned 64-bit
// integer, so the JSON parser stores a double; that is why its error says "the number
// 1.8446744073709552e+19" and not "the integer".
const tw::ArgSpec kWhole64{"id", K::Whole64};
const tw::ArgSpec kOptWhole{"run", K::OptWhole};
const tw::ArgSpec kValue{"msg", K::Value};
// No reader is registered for this record here, so its cases check shape only: an object or a list
// passes, while null and a string are refused by the record's name.
const tw::ArgSpec kRecord{"claim", K::Record, tw::records::kClaim};
const tw::ArgSpec kOptRecord{"edit", K::OptRecord, tw::records::kSnippetEdit};
const tw::ArgSpec kReadRecord{"font", K::Record, tw::records::kEditorFont};
// Its reader throws on {}, and the case expects the exception's text wrapped in an ordinary
// argument error instead of an exception leaving read_argument.
const tw::ArgSpec kThrowingRecord{"event", K::Record, tw::records::kTaskEvent};
// Errors name the first bad element by its zero-based index. In [[1, 2], [1, "a"]] the first pair
// is fine, so the error points to index 1; an empty list is accepted.
const tw::ArgSpec kPoints{"points", K::Points};
// Takes exactly two numbers, whole or fractional: [800, 600.5] passes and [800, 600, 1] does not.
const tw::ArgSpec kSize{"view", K::Size};
const tw::ArgSpec kTextList{"attachments", K::OptTextList};

// For optional kinds, absent and null are both accepted, but a wrong type is still an error. For
// required kinds, absence gives the missing key text and null gives a type error, except that
// Value accepts null. A payload that is not an object, such as ["a1"] or null, counts as having no
// keys: required text is then missing and optional text is simply not given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentKinds,
    testing::Values(
        ArgCase{"TextString", kText, R"({"id": "a1"})", std::nullopt},
        ArgCase{"TextEmptyString", kText, R"({"id": ""})", std::nullopt},
        ArgCase{"TextAbsent", kText, R"({"other": "a1"})", missing("id")},
        ArgCase{"TextNull", kText, R"({"id": null})",
                invalid("id", "expected a string, found null")},
        ArgCase{"TextNumber", kText, R"({"id": 5})",
                invalid("id", "expected a string, found the integer 5")},
        ArgCase{"TextPayloadNotAnObject", kText, R"(["a1"])", missing("id")},
        ArgCase{"TextPayloadNull", kText, "null", missing("id")},
        ArgCase{"TextRawBody", kText, "raw bytes", bytes_body("id"), true},
        ArgCase{"OptTextAbsent", kOptText, "{}", std::nullopt},
        ArgCase{"OptTextNull", kOptText, R"({"size": null})", std::nullopt},
        ArgCase{"OptTextPayloadNotAnObject", kOptText, "[1]", std::nullopt},
        ArgCase{"OptTextBoolean", kOptText, R"({"size": true})",
                invalid("size", "expected a string, found the boolean true")},
        ArgCase{"OptTextRawBody", kOptText, "raw", bytes_body("size"), true},
        ArgCase{"FlagTrue", kFlag, R"({"on": false})", std::nullopt},
        ArgCase{"FlagString", kFlag, R"({"on": "true"})",
                invalid("on", "expected true or false, found a string")},
        ArgCase{"FlagNull", kFlag, R"({"on": null})",
                invalid("on", "expected true or false, found null")},
        ArgCase{"FlagAbsent", kFlag, "{}", missing("on")},
        ArgCase{"OptFlagAbsent", kOptFlag, "{}", std::nullopt},
        ArgCase{"OptFlagNull", kOptFlag, R"({"wipe": null})", std::nullopt},
        ArgCase{"OptFlagNumber", kOptFlag, R"({"wipe": 1})",
                invalid("wipe", "expected true or false, found the integer 1")},
        ArgCase{"Whole32Zero", kWhole32, R"({"keep": 0})", std::nullopt},
        ArgCase{"Whole32Max", kWhole32, R"({"keep": 4294967295})", std::nullopt},
        ArgCase{"Whole32TooLarge", kWhole32, R"({"keep": 4294967296})",
                invalid("keep",
                        "expected a whole number from 0 to 4294967295, found the integer "
                        "4294967296")},
        ArgCase{
            "Whole32Negative", kWhole32, R"({"keep": -1})",
            invalid("keep", "expected a whole number from 0 to 4294967295, found the integer -1")},
        ArgCase{
            "Whole32Fraction", kWhole32, R"({"keep": 5.0})",
            invalid("keep", "expected a whole number from 0 to 4294967295, found the number 5.0")},
        ArgCase{"Whole32Absent", kWhole32, "{}", missing("keep")},
        ArgCase{"Whole64Max", kWhole64, R"({"id": 18446744073709551615})", std::nullopt},
        ArgCase{"Whole64TooLarge", kWhole64, R"({"id": 18446744073709551616})",
                invalid("id",
                        "expected a whole number from 0 to 18446744073709551615, found the number "
                        "1.8446744073709552e+19")},
        ArgCase{"OptWholeAbsent", kOptWhole, "{}", std::nullopt},
        ArgCase{"OptWholeNull", kOptWhole, R"({"run": null})", std::nullopt},
        ArgCase{"OptWholeNegative", kOptWhole, R"({"run": -1})",
                invalid("run",
                        "expected a whole number from 0 to 18446744073709551615, found the integer "
                        "-1")},
        ArgCase{"OptWholeRawBody", kOptWhole, "", bytes_body("run"), true},
        ArgCase{"ValueNull", kValue, R"({"msg": null})", std::nullopt},
        ArgCase{"ValueObject", kValue, R"({"msg": {"type": "ready"}})", std::nullopt},
        ArgCase{"ValueAbsent", kValue, "{}", missing("msg")},
        ArgCase{"RecordObject", kRecord, R"({"claim": {"code": "x"}})", std::nullopt},
        ArgCase{"RecordArray", kRecord, R"({"claim": ["x"]})", std::nullopt},
        ArgCase{"RecordNull", kRecord, R"({"claim": null})",
                invalid("claim", "expected the record `Claim`, found null")},
        ArgCase{"RecordString", kRecord, R"({"claim": "x"})",
                invalid("claim", "expected the record `Claim`, found a string")},
        ArgCase{"RecordAbsent", kRecord, "{}", missing("claim")},
        ArgCase{"RecordByItsReader", kReadRecord, R"({"font": {"style": "mono"}})", std::nullopt},
        ArgCase{"RecordRefusedByItsReader", kReadRecord, R"({"font": {"size": 3}})",
                invalid("font", "missing field `style`")},
        ArgCase{
            "RecordReaderThrows", kThrowingRecord, R"({"event": {}})",
            invalid("event",
                    "the record `TaskEvent` could not be read: [json.exception.out_of_range.403] "
                    "key 'type' not found")},
        ArgCase{"OptRecordAbsent", kOptRecord, "{}", std::nullopt},
        ArgCase{"OptRecordNull", kOptRecord, R"({"edit": null})", std::nullopt},
        ArgCase{"OptRecordNumber", kOptRecord, R"({"edit": 5})",
                invalid("edit", "expected the record `Edit (snippet)`, found the integer 5")},
        ArgCase{"PointsEmpty", kPoints, R"({"points": []})", std::nullopt},
        ArgCase{"PointsMixedNumbers", kPoints, R"({"points": [[1, 2], [3.5, -4]]})", std::nullopt},
        ArgCase{"PointsShortPair", kPoints, R"({"points": [[1]]})",
                invalid("points", "expected an [x, y] pair of numbers at index 0, found a list")},
        ArgCase{"PointsText", kPoints, R"({"points": [[1, 2], [1, "a"]]})",
                invalid("points", "expected an [x, y] pair of numbers at index 1, found a list")},
        ArgCase{"PointsObject", kPoints, R"({"points": {}})",
                invalid("points", "expected a list of [x, y] pairs of numbers, found an object")},
        ArgCase{"PointsNull", kPoints, R"({"points": null})",
                invalid("points", "expected a list of [x, y] pairs of numbers, found null")},
        ArgCase{"SizePair", kSize, R"({"view": [800, 600.5]})", std::nullopt},
        ArgCase{"SizeTriple", kSize, R"({"view": [800, 600, 1]})",
                invalid("view", "expected a [width, height] pair of numbers, found a list")},
        ArgCase{"SizeAbsent", kSize, "{}", missing("view")},
        ArgCase{"TextListStrings", kTextList, R"({"attachments": ["a.png", "b.pdf"]})",
                std::nullopt},
        ArgCase{"TextListNull", kTextList, R"({"attachments": null})", std::nullopt},
        ArgCase{"TextListNumber", kTextList, R"({"attachments": ["a", 1]})",
                invalid("attachments", "expected a string at index 1, found the integer 1")},
        ArgCase{"TextListString", kTextList, R"({"attachments": "a"})",
                invalid("attachments", "expected a list of strings, found a string")}),
    [](const auto& info) { return info.param.name; });

// A call through the dispatcher and the one answer the page receives.
struct CallCase {
  std::string name;
  std::string command;
  std::string payload;
  // Holds either the JSON the page should get or, through fails(), the error text.
  Answer answer;
  bool raw = false;
};
void PrintTo(const CallCase& c, std::ostream* out) {
  *out << c.name;
}

// GoogleTest builds a new fixture for each case, so answers_ starts empty and its count belongs to
// one call alone.
class SyncDispatch : public testing::TestWithParam<CallCase> {
 protected:
  void SetUp() override { register_test_bodies(); }
  Answers answers_;
  shell::testing::RecordingApp app_;
};

TEST_P(SyncDispatch, AnswersOnceBeforeReturning) {
  const auto& c = GetParam();
  {
    auto call = make_call("main", c.command, c.payload, answers_, c.raw);
    ASSERT_TRUE(tw::dispatch_command(app_, call));
    // Checked with no waiting, which proves the answer came before dispatch returned. The ASSERT
    // also keeps first() below from blocking forever when there is none.
    ASSERT_EQ(answers_.count(), 1u);
  }
  // The call and its responder are gone by now, so this catches a second answer sent while they
  // were being destroyed.
  EXPECT_EQ(answers_.count(), 1u);
  auto got = answers_.first();
  EXPECT_EQ(got.has_value(), c.answer.has_value()) << failure(got);
  // Values are compared only when both sides succeeded, and errors only when both failed; a
  // mismatch between the two has already been reported above.
  if (c.answer && got) {
    EXPECT_EQ(*got, *c.answer);
  } else if (!c.answer && !got) {
    EXPECT_EQ(got.error(), c.answer.error());
  }
}

Answer fails(std::string text) {
  return std::unexpected(std::move(text));
}
// What the set_notch body answers when nothing was given. Its keys must stay in step with the two
// key lists in that body.
const Json kNoNotch = {{"size", nullptr}, {"open", nullptr},     {"close", nullptr},
                       {"sort", nullptr}, {"remember", nullptr}, {"dot", nullptr}};
// Works on a copy, so kNoNotch stays unchanged for the other cases.
Json notch_with(std::string_view key, Json value) {
  Json out = kNoNotch;
  out[key] = std::move(value);
  return out;
}

// Arguments fail in table order with the first problem only: a raw body sent to set_notch names
// `size`, though it is optional, while platform_info takes no arguments and accepts the same body.
// Keys the command does not read, such as "colour", are ignored. Arguments are checked before a
// body is looked for, so set_reminder_prefs reaches kNotAvailableYet only because its null record
// was accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDispatch,
    testing::Values(
        CallCase{"MissingKey", "note_delete", "{}",
                 fails("invalid args `id` for command `note_delete`: command note_delete missing "
                       "required key id")},
        CallCase{"NullText", "note_delete", R"({"id": null})",
                 fails("invalid args `id` for command `note_delete`: expected a string, found "
                       "null")},
        CallCase{"OnlySort", "set_notch", R"({"sort": "title"})", notch_with("sort", "title")},
        CallCase{"NoArguments", "set_notch", "{}", kNoNotch},
        CallCase{"NullOptionals", "set_notch", R"({"size": null, "dot": null})", kNoNotch},
        CallCase{"PayloadNotAnObject", "set_notch", "[1, 2]", kNoNotch},
        CallCase{"UnreadKeysIgnored", "set_notch", R"({"dot": false, "colour": 3})",
                 notch_with("dot", false)},
        CallCase{"RawBodyFailsOptionalArguments", "set_notch", "bytes",
                 fails("invalid args `size` for command `set_notch`: command set_notch expected a "
                       "value for key size but the IPC call used a bytes payload"),
                 true},
        CallCase{"RawBodyWithoutArguments", "platform_info", "bytes",
                 Json{{"window", "main"}, {"command", "platform_info"}}, true},
        CallCase{"SecondArgumentMissing", "set_backups", R"({"on": true})",
                 fails("invalid args `keep` for command `set_backups`: command set_backups missing "
                       "required key keep")},
        CallCase{"BothArguments", "set_backups", R"({"on": true, "keep": 4})",
                 Json{{"on", true}, {"keep", 4}}},
        CallCase{"NegativeRun", "mark_hide", R"({"run": -1})",
                 fails("invalid args `run` for command `mark_hide`: expected a whole number from 0 "
                       "to 18446744073709551615, found the integer -1")},
        CallCase{"NoRun", "mark_hide", "{}", Json{{"run", nullptr}}},
        CallCase{"NullMessage", "hq_event", R"({"msg": null})", Json{{"msg", nullptr}}},
        CallCase{"AliasName", "open_accessibility_settings", "{}",
                 Json("nothing to allow on this system")},
        CallCase{"AliasTarget", "open_screen_settings", "{}",
                 Json("nothing to allow on this system")},
        CallCase{"BodyFailure", "history_delete", R"({"id": "x"})",
                 fails("That answer is not here any more.")},
        CallCase{"NoBodyYet", "sync_status", "{}", fails(std::string(tw::kNotAvailableYet))},
        CallCase{"RecordAllowedNullByItsReader", "set_reminder_prefs", R"({"prefs": null})",
                 fails(std::string(tw::kNotAvailableYet))},
        CallCase{"RecordRefusedByItsReader", "set_editor_font", R"({"font": [14]})",
                 fails("invalid args `font` for command `set_editor_font`: missing field "
                       "`style`")}),
    [](const auto& info) { return info.param.name; });

// The first argument is valid and the second, -2, is not. An unchanged counter shows that the body
// was not started with `on` alone, so bodies need not undo half-finished work when a later
// argument is bad.
TEST(Dispatch, NoBodyRunsUntilEveryArgumentIsRead) {
  register_test_bodies();
  Answers answers;
  shell::testing::RecordingApp app;
  const int before = backups_runs;
  auto call = make_call("main", "set_backups", R"({"on": true, "keep": -2})", answers);
  ASSERT_TRUE(tw::dispatch_command(app, call));
  EXPECT_FALSE(answers.first().has_value());
  EXPECT_EQ(backups_runs, before);
}

// Only open_screen_settings was registered, yet the counter must rise by two, once for each name.
TEST(Dispatch, TwoNamesShareOneBody) {
  register_test_bodies();
  Answers answers;
  shell::testing::RecordingApp app;
  const int before = screen_settings_runs;
  for (auto name : {"open_accessibility_settings", "open_screen_settings"}) {
    auto call = make_call("main", name, "{}", answers);
    ASSERT_TRUE(tw::dispatch_command(app, call));
  }
  EXPECT_EQ(screen_settings_runs, before + 2);
}

// Names must match exactly: a capital, a space at either end, a hyphen or a lost letter is enough
// to miss. For such a name dispatch returns false and leaves the responder unanswered, so the
// caller can still pass the call on and answer it.
TEST(Dispatch, NamesOutsideTheTableAreLeftToTheShell) {
  register_test_bodies();
  Answers answers;
  shell::testing::RecordingApp app;
  for (auto name : {"Notes_all", "notes_all ", "notes-all", " notes_all", "notes_al", "",
                    "not_a_command", "plugin:event|listen"}) {
    auto call = make_call("main", name, "{}", answers);
    EXPECT_FALSE(tw::dispatch_command(app, call)) << name;
    EXPECT_FALSE(call.responder.answered()) << name;
  }
}

// Uses a window other than the "main" of the remaining tests, so a fixed window name in the
// dispatcher would be noticed.
TEST(Dispatch, CallerWindowReachesTheBody) {
  register_test_bodies();
  Answers answers;
  shell::testing::RecordingApp app;
  auto call = make_call("pill-zone", "platform_info", "{}", answers);
  ASSERT_TRUE(tw::dispatch_command(app, call));
  EXPECT_EQ(answers.first().value()["window"], "pill-zone");
}

struct AsyncCase {
  std::string name;
  std::string command;
  std::string payload;
  Answer answer;
};
void PrintTo(const AsyncCase& c, std::ostream* out) {
  *out << c.name;
}

class AsyncDispatch : public testing::TestWithParam<AsyncCase> {
 protected:
  void SetUp() override { register_test_bodies(); }
  Answers answers_;
  shell::testing::RecordingApp app_;
};

// The call goes out of scope straight after dispatch, possibly before the task has run, so the
// task must own what it needs. Unlike the synchronous test, this one has to wait in first() before
// it can look at the answer or its thread.
TEST_P(AsyncDispatch, AnswersOnceFromARuntimeTask) {
  const auto& c = GetParam();
  {
    auto call = make_call("main", c.command, c.payload, answers_);
    ASSERT_TRUE(tw::dispatch_command(app_, call));
  }
  auto got = answers_.first();
  EXPECT_NE(answers_.first_thread(), std::this_thread::get_id());
  EXPECT_EQ(got, c.answer) << failure(got);
  EXPECT_EQ(answers_.count(), 1u);
}

// Argument errors take the same route as results: they too must arrive from another thread, never
// from inside dispatch. In BadPoints the points are valid and the one-number view is what fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncDispatch,
    testing::Values(AsyncCase{"Body", "plan_status", "{}", Json{{"plan", "free"}}},
                    AsyncCase{"MissingKeyAnsweredFromTheTask", "sign_in_email_start", "{}",
                              fails("invalid args `email` for command `sign_in_email_start`: "
                                    "command sign_in_email_start missing required key email")},
                    AsyncCase{"BadPoints", "mark_done", R"({"points": [[0, 0]], "view": [1]})",
                              fails("invalid args `view` for command `mark_done`: expected a "
                                    "[width, height] pair of numbers, found a list")},
                    AsyncCase{"NoBodyYet", "update_check", "{}",
                              fails(std::string(tw::kNotAvailableYet))}),
    [](const auto& info) { return info.param.name; });

// Looks at where the body itself ran, whereas the parameterized test looks at where the answer was
// sent from.
TEST(Dispatch, AsyncBodiesRunOnTheRuntime) {
  register_test_bodies();
  Answers answers;
  shell::testing::RecordingApp app;
  auto call = make_call("main", "plan_status", "{}", answers);
  ASSERT_TRUE(tw::dispatch_command(app, call));
  // Waiting comes before locking: the body needs body_threads_mutex to record its thread, so
  // holding it here during the wait would deadlock.
  ASSERT_TRUE(answers.first().has_value());
  std::lock_guard lock(body_threads_mutex);
  EXPECT_FALSE(body_threads.empty());
  // The set may also hold ids from earlier plan_status calls in this process, so the check is that
  // the test's own thread is absent, not that one particular id is present.
  EXPECT_FALSE(body_threads.contains(std::this_thread::get_id()));
}

}  // namespace
