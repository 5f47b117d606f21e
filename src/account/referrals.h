// The invite programme: a thin client of the server's referral routes for the main window's
// invite page (the record, joining, a friend's code, cancelling and sending a claim), the invite
// text copied and the programme's links opened, and whether a new user is asked for a code.
// Failures are one text: "sign_in" whenever the user must sign in again, else a sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/ai/server.h"
#include "src/util/links.h"

namespace tw {

inline constexpr std::string_view kSignInWord = "sign_in";
inline constexpr std::string_view kUnknownClaim = "That claim is not known.";
inline constexpr std::string_view kLinkNotOpened = "That link does not open from here.";
inline constexpr std::string_view kPhotoTooLarge = "The photo can be at most 5 MB.";
inline constexpr std::string_view kPhotoUnreadable =
    "The photo could not be read. Choose it again.";
inline constexpr std::size_t kMaxClaimPhotoBytes = 5'242'880;

// A caller with the session token; "sign_in" when nobody is signed in.
std::expected<ServerCaller, std::string> referral_caller();
// The answer for 2xx; "sign_in" for 401 or a sign-in error code; else `error.message` when it
// is a text, else the status sentence.
std::expected<nlohmann::json, std::string> referral_error(std::uint16_t status,
                                                          const nlohmann::json& answer);

// `user.created_at` read as a signed 64-bit integer: a JSON integer that fits, or a text of an
// optional sign and decimal digits whose value fits.
std::optional<std::int64_t> read_created_at(const nlohmann::json& me);
// {"ask", "program"} from the referral record, the v1/me answer and the time now (ms since 1970).
nlohmann::ordered_json referral_prompt_answer(const nlohmann::json& record,
                                              const nlohmann::json& me, std::int64_t now_ms);

// ASCII letters and digits only, upper-cased.
std::string clean_invite_code(std::string_view code);
// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_claim_id(std::string_view id);
// The trimmed link when it is an https link on the web site, its "www." form or WhatsApp's two
// share hosts; else `kLinkNotOpened`.
std::expected<std::string, std::string> referral_link_to_open(std::string_view url);

// What the claim sheet sends.
struct Claim {
  std::string college_name;
  std::string payee_name;
  std::string payout_method;  // "upi"; anything else is a bank account
  std::string upi_id;
  std::string account_no;
  std::string account_no_confirm;
  std::string ifsc;
  bool confirm = false;
  std::optional<std::string> photo;  // standard base64 with padding
  std::optional<std::string> photo_name;
};

// The command's argument; the reason names the first missing or mistyped key.
std::expected<Claim, std::string> read_claim(const nlohmann::json& value);
// The decoded photo (none for an absent or empty one), or the photo's failure sentence.
std::expected<std::optional<std::string>, std::string> decode_claim_photo(const Claim& claim);
// The file name sent for the photo: ASCII letters, digits, ".", "-", "_", at most 80, else
// "id-card".
std::string claim_file_name(const std::optional<std::string>& photo_name);
// "tidewick-" and 32 lower-case hex digits, new every call.
std::string new_claim_boundary();
// The multipart form, byte for byte.
std::string claim_form_body(const Claim& claim, const std::optional<std::string>& photo,
                            std::string_view boundary);
// The POST of the form with the device headers, the session token and a 60 s time-out.
HttpRequest claim_request(const ServerCaller& caller, const Claim& claim,
                          const std::optional<std::string>& photo, std::string_view boundary);
// The whole claim command against the server: photo checks, caller, form, answer.
std::expected<nlohmann::json, std::string> send_referral_claim(const Claim& claim);

void register_referral_commands();

}  // namespace tw
