// Feeds a card script of about 6 KB to the card page line by line, one line every 16 ms, the way
// an answer streams in, and reports the page's script work: each event handler, timer and frame
// callback timed inside the page (the longest single call, and the calls summed per display
// frame), and the gaps between display frames. The probe goes in once the page has settled after
// loading, so only the answer is timed. Run under a display (bench/card_frames.sh starts none: use
// scripts/with-desktop). Prints one JSON line.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "tests/support/main_loop_poll.h"

using tw_test::later;

namespace {

namespace fs = std::filesystem;
using shell::Json;

fs::path g_dist;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

shell::SchemeResponse serve(const shell::SchemeRequest& request) {
  static const std::map<std::string, std::string> types = {{".html", "text/html"},
                                                           {".js", "text/javascript"},
                                                           {".css", "text/css"},
                                                           {".woff2", "font/woff2"}};
  const std::string path =
      request.path.empty() || request.path == "/" ? "/index.html" : request.path;
  const fs::path file = g_dist / path.substr(1);
  if (path.find("..") != std::string::npos || !fs::is_regular_file(file))
    return {404, "text/plain", {}, "missing"};
  auto type = types.find(file.extension().string());
  shell::SchemeResponse response{
      200, type == types.end() ? "application/octet-stream" : type->second, {}, read_file(file)};
  if (file.extension() == ".html")
    response.headers.push_back({"Content-Security-Policy",
                                "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                                "style-src 'self' 'unsafe-inline'"});
  return response;
}

// Whole lines of the script up to about `budget` bytes.
std::vector<std::string> lines_of(const std::string& script, std::size_t budget) {
  std::vector<std::string> lines;
  std::size_t used = 0, at = 0;
  while (at < script.size() && used < budget) {
    std::size_t end = script.find('\n', at);
    end = end == std::string::npos ? script.size() : end + 1;
    lines.push_back(script.substr(at, end - at));
    used += end - at;
    at = end;
  }
  return lines;
}

// Times every event handler, timer and frame callback of the page; a frame's work is what ran
// since the frame before it.
constexpr const char* kProbe = R"(return (() => {
  const stats = (window.__bench = { frames: [], gaps: [], pending: 0, last: 0, slowest: [] });
  const timed = (fn, kind) => function (...args) {
    const start = performance.now();
    try { return fn.apply(this, args); } finally {
      const ms = performance.now() - start;
      stats.pending += ms;
      const what = kind === 'event' ? `${args[0]}:${args[1]?.fn}` : kind;
      stats.slowest.push([Math.round(ms * 10) / 10, what]);
      stats.slowest = stats.slowest.sort((a, b) => b[0] - a[0]).slice(0, 5);
    }
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf(timed(cb, 'frame callback'));
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => timeout(typeof cb === 'function' ? timed(cb, 'timer') : cb, ms, ...rest);
  window.__tidewickEvent = timed(window.__tidewickEvent, 'event');
  const tick = (t) => {
    if (stats.last) { stats.gaps.push(t - stats.last); stats.frames.push(stats.pending); }
    stats.pending = 0;
    stats.last = t;
    raf(tick);
  };
  raf(tick);
  return true;
})())";

constexpr const char* kReport = R"(return (() => {
  const s = window.__bench;
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const pct = (a, p) => (a.length ? sorted(a)[Math.min(a.length - 1, Math.floor(a.length * p))] : 0);
  const round = (x) => Math.round(x * 100) / 100;
  return JSON.stringify({
    frames: s.frames.length,
    longest_frame_work_ms: round(Math.max(0, ...s.frames)),
    p95_frame_work_ms: round(pct(s.frames, 0.95)),
    frames_over_16ms: s.frames.filter((f) => f > 16).length,
    longest_call_ms: s.slowest.length ? s.slowest[0][0] : 0,
    longest_frame_gap_ms: round(Math.max(0, ...s.gaps)),
    p95_frame_gap_ms: round(pct(s.gaps, 0.95)),
    shapes: document.querySelectorAll('.nb-shapes > g').length,
    slowest_calls: s.slowest,
  });
})())";

// How long the page may settle after it is ready, before the probe goes in (TW_BENCH_SETTLE_MS).
const int kSettleMs = [] {
  const char* ms = std::getenv("TW_BENCH_SETTLE_MS");
  return ms ? std::atoi(ms) : 1500;
}();

struct Bench {
  shell::GtkApp* app = nullptr;
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  std::size_t next = 0;
  bool started = false;
};

void nb(Bench& bench, const std::string& fn, Json args = Json::array()) {
  bench.app->emit_to("card", "nb", Json{{"fn", fn}, {"args", std::move(args)}});
}

void feed_next(Bench& bench) {
  if (bench.next >= bench.lines.size()) {
    nb(bench, "end");
    // Let the last step sketch itself in before reading the numbers.
    return later(12000, [&bench] {
      bench.app->evaluate_script(
          "card", kReport, [&bench](std::expected<std::string, std::string> r) {
            if (!r) {
              std::fprintf(stderr, "card_frames: report failed: %s\n", r.error().c_str());
              return bench.app->exit(1);
            }
            Json stats = Json::parse(Json::parse(*r).get<std::string>());
            stats["script_bytes"] = bench.bytes;
            stats["lines"] = bench.lines.size();
            std::printf("%s\n", stats.dump().c_str());
            bench.app->exit(0);
          });
    });
  }
  nb(bench, "feed", Json::array({bench.lines[bench.next++]}));
  later(16, [&bench] { feed_next(bench); });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(TW_SOURCE_DIR);
  g_dist = source / "web/dist";
  const fs::path script =
      argc > 2 ? fs::path(argv[2]) : source / "web/public/samples/tensors.ndjson";
  if (!fs::exists(g_dist / "card.html")) {
    std::fprintf(stderr, "card_frames: %s has no built pages (npm run build in web/)\n",
                 g_dist.c_str());
    return 2;
  }
  Bench bench;
  bench.lines = lines_of(read_file(script), 6 * 1024);
  for (const auto& line : bench.lines) bench.bytes += line.size();

  shell::ShellOptions options;
  options.app_pages = serve;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  options.commands = [&bench](shell::App&, shell::Invoke& call) {
    if (call.command != "card_event" && call.command != "card_quiz") return false;
    const Json msg = call.payload.value("msg", Json::object());
    call.responder.resolve(nullptr);
    if (msg.value("type", "") == "ready" && !bench.started) {
      bench.started = true;
      // The card page is made when the app starts and an answer comes seconds later: let it load
      // its fonts and warm up first, then time the answer alone.
      later(kSettleMs, [&bench] {
        bench.app->evaluate_script(
            "card", kProbe, [&bench](std::expected<std::string, std::string>) {
              nb(bench, "reset");
              nb(bench, "start", Json::array({"What are tensors and targets?"}));
              later(350, [&bench] { feed_next(bench); });
            });
      });
    }
    return true;
  };
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    shell::WindowConfig config;
    config.label = "card";
    config.url = "card.html";
    config.width = 760;
    config.height = 640;
    config.decorations = false;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "card_frames: %s\n", app.error().c_str());
    return 2;
  }
  bench.app = app->get();
  later(90000, [&bench] { bench.app->exit(3); });
  return (*app)->run();
}
