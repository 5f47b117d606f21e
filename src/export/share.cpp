/*
 * Turns the card's explanation into a link on the server, and lists, stops, copies and opens such
 * links. `share_card` takes the busy flag and starts `run_share_task` on a pool thread, which
 * uploads the scene and asks for the card's picture; a second pool task then sends the thumbnail,
 * the record and the request for the link. Success and failure both end in `end_share_task`, which
 * frees the flag and tells the card. All requests pass through `share_request`, and
 * `share_error_text` turns its errors into sentences. The busy flag and the last link live in
 * ShareState, under its mutex.
 */
#include "src/export/share.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "shell/clipboard.h"
#include "shell/log.h"
#include "shell/opener.h"
#include "src/account/account.h"
#include "src/ai/clerk.h"
#include "src/card/card.h"
#include "src/card/card_script.h"
#include "src/card/share.h"
#include "src/core/capture.h"
#include "src/core/commands.h"
#include "src/core/config.h"
#include "src/export/download.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/links.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// For each request, not for the whole share, which makes several in a row.
constexpr auto kShareTimeout = std::chrono::seconds(60);
constexpr std::size_t kMostQuestionChars = 4000;
constexpr std::size_t kMostTitleChars = 500;
// A double, so that the scale factor in `share_thumbnail_jpeg` is not cut to a whole number.
constexpr double kThumbWidth = 1200;
// On the encoder's scale from 1 to 100.
constexpr int kJpegQuality = 82;

auto share_log() {
  return shell::logger("share");
}

// Unlike std::isalnum this ignores the locale and accepts negative chars: any byte of a non-ASCII
// letter simply fails.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Null for a missing key and also for anything that is not an object, so lookups in an unexpected
// answer need no checks of their own. The pointer leads into `object` and lasts only as long as it
// does.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Parsed numbers of zero and up are stored as unsigned, so that case comes first;
// 9223372036854775808, one more than fits, gives 0. Fractions, strings and missing values give 0
// too, even 3.0.
std::int64_t whole_or_zero(const Json* value) {
  if (!value) return 0;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

bool is_link_url(const Json* value) {
  // The type is tested before get_ref, which throws when the value is not a string.
  return value && value->is_string() && value->get_ref<const std::string&>().size() >= 8 &&
         value->get_ref<const std::string&>().starts_with("https://");
}

// For an answer that arrived but lacks what the next step needs; the user then reads the general
// message with error 500.
ServerError server_failure_500() {
  return ServerError{"", std::nullopt, 500};
}

// The clipboard belongs to the main loop; a worker waits for it there, but never for long.
std::expected<void, std::string> copy_on_main(shell::App& app, std::string text) {
  // Shared with the closure, because the main loop may run it after the wait below has given up
  // and this function has returned.
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto copied = done->get_future();
  app.run_on_main(
      [done, text = std::move(text)] { done->set_value(shell::clipboard::write_text(text)); });
  // Must not run on the main loop itself: it would wait for work that only it can do, until the
  // ten seconds are over.
  if (copied.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(std::string("the clipboard did not answer"));
  return copied.get();
}

std::expected<std::string, ServerError> string_key(const Json& answer) {
  const Json* key = member(answer, "key");
  if (!key || !key->is_string()) return std::unexpected(server_failure_500());
  return key->get<std::string>();
}

// What the link's first requests left for the rest: the answer is on the server.
struct SharedAnswer {
  ServerCaller caller;
  std::string id;
  std::string answer_key;
};

// Asks the server for the user's id only when no account is at hand locally. The id has to be
// known before the upload, since it is part of the explanation's id and so of the path.
std::expected<SharedAnswer, ServerError> upload_shared_answer(const std::string& scene) {
  auto caller = share_caller();
  if (!caller) return std::unexpected(caller.error());

  std::string user_id;
  if (auto person = account_snapshot()) {
    user_id = person->id;
  } else {
    auto me = share_request("GET", "v1/me", std::nullopt, *caller);
    if (!me) return std::unexpected(me.error());
    const Json* user = member(*me, "user");
    user_id = user ? text_of(*user, "id") : std::string();
    if (user_id.empty()) return std::unexpected(server_failure_500());
  }
  // The same user and scene give the same id, so sharing an unchanged explanation again goes to
  // the same paths.
  const std::string id = share_explanation_id(user_id, scene);

  auto answer = share_request("PUT", "v1/files/answers/" + id,
                              ShareBody{"application/x-ndjson; charset=utf-8", scene}, *caller);
  if (!answer) return std::unexpected(answer.error());
  auto answer_key = string_key(*answer);
  if (!answer_key) return std::unexpected(answer_key.error());
  // The caller is passed on, so the later requests go out with the same token as the upload.
  return SharedAnswer{std::move(*caller), id, std::move(*answer_key)};
}

// The rest, once the card's picture is made (or failed): its thumbnail, the explanation record
// and the link.
std::expected<std::string, ServerError> finish_share_link(const SharedAnswer& shared_answer,
                                                          const CardPicture& picture,
                                                          const std::string& scene,
                                                          const std::string& question,
                                                          const std::string& title) {
  const ServerCaller* caller = &shared_answer.caller;
  const std::string& id = shared_answer.id;
  // Stays empty if the picture, its JPEG or the upload fails. The link is made all the same, with
  // a null thumbnail key in the record.
  std::optional<std::string> thumb_key;
  if (!picture) {
    share_log()->info("share: no picture for the link ({})", picture.error());
  } else if (auto jpeg = share_thumbnail_jpeg(*picture); jpeg) {
    auto thumb = share_request("PUT", "v1/files/thumbs/" + id,
                               ShareBody{"image/jpeg", std::move(*jpeg)}, *caller);
    if (thumb)
      if (auto key = string_key(*thumb)) thumb_key = std::move(*key);
  }

  nlohmann::ordered_json items;
  items["items"] = nlohmann::ordered_json::array({share_item(
      id, scene, question, title, shared_answer.answer_key, thumb_key, unix_millis(wall_now()))});
  auto synced = share_request("POST", "v1/sync/explanations",
                              ShareBody{"application/json", items.dump()}, *caller);
  if (!synced) return std::unexpected(synced.error());
  std::string status;
  // A successful reply can still refuse an item, so its own status is read too. One item was sent,
  // so the first result is the one that counts.
  if (const Json* results = member(*synced, "results");
      results && results->is_array() && !results->empty())
    status = text_of(results->front(), "status");
  // Both words let the share go on; anything else, including a missing status, ends it.
  if (status != "saved" && status != "stale") {
    share_log()->warn("share: the explanation was not kept ({})", status);
    return std::unexpected(server_failure_500());
  }

  nlohmann::ordered_json request;
  // The share names the explanation by id alone, which is why the record is sent first.
  request["explanation_id"] = id;
  auto shared =
      share_request("POST", "v1/shares", ShareBody{"application/json", request.dump()}, *caller);
  if (!shared) return std::unexpected(shared.error());
  const Json* url = member(*shared, "url");
  if (!is_link_url(url)) return std::unexpected(server_failure_500());
  const Json* existing = member(*shared, "existing");
  // Only changes the log line; the user gets the link either way.
  const bool again = existing && existing->is_boolean() && existing->get<bool>();
  share_log()->info("share: link for {} ({})", id, again ? "the same one again" : "new");
  return url->get<std::string>();
}

}  // namespace

// Letters and digits only, which also means that a code can be put into a request path without
// escaping. "abc12" is one character too short.
bool is_share_code(std::string_view code) {
  return code.size() >= 6 && code.size() <= 64 && std::ranges::all_of(code, is_ascii_alnum);
}

// Everything after the prefix must be a code, so a trailing slash, a query or a space makes the
// text fail. Nothing is extracted; success only says that the text has the right form.
std::expected<void, std::string> parse_share_link(std::string_view text) {
  const std::string web(kWebHost);
  for (const std::string& prefix : {"https://" + web + "/s/", "https://www." + web + "/s/"}) {
    if (text.starts_with(prefix) && is_share_code(text.substr(prefix.size()))) return {};
  }
  return std::unexpected(std::string(kNotAShareLink));
}

// A token that could not be read and a missing one are kept apart here, the first with its own
// description, but both carry 401 and so lead to the same request to sign in.
std::expected<ServerCaller, ServerError> share_caller() {
  auto token = session_token();
  if (!token) return std::unexpected(ServerError{token.error(), std::nullopt, 401});
  if (!*token) return std::unexpected(ServerError{"", "signed_out", 401});
  return server_caller(**token);
}

// Sends one request and waits for it, so it belongs on a thread that may block. The error has
// status 0 when no response came; otherwise it has the HTTP status and, if the body named one, the
// server's code.
std::expected<Json, ServerError> share_request(std::string_view method, std::string_view path,
                                               const std::optional<ShareBody>& body,
                                               const ServerCaller& caller) {
  // Checked here because the header below dereferences the token.
  if (!caller.token) return std::unexpected(ServerError{"", "signed_out", 401});
  HttpRequest request;
  request.method = std::string(method);
  request.url = server_base_url() + "/" + std::string(path);
  add_device_headers(request.headers, caller);
  request.headers.emplace_back("Authorization", "Bearer " + *caller.token);
  if (body) {
    request.headers.emplace_back("Content-Type", body->content_type);
    request.body = body->bytes;
  }
  request.timeout = kShareTimeout;
  auto response = shared_http_client().send(request);
  if (!response) {
    share_log()->info("share: {}: not reached ({})", path, response.error().description);
    return std::unexpected(ServerError{response.error().description, std::nullopt, 0});
  }
  Json answer;
  // A body that was cut short or is not JSON becomes null. With a 2xx status that still counts as
  // success, which suits requests whose answer is not read, and `member` finds nothing in it for
  // the others.
  if (response->body_complete) answer = parse_json_or_discarded(response->body);
  if (answer.is_discarded()) answer = Json();
  const auto status = response->head.status;
  if (status >= 200 && status <= 299) return answer;
  std::optional<std::string> code;
  // The server's code sits at error.code; a different shape just leaves it empty, and the status
  // decides the message.
  if (const Json* error = member(answer, "error"))
    if (const Json* c = member(*error, "code"); c && c->is_string()) code = c->get<std::string>();
  share_log()->info("share: {}: {} {}", path, status, code ? "Some(" + *code + ")" : "None");
  return std::unexpected(ServerError{"", std::move(code), status});
}

std::string share_error_text(const ServerError& error) {
  // The code goes before the status, so a sign-in problem gets its own sentence whatever status
  // came with it.
  const std::string code = error.code.value_or("");
  if (code == "invalid_token" || code == "signed_out" || code == "sign_in_required")
    return std::string(kSignInToShare);
  switch (error.status) {
    case 0:
      return "Couldn\u2019t reach tidewick. Check your internet and try again.";
    case 401:
      return std::string(kSignInToShare);
    case 409:
      // Any other conflict leaves the switch and gets the general sentence, with error 409.
      if (code == "not_shareable") return "Only explanations on this card can be shared for now.";
      break;
    case 413:
      return "This explanation is too big to share.";
    case 429:
      return "Too many links at once. Wait a minute and try again.";
    default:
      break;
  }
  return fmt::format("Couldn\u2019t make the link (error {}). Try again in a moment.",
                     error.status);
}

// Makes the list for the interface from the server's answer, with `id` renamed to `code` and
// `created_at` to `createdAt`. An entry without a proper code or link is skipped, so one bad entry
// does not cost the rest; an answer of another shape gives an empty list.
nlohmann::ordered_json read_share_links(const Json& answer) {
  auto links = nlohmann::ordered_json::array();
  const Json* shares = member(answer, "shares");
  if (!shares || !shares->is_array()) return links;
  for (const Json& entry : *shares) {
    const Json* live = member(entry, "live");
    // Only an explicit false hides a link; an entry that lacks the field is shown.
    if (live && *live == false) continue;
    const Json* id = member(entry, "id");
    const Json* url = member(entry, "url");
    if (!id || !id->is_string() || !is_share_code(id->get_ref<const std::string&>()) ||
        !is_link_url(url))
      continue;
    std::string title(trim_white_space(text_of(entry, "title")));
    const std::string question = text_of(entry, "question");
    // A link with a blank title is listed under its question.
    if (title.empty()) title = std::string(trim_white_space(question));
    nlohmann::ordered_json link;
    link["code"] = *id;
    link["url"] = *url;
    link["title"] = title;
    link["question"] = question;
    link["views"] = whole_or_zero(member(entry, "views"));
    link["createdAt"] = whole_or_zero(member(entry, "created_at"));
    links.push_back(std::move(link));
  }
  return links;
}

// A name-based UUID (SHA-1), so it depends on nothing but the user and the scene. Changing the
// namespace or the way the name is joined would give every explanation a new id.
std::string share_explanation_id(std::string_view user_id, std::string_view scene) {
  static constexpr char kNamespace[] = "tidewick-shared!";
  uuid_t space;
  // A UUID is 16 bytes, exactly the characters of the text without its terminating zero.
  std::copy_n(kNamespace, 16, space);
  // The line break marks where the user's id ends, so that "ab" with "c" and "a" with "bc" do not
  // make the same name.
  const std::string name = std::string(user_id) + "\n" + std::string(scene);
  uuid_t out;
  uuid_generate_sha1(out, space, name.data(), name.size());
  // 36 characters and the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(out, text);
  return std::string(text, 36);
}

// Builds the record for the sync request. Text is trimmed before it is shortened, so leading
// blanks do not use up the limit, and a blank title is replaced by the question.
nlohmann::ordered_json share_item(std::string_view id, std::string_view scene,
                                  std::string_view question, std::string_view title,
                                  std::string_view answer_key,
                                  const std::optional<std::string>& thumb_key, std::int64_t now) {
  const std::string_view asked = trim_white_space(question);
  std::string_view named = trim_white_space(title);
  if (named.empty()) named = asked;
  nlohmann::ordered_json item;
  item["id"] = id;
  item["question"] = first_scalars(asked, kMostQuestionChars);
  item["mode"] = "quick";
  item["format"] = "notebook";
  item["answer_r2_key"] = answer_key;
  // The key is present either way, with null for no thumbnail.
  item["thumb_r2_key"] = thumb_key ? nlohmann::ordered_json(*thumb_key) : nlohmann::ordered_json();
  item["title"] = first_scalars(named, kMostTitleChars);
  // Counted from the scene itself, so the number agrees with the uploaded answer.
  item["step_count"] = explanation_from_card_script(scene).size();
  item["note_id"] = nullptr;
  item["saved_at"] = nullptr;
  item["source_app"] = nullptr;
  item["created_at"] = now;
  item["updated_at"] = now;
  return item;
}

std::expected<std::string, std::string> share_thumbnail_jpeg(std::string_view png) {
  auto decoded = decode_png_icon(png);
  if (!decoded) return std::unexpected(decoded.error());
  RgbaImage image{std::move(decoded->rgba), std::uint32_t(decoded->width),
                  std::uint32_t(decoded->height)};
  if (image.width == 0 || image.height == 0)
    return std::unexpected(std::string("the picture has no pixels"));
  // The cap at 1 means a small picture is never enlarged. 2400 by 1500 gives a factor of 0.5 and
  // becomes 1200 by 750.
  const double factor = std::min(1.0, kThumbWidth / image.width);
  const auto width = std::max<std::uint32_t>(1, std::uint32_t(std::lround(image.width * factor)));
  // A very flat picture could round to nothing: 5000 by 2 gives a height of 0.48, which the lower
  // bound lifts to 1.
  const auto height = std::max<std::uint32_t>(1, std::uint32_t(std::lround(image.height * factor)));
  if (width != image.width || height != image.height) image = resize_bilinear(image, width, height);
  std::string jpeg;
  // The encoder delivers the file in pieces, and the callback appends each to `jpeg`. It captures
  // nothing, because the library takes a plain function pointer; the string travels as the
  // context. The four channels are RGBA, of which JPEG drops the alpha.
  const int written = stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &jpeg, int(image.width), int(image.height), 4, image.pixels.data(), kJpegQuality);
  if (!written || jpeg.empty()) return std::unexpected(std::string("the JPEG encoder failed"));
  return jpeg;
}

// Refuses a blank scene or a signed-out user with a message to the card. A second click during a
// share is ignored without one, since the running share will report.
void share_card(shell::App& app, const Json& msg) {
  std::string scene = text_of(msg, "scene");
  if (trim_white_space(scene).empty()) {
    send_to_card(app, "shared", Json::array({"none", kWaitToShare}));
    return;
  }
  if (!is_signed_in()) {
    send_to_card(app, "shared", Json::array({"none", kSignInToShare}));
    return;
  }
  {
    auto& state = app.state<ShareState>();
    // Test and set happen under one lock, so two calls cannot both start. From here on the flag is
    // freed only by `end_share_task`, which every path of the task therefore has to reach.
    std::lock_guard lock(state.mutex);
    if (state.busy) return;
    state.busy = true;
  }
  // The requests block, so they get a pool thread; the picture between them waits for the
  // export window's turn without one.
  app.runtime().spawn_blocking([&app, scene = std::move(scene), question = text_of(msg, "question"),
                                title = text_of(msg, "title")]() mutable {
    run_share_task(app, std::move(scene), std::move(question), std::move(title));
  });
}

namespace {

// The card hears how it went, and the next share may start.
void end_share_task(shell::App& app, const std::expected<std::string, ServerError>& link) {
  // The flag is freed before the card hears anything, so a new share started on that message is
  // not ignored.
  auto& state = app.state<ShareState>();
  {
    std::lock_guard lock(state.mutex);
    state.busy = false;
  }
  if (!link) {
    send_to_card(app, "shared", Json::array({"none", share_error_text(link.error())}));
    return;
  }
  // Done without the lock, as it can wait ten seconds for the main loop. If copying fails the
  // share still counts as a success; the card just gets the other text with the link.
  const bool copied = copy_on_main(app, *link).has_value();
  {
    std::lock_guard lock(state.mutex);
    // Remembered so that `share_stop` can forget it when this link is stopped.
    state.last_link = *link;
  }
  app.emit_to("main", "shares-changed", nullptr);
  send_to_card(app, "shared", Json::array({"shared", copied ? kLinkCopied : kLinkReady, *link}));
}

}  // namespace

// Uploads first, so a failed upload ends the share before a picture is made.
void run_share_task(shell::App& app, std::string scene, std::string question, std::string title) {
  auto uploaded = upload_shared_answer(scene);
  if (!uploaded) return end_share_task(app, std::unexpected(uploaded.error()));
  // Copies, because the closure below moves `scene` and `question` in the same call, and the order
  // in which arguments are evaluated is not fixed.
  std::string picture_scene = scene, picture_question = question;
  capture_card_pictures(
      app, std::move(picture_scene), std::move(picture_question),
      [&app, uploaded = std::move(*uploaded), scene = std::move(scene),
       question = std::move(question), title = std::move(title)](CardPicture picture) mutable {
        // The callback only hands the work on: the remaining requests block, and `copy_on_main`
        // would wait for itself if this ran on the main loop.
        app.runtime().spawn_blocking([&app, uploaded = std::move(uploaded),
                                      picture = std::move(picture), scene = std::move(scene),
                                      question = std::move(question), title = std::move(title)] {
          end_share_task(app, finish_share_link(uploaded, picture, scene, question, title));
        });
      });
}

void register_share_commands() {
  register_command("shares_list", [](CommandCall&) -> CommandResult {
    // Signed out means no links to show, not an error.
    if (!is_signed_in()) return Json::array();
    auto caller = share_caller();
    if (!caller) return std::unexpected(share_error_text(caller.error()));
    auto answer = share_request("GET", "v1/shares", std::nullopt, *caller);
    if (!answer) return std::unexpected(share_error_text(answer.error()));
    return read_share_links(*answer);
  });
  register_command("share_stop", [](CommandCall& call) -> CommandResult {
    const std::string code = call.args.text("code");
    // Checked before the code becomes part of the request path.
    if (!is_share_code(code)) return std::unexpected(std::string(kNotAShareCode));
    auto caller = share_caller();
    if (!caller) return std::unexpected(share_error_text(caller.error()));
    auto stopped = share_request("DELETE", "v1/shares/" + code, std::nullopt, *caller);
    // A link the server no longer knows is as good as stopped, so 404 counts as success.
    if (!stopped && stopped.error().status != 404)
      return std::unexpected(share_error_text(stopped.error()));
    auto& state = call.app.state<ShareState>();
    std::lock_guard lock(state.mutex);
    // The slash in front makes the whole code match, not just the end of a longer one.
    if (state.last_link && state.last_link->ends_with("/s/" + code)) state.last_link.reset();
    return Json();
  });
  register_command("share_copy", [](CommandCall& call) -> CommandResult {
    const std::string url = call.args.text("url");
    // Only text in the form of a share link reaches the clipboard, whatever the command was given.
    if (auto parsed = parse_share_link(url); !parsed) return std::unexpected(parsed.error());
    if (auto copied = shell::clipboard::write_text(url); !copied)
      return std::unexpected("Could not copy: " + copied.error());
    return Json();
  });
  register_command("share_open", [](CommandCall& call) -> CommandResult {
    const std::string url = call.args.text("url");
    // The same check as for copying, so this command opens share links and no other address.
    if (auto parsed = parse_share_link(url); !parsed) return std::unexpected(parsed.error());
    if (auto opened = shell::open_url(url); !opened) return std::unexpected(opened.error());
    return Json();
  });
}

}  // namespace tw
