// The AI relay client: request bodies and headers, the event-stream reader, failures and
// cancellation, against the self-test's mock server on 127.0.0.1 (real HTTP).
#include "src/ai/claude.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "src/selftest/selftest_mock.h"
#include "tests/support/loopback.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

using Json = nlohmann::ordered_json;

// Passed to the client twice in these tests, once inside server_caller and once on its own. The
// streamed ask is then expected to send it as "Bearer tok-relay".
const std::string kToken = "tok-relay";

// Builds the messages array for a bare question: no earlier turns, no context, no picture and no
// level text. The text comes out prefixed, so "why?" is sent as "Question: why?" in a single user
// message.
Json one_question(std::string text) {
  return build_ask_content(AskRequest{std::move(text), {}, "", std::nullopt, ""});
}

// --- Kinds and bodies ---

struct KindCase {
  // One row per kind: the values ask_kind_info must return, which build_claude_request must then
  // carry over into the body.
  AskKind kind;
  std::string_view query;
  int timeout_s;
  std::string_view effort;
  int max_tokens;
  const char* prompt;  // a demand the kind's system prompt must carry; nullptr: no prompt
};
// The names are looked up by the enumerator's numeric value, so they must stand in the order in
// which AskKind declares its values. A new kind needs its name added at the same position, or the
// lookup goes wrong or runs past the end of the array.
void PrintTo(const KindCase& value, std::ostream* out) {
  static constexpr const char* kNames[] = {"CardDrawn",   "PanelDiagram", "Hq3d",
                                           "Hq3dRepair",  "TaskPlan",     "QuizAsk",
                                           "RedrawDrawn", "CardWords",    "RedrawWords"};
  *out << kNames[static_cast<int>(value.kind)];
}

class AskKinds : public ::testing::TestWithParam<KindCase> {};

// Checks each kind twice: first the table entry itself, then the request body built from it. A
// value that is right in the table but dropped on the way into the body therefore still fails.
TEST_P(AskKinds, FixQueryTimeoutEffortTokensAndPrompt) {
  const auto& param = GetParam();
  const AskKindInfo info = ask_kind_info(param.kind);
  EXPECT_EQ(info.query, param.query);
  EXPECT_EQ(info.timeout, std::chrono::seconds(param.timeout_s));
  EXPECT_EQ(info.effort, param.effort);
  EXPECT_EQ(info.max_tokens, param.max_tokens);

  const Json body = build_claude_request(param.kind, one_question("why?"));
  // Json is the ordered variant, so items() yields the keys in the order they were inserted.
  // Collecting them lets the test fix the order of the fields as well as their presence.
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  // A null prompt marks a kind that must have no system prompt at all. The exact list of keys is
  // compared only for kinds with one, because "system" stands in the middle of that list.
  if (param.prompt) {
    // Must be an ASSERT: the lines below dereference the optional, so the test has to end here if
    // it is empty.
    ASSERT_TRUE(info.system_prompt);
    EXPECT_NE(info.system_prompt->find(param.prompt), std::string_view::npos);
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // between its arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "stream", "output_config",
                                              "system", "messages", "fallbacks"}));
    EXPECT_EQ(body["system"].size(), 1u);
    EXPECT_EQ(body["system"][0]["type"], "text");
    EXPECT_EQ(body["system"][0]["text"], std::string(*info.system_prompt));
    EXPECT_EQ(body["system"][0]["cache_control"], Json({{"type", "ephemeral"}}));
  } else {
    EXPECT_FALSE(info.system_prompt);
  }
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  EXPECT_EQ(body["max_tokens"], param.max_tokens);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["output_config"]["effort"], param.effort);
  EXPECT_EQ(body["fallbacks"], "default");
  // The messages go into the body exactly as build_ask_content made them; building the same
  // question a second time gives the value to compare with.
  EXPECT_EQ(body["messages"], one_question("why?"));
}

// The query is not unique: QuizAsk, RedrawDrawn and RedrawWords all send "other" yet differ in
// timeout, effort or prompt, so a kind cannot be recovered from its query. The two 3D kinds have
// the longest timeout, 300 seconds, and twice the token allowance of the rest, 32000 against
// 16000.
INSTANTIATE_TEST_SUITE_P(
    Table, AskKinds,
    ::testing::Values(
        KindCase{AskKind::CardDrawn, "notebook", 150, "medium", 16000, R"({"t":"card")"},
        KindCase{AskKind::PanelDiagram, "explain", 120, "low", 16000, R"({"t":"card")"},
        KindCase{AskKind::Hq3d, "hq_3d", 300, "medium", 32000, "tw.step("},
        KindCase{AskKind::Hq3dRepair, "hq_3d_repair", 300, "medium", 32000, "tw.step("},
        KindCase{AskKind::TaskPlan, "task_plan", 60, "medium", 16000, nullptr},
        KindCase{AskKind::QuizAsk, "other", 60, "medium", 16000, nullptr},
        KindCase{AskKind::RedrawDrawn, "other", 150, "medium", 16000, R"({"t":"card")"},
        KindCase{AskKind::CardWords, "notebook", 90, "low", 16000, R"({"t":"words")"},
        KindCase{AskKind::RedrawWords, "other", 90, "low", 16000, R"({"t":"words")"}),
    tw_test::RowName());

// The optional third argument replaces the kind's own effort, which is "medium" for Hq3dRepair in
// the table above. An empty messages array is enough, as only the effort is read back.
TEST(ClaudeRequest, TheCallerMayLowerTheEffort) {
  EXPECT_EQ(
      build_claude_request(AskKind::Hq3dRepair, Json::array(), "low")["output_config"]["effort"],
      "low");
}

// The 3D prompt lists the ready-made models after its instructions, each with its part ids, so a
// scene can only name models the engine carries; the other prompts do not.
TEST(SystemPrompts, TheThreeDPromptEndsWithTheCatalogueOfReadyMadeModels) {
  // Both 3D kinds must carry the list, since a repair writes the whole scene again and needs the
  // same model names as the first try.
  for (auto kind : {AskKind::Hq3d, AskKind::Hq3dRepair}) {
    const auto animated = *ask_kind_info(kind).system_prompt;
    const auto heading = animated.find("\n\nReady-made models (");
    // The heading's offset is the starting point of the searches below, so the test ends here if
    // it is missing. It is matched with its blank line before it, which keeps the list a paragraph
    // of its own.
    ASSERT_NE(heading, std::string_view::npos);
    // This also fails if the tw.model text is absent altogether: find then returns npos, the
    // largest possible value, which is not below the heading.
    EXPECT_LT(animated.find("tw.model(id, options)"), heading) << "the instructions come first";
    // The search starts at the heading, so a mention of a model in the instructions does not
    // count. The leading newline ties each entry to the start of a line, in the form id, title in
    // brackets, then the part ids after a colon.
    for (auto line : {"\nheart (Human heart (front view, anatomical)): right_atrium, left_atrium",
                      "\nneuron (", "\nbronchial_tree ("})
      EXPECT_NE(animated.find(line, heading), std::string_view::npos) << line;
    EXPECT_TRUE(animated.ends_with("\n"));
  }
  EXPECT_EQ(ask_kind_info(AskKind::CardDrawn).system_prompt->find("Ready-made models"),
            std::string_view::npos);
}

// What every prompt must make the model do, and what each of the four demands of its own.
TEST(SystemPrompts, DemandTheirOutputForms) {
  const auto notebook = *ask_kind_info(AskKind::CardDrawn).system_prompt;
  const auto words = *ask_kind_info(AskKind::CardWords).system_prompt;
  const auto diagram = *ask_kind_info(AskKind::PanelDiagram).system_prompt;
  const auto animated = *ask_kind_info(AskKind::Hq3d).system_prompt;
  EXPECT_GE(notebook.size(), 5000u);  // the self-test checks the ask carries a full prompt
  // Rules shared by all four prompts, whatever form the answer takes. Rewording one of these
  // phrases in a single prompt fails here, so a change has to be made in all four.
  for (auto prompt : {notebook, words, diagram, animated}) {
    EXPECT_NE(prompt.find("Nobody reads your raw reply"), std::string_view::npos);
    EXPECT_NE(prompt.find("Devanagari"), std::string_view::npos);
    EXPECT_NE(prompt.find("<screen_context>"), std::string_view::npos);
  }
  // The needles are literal pieces of the prompt, so even a harmless rewording, such as "3 to 6
  // steps" turned into digits with a dash, has to be repeated here.
  for (auto needle : {"NDJSON", R"({"t":"3d"})", "760 x 520", "3 to 6 steps", "20 points clear",
                      "40 points between boxes", "4 to 12 new shapes", "highlighter mark"}) {
    EXPECT_NE(notebook.find(needle), std::string_view::npos) << needle;
  }
  // The words prompt is held to its own fields and length and not to the drawing rules: canvas
  // size and spacing are not among its needles.
  for (auto needle : {R"({"t":"words")", "\"gist\"", "\"draft\"", "\"example\"", "80 to 170 words",
                      "highlighter mark"}) {
    EXPECT_NE(words.find(needle), std::string_view::npos) << needle;
  }
  // The overlay draws the card script: the panel's drawings are taught in it.
  for (auto needle : {"NDJSON", R"({"t":"card")", "4 to 7 steps", "760 x 520", "20 points clear",
                      "40 points between boxes", "4 to 12 new shapes"}) {
    EXPECT_NE(diagram.find(needle), std::string_view::npos) << needle;
  }
  EXPECT_EQ(diagram.find("\"layout\""), std::string_view::npos)
      << "a language the overlay does not draw";
  // These concern code rather than card lines: the calls a scene is built from, and the limits on
  // how the reply begins and how long the model may think.
  for (auto needle : {"tw.part(", "tw.step(", "first character", "Whenever in doubt",
                      "thinking counts", "15 seconds", R"({"t":"card")"}) {
    EXPECT_NE(animated.find(needle), std::string_view::npos) << needle;
  }
}

// --- Message content ---

TEST(AskContent, EmptyQuestionWithAPicture) {
  // A question of blanks only counts as empty and is replaced by "Explain this step by step." The
  // picture is given as raw bytes and encoded by the builder: the four bytes 89 50 4E 47 become
  // "iVBORw==", with two padding signs because one byte is left over after a group of three.
  const Json messages =
      build_ask_content(AskRequest{"  ", {}, "", AskPicture{"\x89PNG", 800, 600}, ""});
  const Json expected = Json::parse(R"([{"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}},
      {"type":"text","text":"The attached screenshot is 800 x 600 pixels (give pointer positions in these pixels). It shows the part of the screen around the person's blue highlighter mark.\n\nQuestion: Explain this step by step."}]}])");
  EXPECT_EQ(messages, expected);
}

// One earlier turn gives three messages: the old question, the old answer, the new question. The
// picture and the screen context belong to the first message, although they are set once on the
// request, while the level text goes to the last one, where it governs the answer now wanted.
TEST(AskContent, FollowUpCarriesTheTalkAndThePictureStaysFirst) {
  AskRequest request;
  // The surrounding blanks are there to be trimmed: the expected text below has "and the nozzle?"
  // with none left around it.
  request.question = " and the nozzle? ";
  // A turn is a question with its answer. The answer ends in a newline, which must come through
  // unchanged.
  request.turns = {{"how does it hover?", "{\"t\":\"card\"}\n"}};
  request.context = "<screen_context>\nApp: video\n</screen_context>";
  request.picture = AskPicture{"png", 10, 20};
  request.level_text = "How to explain it: like to a child.";
  const Json messages = build_ask_content(request);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[0]["content"][0]["type"], "image");
  EXPECT_EQ(
      messages[0]["content"][1]["text"],
      "The attached screenshot is 10 x 20 pixels (give pointer positions in these pixels). It "
      "shows "
      "the part of the screen around the person's blue highlighter mark.\n\nQuestion: how does it "
      "hover?\n\n<screen_context>\nApp: video\n</screen_context>");
  // The earlier answer goes back as a plain string, not as a list of content blocks, and exactly
  // as it was received.
  EXPECT_EQ(messages[1], Json({{"role", "assistant"}, {"content", "{\"t\":\"card\"}\n"}}));
  EXPECT_EQ(messages[2]["role"], "user");
  // From the second question on, the prefix is the follow-up sentence instead of "Question: ",
  // which tells the model that the marked part is still the same one.
  EXPECT_EQ(
      messages[2]["content"],
      Json::array({{{"type", "text"},
                    {"text",
                     "Follow-up question about the same marked part: and the nozzle?\n\nHow to "
                     "explain it: like to a child."}}}));
}

// Without a picture there is no image block and no sentence about a screenshot, and without
// context or level text there are no stray blank lines. A level text, when given, follows the
// question after one blank line.
TEST(AskContent, TypedQuestionWithoutMarkOrContext) {
  const Json plain = build_ask_content(AskRequest{"What is DNS?", {}, "", std::nullopt, ""});
  EXPECT_EQ(
      plain,
      Json::parse(
          R"([{"role":"user","content":[{"type":"text","text":"Question: What is DNS?"}]}])"));
  const Json levelled = build_ask_content(
      AskRequest{"What is DNS?", {}, "", std::nullopt, "How to explain it: expert."});
  EXPECT_EQ(levelled[0]["content"][0]["text"],
            "Question: What is DNS?\n\nHow to explain it: expert.");
}

// The panel's ask differs from the card's in its picture, which comes without a size, so the
// sentence names the screenshot but gives no pixel dimensions. The empty question still gets the
// same default wording, and "ab" encodes to "YWI=".
TEST(AskMessages, PanelAskAndRepair) {
  const Json first = build_ask_messages(PanelAskInput{"", std::string("ab"), "ctx"});
  EXPECT_EQ(first, Json::parse(R"([{"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"YWI="}},
      {"type":"text","text":"The selection is the attached screenshot.\n\nQuestion: Explain this step by step.\n\nctx"}]}])"));

  // A repair is told as a conversation: the original question, the failing code as if the
  // assistant had just sent it, then the error text with a demand for the full code. The model
  // thus sees what it is correcting.
  const Json repair = build_ask_messages(PanelAskInput{"a heart", std::nullopt, ""},
                                         SceneRepair{"tw.noSuchThing();", "not a function"});
  ASSERT_EQ(repair.size(), 3u);
  EXPECT_EQ(repair[0]["content"], Json::array({{{"type", "text"}, {"text", "Question: a heart"}}}));
  EXPECT_EQ(repair[1], Json({{"role", "assistant"}, {"content", "tw.noSuchThing();"}}));
  EXPECT_EQ(repair[2],
            Json({{"role", "user"},
                  {"content",
                   "That code could not be built. The stage reported:\nnot a function\n\nSend the "
                   "complete corrected code, from the first line to the last. Code only."}}));
  // With no code to show there is nothing to repair, so both extra messages are left out even
  // though an error text is given, and the plain question remains. An assistant message with empty
  // content is thereby avoided.
  EXPECT_EQ(build_ask_messages(PanelAskInput{"q", std::nullopt, ""}, SceneRepair{"", "x"}).size(),
            1u);
}

// --- One line of the stream ---

struct LineCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique there and made of letters, digits and underscores.
  const char* name;
  std::string line;
  SseLine expected;
};
void PrintTo(const LineCase& value, std::ostream* out) {
  *out << value.name;
}

class SseLines : public ::testing::TestWithParam<LineCase> {};

// A line is judged by itself here, with no reader state. The comparison covers which alternative
// was chosen as well as its contents, so an ignored line and a text piece with an empty string are
// different results.
TEST_P(SseLines, AreReadByType) {
  EXPECT_EQ(parse_sse_line(GetParam().line), GetParam().expected);
}

// Errors inside a stream arrive after the HTTP status has been sent, so a status is derived from
// the error's type: overloaded_error gives 529, api_error 500, anything else, or no detail at all,
// 400. The server's message is kept where there is one, except for overload, which gets a fixed
// sentence. Lines that are not an object with a known type are ignored rather than reported, so
// keep-alives and unknown events do not end an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseLines,
    ::testing::Values(
        LineCase{
            "text",
            R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}})",
            SseText{"hi"}},
        LineCase{"no_space",
                 R"(data:{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})",
                 SseText{"x"}},
        LineCase{
            "thinking_delta",
            R"(data: {"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})",
            SseIgnore{}},
        LineCase{"stop_reason",
                 R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                 SseStopReason{"end_turn"}},
        LineCase{"null_stop_reason",
                 R"(data: {"type":"message_delta","delta":{"stop_reason":null}})", SseIgnore{}},
        LineCase{
            "overloaded",
            R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
            ServerError{"Claude is very busy right now. Try again in a minute.", std::nullopt,
                        529}},
        LineCase{"api_error",
                 R"(data: {"type":"error","error":{"type":"api_error","message":"Internal"}})",
                 ServerError{"Internal", std::nullopt, 500}},
        LineCase{"api_error_no_message", R"(data: {"type":"error","error":{"type":"api_error"}})",
                 ServerError{"The Claude API reported an error.", std::nullopt, 500}},
        LineCase{
            "other_error",
            R"(data: {"type":"error","error":{"type":"invalid_request_error","message":"Too long"}})",
            ServerError{"Too long", std::nullopt, 400}},
        LineCase{"error_without_detail", R"(data: {"type":"error"})",
                 ServerError{"The Claude API reported an error.", std::nullopt, 400}},
        LineCase{"event_name", "event: content_block_delta", SseIgnore{}},
        LineCase{"comment", ": keep-alive", SseIgnore{}},
        LineCase{"empty_data", "data:", SseIgnore{}},
        LineCase{"not_json", "data: [DONE]", SseIgnore{}},
        LineCase{"array", R"(data: ["type"])", SseIgnore{}},
        LineCase{"ping", R"(data: {"type":"ping"})", SseIgnore{}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The stream reader ---

std::string sse(const std::string& data) {
  // The event name is a dummy on purpose: the reader goes by the type inside the data, and the
  // name line is ignored. The blank line ends the event.
  return "event: x\ndata: " + data + "\n\n";
}
std::string delta(const std::string& text) {
  // Going through dump() escapes quotes and line breaks, so any text stays on a single data line.
  // Characters outside ASCII are written as raw UTF-8, which the split test relies on to cut
  // through the middle of one.
  return sse(nlohmann::json{{"type", "content_block_delta"},
                            {"index", 0},
                            {"delta", {{"type", "text_delta"}, {"text", text}}}}
                 .dump());
}
std::string stop(const std::string& reason) {
  return sse(
      nlohmann::json{{"type", "message_delta"}, {"delta", {{"stop_reason", reason}}}}.dump());
}

// What one run of the reader produced: the text pieces in order of delivery, and the verdict of
// finish(), either a stop reason or an error.
struct Read {
  std::vector<std::string> pieces;
  std::expected<std::string, ServerError> result;
};

// The cuts are offsets from the start of the stream and must ascend within its length. For ten
// bytes and cuts 3 and 7 the reader is fed bytes 0 to 2, 3 to 6 and 7 to 9; with no cuts it gets
// everything at once.
Read read_in_chunks(AskKind kind, const std::string& stream, const std::vector<std::size_t>& cuts) {
  Read read{{}, ""};
  ClaudeStreamReader reader(kind, [&](std::string_view piece) {
    read.pieces.emplace_back(piece);
    return true;
  });
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Every chunk before the last must leave the reader wanting more, so cuts suit only streams
    // that do not end early by an error or a stop.
    EXPECT_EQ(reader.feed(std::string_view(stream).substr(from, cut - from)),
              ClaudeStreamReader::Progress::More);
    from = cut;
  }
  // The outcome of the last chunk is not checked, because some streams end in an error here. What
  // matters then is the result of finish().
  reader.feed(std::string_view(stream).substr(from));
  // Has to come after the last feed: it takes in a final line that has no line end and only then
  // decides between a stop reason and an error.
  read.result = reader.finish();
  return read;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

TEST(StreamReader, SplitAtEveryByteBoundaryGivesTheSameAnswer) {
  // Multi-byte characters, CR LF line ends and an event split across lines.
  const std::string stream = "event: message_start\r\ndata: {\"type\":\"message_start\"}\r\n\r\n" +
                             delta("It bends about 90° · ") + delta("नमस्ते and ok") +
                             stop("end_turn") + sse(R"({"type":"message_stop"})");
  // The uncut run is the yardstick. It is checked against literal values first, as otherwise all
  // runs could agree on the same wrong answer.
  const Read whole = read_in_chunks(AskKind::CardDrawn, stream, {});
  ASSERT_TRUE(whole.result);
  EXPECT_EQ(*whole.result, "end_turn");
  EXPECT_EQ(joined(whole.pieces), "It bends about 90° · नमस्ते and ok");
  // Cutting from 1 to size - 1 leaves both chunks non-empty and covers the awkward places: between
  // CR and LF, inside the word "data", and within a Devanagari letter of three bytes. The separate
  // pieces must match, not just their sum, since a piece follows the event and not the chunk.
  // ASSERT stops at the first bad offset instead of reporting every one.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    const Read split = read_in_chunks(AskKind::CardDrawn, stream, {cut});
    ASSERT_EQ(split.pieces, whole.pieces) << "cut at " << cut;
    ASSERT_EQ(split.result, whole.result) << "cut at " << cut;
  }
  // With a cut after every byte each feed brings a single byte, so a line has to be put together
  // over many calls, which one cut cannot show.
  std::vector<std::size_t> every_byte;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
  const Read bytewise = read_in_chunks(AskKind::CardDrawn, stream, every_byte);
  EXPECT_EQ(bytewise.pieces, whole.pieces);
  EXPECT_EQ(bytewise.result, whole.result);
}

struct EndCase {
  const char* name;
  // The kind matters to the verdict: the same stream without any text is an error for a card and a
  // usable result for a 3D scene that ran out of tokens.
  AskKind kind;
  std::string stream;
  std::vector<std::string> pieces;
  std::expected<std::string, ServerError> result;
};
void PrintTo(const EndCase& value, std::ostream* out) {
  *out << value.name;
}

class StreamEnds : public ::testing::TestWithParam<EndCase> {};

// All streams are fed in one chunk, so what is tested is the verdict at the end and not the
// cutting.
TEST_P(StreamEnds, GiveTheStopReasonOrThePartsSentence) {
  const auto& param = GetParam();
  const Read read = read_in_chunks(param.kind, param.stream, {});
  EXPECT_EQ(read.pieces, param.pieces);
  EXPECT_EQ(read.result, param.result);
}

// Text that arrived makes a success even without a stop reason, which is then "". With no text the
// result is an error, except max_tokens for the two 3D kinds, where the caller is told that the
// allowance ran out. An error event keeps the pieces before it and ends the reading: "c" in
// busy_after_two_pieces is not delivered. Refusals and empty answers have status 0 and the code
// "network_final".
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEnds,
    ::testing::Values(
        EndCase{
            "last_stop_reason_without_line_end",
            AskKind::CardDrawn,
            delta("a") + R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
            {"a"},
            "max_tokens"},
        EndCase{"closed_after_text", AskKind::CardDrawn, delta("a") + delta("b"), {"a", "b"}, ""},
        EndCase{"later_stop_reason_wins",
                AskKind::CardWords,
                delta("a") + stop("x") + stop("end_turn"),
                {"a"},
                "end_turn"},
        EndCase{"busy_after_two_pieces",
                AskKind::CardDrawn,
                delta("a") + delta("b") +
                    sse(R"({"type":"error","error":{"type":"overloaded_error"}})") + delta("c"),
                {"a", "b"},
                std::unexpected(ServerError{"Claude is very busy right now. Try again in a minute.",
                                            std::nullopt, 529})},
        EndCase{"refusal",
                AskKind::CardDrawn,
                stop("refusal"),
                {},
                std::unexpected(ServerError{"Claude declined to explain this selection.",
                                            "network_final", 0})},
        EndCase{"nothing",
                AskKind::CardWords,
                "",
                {},
                std::unexpected(ServerError{"Claude sent no drawing.", "network_final", 0})},
        EndCase{"max_tokens_3d", AskKind::Hq3d, stop("max_tokens"), {}, "max_tokens"},
        EndCase{"max_tokens_repair", AskKind::Hq3dRepair, stop("max_tokens"), {}, "max_tokens"},
        EndCase{"max_tokens_card",
                AskKind::CardDrawn,
                stop("max_tokens"),
                {},
                std::unexpected(ServerError{"Claude sent no drawing.", "network_final", 0})},
        EndCase{"noise_only",
                AskKind::CardDrawn,
                ": ping\nevent: x\ndata:\ndata: nope\n",
                {},
                std::unexpected(ServerError{"Claude sent no drawing.", "network_final", 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// All three events come in one chunk, so the stop must take effect in the middle of it: "a" is
// delivered, "b" is not. The stop reason read before the stop stays available from the reader.
TEST(StreamReader, StopsAtOnceWhenTheHandlerSaysSo) {
  std::vector<std::string> pieces;
  ClaudeStreamReader reader(AskKind::CardDrawn, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return false;
  });
  EXPECT_EQ(reader.feed(stop("x") + delta("a") + delta("b")),
            ClaudeStreamReader::Progress::Stopped);
  EXPECT_EQ(pieces, std::vector<std::string>{"a"});
  EXPECT_EQ(reader.stop_reason(), "x");
}

// --- Against the mock server ---

class Relay : public ::testing::Test {
 protected:
  // Each test gets a fresh server and a data directory of its own, so request logs and busy counts
  // start at zero. The routes capture this, so the fixture must outlive the server.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    MockRoutes routes;
    // Takes the requests under /clerk and writes raw bytes to the connection, which allows answers
    // that are slow, cut short or left open. The path it gets no longer has the /clerk part, as
    // the names matched in scripted() show.
    routes.clerk = [this](MockStream& stream, std::string_view, std::string_view path,
                          const HeaderMap&, std::string_view) { return scripted(stream, path); };
    // Answers two prefixes with fixed failures; for any other path nullopt leaves the request to
    // the mock's own routes. The server runs apart from the test's thread, hence the atomic
    // counter.
    routes.app_api = [this](std::string_view, std::string_view path,
                            std::string_view) -> std::optional<MockApiAnswer> {
      if (path.starts_with("/status503/")) {
        ++api_calls_;
        return MockApiAnswer{503, "upstream connect error"};
      }
      if (path.starts_with("/status400/")) {
        ++api_calls_;
        return MockApiAnswer{400, R"({"error":{"code":"bad_request"}})"};
      }
      return std::nullopt;
    };
    // value() throws if the server did not start, so the test fails here and not later with a
    // puzzling connection error.
    server_ = MockServer::start(std::move(routes)).value();
    use("");
  }
  // The order matters. A handler held in /stall/ must be let go before the server is taken down.
  // The server must go now, not with the members: stall_mutex_ and stall_ are declared after
  // server_ and would be destroyed before it, while its handlers still use them.
  void TearDown() override {
    release();
    set_server_base_override(std::nullopt);
    server_.reset();
  }

  // Points the client at a scripted answer ("/clerk/<name>") or at the mock's own routes ("").
  void use(std::string_view prefix) {
    // The client appends its own path to the base, so "/clerk/refusal" leads to
    // "/clerk/refusal/v1/claude/messages". Prefixes are therefore given without a slash at the
    // end, and the handlers match them with one.
    set_server_base_override(server_->base_url() + std::string(prefix));
  }

  // Runs one streamed ask to its end and blocks until then. The pieces go to the caller's vector,
  // which must outlive the call and, when the call runs on another thread, must not be read before
  // it has returned.
  std::expected<std::string, ServerError> ask(AskKind kind, std::string question,
                                              std::vector<std::string>& pieces,
                                              const shell::CancelToken* cancel = nullptr,
                                              std::optional<AskSource> source = AskSource::Typed) {
    const auto body = build_claude_request(kind, one_question(std::move(question)));
    return stream_claude_via_server(
        server_caller(kToken, source), kToken, kind, body,
        [&](std::string_view piece) {
          pieces.emplace_back(piece);
          // Called after the piece has been stored, so a test woken by it knows that the piece is
          // already in the vector.
          if (on_piece_) on_piece_();
          return true;
        },
        cancel);
  }

  // Picks the answer by the first part of the path. An IoResult that failed is passed on at once,
  // since a client that has gone away makes further writes pointless.
  IoResult scripted(MockStream& stream, std::string_view path) {
    const std::string events = delta("one ") + delta("two") + stop("end_turn");
    if (path.starts_with("/bytewise/")) {
      if (auto head = write_sse_head(stream); !head) return head;
      for (char byte : events) {
        if (auto written = stream.write_all(std::string_view(&byte, 1)); !written) return written;
        // The pause between the bytes gives them a chance to arrive in separate reads instead of
        // being gathered into one.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return {};
    }
    if (path.starts_with("/refusal/")) {
      if (auto head = write_sse_head(stream); !head) return head;
      return stream.write_all(sse(R"({"type":"message_start"})") + stop("refusal"));
    }
    // Promises 5000 bytes and sends a single event, far fewer. When the connection ends, the
    // client can tell from the length that the body is incomplete, which a stream without a length
    // would not show.
    if (path.starts_with("/cutoff/")) {
      return stream.write_all(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 5000\r\n\r\n" +
          delta("one "));
    }
    if (path.starts_with("/stall/")) {
      if (auto head = write_sse_head(stream); !head) return head;
      if (auto written = stream.write_all(delta("first")); !written) return written;
      // Holds the connection open after one piece until release() is called. The predicate covers
      // both a release that came before the wait and a wake-up without cause.
      std::unique_lock lock(stall_mutex_);
      stall_.wait(lock, [&] { return released_; });
      return {};
    }
    // A name that is not scripted gets a plain 500, so a misspelt prefix shows up as a failed ask
    // and not as a hang.
    return stream.write_all("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  }

  // The flag is set under the mutex so that a handler cannot miss it between testing it and going
  // to sleep. It stays set, so later handlers do not wait at all.
  void release() {
    std::lock_guard lock(stall_mutex_);
    released_ = true;
    stall_.notify_all();
  }

  testing::TempDir data_;
  std::unique_ptr<MockServer> server_;
  // Counts the requests answered by the two /status prefixes. The server's request log does not
  // hold these, so the retry tests add both numbers.
  std::atomic<int> api_calls_{0};
  // Empty unless a test sets it. It runs on whichever thread called ask().
  std::function<void()> on_piece_;
  std::mutex stall_mutex_;
  std::condition_variable stall_;
  // Guarded by stall_mutex_.
  bool released_ = false;
};

// Follows one ask with a picture and context from the request to the wire: the answer must come
// back whole, and the logged request must show the right path, headers and body.
TEST_F(Relay, StreamedAskSendsThePartsHeadersAndBody) {
  AskRequest request{"How does the F-35B hover?",
                     {},
                     "<screen_context>x</screen_context>",
                     AskPicture{"\x89PNG-bytes", 640, 480},
                     ""};
  const auto body = build_claude_request(AskKind::CardDrawn, build_ask_content(request));
  std::vector<std::string> pieces;
  auto result = stream_claude_via_server(server_caller(kToken, AskSource::Mark), kToken,
                                         AskKind::CardDrawn, body, [&](std::string_view piece) {
                                           pieces.emplace_back(piece);
                                           return true;
                                         });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "end_turn");
  EXPECT_EQ(joined(pieces), canned_answer(CannedAnswer::F35Card));
  // Thirty full pieces and a last one of 1 to 90 characters give 31, so the count holds for a
  // canned answer of 2701 to 2790 characters and changes with its length.
  EXPECT_EQ(pieces.size(), 31u);  // 90-character pieces, delivered as they came

  const auto log = server_->request_log()->snapshot();
  // Ends the test before log[0] is used if nothing was logged, and shows that a streamed ask that
  // works sends exactly one request.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/claude/messages?kind=notebook");
  // The log keeps the header names in lower case. A header that was not sent makes at() throw,
  // which fails the test too.
  const auto& headers = log[0].headers;
  EXPECT_EQ(headers.at("authorization"), "Bearer " + kToken);
  EXPECT_EQ(headers.at("x-device-id"), device_id());
  EXPECT_EQ(headers.at("x-app-version"), "1.2.1");
  // The hash depends on the machine, so only its length is fixed.
  EXPECT_EQ(headers.at("x-device-hash").size(), 64u);
  EXPECT_EQ(headers.at("x-ask-source"), "mark");
  EXPECT_EQ(headers.at("content-type"), "application/json");
  EXPECT_EQ(headers.at("accept"), "text/event-stream");
  // Asks for an uncompressed body, so the event lines can be read as they arrive.
  EXPECT_EQ(headers.at("accept-encoding"), "identity");
  EXPECT_EQ(headers.at("anthropic-version"), "2026-10-21");
  EXPECT_EQ(headers.at("anthropic-beta"), "server-side-fallback-2026-07-01");
  const auto& sent = log[0].body;
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent["max_tokens"], 16000);
  EXPECT_EQ(sent["output_config"]["effort"], "medium");
  EXPECT_GE(sent["system"][0]["text"].get<std::string>().size(), 5000u);
  // The ten bytes of the picture become sixteen base64 characters. The last byte stands alone
  // after three groups of three, hence the two padding signs.
  EXPECT_EQ(sent["messages"][0]["content"][0]["source"]["data"], "iVBORy1ieXRlcw==");
  EXPECT_EQ(sent["messages"][0]["content"][1]["type"], "text");
}

struct RoutedKind {
  AskKind kind;
  std::string question;
  CannedAnswer answer;
  // The whole logged path with its query, so a change to either the route or the kind's query is
  // noticed.
  std::string_view path;
};
void PrintTo(const RoutedKind& value, std::ostream* out) {
  *out << value.path << " " << value.question;
}

// Relay is a plain fixture, so the parameter comes in through WithParamInterface instead of
// TestWithParam, which would bring in a second Test base.
class RelayKinds : public Relay, public ::testing::WithParamInterface<RoutedKind> {};

// Shows that the kind decides the query and that the mock's answer for it comes back unaltered,
// even the deliberately broken scene: the client passes scene code on without judging it.
TEST_P(RelayKinds, ReachTheirQueryAndStreamTheirAnswer) {
  const auto& param = GetParam();
  std::vector<std::string> pieces;
  auto result = ask(param.kind, param.question, pieces);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "end_turn");
  EXPECT_EQ(joined(pieces), canned_answer(param.answer));
  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, param.path);
  // "typed" is the default source of ask(), which none of these rows overrides.
  EXPECT_EQ(log[0].headers.at("x-ask-source"), "typed");
}

// The words in square brackets steer the mock's choice of answer and are part of the question
// sent. "[cut]" in a repair still yields a complete scene, while the same mark in a first 3D ask
// gives the cut reply tested next.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayKinds,
    ::testing::Values(RoutedKind{AskKind::CardWords, "what are tensors?", CannedAnswer::TensorsCard,
                                 "/v1/claude/messages?kind=notebook"},
                      RoutedKind{AskKind::RedrawDrawn, "the shoulder", CannedAnswer::ShoulderCard,
                                 "/v1/claude/messages?kind=other"},
                      RoutedKind{AskKind::RedrawWords, "[3d] a helix", CannedAnswer::HelixCard,
                                 "/v1/claude/messages?kind=other"},
                      RoutedKind{AskKind::PanelDiagram, "[3d] tcp", CannedAnswer::TcpScene,
                                 "/v1/claude/messages?kind=explain"},
                      RoutedKind{AskKind::Hq3d, "copy DNA", CannedAnswer::DnaScene,
                                 "/v1/claude/messages?kind=hq_3d"},
                      RoutedKind{AskKind::Hq3d, "[flat] tcp", CannedAnswer::TcpScene,
                                 "/v1/claude/messages?kind=hq_3d"},
                      RoutedKind{AskKind::Hq3d, "[broken]", CannedAnswer::BrokenScene,
                                 "/v1/claude/messages?kind=hq_3d"},
                      RoutedKind{AskKind::Hq3dRepair, "[cut]", CannedAnswer::DnaScene,
                                 "/v1/claude/messages?kind=hq_3d_repair"}),
    tw_test::RowName());

// The mock sends a stop reason and no text. For a 3D kind that is a success with "max_tokens", so
// the caller can tell a scene that was too long from a failed connection.
TEST_F(Relay, CutThreeDReplyReturnsMaxTokens) {
  std::vector<std::string> pieces;
  auto result = ask(AskKind::Hq3d, "[cut] an engine", pieces);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "max_tokens");
  EXPECT_TRUE(pieces.empty());
}

struct FailureCase {
  const char* name;
  // Given to use(): empty for the mock's own routes, otherwise one of the scripted failures.
  std::string prefix;
  AskKind kind;
  std::string question;
  ServerError expected;
};
void PrintTo(const FailureCase& value, std::ostream* out) {
  *out << value.name;
}

class RelayFailures : public Relay, public ::testing::WithParamInterface<FailureCase> {};

// The whole error is compared, so the sentence, the code and the status are fixed together.
TEST_P(RelayFailures, GiveThePartsSentenceAndCode) {
  const auto& param = GetParam();
  use(param.prefix);
  std::vector<std::string> pieces;
  auto result = ask(param.kind, param.question, pieces);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), param.expected);
}

// The streamed call does not try again by itself: the mock's first busy answer reaches the caller
// as 529, whereas the whole-answer call below gets past it. The sentence for a bare status depends
// on the body: plain text with no code is put down to the Claude API, while JSON with an error
// code is put down to the app's server, and that code is kept. Limits and expired sign-ins have
// sentences of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayFailures,
    ::testing::Values(
        FailureCase{"expired",
                    "",
                    AskKind::CardDrawn,
                    "[expired] why?",
                    {"Your sign-in expired. Sign in again.", "invalid_token", 401}},
        FailureCase{"busy_first_time",
                    "",
                    AskKind::CardDrawn,
                    "[busy] why?",
                    {"Claude is very busy right now. Try again in a minute.", std::nullopt, 529}},
        FailureCase{"daily_3d_limit",
                    "",
                    AskKind::Hq3d,
                    "[3d-limit] [cut] a pump",
                    {"You've used today's 3D ask. It resets at midnight.", "daily_3d_limit", 429}},
        FailureCase{"refusal",
                    "/clerk/refusal",
                    AskKind::CardDrawn,
                    "why?",
                    {"Claude declined to explain this selection.", "network_final", 0}},
        FailureCase{"plain_text_503",
                    "/status503",
                    AskKind::CardDrawn,
                    "why?",
                    {"The Claude API answered with status 503.", std::nullopt, 503}},
        FailureCase{"bad_request",
                    "/status400",
                    AskKind::CardDrawn,
                    "why?",
                    {"tidewick's server answered with status 400.", "bad_request", 400}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same guarantee as in the byte-by-byte reader test, now through the HTTP layer: two events
// give two pieces, however many reads they took.
TEST_F(Relay, ChunksArrivingOneByteAtATimeGiveTheWholeAnswer) {
  use("/clerk/bytewise");
  std::vector<std::string> pieces;
  auto result = ask(AskKind::CardDrawn, "why?", pieces);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "end_turn");
  EXPECT_EQ(pieces, (std::vector<std::string>{"one ", "two"}));
}

// What was delivered before the break stays with the caller, and the error comes on top of it. The
// middle of the message is the transport's own wording, so only its beginning and end are fixed.
// The error counts as retryable, unlike a refusal or an unreadable answer.
TEST_F(Relay, ABodyThatBreaksOffIsToldAfterWhatCame) {
  use("/clerk/cutoff");
  std::vector<std::string> pieces;
  auto result = ask(AskKind::CardDrawn, "why?", pieces);
  ASSERT_FALSE(result);
  EXPECT_EQ(pieces, std::vector<std::string>{"one "});
  EXPECT_TRUE(result.error().message.starts_with("The answer broke off: "))
      << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(". Try again."));
  EXPECT_EQ(result.error().status, 0);
  EXPECT_TRUE(is_retryable_error(result.error()));
}

TEST_F(Relay, NoServerIsCouldntReach) {
  std::string closed_base;
  {
    // Starting a server and letting it go at the end of this block yields an address on which
    // nothing listens any more, without having to guess a free port.
    auto closed = MockServer::start().value();
    closed_base = closed->base_url();
  }
  // Replaces the base that SetUp chose; TearDown clears the override again.
  set_server_base_override(closed_base);
  std::vector<std::string> pieces;
  auto result = ask(AskKind::CardDrawn, "why?", pieces);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Couldn't reach tidewick's server: "))
      << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(". Check the connection and try again."));
  EXPECT_EQ(result.error().status, 0);
}

TEST_F(Relay, ACancelledStreamStopsAndDeliversNothingMore) {
  use("/clerk/stall");  // one piece, then the server holds the connection open
  shell::CancelToken cancel;
  std::promise<void> first_piece;
  // A promise can be fulfilled only once and a second set_value would throw. This works because
  // /stall/ sends exactly one piece.
  on_piece_ = [&] { first_piece.set_value(); };
  std::vector<std::string> pieces;
  // The ask blocks, so it needs a thread of its own while this one cancels. The future is declared
  // after the token, the promise and the vector, so on leaving the test it waits for the thread
  // before they are destroyed.
  auto running = std::async(std::launch::async,
                            [&] { return ask(AskKind::CardDrawn, "why?", pieces, &cancel); });
  // Makes sure that the cancel falls in the middle of the stream and not before the request was
  // even sent.
  first_piece.get_future().wait();
  cancel.cancel();
  // Also the point from which pieces may be read here, since the other thread has finished with
  // it.
  auto result = running.get();  // returns although the server never ends the stream
  ASSERT_FALSE(result);
  // Cancelling is an error with a code of its own, so callers can tell it from a broken connection
  // and need not show it as a failure.
  EXPECT_EQ(result.error().code, "cancelled");
  EXPECT_EQ(pieces, std::vector<std::string>{"first"});
}

// A handler that returns false ends the call with success, unlike a cancel, which gives an error.
// No stop reason had arrived after the first piece, so the result is the empty string.
TEST_F(Relay, HandlerStopEndsTheStreamWithTheStopReasonSoFar) {
  std::vector<std::string> pieces;
  const auto body = build_claude_request(AskKind::CardDrawn, one_question("why?"));
  auto result = stream_claude_via_server(server_caller(kToken), kToken, AskKind::CardDrawn, body,
                                         [&](std::string_view piece) {
                                           pieces.emplace_back(piece);
                                           return false;
                                         });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
  EXPECT_EQ(pieces.size(), 1u);
}

// --- Answered whole ---

Json plan_body(std::string task) {
  Json body = Json::object();
  body["model"] = "claude-haiku-5-5";
  body["max_tokens"] = 2000;
  body["messages"] = Json::array({{{"role", "user"}, {"content", std::move(task)}}});
  return body;
}

TEST_F(Relay, AnsweredWholeReturnsTheJsonAndItsText) {
  auto answer = claude_via_server(server_caller(kToken, AskSource::Typed),
                                  plan_body("<task>[mail] remind Meera</task>"), AskKind::TaskPlan);
  ASSERT_TRUE(answer) << answer.error().message;
  const ClaudeText text = claude_response_text(*answer);
  EXPECT_EQ(text.stop_reason, "end_turn");
  // The plan is JSON inside the text of a JSON answer, so it has to be parsed a second time.
  EXPECT_EQ(nlohmann::json::parse(text.text)["steps"][0]["action"], "gmail_compose");
  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/claude/messages?kind=task_plan");
  EXPECT_EQ(log[0].headers.count("accept"), 1u);  // the HTTP library's own "*/*" only
  EXPECT_NE(log[0].headers.at("accept"), "text/event-stream");
  // The beta header belongs to the streamed ask only, while the version header is sent with both.
  EXPECT_EQ(log[0].headers.count("anthropic-beta"), 0u);
  EXPECT_EQ(log[0].headers.at("anthropic-version"), "2026-10-21");
}

// The mock is busy for the first request with this text and answers the second, so success with
// two logged requests shows one retry that the caller never notices.
TEST_F(Relay, BusyIsTriedOnceMore) {
  auto answer = claude_via_server(server_caller(kToken), plan_body("<task>[busy] plan it</task>"),
                                  AskKind::TaskPlan);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(server_->request_log()->snapshot().size(), 2u);
  EXPECT_EQ(server_->busy_counts()->count("<task>[busy] plan it</task>"), 2u);
}

struct WholeFailure {
  const char* name;
  std::string prefix;
  std::string task;
  // The error of the last attempt, which is what the caller gets after the retry has failed as
  // well.
  ServerError expected;
  int attempts;  // requests that reached the server
};
void PrintTo(const WholeFailure& value, std::ostream* out) {
  *out << value.name;
}

class WholeFailures : public Relay, public ::testing::WithParamInterface<WholeFailure> {};

// Checks the error and how often the server was asked, because a wrong retry would leave the error
// itself unchanged.
TEST_P(WholeFailures, RetryOnlyWhatTheRuleAllows) {
  const auto& param = GetParam();
  use(param.prefix);
  auto answer = claude_via_server(server_caller(kToken), plan_body(param.task), AskKind::TaskPlan);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), param.expected);
  // Each request is counted in one of the two places only: for plain_text_503_twice the log has 0
  // and api_calls_ 2, for expired_not_retried it is 1 and 0. The cast avoids comparing signed with
  // unsigned numbers.
  EXPECT_EQ(static_cast<int>(server_->request_log()->snapshot().size()) + api_calls_.load(),
            param.attempts);
}

// A 503 may pass, so it is tried twice and then reported. An expired token or a malformed request
// would fail the same way again, so 401 and 400 are sent once.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeFailures,
    ::testing::Values(WholeFailure{"expired_not_retried",
                                   "",
                                   "[expired]",
                                   {"Your sign-in expired. Sign in again.", "invalid_token", 401},
                                   1},
                      WholeFailure{"plain_text_503_twice",
                                   "/status503",
                                   "x",
                                   {"The Claude API answered with status 503.", std::nullopt, 503},
                                   2},
                      WholeFailure{
                          "bad_request_once",
                          "/status400",
                          "x",
                          {"tidewick's server answered with status 400.", "bad_request", 400},
                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Relay, AnsweredWholeThatIsNotJsonIsNotRetried) {
  // Any kind but task_plan gets the mock's event stream, which is not one JSON value.
  auto answer = claude_via_server(server_caller(kToken), plan_body("quiz me"), AskKind::QuizAsk);
  ASSERT_FALSE(answer);
  // The code "network_final" goes with errors for which another attempt is not made, and the
  // status is 0 although the server did answer.
  EXPECT_EQ(answer.error(), (ServerError{"tidewick's server sent an answer that could not be read.",
                                         "network_final", 0}));
  EXPECT_EQ(server_->request_log()->snapshot().size(), 1u);
}

// Without a token the call fails before anything is sent, as the empty log shows, and gives the
// same error as any signed-out call.
TEST_F(Relay, AnsweredWholeNeedsAToken) {
  auto answer = claude_via_server(server_caller(std::nullopt), plan_body("x"), AskKind::TaskPlan);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), signed_out_error());
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
}

// Only blocks of type "text" count, joined in order with nothing between them, so "a" and "b"
// around a tool_use block become "ab".
TEST(ResponseText, JoinsTextBlocksAndSkipsThinking) {
  const auto answer = nlohmann::json::parse(R"({"content":[{"type":"thinking","thinking":"hm"},
      {"type":"text","text":"a"},{"type":"tool_use"},{"type":"text","text":"b"}],"stop_reason":"end_turn"})");
  const ClaudeText text = claude_response_text(answer);
  EXPECT_EQ(text.text, "ab");
  EXPECT_EQ(text.stop_reason, "end_turn");
  // Content that is a string instead of a list must not throw, and a missing stop reason reads as
  // "".
  EXPECT_EQ(claude_response_text(nlohmann::json::parse(R"({"content":"x"})")).stop_reason, "");
}

}  // namespace
}  // namespace tw
