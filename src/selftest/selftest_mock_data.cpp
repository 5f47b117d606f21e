// Fixed documents of the mock server: the referral programme data and the agent-task plans.
#include <array>

#include "src/selftest/selftest_mock.h"

namespace tw {
namespace {

// Builds the fixed JSON documents that the mock server hands out: the referral data, the
// agent-task plans and a quiz. Nothing here keeps state, so the same arguments give the same
// document. The referral data takes the current time from its caller and sets its times back from
// it, so they keep their distance from now. A task plan is chosen by a marker in square brackets
// within the task text, with a default plan when there is none.
constexpr std::string_view kSite = "https://tidewick.app";
constexpr std::string_view kReferralCode = "TWK7Q2";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHalfDayMs = 43'200'000;

constexpr std::string_view kMailName = "Meera";
constexpr std::string_view kMailAddress = kMockMailAddress;

// Adds no slash of its own, so the path has to start with one.
std::string site(std::string_view path) {
  return std::string(kSite) + std::string(path);
}

}  // namespace

// The place is the friend's age in days: place 2 was accepted two days before now and qualified
// one day before now. Halving the distance keeps qualified_at from falling before accepted_at. It
// is null for any status other than "qualified".
nlohmann::json referral_friend(std::string_view name, std::string_view status, int place,
                               std::int64_t now_ms) {
  const bool qualified = status == "qualified";
  return {
      {"name", std::string(name)},
      {"status", std::string(status)},
      {"reason", nullptr},
      {"accepted_at", now_ms - place * kDayMs},
      {"qualified_at", qualified ? nlohmann::json(now_ms - place * kHalfDayMs) : nlohmann::json()}};
}

// The amounts have to agree across the parts. A reward of 2500 in blocks of 4 makes a block of
// 10000. Of 6 earned rewards, 4 fill a block and are claimable for 10000, the other 2 are locked
// at 5000, and 2 more would complete the next block.
nlohmann::json mock_referral_data(std::int64_t now_ms) {
  nlohmann::json program = {{"enabled", true},
                            {"reward_minor", 2500},
                            {"currency", "INR"},
                            {"block_size", 4},
                            {"block_minor", 10000},
                            {"qualify_within_days", 30},
                            {"new_account_days", 7},
                            {"only_for", "Students of colleges in India"},
                            {"page_url", site("/students/")},
                            {"terms_url", site("/students/terms/")}};
  // joined_at lies five days back (5 × 86,400,000 ms), before the oldest friend in the list was
  // accepted three days back.
  nlohmann::json member = {{"code", std::string(kReferralCode)},
                           {"link", site("/r/") + std::string(kReferralCode)},
                           {"status", "active"},
                           {"joined_at", now_ms - 432'000'000},
                           {"college_name", nullptr},
                           {"id_card_needed", true}};
  // Ordered from the newest to the oldest by place.
  nlohmann::json list = nlohmann::json::array({referral_friend("Asha", "pending", 0, now_ms),
                                               referral_friend("Ravi", "qualified", 1, now_ms),
                                               referral_friend("Neha", "qualified", 2, now_ms),
                                               referral_friend("Arjun", "qualified", 3, now_ms)});
  // The counts stand for seven friends while the list carries four, so a total cannot be had by
  // counting the list. The 6 qualified match earned_count in the balance.
  nlohmann::json friends = {
      {"pending", 1}, {"qualified", 6}, {"not_counted", 0}, {"list", std::move(list)}};
  nlohmann::json balance = {{"earned_count", 6}, {"claimable_count", 4}, {"claimable_minor", 10000},
                            {"locked_count", 2}, {"locked_minor", 5000}, {"in_claim_minor", 0},
                            {"paid_minor", 0},   {"reversed_count", 0},  {"next_unlock_in", 2}};
  // can_claim goes with the full block in the balance and with open_claim being null; a change to
  // one of them calls for a look at the others.
  return {{"program", std::move(program)}, {"invited", nullptr},
          {"member", std::move(member)},   {"friends", std::move(friends)},
          {"balance", std::move(balance)}, {"can_claim", true},
          {"open_claim", nullptr},         {"claims", nlohmann::json::array()}};
}

// Fills in every field of a step, with an empty string for those the action does not use, so no
// key is absent. The subject is set for gmail_compose alone.
nlohmann::json task_plan_step(std::string_view action, std::string_view to, std::string_view title,
                              std::string_view text) {
  return {{"action", std::string(action)},
          {"url", ""},
          {"app", ""},
          {"to", std::string(to)},
          {"subject", action == "gmail_compose" ? "Meeting tomorrow" : ""},
          {"title", std::string(title)},
          {"text", std::string(text)},
          {"start", ""},
          {"end", ""}};
}

nlohmann::json mock_task_plan(std::string_view text) {
  // Only the text before the closing task tag is searched, so a marker in what follows cannot
  // choose the plan. Without the tag, find returns npos and the whole text is taken.
  const std::string_view task = text.substr(0, text.find("</task>"));
  auto plan = [](std::string_view kind, std::string title, std::string say, std::string reason,
                 nlohmann::json steps) {
    return nlohmann::json{{"kind", std::string(kind)},
                          {"title", std::move(title)},
                          {"say", std::move(say)},
                          {"reason", std::move(reason)},
                          {"steps", std::move(steps)}};
  };
  // The markers are tested in turn and the first hit wins: a task with both "[pay]" and "[mail]"
  // gets the refusal. This plan carries nothing but its kind.
  if (task.find("[question]") != std::string_view::npos) {
    return plan("question", "", "", "", nlohmann::json::array());
  }
  // A refusal puts its explanation in reason and leaves say empty; the plans with steps do the
  // reverse.
  if (task.find("[pay]") != std::string_view::npos) {
    return plan(
        "not_possible", "Can't pay bills", "",
        "tidewick never pays for anything. It can set a reminder to pay the bill or open the "
        "payment page.",
        nlohmann::json::array());
  }
  if (task.find("[mail]") != std::string_view::npos) {
    const std::string name(kMailName);
    return plan(
        "task", "Email to " + name, "A Gmail draft to " + name + " about tomorrow's meeting opens.",
        "",
        nlohmann::json::array({task_plan_step(
            "gmail_compose", kMailAddress, "",
            "Hi " + name + ",\n\nJust a reminder that we have a meeting tomorrow.\n\nThanks")}));
  }
  if (task.find("[remind]") != std::string_view::npos) {
    nlohmann::json step = task_plan_step("reminder", "", "", "Rent bharna");
    // task_plan_step leaves start empty, so it is set afterwards. The value has to name the same
    // day and time as the sentence in the plan below.
    step["start"] = "2031-01-05T09:30";
    return plan("task", "Rent reminder", "A reminder to pay the rent on 5 January at 9:30 is set.",
                "", nlohmann::json::array({std::move(step)}));
  }
  // Used when no marker matches. The text has five lines, in keeping with the 5-point summary that
  // the plan announces.
  return plan("task", "Summary to Notion",
              "A 5-point summary of this page goes into a new Notion page.", "",
              nlohmann::json::array({task_plan_step("notion_page", "", "Page summary",
                                                    "- The page explains the main idea\n"
                                                    "- It lists three steps\n"
                                                    "- It ends with a note\n"
                                                    "- Two links are given\n"
                                                    "- Next steps: try it")}));
}

// The answer is an index into the choices counted from 0: 1 in the first question is "Deltoid", 2
// in the second is "Halfway down the humerus". Reordering the choices means changing the index
// too.
nlohmann::json mock_quiz() {
  // All four choices must be given: the array would hold null pointers for those left out, and no
  // string can be made from them.
  auto question = [](const char* text, std::array<const char*, 4> choices, int answer,
                     const char* why) {
    return nlohmann::json{
        {"question", text},
        {"choices", nlohmann::json::array({choices[0], choices[1], choices[2], choices[3]})},
        {"answer", answer},
        {"why", why}};
  };
  return {{"questions",
           nlohmann::json::array(
               {question("Which muscle lifts the arm out to the side?",
                         {"Biceps", "Deltoid", "Trapezius", "Triceps"}, 1,
                         "The deltoid's middle fibres pull the arm up and away from the body."),
                question("Where does the deltoid attach on the arm?",
                         {"The elbow", "The wrist", "Halfway down the humerus", "The collarbone"},
                         2, "It ends on the deltoid tuberosity, halfway down the humerus."),
                question("Which part moves the arm forward?",
                         {"Front fibres", "Back fibres", "Middle fibres", "None"}, 0,
                         "The front fibres swing the arm forward.")})}};
}

}  // namespace tw
