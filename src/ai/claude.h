// The AI relay: every AI request goes to the app server's "/v1/claude/messages", streamed as
// server-sent events (handed on piece by piece) or answered whole; and the message content
// (picture, question, screen context, earlier turns, a 3D repair) the requests carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/ai/server.h"

namespace tw {

enum class AskKind : std::uint8_t {
  CardDrawn = 0,
  PanelDiagram = 1,
  Hq3d = 2,
  Hq3dRepair = 3,
  TaskPlan = 4,
  QuizAsk = 5,
  RedrawDrawn = 6,
  CardWords = 7,
  RedrawWords = 8,
};

struct AskKindInfo {
  std::string_view query;  // the `kind` query value
  std::chrono::seconds timeout;
  std::string_view effort;
  int max_tokens;
  std::optional<std::string_view> system_prompt;  // none: the caller writes its own body
};

AskKindInfo ask_kind_info(AskKind kind);

// The request body: model, max_tokens, stream, output_config, system, messages, fallbacks.
nlohmann::ordered_json build_claude_request(AskKind kind, nlohmann::ordered_json messages,
                                            std::optional<std::string_view> effort = std::nullopt);

struct SseIgnore {
  bool operator==(const SseIgnore&) const = default;
};
struct SseText {
  std::string text;
  bool operator==(const SseText&) const = default;
};
struct SseStopReason {
  std::string reason;
  bool operator==(const SseStopReason&) const = default;
};
using SseLine = std::variant<SseIgnore, SseText, SseStopReason, ServerError>;

// One line of the event stream, without its line end.
SseLine parse_sse_line(std::string_view line);

// Answers whether to go on; called in order for every piece of text as it arrives.
using OnText = std::function<bool(std::string_view piece)>;

// Reads an event stream fed in network chunks of any size: a line (or a character) split
// across chunks is kept until it is whole, never dropped.
class ClaudeStreamReader {
 public:
  enum class Progress { More, Stopped, Failed };

  ClaudeStreamReader(AskKind kind, OnText on_text);
  Progress feed(std::string_view chunk);
  // The body ended: reads a last line without a line end and gives the stop reason or failure.
  std::expected<std::string, ServerError> finish();
  // After `Stopped` (the handler said stop): the stop reason seen so far.
  const std::string& stop_reason() const { return stop_reason_; }
  // After `Failed`: the error event's failure.
  const std::optional<ServerError>& failure() const { return failure_; }

 private:
  Progress take_line(std::string_view raw, bool last);

  AskKind kind_;
  OnText on_text_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::string stop_reason_;
  bool text_arrived_ = false;
  std::optional<ServerError> failure_;
};

// The stop reason (empty when none came) or the failure. A cancelled token stops the transfer
// and nothing reaches `on_text` afterwards.
std::expected<std::string, ServerError> stream_claude_via_server(
    const ServerCaller& caller, std::string_view token, AskKind kind,
    const nlohmann::ordered_json& body, const OnText& on_text,
    const shell::CancelToken* cancel = nullptr);

// One request answered whole, tried twice at most (1.5 s apart) while the failure is retryable.
std::expected<nlohmann::json, ServerError> claude_via_server(
    const ServerCaller& caller, const nlohmann::ordered_json& body, AskKind kind,
    const shell::CancelToken* cancel = nullptr);

struct ClaudeText {
  std::string text;         // the text blocks joined directly
  std::string stop_reason;  // empty when missing
};
ClaudeText claude_response_text(const nlohmann::json& answer);

// --- Message content ---

struct AskTurn {
  std::string question;
  std::string answer;
};

struct AskPicture {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AskRequest {
  std::string question;        // as typed; may be empty
  std::vector<AskTurn> turns;  // earlier turns, oldest first
  std::string context;         // the screen-context block, or empty
  std::optional<AskPicture> picture;
  std::string level_text;  // "How to explain it: ..." or empty
};

// The card's messages: earlier turns, then the current question.
nlohmann::ordered_json build_ask_content(const AskRequest& request);

struct PanelAskInput {
  std::string question;
  std::optional<std::string> picture_png;
  std::string context;
};

struct SceneRepair {
  std::string code;
  std::string stage_report;
};

// The panel's messages; a repair with code adds the failed code and the stage's report.
nlohmann::ordered_json build_ask_messages(const PanelAskInput& input,
                                          const std::optional<SceneRepair>& repair = std::nullopt);

}  // namespace tw
