/*
 * Serves the invite page's commands, which call the server's referral routes, copy the invite text
 * and open links. A request gets its caller from the current session token, and its reply passes
 * through referral_error, which settles whether the page sees the answer, the sign-in word or a
 * sentence. Input that ends up in a path, a code or the browser is checked or cleaned locally
 * first. Nothing is kept between calls, so a command works from its arguments and what the server
 * says at that moment.
 */
#include "src/account/referrals.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>

#include "shell/clipboard.h"
#include "shell/opener.h"
#include "src/ai/clerk.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kDayMs = 86'400'000;
// Seven days, or 604800000 ms, used when the programme gives no whole "new_account_days".
constexpr std::int64_t kDefaultWindowMs = 7 * kDayMs;
constexpr std::size_t kMostCopied = 500;

// The pointer refers into `object` and is valid only while that lives unchanged. A value that is
// not an object gives null, so lookups can be chained without type checks.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A failed call passes on its own message; a reply goes to referral_error whatever its status.
std::expected<Json, std::string> ask_server(const std::expected<ServerReply, ServerError>& reply) {
  if (!reply) return std::unexpected(reply.error().message);
  return referral_error(reply->status, reply->value);
}

// A programme record is a few lines; its answers go whole to the page.
constexpr std::size_t kMaxReferralAnswerBytes = std::size_t{1} << 20;
// The session is looked up on every call, and without one no request is sent.
std::expected<Json, std::string> referral_get(std::string_view path) {
  auto caller = referral_caller();
  if (!caller) return std::unexpected(caller.error());
  return ask_server(server_get(*caller, path, nullptr, kMaxReferralAnswerBytes));
}

std::expected<Json, std::string> referral_post(std::string_view path,
                                               const nlohmann::ordered_json& body) {
  auto caller = referral_caller();
  if (!caller) return std::unexpected(caller.error());
  return ask_server(
      server_send_json(*caller, path, "POST", body, nullptr, kMaxReferralAnswerBytes));
}

// The text of a JSON whole number, negative ones included.
std::optional<std::int64_t> whole_number(const Json* value) {
  if (!value) return std::nullopt;
  // The unsigned test has to come first, because the library's is_number_integer is also true for
  // unsigned values. Those above the int64 maximum would turn negative in the cast, so they give
  // none.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// A product that overflows has two non-zero factors, so their signs tell which end to clamp to.
// For example, 200000000000 days times 86400000 ms gives the int64 maximum.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  return out;
}

CommandResult to_command(std::expected<Json, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

}  // namespace

std::expected<ServerCaller, std::string> referral_caller() {
  auto token = session_token();
  // A token that could not be read keeps its own error; only a session that is really absent gives
  // the sign-in word.
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(std::string(kSignInWord));
  return server_caller(**token);
}

// The sign-in checks come before the message, so the page gets the word it acts on even when the
// server sent a sentence too: a 403 with the code "invalid_token" answers "sign_in". An answer
// that is null or not an object is fine and ends in the status sentence.
std::expected<Json, std::string> referral_error(std::uint16_t status, const Json& answer) {
  if (status >= 200 && status <= 299) return answer;
  const Json* error = member(answer, "error");
  const Json* code = error ? member(*error, "code") : nullptr;
  const std::string code_text = code && code->is_string() ? code->get<std::string>() : "";
  if (status == 401 || code_text == "signed_out" || code_text == "sign_in_required" ||
      code_text == "invalid_token")
    return std::unexpected(std::string(kSignInWord));
  if (const Json* message = error ? member(*error, "message") : nullptr;
      message && message->is_string())
    return std::unexpected(message->get<std::string>());
  return std::unexpected(
      fmt::format("tidewick's server answered with status {}. Try again.", status));
}

std::optional<std::int64_t> read_created_at(const Json& me) {
  const Json* user = member(me, "user");
  const Json* created = user ? member(*user, "created_at") : nullptr;
  if (!created) return std::nullopt;
  if (!created->is_string()) return whole_number(created);
  std::string_view text = created->get_ref<const std::string&>();
  bool negative = false;
  // std::from_chars takes "-" but not "+", so the sign is removed here and only a minus is put
  // back. A second sign, as in "--5", fails the digit check below.
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign so that the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  auto [end, failure] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // A number too large for 64 bits sets `failure` and gives none, not a clamped value.
  if (failure != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Asks for a code only when the programme is enabled, nobody has invited this user yet and the
// account is new enough. An account 10 days old is 864000000 ms old, which is over the default
// window; with "new_account_days" at 14 the window is 1209600000 ms and the user is asked. The
// programme is returned either way.
nlohmann::ordered_json referral_prompt_answer(const Json& record, const Json& me,
                                              std::int64_t now) {
  const Json* program = member(record, "program");
  const Json* enabled = program ? member(*program, "enabled") : nullptr;
  const Json* invited = member(record, "invited");
  bool ask =
      enabled && enabled->is_boolean() && enabled->get<bool>() && (!invited || invited->is_null());
  if (ask) {
    const auto created = read_created_at(me);
    const auto days = program ? whole_number(member(*program, "new_account_days")) : std::nullopt;
    const std::int64_t window = days ? saturating_mul(*days, kDayMs) : kDefaultWindowMs;
    std::int64_t age = 0;
    // An unknown creation time, or one so far off that the subtraction overflows, means not
    // asking. An age exactly equal to the window still counts as new.
    ask = created && !__builtin_sub_overflow(now, *created, &age) && age <= window;
  }
  nlohmann::ordered_json answer;
  answer["ask"] = ask;
  answer["program"] = program ? *program : Json();
  return answer;
}

// Lets a code be typed with spaces or dashes: " ab-12c " becomes "AB12C". Subtracting 32 turns an
// ASCII lower-case letter into its capital.
std::string clean_invite_code(std::string_view code) {
  std::string out;
  for (char c : code)
    if (is_ascii_alnum(c)) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

// The id is put into the request path unescaped, so "/", "?", "%" and "." must not pass.
bool is_claim_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::expected<std::string, std::string> referral_link_to_open(std::string_view url) {
  const std::string trimmed(trim_white_space(url));
  const auto refuse = std::unexpected(std::string(kLinkNotOpened));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // With no flags set, curl does not guess a scheme, so a link without one is refused here.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK)
    return refuse;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    // curl allocates the text, so it is copied and then released with curl_free.
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  if (!scheme || ascii_lower(*scheme) != "https" || !host) return refuse;
  const std::string name = ascii_lower(*host);
  const std::string web(kWebHost);
  // Hosts are compared whole, so a longer name that merely contains an allowed one is refused.
  if (name != web && name != "www." + web && name != "wa.me" && name != "api.whatsapp.com")
    return refuse;
  return trimmed;
}

void register_referral_commands() {
  register_command("referrals_me", [](CommandCall&) -> CommandResult {
    return to_command(referral_get("v1/referrals/me"));
  });
  register_command("referrals_prompt", [](CommandCall&) -> CommandResult {
    // Needs two answers, the referral record and the account's creation time; if either fails, the
    // command fails with that error.
    auto record = referral_get("v1/referrals/me");
    if (!record) return std::unexpected(record.error());
    auto me = referral_get("v1/me");
    if (!me) return std::unexpected(me.error());
    return referral_prompt_answer(*record, *me, unix_millis(wall_now()));
  });
  register_command("referrals_join", [](CommandCall& call) -> CommandResult {
    nlohmann::ordered_json body;
    body["confirm"] = call.args.flag("confirm");
    return to_command(referral_post("v1/referrals/join", body));
  });
  register_command("referrals_accept", [](CommandCall& call) -> CommandResult {
    nlohmann::ordered_json body;
    body["code"] = clean_invite_code(call.args.text("code"));
    body["source"] = "app_code";
    return to_command(referral_post("v1/referrals/accept", body));
  });
  register_command("referrals_cancel", [](CommandCall& call) -> CommandResult {
    const std::string id = call.args.text("id");
    if (!is_claim_id(id)) return std::unexpected(std::string(kUnknownClaim));
    return to_command(
        referral_post("v1/referrals/claims/" + id + "/cancel", nlohmann::ordered_json::object()));
  });
  register_command("referrals_claim", [](CommandCall& call) -> CommandResult {
    auto claim = read_claim(call.args.value("claim"));
    if (!claim) return std::unexpected(claim.error());
    return to_command(send_referral_claim(*claim));
  });
  register_command("referrals_copy", [](CommandCall& call) -> CommandResult {
    // Self-test mode leaves the user's clipboard alone.
    if (selftest_mode()) return Json();
    const std::string text = call.args.text("text");
    if (auto copied = shell::clipboard::write_text(first_scalars(text, kMostCopied)); !copied)
      return std::unexpected("Could not copy: " + copied.error());
    return Json();
  });
  register_command("referrals_open", [](CommandCall& call) -> CommandResult {
    auto link = referral_link_to_open(call.args.text("url"));
    if (!link) return std::unexpected(link.error());
    // Comes after the link check, so self-test mode still sees refusals but opens nothing.
    if (selftest_mode()) return Json();
    if (auto opened = shell::open_url(*link); !opened) return std::unexpected(opened.error());
    return Json();
  });
  register_record_reader(records::kClaim,
                         [](const Json& value) -> std::expected<void, std::string> {
                           // Reads the claim only to learn whether it is well formed; the result
                           // is dropped.
                           if (auto claim = read_claim(value); !claim)
                             return std::unexpected(claim.error());
                           return {};
                         });
}

}  // namespace tw
