// Polling on the GTK main loop from a desktop test.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace tw_test {

// Runs `poll` on the main loop every 100 ms until it returns false.
inline void every_100ms(std::function<bool()> poll) {
  auto* boxed = new std::function<bool()>(std::move(poll));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// Runs `work` once on the main loop after `ms` milliseconds.
inline void later(int ms, std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on a thread of its own while the default main loop turns, until the work is done:
// for a start that hands its arguments to a running instance served on this loop.
inline void beside_main_loop(const std::function<void()>& work) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread beside([&] {
    work();
    // Quit from the loop's own context, so a quit before the loop runs is not lost.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  beside.join();
  g_main_loop_unref(loop);
}

}  // namespace tw_test
