// The selected text of the front app through the accessibility bus: a GTK window of another
// process with a selection in its focused entry, read by AT-SPI on the test desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "src/platform/platform.h"
#include "tests/support/test_window.h"

// Last: X11's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;

// Started again with TW_TEST_ENTRY set, this program is the GTK window.
[[maybe_unused]] const bool serving_entry = [] {
  const char* text = std::getenv("TW_TEST_ENTRY");
  if (!text) return false;
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "selection — tidewick test");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 6, 10);
  std::printf("window %lu\n", GDK_WINDOW_XID(gtk_widget_get_window(window)));
  std::fflush(stdout);
  g_timeout_add_seconds(
      60, [](gpointer) -> gboolean { std::_Exit(0); }, nullptr);
  gtk_main();
  std::_Exit(0);
}();

TEST(DesktopSelection, TheFocusedEntrysSelectionComesThroughTheAccessibilityBus) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::optional<std::string> text;
  // The window registers with the bus a moment after it shows. A GTK process that starts while
  // the accessibility bus itself is still starting never registers ("Couldn't register with
  // accessibility bus"), so a window that stays silent is started again.
  for (int attempt = 0; attempt < 3 && !text; ++attempt) {
    ::setenv("TW_TEST_ENTRY", "alpha beta gamma", 1);
    auto window = tw_test::TestWindow::start({});
    ::unsetenv("TW_TEST_ENTRY");
    ASSERT_TRUE(window) << "the GTK window did not start";
    for (int i = 0; i < 160 && !text; ++i) {
      text = tw::platform::atspi_selected_text(window->pid());
      if (!text) std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(text) << "no answer from the accessibility bus";
  EXPECT_EQ(*text, "beta");
  // A process that has no window on the bus gives nothing.
  EXPECT_FALSE(tw::platform::atspi_selected_text(::getpid() + 100000));
}

}  // namespace
