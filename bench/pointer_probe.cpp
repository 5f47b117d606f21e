// From a card step change to the red pointer on the screen, with the whole app in this process on
// the test desktop. A card answer with two steps, each naming a spot of the marked picture, is
// shown; each run turns the card to the other step (the page's "goto", as its step buttons do)
// and times until the screen around the arrow's last spot changes: the card page has reported the
// step's spot, the core has sent it to the pointer page, and the arrow has begun to glide there.
// Prints one JSON line; bench/pointer.sh runs it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/ask/ask.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/platform/platform.h"

namespace {

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::wait_for;

// The marked picture is 400 x 300 pixels cut from the same rectangle of the screen.
constexpr tw::FloatRect kPicture{400, 300, 400, 300};
constexpr const char* kScript =
    "{\"t\":\"card\",\"title\":\"two spots\"}\n"
    "{\"t\":\"step\",\"title\":\"here\",\"say\":\"a\",\"point\":{\"x\":50,\"y\":50,\"label\":\"a\"}"
    "}\n"
    "{\"t\":\"box\",\"id\":\"b\",\"x\":40,\"y\":40,\"text\":\"a box\"}\n"
    "{\"t\":\"step\",\"title\":\"there\",\"say\":\"b\",\"point\":{\"x\":350,\"y\":250,"
    "\"label\":\"b\"}}\n";
constexpr int kSpots[2][2] = {{450, 350}, {750, 550}};
constexpr int kBox = 48;  // the arrow and its label's start, from the tip

std::vector<std::uint8_t> around(int x, int y) {
  auto picture = tw::platform::screen()->capture({x - 4, y - 4, kBox, kBox});
  return picture ? std::move(picture->pixels) : std::vector<std::uint8_t>{};
}

bool differs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 40) return true;
  return false;
}

void measure(shell::App& app, int runs, std::string& out) {
  tw::ask_mark_done(app, tw::MarkedArea{tw::KeptPicture{"", 400, 300, kPicture}, kPicture});
  auto token = tw::start_card(app, std::nullopt, "Where?");
  if (!token) {
    out = R"({"error": "the card did not open"})";
    return;
  }
  tw::feed_whole_answer(app, *token, kScript);
  // The card plays its steps by itself first: wait until it rests on the last one, the arrow there.
  const bool rested = wait_for(
      [&] {
        auto snap = tw::card_snapshot(app);
        auto target = tw::pointer_target(app);
        return snap && !snap->value("streaming", true) && snap->value("index", 0) == 1 && target &&
               target->label == "b";
      },
      30s);
  if (!rested) {
    out = R"({"error": "the card never rested on its last step with the pointer there"})";
    return;
  }
  std::this_thread::sleep_for(2s);
  std::vector<double> moved;
  int at = 1;
  for (int i = 0; i < runs; ++i) {
    const int next = 1 - at;
    const auto before = around(kSpots[at][0], kSpots[at][1]);
    const auto start = Clock::now();
    tw::send_to_card(app, "goto", shell::Json::array({next}));
    if (wait_for([&] { return differs(around(kSpots[at][0], kSpots[at][1]), before); }, 3s))
      moved.push_back(ms_since(start));
    at = next;
    std::this_thread::sleep_for(2s);  // the glide (at most 1 s) and the ring's pulse end
  }
  out = probe::median_p95_line(runs, "moved", "step_to_pointer", moved);
}

}  // namespace

int main(int argc, char** argv) {
  return probe::run_measured_runs(argc, argv, 50, measure);
}
