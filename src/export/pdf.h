// Joins the one-page PDFs printed for each step into one PDF 1.7 document.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// The first page of each printed PDF, in order, with the page tree, catalog and information
// dictionary made anew (/Title the given title as UTF-8 bytes, /Creator "tidewick"), everything
// the pages do not use left out, and a cross-reference stream.
std::expected<std::string, std::string> write_export_pdf(std::span<const std::string> pages,
                                                         std::string_view title);

}  // namespace tw
