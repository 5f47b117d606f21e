/*
 * Turns the sync state of one account into JSON text and back, and loads and saves it as a file.
 * Reading takes two steps: a SAX parser builds the document and notes where keys were repeated,
 * then the read_ functions check it member by member and hand the first error up, so a state is
 * taken whole or not at all. Writing goes through an ordered document, which keeps the record
 * fields in a fixed order. Loading falls back to a fresh state when the file is missing or does
 * not read.
 */
#include "src/sync/sync_state.h"

#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "shell/log.h"
#include "src/util/files.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
// Either the value read or a short reason. state_from_text drops the reason, so it does not reach
// the log.
template <class T>
using Read = std::expected<T, std::string>;

// Builds the document and notes every object (by its path) that named a key twice: in a map the
// later value wins, in a record the file is unreadable, and only the reader knows which is which.
class DuplicateAwareParser : public nlohmann::json_sax<Json> {
 public:
  explicit DuplicateAwareParser(Json& root) : root_(root) {}
  // Paths such as "/seen/notes" of the objects with a repeated key; the root object has the empty
  // path. Complete only once parsing has ended.
  std::set<std::string> duplicated;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& value) override {
    // Asked before the value arrives, while the object still holds just its earlier members. The
    // path is that of the object and not of the key.
    if (stack_.back()->contains(value)) duplicated.insert(path());
    key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::string path() const {
    std::string out;
    for (const auto& part : paths_) out += "/" + part;
    return out;
  }
  // Puts a value where the parse now stands: as the root, at the end of the open array, or under
  // the last key of the open object. The name it hands back is the path part for that place, which
  // for an array element is its index.
  Json* place(Json value, std::string& name) {
    if (stack_.empty()) {
      root_ = std::move(value);
      name.clear();
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      name = std::to_string(parent.size());
      parent.push_back(std::move(value));
      return &parent.back();
    }
    name = key_;
    Json& slot = parent[key_];
    // A repeated key lands in the same slot, so the later value replaces the earlier one.
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    std::string name;
    place(std::move(value), name);
    return true;
  }
  bool open(Json value) {
    std::string name;
    Json* node = place(std::move(value), name);
    // The root adds no path part, so paths_ is always one shorter than stack_ while anything is
    // open. Inside {"diagrams":{"server":{ the stack holds three nodes and the path is
    // "/diagrams/server".
    if (!stack_.empty()) paths_.push_back(name);
    stack_.push_back(node);
    return true;
  }
  bool close() {
    stack_.pop_back();
    // The stack is popped first: if it is now empty, the root was closed, and the root had put
    // nothing in paths_.
    if (!paths_.empty() && !stack_.empty()) paths_.pop_back();
    return true;
  }

  Json& root_;
  // The containers still open, outermost first. The pointers stay good because a container gets no
  // new member while one of its children is open, so an array cannot move its elements under them.
  std::vector<Json*> stack_;
  std::vector<std::string> paths_;
  // Set anew before each member's value, so it does not matter that a nested object has
  // overwritten it.
  std::string key_;
};

struct Doc {
  std::set<std::string> duplicated;
};

Read<std::int64_t> read_int(const Json& value) {
  // The library also counts unsigned numbers as integers, so this test has to come first.
  // 9223372036854775808 is one above the largest signed value and is refused here instead of
  // turning negative; 5.0 is a float and fails at the end.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected("integer out of range");
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected("not an integer");
}

Read<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected("not a string");
  return value.get<std::string>();
}

// Null gives an empty optional and is no error; any other value that is not a string is one.
Read<std::optional<std::string>> read_opt_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Read<std::optional<std::int64_t>> read_opt_int(const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  auto number = read_int(value);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::int64_t>(*number);
}

// A record's members by field order, from its object or its array form; a missing member is
// null-free absent (nullptr). Fails on a key given twice, or an array longer than the record.
Read<std::vector<const Json*>> record_fields(const Json& value, const std::string& path,
                                             const Doc& doc,
                                             std::initializer_list<std::string_view> names) {
  // The pointers lead into the parsed document, which has to outlive them. Keys of an object that
  // are not among the names are passed over.
  std::vector<const Json*> fields(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() > names.size()) return std::unexpected("too many fields");
    // A shorter array is accepted: ["x"] read with two names fills the first field and leaves the
    // second at nullptr.
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return std::unexpected("not a record");
  if (doc.duplicated.contains(path)) return std::unexpected("a key given twice");
  std::size_t i = 0;
  for (auto name : names) {
    if (auto it = value.find(name); it != value.end()) fields[i] = &*it;
    ++i;
  }
  return fields;
}

// Reads an object with free keys, and a single bad member fails the whole map. Repeated keys are
// not looked up here, so the later value stands.
template <class T, class Fn>
Read<std::unordered_map<std::string, T>> read_map(const Json& value, const std::string& path,
                                                  Fn&& read_value) {
  if (!value.is_object()) return std::unexpected("not an object");
  std::unordered_map<std::string, T> out;
  for (const auto& [key, member] : value.items()) {
    // The path has to be built just as DuplicateAwareParser::path builds it, or a record further
    // down would not find its own entry among the duplicates.
    auto read = read_value(member, path + "/" + key);
    if (!read) return std::unexpected(read.error());
    out[key] = std::move(*read);
  }
  return out;
}

Read<Seen> read_seen(const Json& value, const std::string& path, const Doc& doc) {
  auto fields = record_fields(value, path, doc, {"ms", "print"});
  if (!fields) return std::unexpected(fields.error());
  // Both members are required here, while the other records keep their defaults for a member that
  // is absent.
  if (!(*fields)[0] || !(*fields)[1]) return std::unexpected("a Seen needs ms and print");
  auto ms = read_int(*(*fields)[0]);
  auto print = read_text(*(*fields)[1]);
  if (!ms || !print) return std::unexpected("a Seen of the wrong type");
  return Seen{*ms, std::move(*print)};
}

Read<NoteLink> read_note_link(const Json& value, const std::string& path, const Doc& doc) {
  auto fields = record_fields(value, path, doc, {"explanation", "thumb"});
  if (!fields) return std::unexpected(fields.error());
  NoteLink link;
  if (auto* f = (*fields)[0]) {
    // A null explanation is an error, while a null thumb reads as no picture.
    auto text = read_text(*f);
    if (!text) return std::unexpected(text.error());
    link.explanation = std::move(*text);
  }
  if (auto* f = (*fields)[1]) {
    auto text = read_opt_text(*f);
    if (!text) return std::unexpected(text.error());
    link.thumb = std::move(*text);
  }
  return link;
}

Read<DiagramSync> read_diagrams(const Json& value, const std::string& path, const Doc& doc) {
  auto fields = record_fields(value, path, doc, {"cursor", "server", "pictures"});
  if (!fields) return std::unexpected(fields.error());
  DiagramSync out;
  if (auto* f = (*fields)[0]) {
    auto cursor = read_opt_text(*f);
    if (!cursor) return std::unexpected(cursor.error());
    out.cursor = std::move(*cursor);
  }
  if (auto* f = (*fields)[1]) {
    auto server = read_map<std::int64_t>(
        *f, path + "/server", [](const Json& v, const std::string&) { return read_int(v); });
    if (!server) return std::unexpected(server.error());
    out.server = std::move(*server);
  }
  if (auto* f = (*fields)[2]) {
    if (!f->is_array()) return std::unexpected("pictures is not an array");
    for (const auto& id : *f) {
      auto text = read_text(id);
      if (!text) return std::unexpected(text.error());
      // An id listed twice ends up once in the set.
      out.pictures.insert(std::move(*text));
    }
  }
  return out;
}

// The names stand in the order of the array form, and f[0] to f[8] follow that order, so a name
// added or moved must move its index too. An absent member leaves the default of State: "{}" reads
// as a fresh state, not as damage.
Read<State> read_state(const Json& value, const Doc& doc) {
  auto fields = record_fields(value, "", doc,
                              {"user_id", "cursors", "seen", "html", "html_wanted", "synced_at",
                               "diagrams", "note_links", "links_scanned"});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  auto ints = [](const Json& v, const std::string&) { return read_int(v); };
  State state;
  if (f[0]) {
    auto user = read_opt_text(*f[0]);
    if (!user) return std::unexpected(user.error());
    state.user_id = std::move(*user);
  }
  if (f[1]) {
    auto cursors = read_map<std::string>(
        *f[1], "/cursors", [](const Json& v, const std::string&) { return read_text(v); });
    if (!cursors) return std::unexpected(cursors.error());
    state.cursors = std::move(*cursors);
  }
  if (f[2]) {
    // Two maps, one in the other, with a record at the bottom: a row is checked for repeated keys
    // under a path like "/seen/notes/<row id>".
    auto seen = read_map<SeenMap>(*f[2], "/seen", [&](const Json& kind, const std::string& path) {
      return read_map<Seen>(kind, path, [&](const Json& row, const std::string& row_path) {
        return read_seen(row, row_path, doc);
      });
    });
    if (!seen) return std::unexpected(seen.error());
    state.seen = std::move(*seen);
  }
  if (f[3]) {
    auto html = read_map<std::int64_t>(*f[3], "/html", ints);
    if (!html) return std::unexpected(html.error());
    state.html = std::move(*html);
  }
  if (f[4]) {
    auto wanted = read_map<std::int64_t>(*f[4], "/html_wanted", ints);
    if (!wanted) return std::unexpected(wanted.error());
    state.html_wanted = std::move(*wanted);
  }
  if (f[5]) {
    auto synced = read_opt_int(*f[5]);
    if (!synced) return std::unexpected(synced.error());
    state.synced_at = *synced;
  }
  if (f[6]) {
    auto diagrams = read_diagrams(*f[6], "/diagrams", doc);
    if (!diagrams) return std::unexpected(diagrams.error());
    state.diagrams = std::move(*diagrams);
  }
  if (f[7]) {
    auto links = read_map<NoteLink>(
        *f[7], "/note_links",
        [&](const Json& v, const std::string& path) { return read_note_link(v, path, doc); });
    if (!links) return std::unexpected(links.error());
    state.note_links = std::move(*links);
  }
  if (f[8]) {
    if (!f[8]->is_boolean()) return std::unexpected("links_scanned is not a boolean");
    state.links_scanned = f[8]->get<bool>();
  }
  return state;
}

// Members come out in the order of the unordered map, so two equal states may give different
// texts; compare states and not their files.
template <class Map, class Fn>
Ordered map_json(const Map& map, Fn&& value_of) {
  Ordered out = Ordered::object();
  // The keys are unique already: appended without the ordered map's linear lookup per key,
  // which made a state of thousands of rows quadratic to write.
  auto& members = out.get_ref<Ordered::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, value_of(value));
  return out;
}

Ordered opt_json(const std::optional<std::string>& text) {
  return text ? Ordered(*text) : Ordered(nullptr);
}

}  // namespace

// "a.é" gives "a__.json": the dot becomes one "_", and so do the two bytes of "é" together.
std::string state_file_name(std::string_view user_id) {
  std::string name;
  for (std::size_t i = 0; i < user_id.size();) {
    const auto byte = static_cast<unsigned char>(user_id[i]);
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-';
    name += keep ? static_cast<char>(byte) : '_';
    // One "_" per character, however many bytes its UTF-8 form takes.
    std::size_t length = 1;
    // The lead byte tells the length of the character. A stray continuation byte, below 0xC0,
    // counts as a character of its own.
    if (byte >= 0xF0)
      length = 4;
    else if (byte >= 0xE0)
      length = 3;
    else if (byte >= 0xC0)
      length = 2;
    // A character cut short by the end of the id still counts as one and ends the loop exactly at
    // the end.
    i += std::min(length, user_id.size() - i);
  }
  return name + ".json";
}

std::string state_to_text(const State& state) {
  Ordered out = Ordered::object();
  out["user_id"] = opt_json(state.user_id);
  out["cursors"] = map_json(state.cursors, [](const std::string& c) { return Ordered(c); });
  out["seen"] = map_json(state.seen, [](const SeenMap& rows) {
    return map_json(rows, [](const Seen& s) { return Ordered{{"ms", s.ms}, {"print", s.print}}; });
  });
  out["html"] = map_json(state.html, [](std::int64_t ms) { return Ordered(ms); });
  out["html_wanted"] = map_json(state.html_wanted, [](std::int64_t ms) { return Ordered(ms); });
  out["synced_at"] = state.synced_at ? Ordered(*state.synced_at) : Ordered(nullptr);
  Ordered diagrams = Ordered::object();
  diagrams["cursor"] = opt_json(state.diagrams.cursor);
  diagrams["server"] = map_json(state.diagrams.server, [](std::int64_t ms) { return Ordered(ms); });
  diagrams["pictures"] = Ordered::array();
  for (const auto& id : state.diagrams.pictures) diagrams["pictures"].push_back(id);
  out["diagrams"] = std::move(diagrams);
  out["note_links"] = map_json(state.note_links, [](const NoteLink& link) {
    return Ordered{{"explanation", link.explanation}, {"thumb", opt_json(link.thumb)}};
  });
  out["links_scanned"] = state.links_scanned;
  // Compact output with non-ASCII text left as it is. Bytes that are not valid UTF-8 are written
  // as the replacement character; with the default handler the dump would throw.
  return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::optional<State> state_from_text(std::string_view text) {
  Json root;
  DuplicateAwareParser parser(root);
  // The parser refuses anything but white space after the value.
  if (!Json::sax_parse(text, &parser, nlohmann::detail::input_format_t::json, true)) return {};
  // Reading starts only now because the list of repeated keys is complete only after the whole
  // text. read_state copies what it needs, so nothing in the result points into root.
  auto state = read_state(root, Doc{std::move(parser.duplicated)});
  if (!state) return std::nullopt;
  return std::move(*state);
}

SyncContext load_sync_state(const std::filesystem::path& sync_folder, std::string_view user_id) {
  // This fresh context is also what the failure paths return. Its state has no user_id yet, though
  // account is already set to the id as given.
  SyncContext context{State{}, std::string(user_id), sync_folder / state_file_name(user_id)};
  std::error_code ec;
  // The link itself is examined and not its target, so a dangling link counts as a file that is
  // there and goes on to the reading below. A status that cannot be had counts as no file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(context.path, ec))) return context;
  auto text = read_store_file(context.path, kSyncStateFileCap);
  // "damaged" stands for a text that was read but refused by state_from_text; a failed read brings
  // its own reason.
  std::string why = text ? std::string("damaged") : text.error();
  if (text)
    if (auto state = state_from_text(*text)) {
      context.state = std::move(*state);
      return context;
    }
  // Starting afresh sends everything again; the old file is kept for whoever looks into why.
  auto log = shell::logger("sync");
  // Both outcomes end in the fresh state, and only the log tells them apart.
  if (auto kept = keep_unreadable_file(context.path))
    log->warn("sync: the sync state did not read ({}); kept as {}, starting afresh", why,
              kept->filename().string());
  else
    log->warn("sync: the sync state did not read ({}) and cannot be kept aside ({})", why,
              kept.error());
  return context;
}

void save_sync_state(const SyncContext& context) {
  std::error_code ignored;
  // The error can be ignored: without the folder the write below fails, and that is logged. The
  // state in memory is unaffected, so a later save can still succeed.
  create_private_folders(context.path.parent_path(), ignored);
  if (auto written = write_file_through_tmp(context.path, state_to_text(context.state)); !written)
    shell::logger("sync")->warn("sync: state not saved: {}", written.error());
}

}  // namespace tw::sync
