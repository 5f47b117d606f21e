// The system clipboard (GTK's CLIPBOARD selection). Every function runs GTK code and must be
// called on the main thread after GTK is initialised; callers on other threads post through
// `App::run_on_main`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shell::clipboard {

std::expected<void, std::string> write_text(std::string_view text);

// HTML for applications that take "text/html", and `text` for those that take plain text.
std::expected<void, std::string> write_html(std::string_view html, std::string_view text);

// An image from straight RGBA pixels, four bytes each, row after row.
std::expected<void, std::string> write_image_rgba(std::span<const std::uint8_t> rgba, int width,
                                                  int height);

// An image from the bytes of a PNG file.
std::expected<void, std::string> write_image_png(std::span<const std::uint8_t> png);

// The clipboard's text; an error when it holds none. Waits for the owning application, running
// the main loop meanwhile.
std::expected<std::string, std::string> read_text();

// The same without a loop of its own: `done` gets the text (or the error) from the main loop
// once the owning application has answered. For handlers, in which other events must not run.
void read_text_async(std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace shell::clipboard
