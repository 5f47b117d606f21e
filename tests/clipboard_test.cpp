/*
 * Exercises the clipboard wrapper against the real desktop clipboard, so it needs a display and
 * overwrites whatever the user had copied. Tests write through the wrapper, then read back either
 * through it or directly through GTK, which shows what another application would receive. The
 * clipboard is shared state that outlives a single test, so every test that reads it writes its
 * own content first.
 */
#include "shell/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/glib_ptr.h"

namespace {

namespace clipboard = shell::clipboard;

class ClipboardTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so no test touches GTK without a
  // display.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  static GtkClipboard* system() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  // The pixels another application would get, as straight RGBA.
  static std::vector<std::uint8_t> pasted_rgba(int& width, int& height) {
    // With no image on the clipboard the result is empty and width and height keep their old
    // values, which is why callers set them to 0 first.
    shell::GObjectPtr<GdkPixbuf> image(gtk_clipboard_wait_for_image(system()));
    if (!image) return {};
    width = gdk_pixbuf_get_width(image.get());
    height = gdk_pixbuf_get_height(image.get());
    // Both branches must yield a reference that rgba owns: adding alpha creates a new pixbuf,
    // while an image that already has alpha needs an extra ref because two pointers will each
    // release it.
    shell::GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(image.get())
                                          ? GDK_PIXBUF(g_object_ref(image.get()))
                                          : gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
    std::vector<std::uint8_t> out;
    // Rows may be padded, so the copy steps by stride but takes only width * 4 bytes from each.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    for (int y = 0; y < height; ++y)
      out.insert(out.end(), pixels + y * stride, pixels + y * stride + width * 4);
    return out;
  }
};

TEST_F(ClipboardTest, TextRoundTrips) {
  const std::string texts[] = {"plain", "héllo wörld ✓", "two\nlines\tand a tab",
                               std::string(200'000, 'z')};
  for (const auto& text : texts) {
    ASSERT_TRUE(clipboard::write_text(text));
    const auto read = clipboard::read_text();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
  }
}

TEST_F(ClipboardTest, TheAnswerWithoutALoopOfItsOwnCarriesTheText) {
  ASSERT_TRUE(clipboard::write_text("from the tray"));
  // The outer optional records that the callback has run, the inner expected whether the read
  // succeeded; hence the double dereference below.
  std::optional<std::expected<std::string, std::string>> got;
  // The callback writes to a local by reference, so the test must keep iterating the main context
  // until it has fired.
  clipboard::read_text_async([&](std::expected<std::string, std::string> text) { got = text; });
  while (!got) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(*got) << got->error();
  EXPECT_EQ(**got, "from the tray");
}

TEST_F(ClipboardTest, HtmlOffersMarkupAndAPlainTextFallback) {
  ASSERT_TRUE(clipboard::write_html("<p>Hello <b>wörld</b></p>", "Hello wörld"));
  EXPECT_EQ(clipboard::read_text().value_or("(none)"), "Hello wörld");
  GtkSelectionData* html =
      gtk_clipboard_wait_for_contents(system(), gdk_atom_intern_static_string("text/html"));
  ASSERT_NE(html, nullptr);
  gint length = 0;
  // The length is passed on explicitly so that the comparison covers exactly the bytes offered.
  const guchar* data = gtk_selection_data_get_data_with_length(html, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "<p>Hello <b>wörld</b></p>");
  gtk_selection_data_free(html);

  // New content replaces the HTML (and frees it).
  ASSERT_TRUE(clipboard::write_text("after"));
  EXPECT_EQ(clipboard::read_text().value_or("(none)"), "after");
}

TEST_F(ClipboardTest, RgbaPixelsArePastedUnchanged) {
  // Unequal sides expose swapped dimensions, and the half-transparent green exposes premultiplied
  // alpha, which would turn its 255 into 128.
  const std::vector<std::uint8_t> pixels = {
      255, 0, 0,   255, 0,   255, 0,   128,  // row 1: opaque red, half green
      0,   0, 255, 255, 10,  20,  30,  255,  // row 2
      1,   2, 3,   255, 250, 251, 252, 255,  // row 3
  };
  ASSERT_TRUE(clipboard::write_image_rgba(pixels, 2, 3));
  int width = 0, height = 0;
  const auto pasted = pasted_rgba(width, height);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(pasted, pixels);
}

TEST_F(ClipboardTest, PngBytesArePastedAsTheirPicture) {
  shell::GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 1));
  // The fill colour is packed as RRGGBBAA, so each pixel reads back as 33 66 99 ff.
  gdk_pixbuf_fill(source.get(), 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source.get(), &buffer, &size, "png", nullptr, nullptr));
  const std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  ASSERT_TRUE(clipboard::write_image_png(png));
  int width = 0, height = 0;
  const auto pasted = pasted_rgba(width, height);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(pasted, (std::vector<std::uint8_t>{0x33, 0x66, 0x99, 0xff, 0x33, 0x66, 0x99, 0xff, 0x33,
                                               0x66, 0x99, 0xff}));
}

TEST_F(ClipboardTest, RefusesPicturesThatDoNotAddUp) {
  const std::vector<std::uint8_t> eight(8, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;
    int width, height;
  };
  // A 1x2 picture needs 1 * 2 * 4 = 8 bytes, so 7 and 12 both miss. In the last case 0x40000000 *
  // 4 is 2^32, which wraps to 0 in 32-bit arithmetic.
  const Case cases[] = {
      {"too few bytes", std::vector<std::uint8_t>(7, 0), 1, 2},
      {"too many bytes", std::vector<std::uint8_t>(12, 0), 1, 2},
      {"no width", eight, 0, 2},
      {"negative height", eight, 2, -1},
      {"width that overflows a row", eight, 0x40000000, 1},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(clipboard::write_image_rgba(c.rgba, c.width, c.height)) << c.name;
  const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(clipboard::write_image_png(not_png));
  EXPECT_FALSE(clipboard::write_image_png({}));
}

}  // namespace
