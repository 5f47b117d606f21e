// Polling on the GTK main loop from a desktop test.
#pragma once

#include <glib.h>

#include <functional>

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

}  // namespace tw_test
