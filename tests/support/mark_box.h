// A mark made as a person makes it on the test desktop: the marking started from main, a ring
// drawn around the middle of the screen, a request typed into the mark box and sent.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/app.h"
#include "src/mark/mark.h"
#include "tests/support/desktop_input.h"
#include "tests/support/dispatch_call.h"

namespace tw_test {

// "" once the request was typed and sent, else what went wrong. The request must hold no quote.
inline std::string mark_and_type(shell::App& app, const std::string& request) {
  using namespace std::chrono_literals;
  const auto marks = tw::mark_count(app);
  move_pointer(960, 540);
  if (auto started = call_command(app, "main", "start_marking"); !started)
    return "start_marking: " + started.error();
  if (!wait_until([&] { return tw::is_mark_window_visible(app); }, 5s))
    return "the marking window was not shown";
  std::this_thread::sleep_for(300ms);
  draw_ring(960, 450, 120, 80);
  if (!wait_until([&] { return tw::mark_count(app) == marks + 1; }, 5s))
    return "the ring did not yield a marked picture";
  std::this_thread::sleep_for(400ms);
  const std::string typing = "xdotool type --delay 15 '" + request + "' && xdotool key Return";
  if (std::system(typing.c_str()) != 0) return "xdotool could not type";
  return "";
}

}  // namespace tw_test
