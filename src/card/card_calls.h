// The calls the card page takes ("nb" {"fn", "args"}), declared once. `send_to_card` sends no
// other name, and card_test checks the page's own lists (web/src/pages/card/frame.ts:
// PAGE_CALLS, which go to the card engine, and OWN_CALLS, which the page handles) against this.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace tw {

inline constexpr std::array<std::string_view, 14> kCardEngineCalls = {
    "start", "reset", "feed",        "end",   "waiting",   "failed",   "goto",
    "next",  "prev",  "setFollowup", "saved", "exporting", "exported", "load"};
inline constexpr std::array<std::string_view, 4> kCardPageCalls = {"shared", "level", "quizPreview",
                                                                   "quizClose"};

constexpr bool is_card_call(std::string_view fn) {
  return std::ranges::find(kCardEngineCalls, fn) != kCardEngineCalls.end() ||
         std::ranges::find(kCardPageCalls, fn) != kCardPageCalls.end();
}

}  // namespace tw
