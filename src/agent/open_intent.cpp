/*
 * Turns a short typed request into a web address, an installed application or a user folder, and
 * opens it. The text is lower-cased and tidied, loses its browser and polite words, and is then
 * tried as an English search, a Hinglish search, a YouTube play request and last an open request.
 * The target of an open request goes to resolve_open_target, which looks through folders, known
 * sites, web addresses and the application list. The phrase tables are matched as plain text, so
 * their spaces and their order are part of the logic. No state is kept between calls.
 */
#include "src/agent/open_intent.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "shell/log.h"
#include "shell/opener.h"
#include "src/agent/recognize.h"
#include "src/agent/web_url.h"
#include "src/platform/desktop_apps.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Words = std::span<const std::string_view>;

// A request holding one of these anywhere is taken as a question and gives no intent, as in "gmail
// kaise khole". The trailing space keeps "how " from matching "however".
constexpr std::string_view kQuestionWords[] = {"how ",   "why ",  "what ",   "kaise",
                                               "kyun",   "kyu ",  "kya ",    "explain",
                                               "samjha", "batao", "bata do", "matlab"};
constexpr std::string_view kPoliteOpenings[] = {
    "please ", "pls ",  "plz ",     "tum ",  "tm ",    "tu ",      "aap ",
    "zara ",   "jara ", "ek baar ", "abhi ", "jaldi ", "can you ", "could you "};
// Cut out wherever they stand: "chrome pe youtube kholo" becomes "youtube kholo". Left in, they
// would make the target "chrome pe youtube", which no table lists.
constexpr std::string_view kBrowserMentions[] = {"chrome pe ", "chrome par ",  "chrome pr ",
                                                 "chrome me ", "chrome mein ", "chrome mai "};
constexpr std::string_view kBrowserEndings[] = {" in chrome",   " on chrome", " chrome me",
                                                " chrome mein", " chrome pe", " chrome par",
                                                " chrome pr"};

struct SearchEngine {
  std::string_view key;
  std::string_view label;
  std::string_view address;
};
// The first row serves an engine key that is not found, so Google has to stay first.
constexpr std::array<SearchEngine, 6> kSearchEngines{{
    {"google", "Google", "https://www.google.com/search?q="},
    {"youtube", "YouTube", "https://www.youtube.com/results?search_query="},
    {"github", "GitHub", "https://github.com/search?q="},
    {"amazon", "Amazon", "https://www.amazon.in/s?k="},
    {"maps", "Google Maps", "https://www.google.com/maps/search/"},
    {"wikipedia", "Wikipedia", "https://en.wikipedia.org/w/index.php?search="},
}};

// The first match wins, so "search for " must precede "search "; otherwise "search for cats" would
// look up "for cats".
constexpr std::string_view kSearchOpenings[] = {"search for ", "search ", "look up ", "google "};
// Matched with a space in front, so an ending counts only as whole words and "cancer research" is
// not a search.
constexpr std::string_view kSearchEndings[] = {
    "search karo", "search kro",  "search kar do", "search kr do", "search kar",
    "search kr",   "search",      "dhoondo",       "dhundo",       "dhoondh do",
    "dhundh do",   "google karo", "google kro",    "google kar do"};
constexpr std::string_view kEnglishConnectors[] = {" on ", " in "};
constexpr std::string_view kHinglishConnectors[] = {" pe ", " par ", " pr ", " on "};
constexpr std::string_view kPlayConnectors[] = {" pe ", " par ", " pr "};
constexpr std::string_view kPlayEndings[] = {" chalao", " chala do",  " dikhao", " dikha do",
                                             " lagao",  " play karo", " bajao"};

constexpr std::string_view kOpenOpenings[] = {
    "open up ", "open ",       "launch ",      "start ", "go to ",
    "goto ",    "take me to ", "navigate to ", "visit ", "switch to "};
// The first match wins, so the "ko" forms stand before the shorter ones they end in. "downloads ko
// khol do" must lose all of "ko khol do", or the target would be "downloads ko".
constexpr std::string_view kOpenEndings[] = {
    "ko khol do",  "ko khol de",  "ko kholo",    "khol do",    "khol de",     "kholo",
    "khol",        "open kar do", "open kar de", "open kr do", "open kr de",  "open karo",
    "open kro",    "open kar",    "open kr",     "open",       "pe jao",      "par jao",
    "pr jao",      "pe chalo",    "par chalo",   "pr chalo",   "pe le chalo", "par le chalo",
    "pr le chalo", "pe le jao",   "par le jao",  "chalao",     "chala do",    "chalu karo",
    "start karo",  "launch karo", "dikhao",      "dikha do",   "pe ja",       "par ja",
    "pr ja"};
constexpr std::string_view kPossessives[] = {"mera ", "meri ", "mere ", "my ",
                                             "the ",  "apna ", "apni ", "apne "};
// Each is tried once, in this order. The leading space keeps a name such as "whatsapp" whole.
constexpr std::string_view kTargetEndings[] = {" app",  " website", " site",
                                               " wala", " wali",    " page"};

// Spoken names are separated by "|".
struct UserFolder {
  std::string_view spoken;
  std::string_view folder;
  platform::UserDirectory directory;
};
const std::array<UserFolder, 6> kUserFolders{{
    {"desktop|desktop folder", "Desktop", platform::UserDirectory::Desktop},
    {"download|downloads|download folder|downloads folder", "Downloads",
     platform::UserDirectory::Downloads},
    {"documents|docs folder|documents folder", "Documents", platform::UserDirectory::Documents},
    {"pictures|photos folder", "Pictures", platform::UserDirectory::Pictures},
    {"movies|videos|videos folder", "Videos", platform::UserDirectory::Videos},
    {"music folder", "Music", platform::UserDirectory::Music},
}};

struct KnownSite {
  std::string_view spoken;
  std::string_view label;
  std::string_view address;
  std::string_view app;  // an installed app tried before the site
};
// A row with an app opens that application when find_app finds it and the address otherwise, so
// "spotify" works with or without it installed.
const std::array<KnownSite, 32> kKnownSites{{
    {"mail|gmail|email|mails|inbox|emails|e-mail|google mail|email inbox", "Gmail",
     "https://mail.google.com/", ""},
    {"google", "Google", "https://www.google.com/", ""},
    {"docs|google docs", "Google Docs", "https://docs.google.com/", ""},
    {"sheets|google sheets", "Google Sheets", "https://docs.google.com/spreadsheets/", ""},
    {"slides", "Google Slides", "https://docs.google.com/presentation/", ""},
    {"drive|google drive", "Google Drive", "https://drive.google.com/", ""},
    {"calendar|google calendar", "Google Calendar", "https://calendar.google.com/", ""},
    {"meet|google meet", "Google Meet", "https://meet.google.com/", ""},
    {"maps|google maps", "Google Maps", "https://maps.google.com/", ""},
    {"news", "Google News", "https://news.google.com/", ""},
    {"translate", "Google Translate", "https://translate.google.com/", ""},
    {"yt|youtube", "YouTube", "https://www.youtube.com/", ""},
    {"x|twitter|tweets", "X", "https://x.com/", ""},
    {"fb|facebook", "Facebook", "https://www.facebook.com/", ""},
    {"insta|instagram", "Instagram", "https://www.instagram.com/", ""},
    {"linkedin", "LinkedIn", "https://www.linkedin.com/", ""},
    {"reddit", "Reddit", "https://www.reddit.com/", ""},
    {"hn|hacker news", "Hacker News", "https://news.ycombinator.com/", ""},
    {"stackoverflow|stack overflow", "Stack Overflow", "https://stackoverflow.com/", ""},
    {"github", "GitHub", "https://github.com/", ""},
    {"wikipedia", "Wikipedia", "https://www.wikipedia.org/", ""},
    {"chatgpt", "ChatGPT", "https://chatgpt.com/", ""},
    {"claude", "Claude", "https://claude.ai/", "claude"},
    {"notion", "Notion", "https://www.notion.so/", "notion"},
    {"slack", "Slack", "https://app.slack.com/", "slack"},
    {"figma", "Figma", "https://www.figma.com/", "figma"},
    {"zoom", "Zoom", "https://zoom.us/", "zoom"},
    {"spotify", "Spotify", "https://open.spotify.com/", "spotify"},
    {"whatsapp", "WhatsApp", "https://web.whatsapp.com/", "whatsapp"},
    {"amazon", "Amazon", "https://www.amazon.in/", ""},
    {"flipkart", "Flipkart", "https://www.flipkart.com/", ""},
    {"netflix", "Netflix", "https://www.netflix.com/", ""},
}};

struct Alias {
  std::string_view spoken;
  std::string_view name;
};
constexpr std::array<Alias, 14> kAliases{{
    {"ppt", "powerpoint"},
    {"cmd", "terminal"},
    {"command prompt", "terminal"},
    {"code", "visual studio code"},
    {"vscode", "visual studio code"},
    {"vs code", "visual studio code"},
    {"idea", "intellij idea"},
    {"intellij", "intellij idea"},
    {"calc", "calculator"},
    {"files", "file explorer"},
    {"explorer", "file explorer"},
    {"chrome", "google chrome"},
    {"system settings", "settings"},
    {"system preferences", "settings"},
}};

// Compares each name between the bars as a whole, so "mail" does not match inside "gmail". The
// last name has no bar after it; npos then makes substr take all that is left.
bool listed(std::string_view names, std::string_view text) {
  while (true) {
    const std::size_t bar = names.find('|');
    if (names.substr(0, bar) == text) return true;
    if (bar == std::string_view::npos) return false;
    names.remove_prefix(bar + 1);
  }
}

std::string_view trim(std::string_view text) {
  return trim_white_space(text);
}

// Produces the form the phrase tables rely on: lower case, straight apostrophes, single spaces and
// none of the listed punctuation at either end. " Open  YouTube?! " becomes "open youtube".
std::string clean_request(std::string_view text) {
  std::string lower = to_lower_full(text);
  std::string straight;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::string_view(lower).substr(i).starts_with("\u2019")) {
      straight += '\'';
      // The curly apostrophe is three bytes in UTF-8: two are passed here and one by the loop's
      // own step.
      i += 2;
    } else {
      straight += lower[i];
    }
  }
  std::string_view view = trim(straight);
  constexpr std::string_view kEndPunctuation = "?.!,";
  while (!view.empty() && kEndPunctuation.contains(view.front())) view.remove_prefix(1);
  while (!view.empty() && kEndPunctuation.contains(view.back())) view.remove_suffix(1);
  std::string joined;
  for (std::string_view piece : split_white_space(view)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

void remove_all(std::string& text, std::string_view word) {
  for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.erase(at, word.size());
}

// Without HOME there is no path, even for a folder the platform could name, and the caller goes on
// to sites and applications. Otherwise the platform's path wins over the plain name under HOME.
std::optional<std::filesystem::path> user_folder_path(const UserFolder& folder) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  if (auto special = platform::user_directory(folder.directory)) return *special;
  return std::filesystem::path(home) / folder.folder;
}

// The shortest matching name, the earliest on ties.
template <typename Match>
const InstalledApp* shortest(const std::vector<InstalledApp>& apps, Match match) {
  const InstalledApp* best = nullptr;
  for (const auto& app : apps)
    if (match(to_lower_full(app.name)) && (!best || app.name.size() < best->name.size()))
      best = &app;
  return best;
}

std::optional<std::string> begins_with_any(std::string_view text, Words words) {
  for (std::string_view word : words)
    if (text.starts_with(word)) return std::string(text.substr(word.size()));
  return std::nullopt;
}

}  // namespace

// The reference points into the intent and is valid only as long as it is. A form added to the
// variant needs a std::string label of its own.
const std::string& intent_label(const OpenIntent& intent) {
  return std::visit([](const auto& form) -> const std::string& { return form.label; }, intent);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // A plain char may be negative and would then index outside kHex. The two halves of the byte
    // pick the digits: 0xE9 gives 14 and 9, so "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~").contains(ch)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string encode_search_query(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = query.find(' ', start);
    // After the last space the count runs past the end, and substr cuts it to what is left. A
    // typed "+" is encoded, so it can't be mistaken for a join: "c++ faq" gives "c%2B%2B+faq".
    out += percent_encode(query.substr(start, space - start));
    if (space == std::string_view::npos) break;
    out += '+';
    start = space + 1;
  }
  return out;
}

std::string strip_leading_words(std::string_view text, Words words) {
  std::string current(text);
  while (true) {
    // One pass is not enough when the words come in another order than the list: "abhi please open
    // gmail" loses "abhi " in the first pass and "please " in the second. A pass that changes the
    // text shortens it, so the loop ends.
    const std::string before = current;
    for (std::string_view word : words)
      if (std::string_view(current).starts_with(word)) current.erase(0, word.size());
    if (current == before) return current;
  }
}

// Expects lower case and matches the whole name. Without an alias it returns the argument's own
// view, so the caller's string must outlive the result.
std::string_view app_alias(std::string_view name) {
  for (const auto& alias : kAliases)
    if (alias.spoken == name) return alias.name;
  return name;
}

// Only app_name is lower-cased here, so name must be already. The pieces are cut at spaces, so a
// name of two words never matches.
bool word_in_name(std::string_view name, std::string_view app_name) {
  const std::string lower = to_lower_full(app_name);
  std::string_view rest = lower;
  while (true) {
    const std::size_t space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) return false;
    rest.remove_prefix(space + 1);
  }
}

// Makes three tries, each looser and asking for a longer name: the exact name from two characters,
// a prefix from three, a whole word from four. The length is that of the spoken name, not of its
// alias, so "ppt" may match a prefix as "powerpoint".
std::optional<AppIntent> find_app(std::string_view spoken, const std::vector<InstalledApp>& apps) {
  const std::string name = to_lower_full(spoken);
  const std::size_t length = scalar_count(name);
  if (length < 2) return std::nullopt;
  const std::string_view sought = app_alias(name);
  const InstalledApp* found = nullptr;
  for (const auto& app : apps) {
    if (to_lower_full(app.name) == sought) {
      found = &app;
      break;
    }
  }
  if (!found && length >= 3)
    found = shortest(apps, [&](const std::string& lower) { return lower.starts_with(sought); });
  // Uses the spoken name, not the alias: "chrome" can still find an application with that word in
  // its name when none begins with "google chrome".
  if (!found && length >= 4)
    found = shortest(apps, [&](const std::string& lower) { return word_in_name(name, lower); });
  if (!found) return std::nullopt;
  return AppIntent{found->path, found->name};
}

// The label keeps the query readable and the address carries it encoded: "lo-fi beats" on
// "youtube" gives "YouTube: lo-fi beats" and an address ending in "lo-fi+beats". A blank query
// gives nothing.
std::optional<WebIntent> search_intent(std::string_view query, std::string_view engine) {
  const std::string_view trimmed = trim(query);
  if (trimmed.empty()) return std::nullopt;
  const SearchEngine* row = &kSearchEngines[0];
  for (const auto& candidate : kSearchEngines)
    if (candidate.key == engine) row = &candidate;
  return WebIntent{std::string(row->address) + encode_search_query(trimmed),
                   std::string(row->label) + ": " + std::string(trimmed)};
}

// Folder and site names must fit the whole target, so they are tried first. What is left is read
// as an address if it has an inner dot and no space, and as an application name otherwise.
std::optional<OpenIntent> resolve_open_target(std::string_view raw,
                                              const std::vector<InstalledApp>& apps) {
  std::string target = strip_leading_words(trim(raw), kPossessives);
  for (std::string_view ending : kTargetEndings)
    if (std::string_view(target).ends_with(ending)) target.resize(target.size() - ending.size());
  target = std::string(trim(target));
  if (target.empty() || scalar_count(target) > 40) return std::nullopt;

  for (const auto& folder : kUserFolders) {
    if (!listed(folder.spoken, target)) continue;
    if (auto path = user_folder_path(folder))
      return UserFolderIntent{path->string(), std::string(folder.folder)};
  }
  for (const auto& site : kKnownSites) {
    if (!listed(site.spoken, target)) continue;
    if (!site.app.empty())
      if (auto app = find_app(site.app, apps)) return *app;
    return WebIntent{std::string(site.address), std::string(site.label)};
  }
  if (target.contains(' ')) return find_app(target, apps);
  if (target.contains('.') && !target.starts_with('.') && !target.ends_with('.')) {
    const bool has_scheme = target.starts_with("http://") || target.starts_with("https://");
    if (auto url = parse_web_url(has_scheme ? target : "https://" + target);
        url && url->host.contains('.'))
      return WebIntent{url->href(), url->host};
  }
  return find_app(target, apps);
}

std::optional<OpenIntent> parse_open_intent(std::string_view text,
                                            const std::vector<InstalledApp>& apps) {
  std::string request = clean_request(text);
  if (request.empty() || scalar_count(request) >= 120) return std::nullopt;
  // Done before the polite words are stripped, as a browser phrase in front would hide them:
  // "chrome pe please open gmail".
  for (std::string_view mention : kBrowserMentions) remove_all(request, mention);
  for (std::string_view ending : kBrowserEndings)
    if (request.ends_with(ending)) request.resize(request.size() - ending.size());
  for (std::string_view word : kQuestionWords)
    if (request.contains(word)) return std::nullopt;
  request = strip_leading_words(request, kPoliteOpenings);
  const std::string_view req = request;

  // Set as soon as a search phrase is recognised, even if its query proves blank, so the later
  // search forms don't read the same words another way. The open phrases below are still tried.
  bool searched = false;
  if (auto query = begins_with_any(req, kSearchOpenings)) {
    searched = true;
    std::string_view engine = "google";
    std::string_view q = *query;
    // Each row works on what the one before left, and a later match replaces the engine. "search
    // for lo-fi on youtube" arrives as "lo-fi on youtube" and leaves "lo-fi" for YouTube.
    for (const auto& row : kSearchEngines) {
      for (std::string_view connector : kEnglishConnectors) {
        const std::string ending = std::string(connector) + std::string(row.key);
        if (q.ends_with(ending)) {
          q.remove_suffix(ending.size());
          engine = row.key;
        }
      }
    }
    if (auto intent = search_intent(q, engine)) return *intent;
  }
  if (!searched) {
    for (std::string_view ending : kSearchEndings) {
      const std::string spaced = " " + std::string(ending);
      if (!req.ends_with(spaced)) continue;
      searched = true;
      std::string_view q = req.substr(0, req.size() - spaced.size());
      std::string_view engine = "google";
      for (const auto& row : kSearchEngines) {
        for (std::string_view connector : kHinglishConnectors) {
          const std::string opening = std::string(row.key) + std::string(connector);
          if (q.starts_with(opening)) {
            q.remove_prefix(opening.size());
            engine = row.key;
          }
        }
      }
      if (auto intent = search_intent(q, engine)) return *intent;
      break;
    }
  }
  if (!searched) {
    for (std::string_view connector : kPlayConnectors) {
      const std::string opening = "youtube" + std::string(connector);
      if (!req.starts_with(opening)) continue;
      // For "youtube pe lo-fi chalao" this is "lo-fi chalao". It must be handled before the open
      // phrases, which also list "chalao" and would make "youtube pe lo-fi" the target.
      const std::string_view rest = req.substr(opening.size());
      for (std::string_view ending : kPlayEndings) {
        if (rest.size() < ending.size() || !rest.ends_with(ending)) continue;
        if (auto intent = search_intent(rest.substr(0, rest.size() - ending.size()), "youtube"))
          return *intent;
        break;
      }
      break;
    }
  }

  // An English opening settles the matter: if its target can't be resolved, the endings below are
  // not tried.
  if (auto rest = begins_with_any(req, kOpenOpenings)) return resolve_open_target(*rest, apps);
  for (std::string_view ending : kOpenEndings) {
    // Stops a request that is nothing but an ending. "ko khol do" would otherwise go on to "khol
    // do" and give "ko" as the target.
    if (req == ending) return std::nullopt;
    const std::string spaced = " " + std::string(ending);
    if (req.ends_with(spaced))
      return resolve_open_target(trim(req.substr(0, req.size() - spaced.size())), apps);
  }
  return std::nullopt;
}

std::optional<OpenIntent> parse_open_intent(std::string_view request) {
  return parse_open_intent(request, find_installed_apps());
}

std::vector<InstalledApp> find_installed_apps() {
  std::vector<InstalledApp> apps;
  for (auto& shown : platform::shown_desktop_apps()) {
    const std::string lower = to_lower_full(shown.name);
    // The space in " help" keeps an application named just "Help" in the list.
    if (lower.contains("uninstall") || lower.contains("readme") ||
        lower.contains("documentation") || lower.ends_with(" help"))
      continue;
    apps.push_back({std::move(shown.path), std::move(shown.name)});
  }
  return apps;
}

std::expected<void, std::string> open_intent(shell::App& app, const OpenIntent& intent) {
  (void)app;
  shell::logger("tasks")->info("task: {}", "Opening " + intent_label(intent));
  if (const auto* web = std::get_if<WebIntent>(&intent)) {
    // Only http and https addresses reach the opener, whoever built the intent.
    if (!web->url.starts_with("https://") && !web->url.starts_with("http://"))
      return std::unexpected(std::string("not a web page"));
    return shell::open_url(web->url);
  }
  if (const auto* folder = std::get_if<UserFolderIntent>(&intent))
    return shell::open_path(folder->path);
  // With the other two forms handled above, this must be an AppIntent. A fourth form in the
  // variant would make std::get throw unless it got its own branch.
  const auto& entry = std::get<AppIntent>(intent);
  return platform::launch_desktop_app(entry.path);
}

}  // namespace tw
