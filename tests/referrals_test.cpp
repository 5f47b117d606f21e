// The invite programme's client: reading the server's answers, the prompt's decision, the codes,
// ids and links it accepts, the claim's multipart form, and the eight commands against the
// self-test's mock server over real HTTP.
#include "src/account/referrals.h"

#include <gtest/gtest.h>

#include "src/util/base64.h"
#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using Json = nlohmann::json;
using testing::SignInWorld;

// Both times are in milliseconds: 24 * 60 * 60 * 1000 = 86'400'000. The prompt subtracts
// created_at from the time it is given, so the two must share this unit.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'790'000'000'000;

// ---- answers ----

struct ErrorCase {
  const char* name;
  std::uint16_t status;
  Json answer;
  // The left side is the answer to pass on, the right side the sentence or the "sign_in" marker
  // that the command returns as its error.
  std::expected<Json, std::string> expected;
};

// The cases pin an order of precedence. A 2xx status passes the answer on whatever it holds, even
// null. A 401, or the code invalid_token under another status, becomes "sign_in". After that
// error.message is used if it is text, an empty one included, and only then the general sentence
// that carries the status number.
TEST(ReferralError, TurnsStatusAndAnswerIntoOneResult) {
  const ErrorCase cases[] = {
      {"2xx passes the answer", 201, Json{{"ok", true}}, Json{{"ok", true}}},
      {"2xx with a body that was not JSON", 200, Json(), Json()},
      {"401 with any body", 401, Json{{"error", {{"message", "x"}}}},
       std::unexpected(std::string("sign_in"))},
      {"400 with invalid_token", 400, Json{{"error", {{"code", "invalid_token"}}}},
       std::unexpected(std::string("sign_in"))},
      {"403 with a message", 403, Json{{"error", {{"code", "banned"}, {"message", "Paused."}}}},
       std::unexpected(std::string("Paused."))},
      {"an empty message is still the message", 409, Json{{"error", {{"message", ""}}}},
       std::unexpected(std::string())},
      {"403 with an empty body", 403, Json(),
       std::unexpected(std::string("tidewick's server answered with status 403. Try again."))},
      {"a message that is not text", 500, Json{{"error", {{"message", 12}}}},
       std::unexpected(std::string("tidewick's server answered with status 500. Try again."))},
  };
  for (const auto& c : cases) EXPECT_EQ(referral_error(c.status, c.answer), c.expected) << c.name;
}

// ---- the prompt ----

Json record_with(Json program, Json invited = Json()) {
  Json record{{"program", std::move(program)}};
  // With no invitation the key is left out altogether instead of being written as null, so the
  // default argument stands for a record that never mentions one.
  if (!invited.is_null()) record["invited"] = std::move(invited);
  return record;
}
// Takes a Json and not a number because the cases pass created_at both as an integer and as text.
Json me_created(Json created_at) {
  return Json{{"user", {{"id", "usr_1"}, {"created_at", std::move(created_at)}}}};
}

// The age is kNow minus created_at, and the window is inclusive: 7 * kDay exactly still asks, one
// millisecond more does not. Text must be a whole number that fits the integer, with an optional
// plus sign, so 99999999999999999999 counts as no date. Whatever cannot be read as a date leads to
// ask = false, never to an error.
TEST(ReferralPrompt, AsksOnlyANewUserOfARunningProgramme) {
  struct Case {
    const char* name;
    Json record;
    Json me;
    bool ask;
  };
  // Leaves new_account_days out, so the cases that use it run with the default of 7 days.
  const Json on = {{"enabled", true}};
  const Case cases[] = {
      {"3 days old, 7-day default", record_with(on), me_created(kNow - 3 * kDay), true},
      {"3 days old, 2-day window", record_with({{"enabled", true}, {"new_account_days", 2}}),
       me_created(kNow - 3 * kDay), false},
      {"exactly at the window", record_with(on), me_created(kNow - 7 * kDay), true},
      {"a millisecond past it", record_with(on), me_created(kNow - 7 * kDay - 1), false},
      {"created_at as digits", record_with(on), me_created(std::to_string(kNow - kDay)), true},
      {"created_at with a plus sign", record_with(on), me_created("+" + std::to_string(kNow)),
       true},
      {"a fraction does not read", record_with(on), me_created("1790000000000.5"), false},
      {"a lone sign does not read", record_with(on), me_created("-"), false},
      {"an overflow does not read", record_with(on), me_created("99999999999999999999"), false},
      {"no created_at", record_with(on), Json{{"user", {{"id", "usr_1"}}}}, false},
      {"already invited", record_with(on, {{"status", "pending"}}), me_created(kNow), false},
      {"enabled as text", record_with({{"enabled", "true"}}), me_created(kNow), false},
      {"a negative window", record_with({{"enabled", true}, {"new_account_days", -1}}),
       me_created(kNow), false},
      {"a fractional window takes the default",
       record_with({{"enabled", true}, {"new_account_days", 0.5}}), me_created(kNow - 6 * kDay),
       true},
  };
  for (const auto& c : cases) {
    const auto answer = referral_prompt_answer(c.record, c.me, kNow);
    EXPECT_EQ(answer["ask"], c.ask) << c.name;
    // The programme is handed back unchanged even when ask is false, so the caller can still show
    // its terms without a second request.
    EXPECT_EQ(answer["program"], c.record["program"]) << c.name;
  }
  // A record with no programme gives null under the key instead of dropping it. Comparing the
  // dumped text also pins that the answer has no further keys.
  EXPECT_EQ(referral_prompt_answer(Json::object(), me_created(kNow), kNow).dump(),
            R"({"ask":false,"program":null})");
}

// ---- codes, ids, links ----

TEST(ReferralInputs, CodesIdsAndLinks) {
  // Letters are raised to capitals and the dash and the space fall out, so a code typed in groups
  // matches the stored form TWK7Q2.
  EXPECT_EQ(clean_invite_code("twk-7q 2"), "TWK7Q2");
  // All three characters lie outside ASCII and are dropped, not converted, which leaves an empty
  // code instead of an error.
  EXPECT_EQ(clean_invite_code("ß·—"), "");

  // An id ends up inside the path of the cancel request, so a slash or a space must not get
  // through: "a/b" would address another path. The length runs from 1 to 64, both ends included.
  const struct {
    std::string id;
    bool known;
  } ids[] = {{std::string(64, 'a'), true},
             {std::string(65, 'a'), false},
             {"a/b", false},
             {"", false},
             {"clm_1-x", true},
             {"clm 1", false}};
  for (const auto& c : ids) EXPECT_EQ(is_claim_id(c.id), c.known) << c.id;

  const struct {
    const char* url;
    // An empty optional means the link is refused; otherwise it is the exact text to open, with
    // the outer white space removed.
    std::optional<std::string> opened;
  } links[] = {
      {"https://tidewick.app/students/", "https://tidewick.app/students/"},
      {"  https://www.tidewick.app/students/terms/ \n", "https://www.tidewick.app/students/terms/"},
      {"https://wa.me/?text=hi", "https://wa.me/?text=hi"},
      {"https://api.whatsapp.com/send?text=hi", "https://api.whatsapp.com/send?text=hi"},
      {"http://tidewick.app/students/", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"https://tidewick.app.example.com/", std::nullopt},
      {"https://", std::nullopt},
      {"tidewick.app/students/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : links) {
    auto result = referral_link_to_open(c.url);
    if (c.opened) {
      EXPECT_EQ(result, *c.opened) << c.url;
    } else {
      EXPECT_EQ(result, std::unexpected(std::string(kLinkNotOpened))) << c.url;
    }
  }
}

// ---- the claim ----

Json claim_json() {
  // The smallest claim that reads without an error. The tests below change one thing at a time in
  // a copy of it, so a field added here changes what they all start from.
  return Json{{"collegeName", "IIT Delhi"},
              {"payeeName", "Asha K"},
              {"payoutMethod", "upi"},
              {"upiId", "asha@okaxis"},
              {"confirm", true}};
}

TEST(ReferralClaim, ReadsTheArgumentAndRefusesMissingOrMistypedFields) {
  auto claim = read_claim(claim_json());
  ASSERT_TRUE(claim);
  // Optional text that is missing reads as an empty string, while a missing photo stays an empty
  // optional, so the two kinds of absence have to be tested differently.
  EXPECT_EQ(claim->account_no, "");
  EXPECT_EQ(claim->photo, std::nullopt);

  const struct {
    const char* key;
    Json value;  // null removes the key
  } broken[] = {{"collegeName", Json()},
                {"payeeName", 3},
                {"payoutMethod", Json()},
                {"confirm", "true"},
                {"confirm", Json()},
                {"upiId", false},
                {"photo", 12}};
  for (const auto& c : broken) {
    // Each round starts from a fresh valid claim, so the one key it removes or replaces is the
    // only possible reason for the refusal.
    Json value = claim_json();
    if (c.value.is_null()) {
      value.erase(c.key);
    } else {
      value[c.key] = c.value;
    }
    EXPECT_FALSE(read_claim(value)) << c.key;
  }
}

// The expected body is spelled out in full because a multipart reader depends on the exact line
// ends and on the closing "--B--". The account number is set on purpose: a UPI claim must leave it
// out even when the user filled it in.
TEST(ReferralClaim, FormBodyByteForByte) {
  Claim upi{.college_name = " IIT\r\nDelhi ",
            .payee_name = "Asha",
            .payout_method = "upi",
            .upi_id = "asha@okaxis",
            .account_no = "123",
            .confirm = true};
  // CR and LF in a value each become one space, so " IIT\r\nDelhi " is sent as " IIT  Delhi " with
  // two spaces inside and the outer ones kept. Left as they were, they could break up the lines of
  // the part.
  EXPECT_EQ(claim_form_body(upi, std::nullopt, "B"),
            "--B\r\nContent-Disposition: form-data; name=\"college_name\"\r\n\r\n IIT  Delhi \r\n"
            "--B\r\nContent-Disposition: form-data; name=\"payee_name\"\r\n\r\nAsha\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"payout_method\"\r\n\r\nupi\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"upi_id\"\r\n\r\nasha@okaxis\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"confirm\"\r\n\r\ntrue\r\n"
            "--B--\r\n");

  // "UPI" in capitals is a bank claim; the photo part comes last with its cleaned name.
  Claim bank = upi;
  bank.payout_method = "UPI";
  bank.confirm = false;
  bank.photo_name = "my card (1).png";
  // The explicit length of 7 keeps the zero byte and the line end after it. Built from the bare
  // literal, the string would stop after the first 4 bytes and the test would no longer show that
  // the photo travels as raw bytes.
  const std::string body = claim_form_body(bank, std::string("\x89PNG\0\r\n", 7), "B");
  // Empty bank fields are still sent as empty parts, here account_no_confirm and ifsc, so that the
  // server is the one to judge them. An unticked box is likewise sent as "false" and not left out.
  EXPECT_NE(
      body.find("name=\"account_no\"\r\n\r\n123\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"account_no_confirm\"\r\n\r\n\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"ifsc\"\r\n\r\n\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"confirm\"\r\n\r\nfalse\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"id_card\"; "
                "filename=\"mycard1.png\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                std::string("\x89PNG\0\r\n", 7) + "\r\n--B--\r\n"),
      std::string::npos)
      << body;
  // The copied claim still holds a UPI id, so this shows that the payout method decides which
  // fields go out, not which fields are filled in.
  EXPECT_EQ(body.find("upi_id"), std::string::npos);
}

// Characters that are not accepted are dropped, not replaced: "my card (1).png" becomes
// "mycard1.png", and the slashes of a path vanish while its dots stay. The result is cut to 80
// characters, and "id-card" steps in when no name was given or nothing of it is left.
TEST(ReferralClaim, FileNamesAndBoundaries) {
  const struct {
    std::optional<std::string> given;
    std::string sent;
  } names[] = {{"my card (1).png", "mycard1.png"},
               {"कार्ड", "id-card"},
               {std::string(100, 'x'), std::string(80, 'x')},
               {std::nullopt, "id-card"},
               {"../../etc/passwd", "....etcpasswd"}};
  for (const auto& c : names) EXPECT_EQ(claim_file_name(c.given), c.sent);

  const std::string a = new_claim_boundary(), b = new_claim_boundary();
  EXPECT_NE(a, b);
  // 9 is the length of "tidewick-" and 32 the number of hex digits after it. The size is asserted
  // first, because the checks below rely on the digits starting at index 9.
  ASSERT_EQ(a.size(), 9u + 32u);
  EXPECT_TRUE(a.starts_with("tidewick-"));
  // The search starts behind the prefix, whose own letters such as "t" and "w" are not hex digits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 9), std::string::npos) << a;

  const HttpRequest request =
      claim_request(server_caller("tok"), *read_claim(claim_json()), std::nullopt, a);
  EXPECT_EQ(request.method, "POST");
  EXPECT_TRUE(request.url.ends_with("/v1/referrals/claims"));
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));
  // Compares names with regard to case and returns an empty string for a header that is not there,
  // so the check on X-Device-Id below fails both for a missing and for an empty one.
  const auto header = [&](std::string_view name) {
    for (const auto& [key, value] : request.headers)
      if (key == name) return value;
    return std::string();
  };
  EXPECT_EQ(header("Authorization"), "Bearer tok");
  // The boundary in this header must be the one that separates the parts of the body, or the
  // server cannot split the form.
  EXPECT_EQ(header("Content-Type"), "multipart/form-data; boundary=" + a);
  EXPECT_FALSE(header("X-Device-Id").empty());
}

TEST(ReferralClaim, PhotoChecks) {
  Claim claim = *read_claim(claim_json());
  const struct {
    const char* name;
    std::optional<std::string> photo;
    // Three outcomes in one value: an error sentence, success without a photo (the inner optional
    // is empty), or success with the number of decoded bytes.
    std::expected<std::optional<std::size_t>, std::string> expected;
  } cases[] = {
      {"no photo", std::nullopt, std::optional<std::size_t>()},
      {"an empty photo", "", std::optional<std::size_t>()},
      {"at the limit", base64_encode(std::string(kMaxClaimPhotoBytes, 'a')),
       std::optional<std::size_t>(kMaxClaimPhotoBytes)},
      {"one byte over", base64_encode(std::string(kMaxClaimPhotoBytes + 1, 'a')),
       std::unexpected(std::string(kPhotoTooLarge))},
      {"far over", base64_encode(std::string(3 * kMaxClaimPhotoBytes, 'a')),
       std::unexpected(std::string(kPhotoTooLarge))},
      {"a character outside the alphabet", "AAA*", std::unexpected(std::string(kPhotoUnreadable))},
      {"padding removed", "QQ", std::unexpected(std::string(kPhotoUnreadable))},
  };
  // The limit counts decoded bytes, not base64 characters: exactly kMaxClaimPhotoBytes passes and
  // one more is refused. An empty string counts as no photo. "QQ" would be one byte if its two
  // padding signs were there; without them it is unreadable.
  for (const auto& c : cases) {
    claim.photo = c.photo;
    auto decoded = decode_claim_photo(claim);
    if (!c.expected) {
      EXPECT_EQ(decoded, std::unexpected(c.expected.error())) << c.name;
    } else {
      // Stops the test on an error, since reading the value of a failed result below would be
      // undefined.
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      EXPECT_EQ(decoded->has_value(), c.expected->has_value()) << c.name;
      if (decoded->has_value()) {
        EXPECT_EQ((*decoded)->size(), **c.expected) << c.name;
      }
    }
  }
}

// ---- the commands against the mock server ----

class ReferralCommands : public SignInWorld {
 protected:
  void SetUp() override {
    SignInWorld::SetUp();
    register_referral_commands();
  }
  void TearDown() override {
    // The token is set through a free function and not held by the fixture, so it has to be
    // dropped here. A token left behind would make the signed-out test send real requests.
    set_token_override(std::nullopt);
    SignInWorld::TearDown();
  }
  std::optional<Json> row(std::string_view kind, std::string_view id) {
    // The mock server answers requests from the same store, so each look into it from a test takes
    // the store's mutex.
    std::lock_guard lock(store_->mutex);
    return mock_get_row(*store_, kind, id);
  }
  std::size_t rows(std::string_view kind) {
    std::lock_guard lock(store_->mutex);
    auto it = store_->rows.find(std::string(kind));
    // A kind that was never stored has no entry, which counts as zero rows. Using find instead of
    // the subscript keeps the lookup from adding an empty one.
    return it == store_->rows.end() ? 0 : it->second.size();
  }
  Json claim_with_photo(std::size_t bytes) {
    Json claim = claim_json();
    // The byte 0xAB is not valid text on its own, so a photo that was treated as text on its way
    // would not come back equal.
    claim["photo"] = base64_encode(std::string(bytes, '\xAB'));
    claim["photoName"] = "card.png";
    return claim;
  }
};

TEST_F(ReferralCommands, SignedOutEveryServerCommandAsksForASignInAndSendsNothing) {
  const struct {
    const char* command;
    Json args;
  } calls[] = {
      {"referrals_me", Json::object()},        {"referrals_prompt", Json::object()},
      {"referrals_join", {{"confirm", true}}}, {"referrals_accept", {{"code", "TWK7Q2"}}},
      {"referrals_cancel", {{"id", "clm1"}}},  {"referrals_claim", {{"claim", claim_json()}}}};
  for (const auto& c : calls)
    EXPECT_EQ(call(c.command, c.args), std::unexpected(std::string("sign_in"))) << c.command;
  // The id is judged before the session is: without a sign-in a malformed one gets its own
  // sentence, while "clm1" above gets as far as "sign_in".
  EXPECT_EQ(call("referrals_cancel", {{"id", "a/b"}}), std::unexpected(std::string(kUnknownClaim)));
  // The photo is checked before the sign-in.
  EXPECT_EQ(call("referrals_claim", {{"claim", claim_with_photo(kMaxClaimPhotoBytes + 1)}}),
            std::unexpected(std::string(kPhotoTooLarge)));
  // Both records of the mock server must be empty: a refusal that came only after a request had
  // gone out would show here.
  EXPECT_TRUE(api_seen().empty());
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
}

TEST_F(ReferralCommands, ReadsTheRecordAndThePromptWithTheSessionAndTheComputersHash) {
  set_token_override("tok-ref");
  auto record = call("referrals_me");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["member"]["code"], "TWK7Q2");
  EXPECT_EQ((*record)["friends"]["list"].size(), 4u);

  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/referrals/me");
  EXPECT_EQ(log[0].headers.at("authorization"), "Bearer tok-ref");
  // The hash is checked by its length alone, because its value depends on the computer that runs
  // the test.
  EXPECT_EQ(log[0].headers.at("x-device-hash").size(), 64u);

  // The mock's v1/me has no creation time, so nobody is asked; the programme comes along.
  auto prompt = call("referrals_prompt");
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_EQ((*prompt)["ask"], false);
  EXPECT_EQ((*prompt)["program"]["enabled"], true);
  EXPECT_EQ(api_seen().back().target, "/v1/me");
}

TEST_F(ReferralCommands, JoinAcceptAndServerRefusals) {
  set_token_override("tok-ref");
  EXPECT_EQ(call("referrals_join", {{"confirm", true}}), Json({{"ok", true}}));
  EXPECT_EQ(call("referrals_join", {{"confirm", false}}),
            std::unexpected(std::string("Tick the box to confirm.")));
  // The unticked box is sent as it is and the refusal comes from the server; the client does not
  // decide this one itself.
  EXPECT_EQ(api_seen().back().body, R"({"confirm":false})");

  EXPECT_EQ(call("referrals_accept", {{"code", "twk-7q 2"}}), Json({{"ok", true}}));
  // The code goes out in its cleaned form, and the client adds the source on its own; the caller
  // passes nothing but the code.
  EXPECT_EQ(api_seen().back().body, R"({"code":"TWK7Q2","source":"app_code"})");
  EXPECT_EQ(row("referral_accepts", "TWK7Q2"), Json({{"id", "TWK7Q2"}, {"source", "app_code"}}));
  // An empty cleaned code is still sent; the server says no.
  EXPECT_EQ(call("referrals_accept", {{"code", "--"}}),
            std::unexpected(std::string("That invite code is not known.")));
  EXPECT_EQ(api_seen().back().body, R"({"code":"","source":"app_code"})");

  // The token is still set here, so this covers a session that the server has stopped accepting,
  // as opposed to one that is missing.
  force_api_status("/v1/referrals/join", 401);
  EXPECT_EQ(call("referrals_join", {{"confirm", true}}), std::unexpected(std::string("sign_in")));
}

TEST_F(ReferralCommands, AClaimWithAPhotoAtTheLimitIsSentAndCanBeCancelled) {
  set_token_override("tok-ref");
  auto sent = call("referrals_claim", {{"claim", claim_with_photo(kMaxClaimPhotoBytes)}});
  ASSERT_TRUE(sent) << sent.error();
  const std::string id = (*sent)["claim"]["id"];
  auto claim = row("referral_claims", id);
  ASSERT_TRUE(claim);
  // The mock lists the fields in the order in which they arrived, so this also pins the order of
  // the form's parts.
  EXPECT_EQ((*claim)["fields"],
            Json({"college_name", "payee_name", "payout_method", "upi_id", "confirm"}));
  EXPECT_EQ((*claim)["upi_id"], "asha@okaxis");
  EXPECT_EQ((*claim)["file_name"], "card.png");
  {
    // The block ends the lock before the calls below: rows() takes the same mutex again and would
    // otherwise wait for itself.
    std::lock_guard lock(store_->mutex);
    EXPECT_EQ(mock_get_file(*store_, "id_cards/" + id), std::string(kMaxClaimPhotoBytes, '\xAB'));
  }

  // One byte more never leaves the computer.
  const auto requests = api_seen().size();
  EXPECT_EQ(call("referrals_claim", {{"claim", claim_with_photo(kMaxClaimPhotoBytes + 1)}}),
            std::unexpected(std::string(kPhotoTooLarge)));
  EXPECT_EQ(api_seen().size(), requests);
  EXPECT_EQ(rows("referral_claims"), 1u);

  EXPECT_EQ(call("referrals_cancel", {{"id", id}}), Json({{"ok", true}}));
  EXPECT_EQ(api_seen().back().target, "/v1/referrals/claims/" + id + "/cancel");
  // Cancelling needs no data, yet an empty JSON object is sent and not an empty body.
  EXPECT_EQ(api_seen().back().body, "{}");
  EXPECT_EQ((*row("referral_claims", id))["status"], "cancelled");
  // The server no longer knows it as open: its own sentence comes through.
  EXPECT_EQ(call("referrals_cancel", {{"id", id}}), std::unexpected(std::string("No such thing.")));
}

TEST_F(ReferralCommands, NoAnswerFromTheServer) {
  set_token_override("tok-ref");
  // Nothing is expected to listen on port 1 of this computer, so the connection fails at once
  // without the network being involved.
  set_server_base_override("http://127.0.0.1:1");
  auto record = call("referrals_me");
  ASSERT_FALSE(record);
  // A failed connection must not look like a missing session, or the page would ask a signed-in
  // user to sign in again.
  EXPECT_NE(record.error(), "sign_in");
  auto claim = call("referrals_claim", {{"claim", claim_json()}});
  ASSERT_FALSE(claim);
  // The start and the end of the sentence are fixed; between them stands the reason for the
  // failure, which differs between systems and is therefore not compared.
  EXPECT_TRUE(claim.error().starts_with("Couldn't reach tidewick's server: ")) << claim.error();
  EXPECT_TRUE(claim.error().ends_with(". Check the connection and try again.")) << claim.error();
}

TEST_F(ReferralCommands, OpenRefusesAForeignLinkWithoutASignIn) {
  // No token is set in this test, so the answer shows that the link is judged without asking for a
  // session first.
  EXPECT_EQ(call("referrals_open", {{"url", "https://example.com/"}}),
            std::unexpected(std::string(kLinkNotOpened)));
}

}  // namespace
}  // namespace tw
