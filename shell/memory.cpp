#include "shell/memory.h"

#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace shell {

void release_free_memory_when_idle() {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        pending = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void keep_large_blocks_off_the_heap() {
  // Setting it also stops the C library from moving it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

WebKitMemoryPressureSettings* web_memory_pressure_settings() {
  // WebKit's own limit is a share of the computer's memory, far above what pages of a tray app
  // that stays open all day should hold, so its processes would never give back what a closed
  // window or a finished answer left. Past a third of this limit a process drops its caches
  // (decoded pictures, fonts, code); past a half it also collects every page's garbage at once.
  // It is never killed: a page gone would be a window that no longer answers.
  constexpr unsigned kLimitMb = 300;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 15);
  return settings;
}

}  // namespace shell
