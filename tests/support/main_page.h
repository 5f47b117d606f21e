// Driving the whole app's windows from a desktop test: steps that run scripts in a window's page,
// take snapshots to TW_BINARY_DIR/snapshots/, act as the core or wait for the core's state, and a
// fixture that runs the app in-process and starts the steps once `main` has loaded. Also the
// saved answers of a history folder written before the start.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/core/commands.h"
#include "tests/support/app_home.h"
#include "tests/support/main_loop_poll.h"

namespace tw_test {

// Helpers every page script starts with: wait for a condition, read the shell's state, type and
// click the way React sees a person do it.
inline constexpr const char* kPagePrelude = R"(
  const until = async (test, ms = 8000) => {
    for (let waited = 0; waited < ms; waited += 50) {
      const value = test();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 50));
    }
    return test();
  };
  const shell = () => document.querySelector('.shell');
  const pageOf = () => shell()?.dataset.page ?? null;
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  // Types into a field (input or text area) the way React sees typing.
  const type = (selector, value) => {
    const field = typeof selector === 'string' ? document.querySelector(selector) : selector;
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
                                                       : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const submit = (selector) => document.querySelector(selector).closest('form').requestSubmit();
  const settle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 250)));
  const buttonNamed = (label, root = document) =>
      [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label) ?? null;
)";

inline std::filesystem::path snapshot_dir() {
  std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "snapshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// One step of driving the app: a script in a window's page whose answer is kept, a snapshot of a
// window, an action of the core, or a wait until the core's state says so.
struct Step {
  std::string window = "main";
  std::string script;
  shell::Json* answer = nullptr;
  std::string snapshot;
  std::function<void()> action;
  std::function<bool()> ready;
  std::string waiting_for;  // what `ready` waits for, for the failure message
};

inline Step script(std::string body, shell::Json* answer = nullptr) {
  return {.script = std::move(body), .answer = answer};
}
inline Step script_in(std::string window, std::string body, shell::Json* answer = nullptr) {
  return {.window = std::move(window), .script = std::move(body), .answer = answer};
}
inline Step snapshot(std::string name) {
  return {.snapshot = std::move(name)};
}
inline Step snapshot_of(std::string window, std::string name) {
  return {.window = std::move(window), .snapshot = std::move(name)};
}
inline Step act(std::function<void()> action) {
  return {.action = std::move(action)};
}
// Polled every 100 ms on the main loop; the run's own time limit ends a wait that never comes.
inline Step wait_until(std::string what, std::function<bool()> ready) {
  return {.ready = std::move(ready), .waiting_for = std::move(what)};
}

// Runs steps one after another, then ends the app with 0; a failed script or snapshot ends it
// with 2 and keeps the reason.
class PageDriver {
 public:
  explicit PageDriver(shell::App& app) : app_(dynamic_cast<shell::GtkApp&>(app)) {}

  void drive(std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    step();
  }

  std::string failure;
  // The step being waited on when the run was given up.
  std::string waiting_for;

 private:
  void step() {
    if (next_ == steps_.size()) return app_.exit(0);
    Step& current = steps_[next_++];
    if (current.action) {
      current.action();
      step();
    } else if (current.ready) {
      waiting_for = current.waiting_for;
      poll(current.ready);
    } else if (!current.snapshot.empty()) {
      app_.snapshot(current.window, snapshot_dir() / current.snapshot,
                    [this](std::expected<void, std::string> done) {
                      if (!done) return fail("snapshot: " + done.error());
                      step();
                    });
    } else {
      app_.evaluate_script(current.window, std::string(kPagePrelude) + current.script,
                           [this, answer = current.answer](auto result) {
                             if (!result) return fail("script: " + result.error());
                             shell::Json value = shell::Json::parse(*result, nullptr, false);
                             if (value.is_discarded()) return fail("script answered " + *result);
                             if (answer) *answer = std::move(value);
                             step();
                           });
    }
  }

  void poll(std::function<bool()> ready) {
    every_100ms([this, ready = std::move(ready)] {
      if (!ready()) return true;
      waiting_for.clear();
      step();
      return false;
    });
  }

  void fail(std::string why) {
    failure = std::move(why);
    app_.exit(2);
  }

  shell::GtkApp& app_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

class DesktopMain : public AppHomeTest {
 protected:
  // The whole app, given up after `limit` (exit code 99); the steps start once `main` has
  // loaded. `after_setup` may change command bodies before any page calls.
  int run(std::function<void(shell::App&)> after_setup,
          std::function<std::vector<Step>(shell::App&)> steps,
          std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<PageDriver> page;
    tw::StartHooks hooks;
    hooks.after_setup = [&, limit](shell::App& app) {
      app.runtime().after(limit, [&app] { app.exit(99); });
      page.emplace(app);
      if (after_setup) after_setup(app);
    };
    bool started = false;
    hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
      if (event.kind != shell::WindowEventKind::PageLoaded || event.label != "main" || started)
        return;
      started = true;
      page->drive(steps(app));
    };
    const int code = tw::run_app({"tidewick"}, hooks);
    failure_ = !page                        ? "the app did not set up"
               : !page->waiting_for.empty() ? "still waiting for " + page->waiting_for
                                            : page->failure;
    return code;
  }
  std::string failure_;
};

// Wraps a command's body so the text argument `key` of each call is kept; the real body (or the
// "not available yet" answer of a missing one) still answers.
inline void record_calls(std::string_view name, std::string key, std::vector<std::string>& seen,
                         std::mutex& mutex) {
  auto real = tw::find_command_body(name);
  tw::register_command(name,
                       [real, key, &seen, &mutex](tw::CommandCall& call) -> tw::CommandResult {
                         {
                           std::lock_guard lock(mutex);
                           seen.push_back(call.args.text(key));
                         }
                         if (real) return (*real)(call);
                         return std::unexpected(std::string(tw::kNotAvailableYet));
                       });
}

// A saved answer in the history folder's format: index.json with times in seconds since
// 2001-01-01, one answer file each (a card script), and a marked picture when it has one.
struct SavedAnswerFixture {
  std::string id, question, title;
  double age_hours;
  bool picture;
  std::string answer = {};  // empty: a two-line card with the title and one step
};

inline constexpr double kSecondsFrom1970To2001 = 978307200;

inline void write_history_fixture(const std::filesystem::path& folder,
                                  std::span<const SavedAnswerFixture> saved_answers) {
  std::filesystem::create_directories(folder);
  const double now_s =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::ordered_json index = nlohmann::ordered_json::array();
  for (const auto& saved : saved_answers) {
    const double at = now_s - saved.age_hours * 3600 - kSecondsFrom1970To2001;
    nlohmann::ordered_json entry;
    entry["id"] = saved.id;
    entry["question"] = saved.question;
    entry["key"] = saved.question;
    entry["highQuality"] = false;
    entry["hasPicture"] = saved.picture;
    entry["title"] = saved.title;
    entry["stepCount"] = 2;
    entry["created"] = at;
    entry["lastShown"] = at;
    entry["timesShown"] = 0;
    entry["notebook"] = true;
    index.push_back(entry);
    std::ofstream answer(folder / (saved.id + ".answer"));
    if (saved.answer.empty())
      answer << "{\"t\":\"card\",\"title\":\"" << saved.title
             << "\"}\n{\"t\":\"step\",\"title\":\"a\"}";
    else
      answer << saved.answer;
    if (saved.picture) {
      GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 160, 120);
      gdk_pixbuf_fill(picture, 0x2f6fb0ff);
      gdk_pixbuf_save(picture, (folder / (saved.id + ".png")).c_str(), "png", nullptr, nullptr);
      g_object_unref(picture);
    }
  }
  std::ofstream(folder / "index.json") << index.dump(2);
}

}  // namespace tw_test
