// A small PDF as a web view prints it, for the tests of what is made of printed pages.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tw_test {

// A small PDF as a web view prints it: catalog, a page tree that holds the page size, pages with
// one line of text each, an outline and an information dictionary, a classic cross-reference.
inline std::string printed_pdf(const std::vector<std::string>& page_texts,
                               bool size_on_parent = true) {
  std::vector<std::string> objects;
  const int pages_node = 2, font = 3, outlines = 4, info = 5;
  objects.push_back("<</Type/Catalog/Pages 2 0 R/Outlines 4 0 R>>");
  std::string kids;
  const int first_page = 6;
  for (std::size_t i = 0; i < page_texts.size(); ++i)
    kids += std::to_string(first_page + 2 * i) + " 0 R ";
  objects.push_back("<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(page_texts.size()) +
                    (size_on_parent ? "/MediaBox[0 0 450 420]" : "") +
                    "/Resources<</Font<</F1 3 0 R>>>>>>");
  objects.push_back("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  objects.push_back("<</Type/Outlines/Count 0>>");
  objects.push_back("<</Title(printed)/Producer(a printer)>>");
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    const int content = first_page + 2 * int(i) + 1;
    objects.push_back("<</Type/Page/Parent 2 0 R/Contents " + std::to_string(content) + " 0 R" +
                      (size_on_parent ? "" : "/MediaBox[0 0 300 200]") + ">>");
    const std::string stream = "BT /F1 18 Tf 40 100 Td (" + page_texts[i] + ") Tj ET";
    objects.push_back("<</Length " + std::to_string(stream.size()) + ">>\nstream\n" + stream +
                      "\nendstream");
  }
  (void)pages_node, (void)font, (void)outlines;
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R/Info " +
         std::to_string(info) + " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace tw_test
