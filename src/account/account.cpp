/*
 * Sign-in, restore and sign-out change the shared session store, then publish_account_state reads
 * it back and tells the main window, the sync hooks and the tray. Email sign-in arrives as two
 * commands, while a Google sign-in starts as a command and finishes through the deep link. Both
 * register the computer before they publish. The store is reached through lock_session_store and
 * the hooks through their own mutex, since start-up and deep-link work runs on the runtime's
 * blocking threads. Photos take a separate path, from the cache file to the network, and come out
 * as data URLs.
 */
#include "src/account/account.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "shell/log.h"
#include "shell/opener.h"
#include "src/account/plan.h"
#include "src/ai/server.h"
#include "src/core/commands.h"
#include "src/core/main_window.h"
#include "src/core/selftest_flag.h"
#include "src/core/sync_requests.h"
#include "src/core/tray_refresh.h"
#include "src/platform/device.h"
#include "src/util/base64.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/paths.h"

namespace tw {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kPhotoFile = "account-photo.json";
// Counts the raw picture bytes. Base64 adds a third, so a picture at the limit becomes 2,666,668
// characters of data URL.
constexpr std::size_t kMaxPhotoBytes = 2'000'000;
// Applies to each address tried, so a photo with two addresses can wait this long twice.
constexpr auto kPhotoTimeout = std::chrono::seconds(20);
// The sign-in service's image host offers resized variants.
constexpr std::string_view kImageHostPrefix = "https://img.clerk.com/";

auto log() {
  return shell::logger("account");
}

// The mutex guards the hooks because they are set by one caller and read from tasks on other
// threads.
struct HooksCell {
  std::mutex mutex;
  AccountSyncHooks hooks;
};

// Built on first use, which keeps it independent of the order in which other statics are
// initialised.
HooksCell& hooks_cell() {
  static HooksCell cell;
  return cell;
}

// Gives a copy, so a hook runs after the mutex is released and may itself set new hooks without a
// deadlock.
AccountSyncHooks sync_hooks() {
  auto& cell = hooks_cell();
  std::lock_guard lock(cell.mutex);
  return cell.hooks;
}

// "200", or the error's status and message.
std::string outcome_text(const std::expected<ServerReply, ServerError>& reply) {
  if (reply) return fmt::format("{}", reply->status);
  return fmt::format("{} {}", reply.error().status, reply.error().message);
}

// Goes by the leading bytes and not by the server's content type. The four bytes between "RIFF"
// and "WEBP" are skipped, and a bare 12-byte WebP header is refused because at least one byte must
// follow it.
std::optional<std::string> picture_type(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (bytes.size() >= 13 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "webp";
  if (bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")))
    return "gif";
  return std::nullopt;
}

// The file holds a single photo, so a changed photo address is a miss. An unreadable or malformed
// file is a miss too, and the caller then fetches the picture again and replaces the file.
std::optional<std::string> cached_photo(const std::filesystem::path& file,
                                        const std::string& photo_url) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto cache = parse_json_strict(*text);
  if (!cache || !cache->is_object()) return std::nullopt;
  auto url = cache->find("url");
  auto data = cache->find("data");
  if (url == cache->end() || *url != photo_url || data == cache->end() || !data->is_string())
    return std::nullopt;
  return data->get<std::string>();
}

// The picture at one address as a data URL; none for anything the page cannot show.
std::optional<std::string> fetch_photo(const std::string& address) {
  HttpRequest request;
  request.url = address;
  request.timeout = kPhotoTimeout;
  std::string body;
  bool too_big = false;
  // The callback gets the answer's head along with each piece, so a status outside 200 to 299 is
  // turned away before any of its body is kept.
  auto head =
      shared_http_client().send(request, [&](const HttpHead& answer, std::string_view piece) {
        if (answer.status < 200 || answer.status > 299) return false;
        // Refuses a large picture early: a declared 2000001 stops here, 2000000 goes on. A length
        // that does not parse to its last character, or overflows, is ignored and the running
        // total below decides.
        if (auto length = answer.header("content-length")) {
          std::uint64_t declared = 0;
          auto [end, error] =
              std::from_chars(length->data(), length->data() + length->size(), declared);
          if (error == std::errc() && end == length->data() + length->size() &&
              declared > kMaxPhotoBytes) {
            too_big = true;
            return false;
          }
        }
        // Holds even when the declared length is absent or false. With 1,999,000 bytes kept, a
        // piece of 1,001 is refused and one of 1,000 still fits.
        if (body.size() + piece.size() > kMaxPhotoBytes) {
          too_big = true;
          return false;
        }
        body.append(piece);
        return true;
      });
  if (!head) {
    if (head.error().kind == HttpFailureKind::NoAnswer)
      log()->info("account: picture: {}", head.error().description);
    return std::nullopt;
  }
  if (head->status < 200 || head->status > 299) {
    log()->info("account: picture: {}", head->status);
    return std::nullopt;
  }
  // The status can be 200 although the body was cut short. Without this flag the kept part could
  // still start like a picture and pass picture_type.
  if (too_big) return std::nullopt;
  auto type = picture_type(body);
  if (!type) return std::nullopt;
  return "data:image/" + *type + ";base64," + base64_encode(body);
}

CommandResult account_status_command(CommandCall&) {
  return account_payload(account_snapshot());
}

CommandResult sign_out_command(CommandCall& call) {
  return sign_out(call.app, call.args.flag("wipe"));
}

CommandResult sign_in_email_start_command(CommandCall& call) {
  if (auto started = start_email_sign_in(call.args.text("email")); !started)
    return std::unexpected(shown_message(started.error()));
  return Json();
}

// Registers the computer before publishing, and answers from a fresh snapshot so that the reply
// matches the stored state.
CommandResult sign_in_email_verify_command(CommandCall& call) {
  if (auto person = verify_email_code(call.args.text("code")); !person)
    return std::unexpected(shown_message(person.error()));
  register_device();
  publish_account_state(call.app);
  return account_payload(account_snapshot());
}

// A null answer means only that the sign-in has started. Its result comes later through
// handle_sign_in_link and reaches the page as "account-changed".
CommandResult sign_in_google_command(CommandCall&) {
  if (auto started = start_google_sign_in(shell::open_url); !started)
    return std::unexpected(started.error());
  return Json();
}

// Having no photo is answered with null, not with an error.
CommandResult account_photo_command(CommandCall&) {
  auto photo = account_photo();
  return photo ? Json(*photo) : Json();
}

CommandResult plan_status_command(CommandCall& call) {
  return plan_view_json(plan_status(call.app));
}

}  // namespace

std::optional<Person> account_snapshot() {
  load_client_token();
  return lock_session_store()->person;
}

std::optional<Person> signed_in_person() {
  return lock_session_store()->person;
}

// The three keys are present in every payload, with null for a missing person or error, so a
// reader need not test for them.
OrderedJson account_payload(const std::optional<Person>& person,
                            const std::optional<std::string>& error) {
  OrderedJson payload;
  payload["signedIn"] = person.has_value();
  payload["person"] = person ? person_json(*person) : OrderedJson();
  payload["error"] = error ? OrderedJson(*error) : OrderedJson();
  return payload;
}

void emit_account_changed(shell::App& app, const OrderedJson& payload) {
  app.emit_to("main", "account-changed", payload);
}

// One snapshot serves the log, the page and the sync, so they agree even if the session changes
// meanwhile. An error does not imply signed out: a failed sign-in can leave an earlier person in
// place.
void publish_account_state(shell::App& app, const std::optional<std::string>& error) {
  const auto person = account_snapshot();
  log()->info("account: {}{}", person ? "signed in" : "signed out",
              error ? " (" + *error + ")" : std::string());
  emit_account_changed(app, account_payload(person, error));
  // The tray's plan line reads the kept view: it goes with the account, not at the next start.
  if (!person)
    if (auto* plan = app.try_state<PlanState>()) {
      std::lock_guard lock(plan->mutex);
      plan->view.reset();
    }
  // In a self-test, or with sync not set up or switched off, the hook is not called. An empty id
  // tells it that nobody is signed in.
  if (!selftest_mode() && sync_is_set_up() && !sync_switched_off()) {
    if (auto changed = sync_hooks().account_changed)
      changed(app, person ? std::optional<std::string>(person->id) : std::nullopt);
  }
  // Asked for after the plan view is cleared, so the tray is not rebuilt from the plan of an
  // account that has gone.
  schedule_tray_refresh();
}

void set_account_sync_hooks(AccountSyncHooks hooks) {
  auto& cell = hooks_cell();
  std::lock_guard lock(cell.mutex);
  cell.hooks = std::move(hooks);
}

// Without a client token there is nothing to restore, and the signed-out state is published
// without asking the service.
void restore_session(shell::App& app) {
  load_client_token();
  if (!lock_session_store()->client_token) {
    publish_account_state(app);
    return;
  }
  // The answer is checked only for failure; the person is read from the store afterwards. A failed
  // call is logged and the start goes on with what the store holds.
  if (auto client = clerk_call("GET", "/v1/client"); !client)
    shell::logger("clerk")->warn("clerk: {}", logged_text(client.error()));
  if (lock_session_store()->person) register_device();
  publish_account_state(app);
}

// The task keeps a reference to the app, so the app must outlive it.
void account_refresh_task(shell::App& app) {
  app.runtime().spawn_blocking([&app] { restore_session(app); });
}

std::expected<void, ClerkError> end_sign_in_session() {
  load_client_token();
  // Copied out so that the store is not held locked during the network call. With no session id
  // nothing is sent and the outcome is success.
  const auto session_id = lock_session_store()->session_id;
  std::expected<void, ClerkError> outcome;
  if (session_id) {
    if (auto removed = clerk_call("POST", "/v1/client/sessions/" + *session_id + "/remove");
        !removed) {
      shell::logger("clerk")->warn("clerk: sign-out: {}", logged_text(removed.error()));
      outcome = std::unexpected(removed.error());
    }
  }
  {
    // Cleared under one lock, so no other thread sees a person without a session or a token left
    // from the old one.
    auto session = lock_session_store();
    session->session_id.reset();
    session->person.reset();
    session->jwt.reset();
    session->jwt_exp = 0;
    session->pending_sign_in.reset();
  }
  // Whether or not the service heard of it: a kept client token whose session the service still
  // holds would sign the user back in at the next start.
  forget_client_token();
  return outcome;
}

OrderedJson sign_out(shell::App& app, bool wipe) {
  // Runs before the session ends, while the store still holds it. Unlike the hook in
  // publish_account_state, this one is also called in a self-test.
  if (auto forget = sync_hooks().forget_synced_items) forget(app, wipe);
  // Signed out here whatever the service answered; its failure is in the log.
  (void)end_sign_in_session();
  // The cached photo belongs to the person leaving. A missing file is no error, and any other
  // failure does not hold up the sign-out.
  if (auto folder = app_data_dir()) {
    std::error_code ignored;
    std::filesystem::remove(*folder / kPhotoFile, ignored);
  }
  publish_account_state(app);
  return account_payload(account_snapshot());
}

DeviceFacts current_device_facts() {
  const std::string system = platform::system_name();
  return DeviceFacts{platform::computer_name(), system, system, platform::system_time_zone()};
}

void register_device() {
  register_device_with(current_device_facts());
}

void register_device_with(const DeviceFacts& facts) {
  auto token = session_token();
  // The outer test covers a failure to get a token, the inner one having none. Both end quietly.
  if (!token || !*token) return;
  const ServerCaller caller = server_caller(**token);

  OrderedJson device;
  device["name"] = facts.name;
  device["platform"] = facts.platform;
  device["app_version"] = app_version_string();
  device["os_version"] = facts.os_version;
  // A failure becomes text for the log and does not stop the time zone from being sent.
  const std::string device_outcome =
      outcome_text(server_send_json(caller, "v1/devices", "POST", device));

  // Stays "-" in the log when the system gives no time zone and the second request is skipped.
  std::string zone_outcome = "-";
  if (facts.time_zone) {
    OrderedJson zone;
    zone["timezone"] = *facts.time_zone;
    zone_outcome = outcome_text(server_send_json(caller, "v1/me", "PATCH", zone));
  }
  log()->info("account: server told about this computer ({}), time zone ({})", device_outcome,
              zone_outcome);
}

std::optional<std::string> account_photo() {
  const auto person = account_snapshot();
  if (!person || person->photo_url.empty()) return std::nullopt;
  return account_photo_for(person->photo_url, app_data_dir());
}

// A plain image-host address ending in "/abc" gives "/abc?width=128", then "/abc" itself. One that
// already has a query is tried only as it stands.
std::vector<std::string> account_photo_addresses(std::string_view photo_url) {
  std::vector<std::string> addresses;
  if (photo_url.starts_with(kImageHostPrefix) && photo_url.find('?') == std::string_view::npos)
    addresses.push_back(std::string(photo_url) + "?width=128");
  addresses.emplace_back(photo_url);
  return addresses;
}

// The first address that yields a picture wins. The cache is keyed by the original address, not
// the variant fetched, so the next call finds it either way. Failing to save is ignored and the
// photo is still returned.
std::optional<std::string> account_photo_for(
    const std::string& photo_url, const std::optional<std::filesystem::path>& data_folder) {
  if (data_folder)
    if (auto cached = cached_photo(*data_folder / kPhotoFile, photo_url)) return cached;
  for (const auto& address : account_photo_addresses(photo_url)) {
    auto data_url = fetch_photo(address);
    if (!data_url) continue;
    if (data_folder) {
      std::error_code ignored;
      create_private_folders(*data_folder, ignored);
      const nlohmann::json cache{{"data", *data_url}, {"url", photo_url}};
      (void)write_file_atomically(*data_folder / kPhotoFile, cache.dump());
    }
    return data_url;
  }
  return std::nullopt;
}

void handle_sign_in_link(shell::App& app, std::string_view url) {
  // The link carries the sign-in's nonce and state: it never goes to the log.
  if (url.size() > 30 && url.starts_with(kSignInCallback)) {
    log()->info("deep link: Google sign-in came back");
    // The link is copied because the view's text may be gone by the time the task runs.
    app.runtime().spawn_blocking(
        [&app, link = std::string(url)] { complete_google_sign_in(app, link); });
  } else {
    log()->info("deep link ignored (not the sign-in link)");
  }
}

// The window is shown after a failure as well, so that the user gets to see the published error.
void complete_google_sign_in(shell::App& app, std::string_view url) {
  if (auto person = google_sign_in_outcome(url); person) {
    register_device();
    publish_account_state(app);
  } else {
    publish_account_state(app, person.error().message);
  }
  show_main_window(app);
}

void register_account_commands() {
  register_command("account_status", account_status_command);
  register_command("sign_out", sign_out_command);
  register_command("sign_in_email_start", sign_in_email_start_command);
  register_command("sign_in_email_verify", sign_in_email_verify_command);
  register_command("sign_in_google", sign_in_google_command);
  register_command("account_photo", account_photo_command);
  register_command("plan_status", plan_status_command);
}

}  // namespace tw
