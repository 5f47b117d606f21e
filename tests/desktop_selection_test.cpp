// The front app through the accessibility bus: a GTK window of another process, its focused
// entry's selection and its text (a text view and the entries), read by AT-SPI on the test
// desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/mark/front_app.h"
#include "src/platform/front_app.h"
#include "src/platform/platform.h"
#include "tests/support/test_window.h"

// Last: X11's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;

// Started again with TW_TEST_ENTRY set, this program is the GTK window.
[[noreturn]] void serve_gtk_window(GtkWidget* window, GtkWidget* focus) {
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(focus);
  if (GTK_IS_ENTRY(focus)) gtk_editable_select_region(GTK_EDITABLE(focus), 6, 10);
  std::printf("window %lu\n", GDK_WINDOW_XID(gtk_widget_get_window(window)));
  std::fflush(stdout);
  g_timeout_add_seconds(
      60, [](gpointer) -> gboolean { std::_Exit(0); }, nullptr);
  gtk_main();
  std::_Exit(0);
}

GtkWidget* entry_with(const char* text) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  return entry;
}

constexpr const char* kDocumentTitle = "document — tidewick test";

// Started again with TW_TEST_ENTRY or TW_TEST_DOCUMENT set, this program is the GTK window: one
// entry with a selection, or a search entry and an address entry above a text view.
[[maybe_unused]] const bool serving_window = [] {
  if (const char* text = std::getenv("TW_TEST_ENTRY")) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "selection — tidewick test");
    GtkWidget* entry = entry_with(text);
    gtk_container_add(GTK_CONTAINER(window), entry);
    serve_gtk_window(window, entry);
  }
  if (const char* text = std::getenv("TW_TEST_DOCUMENT")) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kDocumentTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(column), entry_with("find in page"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), entry_with("docs.example.org/guide"), FALSE, FALSE, 0);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    serve_gtk_window(window, view);
  }
  return false;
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

TEST(DesktopWindowText, TheTextViewIsTheDocumentAndTheAddressEntryGivesTheLink) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  std::optional<tw::platform::AccessibleWindowText> read;
  for (int attempt = 0; attempt < 3 && !read; ++attempt) {
    ::setenv("TW_TEST_DOCUMENT", "\n  First line\nsecond line\n", 1);
    auto window = tw_test::TestWindow::start({});
    ::unsetenv("TW_TEST_DOCUMENT");
    ASSERT_TRUE(window) << "the GTK window did not start";
    for (int i = 0; i < 160 && !read; ++i) {
      read = tw::platform::atspi_window_text(window->pid(), kDocumentTitle, 14000, 6);
      // The window may be on the bus before its widgets are.
      if (read && read->fields.size() < 2) read.reset();
      if (!read) std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(read) << "no answer from the accessibility bus";
  EXPECT_EQ(read->document, "\n  First line\nsecond line\n");
  EXPECT_EQ(read->fields, (std::vector<std::string>{"find in page", "docs.example.org/guide"}));
  auto taken = tw::window_text_from(*read);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->link, "https://docs.example.org/guide");
  EXPECT_EQ(taken->document, "First line\nsecond line");
  // A process with no window on the bus gives nothing.
  EXPECT_FALSE(tw::platform::atspi_window_text(::getpid() + 100000, kDocumentTitle, 14000, 6));
}

}  // namespace
