// The referral claim: the one referral request that is a multipart form, built byte by byte,
// with an optional photo of the college ID card.
#include <fmt/format.h>

#include <chrono>

#include "src/account/referrals.h"
#include "src/util/base64.h"
#include "src/util/json_strict.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

using Json = nlohmann::json;

constexpr auto kClaimTimeout = std::chrono::seconds(60);
// Counts bytes, which equal characters here because claim_file_name keeps ASCII only.
constexpr std::size_t kMostNameChars = 80;

// Null counts as a wrong type, not as absent: a null "payeeName" answers "`payeeName` is not a
// string".
std::expected<std::string, std::string> required_text(const Json& value, std::string_view key) {
  auto it = value.find(key);
  if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return it->get<std::string>();
}

// An absent key and a null both become the empty text; a value of another type is still an error.
std::expected<std::string, std::string> optional_text(const Json& value, std::string_view key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return it->get<std::string>();
}

// Unlike optional_text, this keeps "not given" apart from an empty text, since the claim's photo
// fields are optionals.
std::expected<std::optional<std::string>, std::string> nullable_text(const Json& value,
                                                                     std::string_view key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

// Line breaks inside a value would end its part early.
std::string one_line(std::string_view value) {
  // Each break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b", and
  // the length stays the same.
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Only the value is cleaned by one_line. The boundary and the name are written as given, so they
// must hold no quotes or line breaks.
void add_text_part(std::string& body, std::string_view boundary, std::string_view name,
                   std::string_view value) {
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                      name, one_line(value));
}

}  // namespace

std::expected<Claim, std::string> read_claim(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the claim is not an object"));
  Claim claim;
  struct Field {
    std::string_view key;
    std::string Claim::*target;
    bool required;
  };
  // The order of the rows decides which error is reported: with "payeeName" missing and "upiId" a
  // number, the answer is about "payeeName". A new text field needs a row here and a part in
  // claim_form_body.
  static constexpr Field kFields[] = {
      {"collegeName", &Claim::college_name, true},
      {"payeeName", &Claim::payee_name, true},
      {"payoutMethod", &Claim::payout_method, true},
      {"upiId", &Claim::upi_id, false},
      {"accountNo", &Claim::account_no, false},
      {"accountNoConfirm", &Claim::account_no_confirm, false},
      {"ifsc", &Claim::ifsc, false},
  };
  for (const auto& field : kFields) {
    auto text = field.required ? required_text(value, field.key) : optional_text(value, field.key);
    if (!text) return std::unexpected(text.error());
    claim.*field.target = std::move(*text);
  }
  auto confirm = value.find("confirm");
  if (confirm == value.end()) return std::unexpected(std::string("missing field `confirm`"));
  if (!confirm->is_boolean()) return std::unexpected(std::string("`confirm` is not a boolean"));
  // False is accepted here and sent on as "false"; only an absent or mistyped value is refused.
  claim.confirm = confirm->get<bool>();
  auto photo = nullable_text(value, "photo");
  if (!photo) return std::unexpected(photo.error());
  claim.photo = std::move(*photo);
  auto name = nullable_text(value, "photoName");
  if (!name) return std::unexpected(name.error());
  claim.photo_name = std::move(*name);
  return claim;
}

std::expected<std::optional<std::string>, std::string> decode_claim_photo(const Claim& claim) {
  if (!claim.photo || claim.photo->empty()) return std::optional<std::string>();
  const std::string& text = *claim.photo;
  // Refused before decoding: a text this long cannot decode to 5 MB or less.
  if (text.size() % 4 != 0) return std::unexpected(std::string(kPhotoUnreadable));
  // Four characters decode to three bytes, or up to two fewer with padding, hence the "+ 2". A
  // photo of exactly 5242880 bytes takes 1747627 groups, which gives 5242881 here and passes; one
  // group more gives 5242884 and is refused.
  if (text.size() / 4 * 3 > kMaxClaimPhotoBytes + 2)
    return std::unexpected(std::string(kPhotoTooLarge));
  auto bytes = base64_decode(text, Base64Alphabet::Standard);
  if (!bytes) return std::unexpected(std::string(kPhotoUnreadable));
  // The estimate above lets through a text that decodes to 5242881 bytes, so the real size is
  // checked as well.
  if (bytes->size() > kMaxClaimPhotoBytes) return std::unexpected(std::string(kPhotoTooLarge));
  return std::optional<std::string>(std::move(*bytes));
}

// Characters outside the set are dropped, not replaced: "my photo (1).jpg" becomes "myphoto1.jpg".
// That also removes quotes and line breaks, which would break the part's header. A long name is
// cut at the end and may lose its extension.
std::string claim_file_name(const std::optional<std::string>& photo_name) {
  std::string out;
  if (photo_name) {
    for (char c : *photo_name) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      if (!kept) continue;
      out += c;
      if (out.size() == kMostNameChars) break;
    }
  }
  return out.empty() ? std::string("id-card") : out;
}

// The boundary is made of letters, digits and "-", so it can stand unquoted in the Content-Type
// header.
std::string new_claim_boundary() {
  std::string hex;
  for (char c : new_uuid_v4())
    if (c != '-') hex += c;
  return "tidewick-" + hex;
}

// The boundary must be the same text that claim_request puts in the Content-Type header. `photo`
// holds the decoded bytes; the base64 text in the claim is not used here, only its photo name.
std::string claim_form_body(const Claim& claim, const std::optional<std::string>& photo,
                            std::string_view boundary) {
  std::string body;
  add_text_part(body, boundary, "college_name", claim.college_name);
  add_text_part(body, boundary, "payee_name", claim.payee_name);
  add_text_part(body, boundary, "payout_method", claim.payout_method);
  // Only the fields of the chosen method are sent, so account details left in the claim are not
  // sent along with "upi".
  if (claim.payout_method == "upi") {
    add_text_part(body, boundary, "upi_id", claim.upi_id);
  } else {
    add_text_part(body, boundary, "account_no", claim.account_no);
    add_text_part(body, boundary, "account_no_confirm", claim.account_no_confirm);
    add_text_part(body, boundary, "ifsc", claim.ifsc);
  }
  add_text_part(body, boundary, "confirm", claim.confirm ? "true" : "false");
  if (photo) {
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"id_card\"; filename=\"{}\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n",
        boundary, claim_file_name(claim.photo_name));
    // The bytes are appended as they are: passing them through one_line would change every 0x0D
    // and 0x0A byte of the image.
    body += *photo;
    body += "\r\n";
  }
  // The two dashes after the boundary mark the end of the form; the parts before it have them only
  // in front.
  body += fmt::format("--{}--\r\n", boundary);
  return body;
}

HttpRequest claim_request(const ServerCaller& caller, const Claim& claim,
                          const std::optional<std::string>& photo, std::string_view boundary) {
  HttpRequest request;
  request.method = "POST";
  request.url = server_base_url() + "/v1/referrals/claims";
  add_device_headers(request.headers, caller);
  request.headers.emplace_back("Authorization", "Bearer " + caller.token.value_or(""));
  request.headers.emplace_back("Content-Type",
                               "multipart/form-data; boundary=" + std::string(boundary));
  request.body = claim_form_body(claim, photo, boundary);
  request.timeout = kClaimTimeout;
  return request;
}

// The photo is decoded before the session is looked up, so an unreadable or too large one is
// reported without any request, even when nobody is signed in.
std::expected<Json, std::string> send_referral_claim(const Claim& claim) {
  auto photo = decode_claim_photo(claim);
  if (!photo) return std::unexpected(photo.error());
  auto caller = referral_caller();
  if (!caller) return std::unexpected(caller.error());

  const HttpRequest request = claim_request(*caller, claim, *photo, new_claim_boundary());
  auto response = shared_http_client().send(request);
  if (!response) {
    return std::unexpected(
        fmt::format("Couldn't reach tidewick's server: {}. Check the connection and try again.",
                    response.error().description));
  }
  Json answer;
  // A body that was cut off or is not JSON counts as null. The status then decides alone: 2xx
  // succeeds with null, and other statuses get the sign-in word or the status sentence from
  // referral_error.
  if (response->body_complete) answer = parse_json_or_discarded(response->body);
  if (answer.is_discarded()) answer = Json();
  return referral_error(response->head.status, answer);
}

}  // namespace tw
