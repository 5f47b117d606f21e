// The mock AI relay: canned answers streamed like the real relay, chosen by the request's kind
// and by markers in the question, so each self-test check steers the answer by what it types.
#include <chrono>
#include <thread>

#include "embedded/answer_broken_scene.h"
#include "embedded/answer_dna_scene.h"
#include "embedded/answer_heart_scene.h"
#include "embedded/answer_helix_card.h"
#include "embedded/answer_loop_scene.h"
#include "embedded/answer_tcp_scene.h"
#include "src/card/sample.h"
#include "src/selftest/selftest_mock.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

// The longest piece of text one delta event carries, in characters rather than bytes, so that a
// cut does not split a multi-byte character. An answer of 200 characters goes out as pieces of 90,
// 90 and 20.
constexpr std::size_t kPieceChars = 90;
constexpr auto kPiecePause = std::chrono::milliseconds(6);

bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// Sends the events in the order a client of the relay expects: message start, block start, text
// deltas, block stop, stop reason, message stop. The first failed write ends the stream and its
// error is returned, so nothing more is sent to a client that has gone. An empty `answer` still
// gets the surrounding events, only without deltas.
IoResult stream_answer(MockStream& stream, std::string_view answer, std::string_view stop_reason) {
  using nlohmann::json;
  if (auto written = write_sse_head(stream); !written) return written;
  if (auto written = write_sse_event(
          stream, "message_start",
          {{"type", "message_start"},
           {"message", {{"usage", {{"input_tokens", 1200}, {"output_tokens", 1}}}}}});
      !written) {
    return written;
  }
  if (auto written = write_sse_event(stream, "content_block_start",
                                     {{"type", "content_block_start"},
                                      {"index", 0},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}});
      !written) {
    return written;
  }
  // The loop ends only because each round removes at least one byte, so the prefix length must not
  // be 0 while text is left.
  while (!answer.empty()) {
    const std::size_t bytes = utf8_prefix_bytes(answer, kPieceChars);
    json event = {
        {"type", "content_block_delta"},
        {"index", 0},
        {"delta", {{"type", "text_delta"}, {"text", std::string(answer.substr(0, bytes))}}}};
    if (auto written = write_sse_event(stream, "content_block_delta", event); !written)
      return written;
    answer.remove_prefix(bytes);
    // Blocks this connection's thread only. It also follows the last piece, so 200 characters take
    // at least 18 ms.
    std::this_thread::sleep_for(kPiecePause);
  }
  if (auto written = write_sse_event(stream, "content_block_stop",
                                     {{"type", "content_block_stop"}, {"index", 0}});
      !written) {
    return written;
  }
  // The stop reason comes after all the text, so a client learns that an answer was cut short only
  // here. The token counts are fixed and do not follow the answer's length.
  if (auto written = write_sse_event(stream, "message_delta",
                                     {{"type", "message_delta"},
                                      {"delta", {{"stop_reason", std::string(stop_reason)}}},
                                      {"usage", {{"output_tokens", 900}}}});
      !written) {
    return written;
  }
  return write_sse_event(stream, "message_stop", {{"type", "message_stop"}});
}

// An answer whole: one assistant message whose text is `text`.
IoResult whole_message(MockStream& stream, std::string text, std::string_view model,
                       int output_tokens) {
  const nlohmann::json message = {
      {"content", nlohmann::json::array({{{"text", std::move(text)}, {"type", "text"}}})},
      {"model", std::string(model)},
      {"role", "assistant"},
      {"stop_reason", "end_turn"},
      {"type", "message"},
      {"usage", {{"input_tokens", 2400}, {"output_tokens", output_tokens}}}};
  return write_json_reply(stream, "200 OK", message);
}

// Asked to be answered whole in a JSON schema, as the card's quiz is, rather than streamed.
bool asks_for_json_whole(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  const auto stream = body.find("stream");
  // Only a boolean true means streaming; a missing or non-boolean "stream" goes on to the format
  // check.
  if (stream != body.end() && stream->is_boolean() && stream->get<bool>()) return false;
  const auto config = body.find("output_config");
  if (config == body.end() || !config->is_object()) return false;
  // `value()` throws on anything but an object, so the type is tested before it is called.
  const auto format = config->find("format");
  return format != config->end() && format->is_object() &&
         format->value("type", "") == "json_schema";
}

}  // namespace

// Gives a view, not a copy. The ids "f35", "deltoid" and "tensors" must exist among the samples,
// because the pointer found is used directly.
std::string_view canned_answer(CannedAnswer answer) {
  switch (answer) {
    case CannedAnswer::F35Card:
      return find_sample("f35")->script;
    case CannedAnswer::ShoulderCard:
      return find_sample("deltoid")->script;
    case CannedAnswer::TensorsCard:
      return find_sample("tensors")->script;
    case CannedAnswer::HelixCard:
      return embedded_answer_helix_card();
    case CannedAnswer::TcpScene:
      return embedded_answer_tcp_scene();
    case CannedAnswer::DnaScene:
      return embedded_answer_dna_scene();
    case CannedAnswer::HeartScene:
      return embedded_answer_heart_scene();
    case CannedAnswer::BrokenScene:
      return embedded_answer_broken_scene();
    case CannedAnswer::LoopScene:
      return embedded_answer_loop_scene();
  }
  return {};
}

std::string mock_relay_kind(std::string_view path) {
  constexpr std::string_view key = "kind=";
  const auto at = path.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = path.substr(at + key.size());
  // `find` gives npos, the largest size, when nothing matches, so the minimum picks the nearer end
  // or keeps the whole rest. "?kind=explain&x=1" gives "explain" and "?kind=akind=b" gives "a".
  return std::string(rest.substr(0, std::min(rest.find('&'), rest.find(key))));
}

// The kind decides first, then the JSON format, and last the words of the question. A "hq_3d"
// request is therefore streamed even if it asks for a JSON schema.
IoResult mock_ai_relay(MockStream& stream, std::string_view path, std::string_view text,
                       const nlohmann::json& body) {
  const std::string kind = mock_relay_kind(path);
  if (kind == "hq_3d") {
    if (contains(text, "[3d-limit]")) {
      // The refusal is a complete reply sent before any stream head, since the status cannot
      // change once a stream has begun.
      return write_json_reply(
          stream, "429 Too Many Requests",
          {{"error",
            {{"code", "daily_3d_limit"},
             {"message", "You've used today's 3D ask. It resets at midnight."}}}});
    }
    // Ends at the token limit without having sent any text.
    if (contains(text, "[cut]")) return stream_answer(stream, "", "max_tokens");
    if (contains(text, "[broken]")) {
      return stream_answer(stream, canned_answer(CannedAnswer::BrokenScene), "end_turn");
    }
    if (contains(text, "[flat]"))
      return stream_answer(stream, canned_answer(CannedAnswer::TcpScene), "end_turn");
    return stream_answer(stream, canned_answer(CannedAnswer::DnaScene), "end_turn");
  }
  if (kind == "explain")
    return stream_answer(stream, canned_answer(CannedAnswer::TcpScene), "end_turn");
  // Markers are ignored here, so a repair gets the DNA scene even when its text still holds
  // "[broken]".
  if (kind == "hq_3d_repair")
    return stream_answer(stream, canned_answer(CannedAnswer::DnaScene), "end_turn");
  // The plan is serialised into the message's text block, so a client parses JSON twice: the
  // message, then its text.
  if (kind == "task_plan")
    return whole_message(stream, mock_task_plan(text).dump(), "claude-haiku-5-5", 160);
  if (asks_for_json_whole(body))
    return whole_message(stream, mock_quiz().dump(), "claude-sonnet-5-5", 420);
  // The first match wins and case counts: "tensors [3d]" gives the helix card, while "Tensors"
  // alone keeps this default.
  CannedAnswer card = CannedAnswer::F35Card;
  if (contains(text, "[3d]")) {
    card = CannedAnswer::HelixCard;
  } else if (contains(text, "tensors")) {
    card = CannedAnswer::TensorsCard;
  } else if (contains(text, "shoulder")) {
    card = CannedAnswer::ShoulderCard;
  }
  return stream_answer(stream, canned_answer(card), "end_turn");
}

}  // namespace tw
