#include "src/util/json_strict.h"

#include <set>
#include <vector>

namespace tw {
namespace {

struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int /*depth*/, nlohmann::ordered_json::parse_event_t event,
                   nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateKey& duplicate) {
    return std::unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tw
