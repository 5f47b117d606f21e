// The mock app API's share links and the invite programme's writes (join, a friend's code, a
// claim with its multipart form, cancelling a claim), kept in the mock's store like its other
// routes: shares under the kind "shares", claims under "referral_claims" with the ID card photo
// as the file "id_cards/<claim id>", accepted codes under "referral_accepts".
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "src/selftest/selftest_mock.h"
#include "src/util/links.h"

namespace tw {
namespace {

using Json = nlohmann::json;

MockApiAnswer mock_error(std::uint16_t status, std::string_view code, std::string_view message) {
  return MockApiAnswer{status, Json{{"error", {{"code", code}, {"message", message}}}}.dump()};
}

// Only ASCII letters and digits pass, whatever the locale. An empty text passes too, so
// accept_code tests the length itself.
bool is_alnum_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Derives the code from the id alone, so create_share can find an explanation's earlier share by
// it. Dashes are skipped and the first ten other characters kept: "0a1b2c3d-4e5f-6789" gives
// "0a1b2c3d4e".
std::string share_code_for(std::string_view explanation_id) {
  std::string code;
  for (char c : explanation_id)
    if (c != '-' && code.size() < 10) code += c;
  return code;
}

// Repeating the request for a live share answers with the stored URL and leaves its row, views
// included, as it was. A body that is not an object leaves the id empty and ends in the same 409
// as an unknown id.
MockApiAnswer create_share(MockStore& store, std::string_view body) {
  const Json request = json_or_null(body);
  const std::string id = request.is_object() ? request.value("explanation_id", "") : "";
  const auto explanation = mock_get_row(store, "explanations", id);
  if (id.empty() || !explanation)
    return mock_error(409, "not_shareable", "Only saved explanations can be shared.");
  const std::string code = share_code_for(id);
  // A stopped share does not count as existing: it is stored again under the same code, with zero
  // views and "live" set. A row without "live" is taken as live.
  if (auto existing = mock_get_row(store, "shares", code);
      existing && existing->value("live", true))
    return mock_json_ok({{"url", existing->value("url", "")}, {"existing", true}});
  const std::string url = fmt::format("https://{}/s/{}", kWebHost, code);
  mock_put_row(store, "shares",
               Json{{"id", code},
                    {"url", url},
                    {"explanation_id", id},
                    {"title", explanation->value("title", "")},
                    {"question", explanation->value("question", "")},
                    {"views", 0},
                    {"created_at", explanation->value("created_at", Json(0))},
                    {"live", true}});
  return mock_json_ok({{"url", url}, {"existing", false}});
}

// Walks store.rows without locking and keeps pointers into it, so the caller has to keep the store
// from changing meanwhile. The highest seq comes first; stopped shares are listed too, with "live"
// false.
MockApiAnswer list_shares(const MockStore& store) {
  std::vector<const MockRow*> rows;
  if (auto kind = store.rows.find("shares"); kind != store.rows.end())
    for (const auto& [id, row] : kind->second) rows.push_back(&row);
  std::ranges::sort(rows, std::greater{}, &MockRow::seq);
  Json shares = Json::array();
  for (const MockRow* row : rows) shares.push_back(row->item);
  return mock_json_ok({{"shares", std::move(shares)}});
}

// Stopping keeps the row and only clears "live", so a second stop of the same code answers not
// found.
MockApiAnswer stop_share(MockStore& store, std::string_view code) {
  auto share = mock_get_row(store, "shares", code);
  if (!share || !share->value("live", true)) return mock_not_found();
  (*share)["live"] = false;
  mock_put_row(store, "shares", std::move(*share));
  return mock_json_ok({{"ok", true}});
}

// The parts of a multipart form whose boundary is its first line; none when it does not read.
struct FormPart {
  std::string name;
  // Set whenever the part's head has a filename, even an empty one; send_claim tells file parts
  // from text fields by it.
  std::optional<std::string> file_name;
  std::string value;
};

// The key has to end with the opening quote, because the result runs from the key's end to the
// next quote. A missing key or an unclosed quote gives an empty text.
std::string quoted_after(std::string_view head, std::string_view key) {
  const auto at = head.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  const auto end = head.find('"', start);
  return end == std::string_view::npos ? std::string()
                                       : std::string(head.substr(start, end - start));
}

// With the first line "--X" the delimiter is "\r\n--X", so the line break before a boundary is not
// part of the value. After a delimiter, "--\r\n" ends the form, "\r\n" starts the next part, and
// anything else makes the whole form unreadable.
std::optional<std::vector<FormPart>> read_form(std::string_view body) {
  const auto first_line = body.find("\r\n");
  if (!body.starts_with("--") || first_line == std::string_view::npos) return std::nullopt;
  const std::string delimiter = "\r\n" + std::string(body.substr(0, first_line));
  std::vector<FormPart> parts;
  std::size_t at = first_line + 2;
  while (true) {
    const auto head_end = body.find("\r\n\r\n", at);
    const auto next = body.find(delimiter, at);
    // A blank line that comes only after the next delimiter belongs to a later part, so this
    // part's head has no end.
    if (head_end == std::string_view::npos || next == std::string_view::npos || head_end > next)
      return std::nullopt;
    const std::string_view head = body.substr(at, head_end - at);
    // The leading space keeps the search from matching inside filename=", which also ends in
    // name=".
    FormPart part{quoted_after(head, " name=\""), std::nullopt,
                  std::string(body.substr(head_end + 4, next - head_end - 4))};
    if (head.find("filename=\"") != std::string_view::npos)
      part.file_name = quoted_after(head, "filename=\"");
    parts.push_back(std::move(part));
    at = next + delimiter.size();
    if (body.substr(at).starts_with("--\r\n")) return parts;
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
  }
}

MockApiAnswer send_claim(MockStore& store, std::string_view body) {
  auto form = read_form(body);
  if (!form) return mock_error(400, "bad_form", "The claim could not be read.");
  Json claim{{"fields", Json::array()}};
  std::optional<std::string> photo;
  for (auto& part : *form) {
    // A file part becomes the photo whatever its field name, and a later file replaces an earlier
    // one. Its field name is not listed in "fields".
    if (part.file_name) {
      claim["file_name"] = *part.file_name;
      photo = std::move(part.value);
    } else {
      claim["fields"].push_back(part.name);
      claim[part.name] = part.value;
    }
  }
  for (const char* required : {"college_name", "payee_name", "payout_method", "confirm"})
    if (!claim.contains(required))
      return mock_error(400, "bad_form", fmt::format("The claim has no {}.", required));
  // Form values are text, so the tick is the string "true" here, while join reads a JSON boolean.
  if (claim["confirm"] != "true")
    return mock_error(400, "not_confirmed", "Tick the box to confirm.");
  const std::string id = fmt::format("clm{}", store.last_seq + 1);
  claim["id"] = id;
  claim["status"] = "submitted";
  // The size is read before the photo is moved away. A claim without a photo is accepted and then
  // has no "photo_bytes".
  if (photo) {
    claim["photo_bytes"] = photo->size();
    mock_put_file(store, "id_cards/" + id, std::move(*photo));
  }
  mock_put_row(store, "referral_claims", claim);
  return mock_json_ok({{"ok", true}, {"claim", {{"id", id}, {"status", "submitted"}}}});
}

MockApiAnswer cancel_claim(MockStore& store, std::string_view id) {
  auto claim = mock_get_row(store, "referral_claims", id);
  if (!claim || claim->value("status", "") != "submitted") return mock_not_found();
  (*claim)["status"] = "cancelled";
  mock_put_row(store, "referral_claims", std::move(*claim));
  return mock_json_ok({{"ok", true}});
}

MockApiAnswer accept_code(MockStore& store, std::string_view body) {
  const Json request = json_or_null(body);
  const std::string code = request.is_object() ? request.value("code", "") : "";
  if (code.size() != 6 || !is_alnum_text(code))
    return mock_error(400, "bad_code", "That invite code is not known.");
  // The request is certainly an object here: otherwise the code would be empty and already
  // refused.
  mock_put_row(store, "referral_accepts",
               Json{{"id", code}, {"source", request.value("source", "")}});
  return mock_json_ok({{"ok", true}});
}

MockApiAnswer join(std::string_view body) {
  const Json request = json_or_null(body);
  if (!request.is_object() || request.value("confirm", false) != true)
    return mock_error(400, "not_confirmed", "Tick the box to confirm.");
  return mock_json_ok({{"ok", true}});
}

}  // namespace

// An empty result means that the route is not one of these, while a known route with an unknown id
// gets a not-found answer. For v1/referrals/claims/clm7/cancel there are five parts, and the id is
// parts[3].
std::optional<MockApiAnswer> mock_shares_and_referrals(MockStore& store, std::string_view method,
                                                       std::span<const std::string_view> parts,
                                                       std::string_view body) {
  // parts[0] is "v1".
  if (parts.size() >= 2 && parts[1] == "shares") {
    if (parts.size() == 2 && method == "POST") return create_share(store, body);
    if (parts.size() == 2 && method == "GET") return list_shares(store);
    if (parts.size() == 3 && method == "DELETE") return stop_share(store, parts[2]);
    return std::nullopt;
  }
  if (parts.size() < 3 || parts[1] != "referrals" || method != "POST") return std::nullopt;
  if (parts.size() == 3 && parts[2] == "join") return join(body);
  if (parts.size() == 3 && parts[2] == "accept") return accept_code(store, body);
  if (parts.size() == 3 && parts[2] == "claims") return send_claim(store, body);
  if (parts.size() == 5 && parts[2] == "claims" && parts[4] == "cancel")
    return cancel_claim(store, parts[3]);
  return std::nullopt;
}

}  // namespace tw
