/*
 * Sends questions to Claude through the app's server and turns the replies into text or an error.
 * build_ask_content and build_ask_messages make the conversation, build_claude_request wraps it
 * with the limits and system prompt of its AskKind, and relay_request makes the HTTP request.
 * stream_claude_via_server feeds the arriving chunks to a ClaudeStreamReader, which cuts them into
 * lines, hands text to the callback and keeps the stop reason. claude_via_server waits for a whole
 * JSON answer instead and may try a second time. A cancel token can end either way of asking.
 */
#include "src/ai/claude.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <thread>

#include "embedded/prompt_animated_3d.h"
#include "embedded/prompt_diagram.h"
#include "embedded/prompt_notebook_card.h"
#include "embedded/prompt_text_answer.h"
#include "src/core/assets.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

constexpr std::string_view kModel = "claude-sonnet-5-5";
constexpr std::string_view kAnthropicVersion = "2026-10-21";
constexpr std::string_view kAnthropicBeta = "server-side-fallback-2026-07-01";
constexpr auto kRetryPause = std::chrono::milliseconds(1500);

constexpr std::string_view kDefaultQuestion = "Explain this step by step.";
constexpr std::string_view kFollowUpLead = "Follow-up question about the same marked part: ";
constexpr std::string_view kPanelPictureNote = "The selection is the attached screenshot.\n\n";

using Json = nlohmann::ordered_json;

std::string relay_url(AskKind kind) {
  return server_base_url() + "/v1/claude/messages?kind=" + std::string(ask_kind_info(kind).query);
}

HttpRequest relay_request(const ServerCaller& caller, std::string_view token, AskKind kind,
                          const Json& body, bool streamed, const shell::CancelToken* cancel) {
  HttpRequest request;
  request.method = "POST";
  request.url = relay_url(kind);
  add_device_headers(request.headers, caller);
  request.timeout = ask_kind_info(kind).timeout;
  request.headers.emplace_back("Content-Type", "application/json");
  if (streamed) {
    request.headers.emplace_back("Accept", "text/event-stream");
    // `identity` asks for an uncompressed stream, so that events can be read line by line as the
    // chunks arrive.
    request.headers.emplace_back("Accept-Encoding", "identity");
  }
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  request.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
  if (streamed) request.headers.emplace_back("anthropic-beta", std::string(kAnthropicBeta));
  // Invalid UTF-8 in a question or context is replaced here; nlohmann's default handler would
  // throw.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The request holds a pointer to the token, not a copy, so the token must live until the send
  // has returned.
  request.cancel = cancel;
  return request;
}

ServerError unreachable(const HttpFailure& failure) {
  return error_with_message(
      fmt::format("Couldn't reach tidewick's server: {}. Check the connection and try again.",
                  failure.description));
}

std::string base64(std::string_view bytes) {
  // Each group of three bytes, the last one padded, becomes four characters: 4 bytes give 4 * (6 /
  // 3) = 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Json image_block(std::string_view png) {
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = "image/png";
  source["data"] = base64(png);
  Json block = Json::object();
  block["type"] = "image";
  block["source"] = std::move(source);
  return block;
}

Json text_block(std::string text) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = std::move(text);
  return block;
}

Json message(std::string_view role, Json content) {
  Json out = Json::object();
  out["role"] = role;
  out["content"] = std::move(content);
  return out;
}

// An empty text adds nothing, not even the blank line, so optional parts can be appended without a
// check.
std::string suffix(std::string_view text) {
  return text.empty() ? std::string() : "\n\n" + std::string(text);
}

// A question of white space only counts as empty and gets the default wording.
std::string question_or_default(std::string_view question) {
  auto trimmed = trim_white_space(question);
  return trimmed.empty() ? std::string(kDefaultQuestion) : std::string(trimmed);
}

// A JSON text of a key, or none when the key is missing or not a text.
const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  // A discarded parse is no object either, so callers can pass one without checking it first. The
  // pointer returned points into `object` and must not outlive it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Sleeps in slices of at most 20 ms so that a cancel is noticed soon. It does not report why it
// ended, so the caller has to look at the token again.
void interruptible_sleep(std::chrono::milliseconds duration, const shell::CancelToken* cancel) {
  const auto until = monotonic_now() + duration;
  while (monotonic_now() < until) {
    if (cancel && cancel->cancelled()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - monotonic_now()));
  }
}

// The 3D instructions followed by the catalogue of ready-made models the engine carries, so a
// scene uses only models that exist under the part ids they really have. Built once: the
// catalogue is compiled in.
std::string_view animated_3d_prompt() {
  static const std::string prompt = [] {
    std::string text(embedded_prompt_animated_3d());
    const auto catalogue = get_asset(embedded_asset_index(), "/engine/packs/catalog.txt");
    // With no catalogue, or an empty one, the plain instructions are used alone.
    if (!catalogue) return text;
    const std::string lines(trim_white_space(to_valid_utf8(*catalogue)));
    if (lines.empty()) return text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    text +=
        "\n\nReady-made models (tw.model ids; each line is the id, its title in brackets, then "
        "the ids of its named parts):\n";
    text += lines;
    text += '\n';
    return text;
  }();
  // The string is static, so the views that ask_kind_info hands out stay valid after the call.
  return prompt;
}

}  // namespace

// The one table of how each kind is asked: the `kind` value in the server's query, timeout,
// effort, token limit and system prompt. Several kinds share a query value, so it cannot be mapped
// back to a kind. A kind with nullopt as its prompt is sent without a `system` block.
AskKindInfo ask_kind_info(AskKind kind) {
  using std::chrono::seconds;
  const std::string_view notebook = embedded_prompt_notebook_card();
  const std::string_view words = embedded_prompt_text_answer();
  const std::string_view diagram = embedded_prompt_diagram();
  // This runs whatever the kind is, so the first call for any question builds the 3D prompt and
  // its catalogue.
  const std::string_view animated = animated_3d_prompt();
  switch (kind) {
    case AskKind::CardDrawn:
      return {"notebook", seconds(150), "medium", 16000, notebook};
    case AskKind::PanelDiagram:
      return {"explain", seconds(120), "low", 16000, diagram};
    case AskKind::Hq3d:
      return {"hq_3d", seconds(300), "medium", 32000, animated};
    case AskKind::Hq3dRepair:
      return {"hq_3d_repair", seconds(300), "medium", 32000, animated};
    case AskKind::TaskPlan:
      return {"task_plan", seconds(60), "medium", 16000, std::nullopt};
    case AskKind::QuizAsk:
      return {"other", seconds(60), "medium", 16000, std::nullopt};
    case AskKind::RedrawDrawn:
      return {"other", seconds(150), "medium", 16000, notebook};
    case AskKind::CardWords:
      return {"notebook", seconds(90), "low", 16000, words};
    case AskKind::RedrawWords:
      return {"other", seconds(90), "low", 16000, words};
  }
  // A value without a case above gets the same settings as QuizAsk.
  return {"other", seconds(60), "medium", 16000, std::nullopt};
}

Json build_claude_request(AskKind kind, Json messages, std::optional<std::string_view> effort) {
  const AskKindInfo info = ask_kind_info(kind);
  Json body = Json::object();
  body["model"] = kModel;
  body["max_tokens"] = info.max_tokens;
  body["stream"] = true;
  // An effort given by the caller replaces the kind's own; the token limit and the prompt cannot
  // be overridden here.
  body["output_config"] = Json::object({{"effort", std::string(effort.value_or(info.effort))}});
  if (info.system_prompt) {
    Json system = Json::object();
    system["type"] = "text";
    system["text"] = std::string(*info.system_prompt);
    // Marks the system prompt as cacheable, so that further requests with the same prompt can
    // reuse it on Claude's side.
    system["cache_control"] = Json::object({{"type", "ephemeral"}});
    body["system"] = Json::array({std::move(system)});
  }
  body["messages"] = std::move(messages);
  body["fallbacks"] = "default";
  return body;
}

// Judges each line of the event stream by itself. The `event:` lines can be skipped because the
// JSON after "data:" carries the type too. Blank lines, broken JSON and unknown event types become
// SseIgnore, so they do not end the stream.
SseLine parse_sse_line(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("data:")) return SseIgnore{};
  auto event = parse_json_or_discarded(trim_white_space(line.substr(5)));
  const std::string* type = text_member(event, "type");
  if (!type) return SseIgnore{};
  if (*type == "content_block_delta") {
    auto delta = event.find("delta");
    if (delta == event.end() || !delta->is_object()) return SseIgnore{};
    const std::string* delta_type = text_member(*delta, "type");
    const std::string* text = text_member(*delta, "text");
    // Other deltas, such as those of thinking, also come under content_block_delta; only
    // text_delta belongs to the answer.
    if (delta_type && *delta_type == "text_delta" && text) return SseText{*text};
    return SseIgnore{};
  }
  if (*type == "message_delta") {
    auto delta = event.find("delta");
    if (delta == event.end()) return SseIgnore{};
    // A null or missing reason is ignored, so it does not overwrite one the reader already holds.
    if (const std::string* reason = text_member(*delta, "stop_reason"))
      return SseStopReason{*reason};
    return SseIgnore{};
  }
  if (*type == "error") {
    const nlohmann::json empty;
    auto error = event.find("error");
    const nlohmann::json& detail = error != event.end() ? *error : empty;
    const std::string* error_type = text_member(detail, "type");
    const std::string* message = text_member(detail, "message");
    // Events are read only from a reply with status 200, so an error inside the stream has no HTTP
    // status of its own. One is chosen from its type: 529 for overload, 500 for api_error and 400
    // for the rest.
    if (error_type && *error_type == "overloaded_error") {
      return ServerError{"Claude is very busy right now. Try again in a minute.", std::nullopt,
                         529};
    }
    std::string text = message ? *message : "The Claude API reported an error.";
    const bool api_error = error_type && *error_type == "api_error";
    return ServerError{std::move(text), std::nullopt,
                       static_cast<std::uint16_t>(api_error ? 500 : 400)};
  }
  return SseIgnore{};
}

ClaudeStreamReader::ClaudeStreamReader(AskKind kind, OnText on_text)
    : kind_(kind), on_text_(std::move(on_text)) {}

ClaudeStreamReader::Progress ClaudeStreamReader::take_line(std::string_view raw, bool last) {
  // Bytes are repaired to valid UTF-8 per line and not per chunk, because a chunk may end in the
  // middle of a character, which would then be spoilt.
  std::string line = to_valid_utf8(raw);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  SseLine parsed = parse_sse_line(line);
  if (auto* text = std::get_if<SseText>(&parsed)) {
    text_arrived_ = true;
    // A callback that returns false stops the reading. On the last line nothing is left to stop,
    // so finish() goes on to its normal result.
    if (!on_text_(text->text) && !last) return Progress::Stopped;
  } else if (auto* stop = std::get_if<SseStopReason>(&parsed)) {
    stop_reason_ = std::move(stop->reason);
  } else if (auto* error = std::get_if<ServerError>(&parsed)) {
    failure_ = std::move(*error);
    return Progress::Failed;
  }
  return Progress::More;
}

ClaudeStreamReader::Progress ClaudeStreamReader::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::size_t line_start = 0;
  Progress progress = Progress::More;
  while (progress == Progress::More) {
    // `scanned_` counts the bytes an earlier call has already searched, so a long line arriving in
    // many chunks is not searched from its start each time. After "data: a" the search in the next
    // chunk begins at byte 7.
    const std::size_t end = buffer_.find('\n', std::max(scanned_, line_start));
    if (end == std::string::npos) break;
    progress = take_line(std::string_view(buffer_).substr(line_start, end + 1 - line_start), false);
    line_start = end + 1;
  }
  // Finished lines are dropped together, after the loop, so the tail moves only once. When the
  // result is More, the tail holds no newline and waits for the next chunk.
  buffer_.erase(0, line_start);
  scanned_ = buffer_.size();
  return progress;
}

std::expected<std::string, ServerError> ClaudeStreamReader::finish() {
  if (failure_) return std::unexpected(*failure_);
  // A last line without a newline is still in the buffer and may hold text, the stop reason or an
  // error, so it is read before the result is judged.
  if (!buffer_.empty()) {
    std::string rest = std::exchange(buffer_, {});
    scanned_ = 0;
    if (take_line(rest, true) == Progress::Failed) return std::unexpected(*failure_);
  }
  // Any text counts as an answer, even one cut short; the caller can tell that only from the stop
  // reason returned.
  if (text_arrived_) return stop_reason_;
  // A 3D answer that used up its tokens before any text comes back as "max_tokens" and not as an
  // error, so the caller can tell it from an empty answer. Other kinds get the error below.
  if (stop_reason_ == "max_tokens" && (kind_ == AskKind::Hq3d || kind_ == AskKind::Hq3dRepair)) {
    return stop_reason_;
  }
  return std::unexpected(ServerError{stop_reason_ == "refusal"
                                         ? "Claude declined to explain this selection."
                                         : "Claude sent no drawing.",
                                     "network_final", 0});
}

std::expected<std::string, ServerError> stream_claude_via_server(const ServerCaller& caller,
                                                                 std::string_view token,
                                                                 AskKind kind, const Json& body,
                                                                 const OnText& on_text,
                                                                 const shell::CancelToken* cancel) {
  // A dropped caller gets nothing more, even from a chunk that is being read.
  bool cancelled = false;
  ClaudeStreamReader reader(kind, [&](std::string_view piece) {
    if (cancel && cancel->cancelled()) {
      // The flag is needed because the reader takes this false for the callback's own wish to
      // stop, which would end below as a success.
      cancelled = true;
      return false;
    }
    return on_text(piece);
  });
  std::string error_body;
  std::optional<ClaudeStreamReader::Progress> ended;
  auto sink = [&](const HttpHead& head, std::string_view piece) {
    // The body of a refused request is no event stream, so it is collected whole for
    // server_error_message.
    if (head.status != 200) {
      error_body.append(piece);
      return true;
    }
    auto progress = reader.feed(piece);
    if (progress == ClaudeStreamReader::Progress::More) return true;
    // Keeps why the reader ended the transfer, as the false returned to `send` does not tell a
    // stop from a failure.
    ended = progress;
    return false;
  };
  auto head =
      shared_http_client().send(relay_request(caller, token, kind, body, true, cancel), sink);
  // Checked before the head, so that a cancel seen by the callback is reported neither as a
  // network failure nor as a success.
  if (cancelled) return std::unexpected(cancelled_error());
  if (!head) {
    const HttpFailure& failure = head.error();
    switch (failure.kind) {
      case HttpFailureKind::Cancelled:
        return std::unexpected(cancelled_error());
      case HttpFailureKind::NoAnswer:
        return std::unexpected(unreachable(failure));
      case HttpFailureKind::TooLarge:
        return std::unexpected(error_with_message(failure.description));
      case HttpFailureKind::BodyBroken:
        // When the body of an error reply breaks off, its status still says more than the broken
        // transfer, so the message is made from the status alone.
        if (failure.head.status != 200)
          return std::unexpected(server_error_message(failure.head.status, ""));
        return std::unexpected(error_with_message(
            fmt::format("The answer broke off: {}. Try again.", failure.description)));
    }
  }
  if (head->status != 200) return std::unexpected(server_error_message(head->status, error_body));
  // Stopping at the callback's wish is a success. finish() is left out here because it would read
  // on in the buffer and could call the callback again.
  if (ended == ClaudeStreamReader::Progress::Stopped) return reader.stop_reason();
  if (ended == ClaudeStreamReader::Progress::Failed) return std::unexpected(*reader.failure());
  return reader.finish();
}

// Asks without streaming, at most twice, sending the same request again after kRetryPause. A
// failed connection or an error that is_retryable_error accepts leads to the second try; a cancel,
// an unreadable answer with status 200 and other errors return at once. After two failures the
// last error comes back.
std::expected<nlohmann::json, ServerError> claude_via_server(const ServerCaller& caller,
                                                             const Json& body, AskKind kind,
                                                             const shell::CancelToken* cancel) {
  if (!caller.token) return std::unexpected(signed_out_error());
  const HttpRequest request = relay_request(caller, *caller.token, kind, body, false, cancel);
  ServerError last = error_with_message("");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      interruptible_sleep(kRetryPause, cancel);
      // The pause ends early on a cancel, so the token is checked before the second send.
      if (cancel && cancel->cancelled()) return std::unexpected(cancelled_error());
    }
    auto response = shared_http_client().send(request);
    if (!response) {
      if (response.error().kind == HttpFailureKind::Cancelled)
        return std::unexpected(cancelled_error());
      last = unreachable(response.error());
      continue;
    }
    // A body that broke off is treated as empty. With status 200 it then fails to parse and gives
    // an error instead of part of an answer.
    const std::string_view text = response->body_complete ? std::string_view(response->body) : "";
    if (response->head.status == 200) {
      auto answer = parse_json_or_discarded(text);
      if (answer.is_discarded()) {
        return std::unexpected(ServerError{
            "tidewick's server sent an answer that could not be read.", "network_final", 0});
      }
      return answer;
    }
    last = server_error_message(response->head.status, text);
    if (!is_retryable_error(last)) return std::unexpected(last);
  }
  return std::unexpected(last);
}

// Joins the text blocks in their order with nothing between them and skips blocks of other types.
// An answer of an unexpected shape is no error here: the fields it lacks keep their initial
// values.
ClaudeText claude_response_text(const nlohmann::json& answer) {
  ClaudeText out;
  if (!answer.is_object()) return out;
  if (auto content = answer.find("content"); content != answer.end() && content->is_array()) {
    for (const auto& block : *content) {
      const std::string* type = text_member(block, "type");
      const std::string* text = text_member(block, "text");
      if (type && *type == "text" && text) out.text += *text;
    }
  }
  if (const std::string* reason = text_member(answer, "stop_reason")) out.stop_reason = *reason;
  return out;
}

// Sends the whole conversation again, since each request stands alone. With one earlier turn the
// messages are: user (picture, first question, context), assistant (its answer), user (follow-up
// lead, current question, level text). Picture and context stay with the first question even when
// that is an earlier one; the level text goes only with the current one.
Json build_ask_content(const AskRequest& request) {
  Json messages = Json::array();
  const std::size_t count = request.turns.size() + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const bool current = i + 1 == count;
    const std::string question =
        current ? question_or_default(request.question) : request.turns[i].question;
    const std::string level = current ? suffix(request.level_text) : std::string();
    if (i == 0) {
      Json blocks = Json::array();
      std::string text;
      if (request.picture) {
        blocks.push_back(image_block(request.picture->png));
        text = fmt::format(
            "The attached screenshot is {} x {} pixels (give pointer positions in these pixels). "
            "It "
            "shows the part of the screen around the person's blue highlighter mark.\n\n",
            request.picture->width, request.picture->height);
      }
      text += "Question: " + question + level + suffix(request.context);
      blocks.push_back(text_block(std::move(text)));
      messages.push_back(message("user", std::move(blocks)));
    } else {
      messages.push_back(message(
          "user", Json::array({text_block(std::string(kFollowUpLead) + question + level)})));
    }
    // The current question has no answer yet, so the roles alternate and the list ends with the
    // user.
    if (!current) messages.push_back(message("assistant", request.turns[i].answer));
  }
  return messages;
}

Json build_ask_messages(const PanelAskInput& input, const std::optional<SceneRepair>& repair) {
  Json blocks = Json::array();
  std::string text;
  if (input.picture_png) {
    blocks.push_back(image_block(*input.picture_png));
    text = kPanelPictureNote;
  }
  text += "Question: " + question_or_default(input.question) + suffix(input.context);
  blocks.push_back(text_block(std::move(text)));
  Json messages = Json::array({message("user", std::move(blocks))});
  // A repair adds two messages: the failed code as Claude's own answer, then the stage's report
  // with the request to correct it. With empty code there is nothing to correct, and the question
  // is simply asked afresh.
  if (repair && !repair->code.empty()) {
    messages.push_back(message("assistant", repair->code));
    messages.push_back(message(
        "user",
        "That code could not be built. The stage reported:\n" + repair->stage_report +
            "\n\nSend the complete corrected code, from the first line to the last. Code only."));
  }
  return messages;
}

}  // namespace tw
