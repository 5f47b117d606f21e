// The ask-mode commands through the dispatcher: set, get and the auto preview.
#include "src/ask/askmode.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;

[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

class AskModeCommands : public ::testing::Test {
 protected:
  // Settings are held outside the fixture, so each test has to start again from auto. The events
  // are cleared last, so counts begin at zero whatever the setup sent.
  void SetUp() override {
    tw::register_askmode_commands();
    tw::update_settings([](tw::Settings& s) { s.ask_mode = "auto"; });
    app_.clear_events();
  }
  tw_test::Answer call(std::string command, Json args = Json::object()) {
    return tw_test::call_command(app_, "mark", std::move(command), std::move(args));
  }
  shell::testing::RecordingApp app_;
};

TEST_F(AskModeCommands, SetKeepsTheCanonicalNameAndAnnouncesItToEveryWindow) {
  // Outer spaces and letter case are dropped on the way in: "  Visual " is kept, announced and
  // stored as "visual".
  EXPECT_EQ(call("ask_mode_set", {{"mode", "  Visual "}}), Json(nullptr));
  EXPECT_EQ(call("ask_mode_get"), Json("visual"));
  const auto events = app_.events_named("ask-mode");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, Json("visual"));
  // The text is searched as it lies on disk, so the key's spelling and the space after the colon
  // matter too.
  const auto file = tw_test::slurp(tw::settings_path().value());
  EXPECT_NE(file.find("\"askMode\": \"visual\""), std::string::npos) << file;
}

TEST_F(AskModeCommands, AnUnknownNameChangesNothing) {
  ASSERT_EQ(call("ask_mode_set", {{"mode", "text"}}), Json(nullptr));
  // Drops the event of the accepted set, so the empty check at the end speaks only of the refused
  // one.
  app_.clear_events();
  EXPECT_EQ(call("ask_mode_set", {{"mode", "pictures"}}).error(), "auto, visual or text");
  EXPECT_EQ(call("ask_mode_get"), Json("text"));
  EXPECT_TRUE(app_.events_named("ask-mode").empty());
}

TEST_F(AskModeCommands, GetAnswersAutoForAnUnknownSetting) {
  // Writing the setting directly goes round the name check of ask_mode_set, which refuses unknown
  // names.
  tw::update_settings([](tw::Settings& s) { s.ask_mode = "sideways"; });
  EXPECT_EQ(call("ask_mode_get"), Json("auto"));
}

TEST_F(AskModeCommands, PickPreviewsTheKindForTheQuestion) {
  struct Case {
    Json args;
    Json answer;
  };
  // Without a mode the answer is auto. Unlike ask_mode_set, the preview takes an unknown name as
  // auto, so "nonsense" with "draw it" picks visual, while "TEXT" is read as text and overrules
  // the same question.
  const Case cases[] = {
      {{{"question", "give me a summary"}, {"marked", true}, {"mode", "visual"}},
       {{"mode", "visual"}, {"picks", "visual"}}},
      {{{"question", "give me a summary"}, {"marked", true}, {"mode", "auto"}},
       {{"mode", "auto"}, {"picks", "text"}}},
      {{{"question", "give me a summary"}, {"marked", false}},
       {{"mode", "auto"}, {"picks", "text"}}},
      {{{"question", "draw it"}, {"marked", false}, {"mode", "nonsense"}},
       {{"mode", "auto"}, {"picks", "visual"}}},
      {{{"question", "draw it"}, {"marked", false}, {"mode", "TEXT"}},
       {{"mode", "text"}, {"picks", "text"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call("ask_mode_pick", c.args), c.answer) << c.args;
}

TEST_F(AskModeCommands, MissingArgumentsFailInTheCommandLayer) {
  // The first call lacks marked, the second question and the third mode.
  EXPECT_FALSE(call("ask_mode_pick", {{"question", "x"}}));
  EXPECT_FALSE(call("ask_mode_pick", {{"marked", true}}));
  EXPECT_FALSE(call("ask_mode_set"));
}

}  // namespace
