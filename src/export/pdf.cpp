/*
 * Copies the first page of each input, and the objects it reaches, into one list of serialized
 * objects, renumbering references on the way. `write_export_pdf` feeds a single Joiner: `add`
 * parses an input with QPDF, writes its page and drains the queue of objects found, and `finish`
 * adds the page tree, catalog and cross-reference stream. An object's number is its place in the
 * list, so entries must not move once a number is given out. The number map, queue and current
 * page belong to one input at a time; the object and page lists grow across all of them.
 */
#include "src/export/pdf.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>
#include <set>
#include <stdexcept>
#include <vector>

#include "src/util/utf8.h"

namespace tw {
namespace {

constexpr std::string_view kProducer = "tidewick \xC2\xB7 tidewick.app";
// Attributes a page may take from its ancestors in the page tree. The new tree's root has none of
// them, so `add` copies them onto the page itself.
constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

bool has_type(QPDFObjectHandle object, std::string_view type) {
  // A stream carries its /Type in its dictionary. Where the key is missing, getKey gives a null
  // object and the answer is false.
  QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
  if (!dict.isDictionary()) return false;
  QPDFObjectHandle value = dict.getKey("/Type");
  return value.isName() && value.getName() == type;
}

// A literal string: the bytes as they are, with the three special characters escaped and line
// ends written so that no reader can change them.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    // Readers turn a bare carriage return inside a literal string into a line feed; the escape
    // keeps it. A line feed can stay as it is.
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  return out + ")";
}

// A text string as readers decode it: ASCII as it is (PDFDocEncoding agrees with ASCII), anything
// else as UTF-16BE behind its byte-order mark, so "·" or "é" do not read as two Latin-1 letters.
std::string text_string(std::string_view utf8) {
  if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return literal(utf8);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  // The conversion puts the byte-order mark in front itself: "é" becomes <FEFF00E9>.
  for (unsigned char byte : QUtil::utf8_to_utf16(to_valid_utf8(utf8))) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out + ">";
}

// The joined document as a list of objects; number n is `objects[n - 1]`.
class Joiner {
 public:
  Joiner() { objects_.emplace_back(); }  // 1: the Pages node, written at the end

  // `n` counts from one and serves only the messages. A failure can leave half-written objects in
  // the list, so the Joiner must be dropped after an error, as `write_export_pdf` does.
  std::expected<void, std::string> add(std::string_view bytes, int n) {
    auto source = std::make_shared<QPDF>();
    std::vector<QPDFObjectHandle> pages;
    try {
      source->setSuppressWarnings(true);
      const std::string name = "page " + std::to_string(n);
      // QPDF reads from `bytes` without copying, so they must outlive `source`, which is kept
      // until the Joiner goes.
      source->processMemoryFile(name.c_str(), bytes.data(), bytes.size());
      pages = source->getAllPages();
    } catch (const std::exception& failure) {
      return std::unexpected("page " + std::to_string(n) + " could not be read (" + failure.what() +
                             ")");
    }
    if (pages.empty()) return std::unexpected("page " + std::to_string(n) + " is empty.");
    try {
      QPDFObjectHandle page = pages.front();
      std::map<std::string, QPDFObjectHandle> inherited;
      // The walk goes from the nearest ancestor upwards and keeps the first value found, as
      // inheritance demands. The set stops it when a damaged file has a loop of parents.
      std::set<QPDFObjGen> seen{page.getObjGen()};
      for (QPDFObjectHandle node = page.getKey("/Parent");
           node.isDictionary() && seen.insert(node.getObjGen()).second;
           node = node.getKey("/Parent"))
        for (const char* key : kInheritable)
          if (!page.hasKey(key) && !inherited.contains(key) && node.hasKey(key))
            inherited[key] = node.getKey(key);
      // Object ids are unique only within one PDF; keeping the old map would tie object 5 of this
      // input to object 5 of the last.
      current_ = {};
      page_ = page.getObjGen();
      // Numbered before its keys are written, so that anything pointing back to the page, such as
      // an annotation, finds its number.
      const int number = number_of(page);
      std::string text = "<<";
      for (const auto& key : page.getKeys()) {
        if (key == "/Parent") continue;
        text += key + " " + write(page.getKey(key));
      }
      for (const auto& [key, value] : inherited) text += key + " " + write(value);
      text += "/Parent 1 0 R>>";
      objects_[number - 1] = std::move(text);
      // Writing the page filled the queue, so its objects follow now, while `current_` and `page_`
      // still describe this input.
      drain();
      kids_.push_back(number);
      sources_.push_back(std::move(source));
    } catch (const std::exception& failure) {
      return std::unexpected("page " + std::to_string(n) + " could not be read (" + failure.what() +
                             ")");
    }
    return {};
  }

  std::expected<std::string, std::string> finish(std::string_view title) {
    if (kids_.empty()) return std::unexpected(std::string("no pages"));
    std::string kids;
    for (int kid : kids_) kids += (kids.empty() ? "" : " ") + std::to_string(kid) + " 0 R";
    objects_[0] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(kids_.size()) + ">>";
    objects_.push_back("<</Type/Catalog/Pages 1 0 R>>");
    // Numbers start at one, so the size just after the push is the number of the object pushed.
    const std::size_t catalog = objects_.size();
    objects_.push_back("<</Title" + text_string(title) + "/Creator" + text_string("tidewick") +
                       "/Producer" + text_string(kProducer) + ">>");
    const std::size_t information = objects_.size();

    // The second line is a comment of four bytes above 127, the customary sign that the file is
    // binary.
    std::string out = "%PDF-1.7\n%\xBB\xAD\xC0\xDE\n";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = objects_.size() + 1;
    offsets.push_back(out.size());
    // Offsets are stored in four bytes, and the largest is the cross-reference stream's own, which
    // is the current size.
    if (out.size() > UINT32_MAX)
      return std::unexpected(std::string("the PDF could not be written (it is over 4 GB)"));
    std::string entries;
    // Seven bytes, high byte first, matching /W[1 4 2]: an object at offset 0x12AB gives 01 00 00
    // 12 AB 00 00.
    auto entry = [&entries](std::uint8_t type, std::uint32_t field, std::uint16_t generation) {
      entries += char(type);
      for (int shift = 24; shift >= 0; shift -= 8) entries += char((field >> shift) & 0xFF);
      entries += char(generation >> 8);
      entries += char(generation & 0xFF);
    };
    // Object 0 is the head of the free list, with generation 65535 by convention.
    entry(0, 0, 0xFFFF);
    for (auto offset : offsets) entry(1, static_cast<std::uint32_t>(offset), 0);
    // Highest number plus one. A page with one content stream gives objects 1 to 5, the
    // cross-reference stream is 6, /Size is 7 and the entries take 49 bytes.
    const std::string size = std::to_string(xref + 1);
    out += std::to_string(xref) + " 0 obj\n<</Type/XRef/Size " + size + "/Root " +
           std::to_string(catalog) + " 0 R/Info " + std::to_string(information) +
           " 0 R/W[1 4 2]/Index[0 " + size + "]/Length " + std::to_string(entries.size()) +
           ">>\nstream\n" + entries + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(offsets.back()) + "\n%%EOF\n";
    return out;
  }

 private:
  // Objects of the page's document that the kept page reaches get numbers after the highest
  // in use; page trees, catalogs, outlines and other pages are never taken over.
  static bool left_out(QPDFObjectHandle object) {
    return has_type(object, "/Pages") || has_type(object, "/Catalog") ||
           has_type(object, "/Outlines") || has_type(object, "/Outline") ||
           has_type(object, "/Page") || has_type(object, "/ObjStm") || has_type(object, "/XRef") ||
           has_type(object, "/Linearized");
  }

  int number_of(QPDFObjectHandle object) {
    // The first request reserves an empty slot and queues the object; later ones return the same
    // number. So a shared object is written once per input, and objects that refer to each other
    // do not loop.
    auto [it, added] = current_.try_emplace(object.getObjGen(), 0);
    if (added) {
      objects_.emplace_back();
      it->second = static_cast<int>(objects_.size());
      queue_.push_back(object);
    }
    return it->second;
  }

  // The object's own content; the objects it refers to as references to their new numbers
  // (a reference to a left-out object becomes null).
  std::string write(QPDFObjectHandle object, bool top = false) {
    // `drain` sets `top` for the object it is writing, so that an array or dictionary gives its
    // body here and not a reference to itself.
    if (object.isIndirect() && !top) {
      // Must come before the `left_out` test, which would turn references to the kept page into
      // null because it is a /Page.
      if (object.getObjGen() == page_) return reference(object);
      if (object.isNull() || left_out(object)) return "null ";
      return std::to_string(number_of(object)) + " 0 R ";
    }
    if (object.isArray()) {
      std::string text = "[";
      for (const auto& item : object.getArrayAsVector()) text += write(item);
      return text + "]";
    }
    if (object.isDictionary()) {
      std::string text = "<<";
      for (const auto& key : object.getKeys()) text += key + " " + write(object.getKey(key));
      return text + ">>";
    }
    return object.unparse() + " ";
  }

  std::string reference(QPDFObjectHandle object) {
    return std::to_string(current_.at(object.getObjGen())) + " 0 R ";
  }

  void drain() {
    // Writing an object can queue more, so this runs until nothing new is reached.
    while (!queue_.empty()) {
      QPDFObjectHandle object = queue_.front();
      queue_.pop_front();
      const int number = current_.at(object.getObjGen());
      if (object.getObjGen() == page_) continue;  // written by `add`
      if (object.isStream()) {
        QPDFObjectHandle dict = object.getDict();
        // Still compressed as in the source; the copied /Filter entries keep describing it.
        const auto data = object.getRawStreamData();
        std::string text = "<<";
        // The source's length may be a reference to another object, so it is dropped and the real
        // size written below.
        for (const auto& key : dict.getKeys())
          if (key != "/Length") text += key + " " + write(dict.getKey(key));
        text += "/Length " + std::to_string(data->getSize()) + ">>\nstream\n";
        text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        text += "\nendstream";
        objects_[number - 1] = std::move(text);
      } else {
        // `write` may grow `objects_`. Assignment evaluates its right side first, so the slot is
        // looked up only after any reallocation.
        objects_[number - 1] = write(object, true);
      }
    }
  }

  std::vector<std::string> objects_;
  std::vector<int> kids_;
  std::vector<std::shared_ptr<QPDF>> sources_;
  std::map<QPDFObjGen, int> current_;
  std::deque<QPDFObjectHandle> queue_;
  QPDFObjGen page_;
};

}  // namespace

std::expected<std::string, std::string> write_export_pdf(std::span<const std::string> pages,
                                                         std::string_view title) {
  Joiner joiner;
  int n = 0;
  // The first input that fails ends the whole export; an empty span gets its error from `finish`.
  for (const auto& page : pages)
    if (auto added = joiner.add(page, ++n); !added) return std::unexpected(added.error());
  return joiner.finish(title);
}

}  // namespace tw
