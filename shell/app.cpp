/*
 * Holds the parts of the shell that need no window toolkit: the JSON text sent to pages, the
 * one-shot answer channel, a waiting form of `emit_to`, the teardown order and fallbacks for
 * windows and apps without pages. A command's result passes through a Responder into its sink, and
 * `answer_text` can turn it into the page's envelope. Shutdown work collects behind its own mutex
 * until `stop_runtime` drains it.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace shell {

std::string page_json_text(const Payload& value) {
  return value.dump(-1, ' ', false, Payload::error_handler_t::replace);
}

std::string answer_text(const std::expected<Payload, std::string>& answer) {
  // Written around the value's own text: an envelope object would copy the whole answer.
  if (answer) return "{\"ok\":true,\"value\":" + page_json_text(*answer) + "}";
  // The message goes through the JSON writer as well, so quotes and line breaks in it are escaped
  // instead of breaking the envelope.
  return "{\"ok\":false,\"error\":" + page_json_text(answer.error()) + "}";
}

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  if (sink_) sink_(std::unexpected(std::string("The command ended without an answer.")));
}

void Responder::answer(std::expected<Payload, std::string> result) {
  if (!sink_) return;
  // The sink is taken out and cleared before it runs, so a second answer, even one made from
  // inside the sink, returns above. The explicit null is needed because a moved-from std::function
  // has no specified state.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(result));
}

void Responder::resolve(Payload value) {
  answer(std::move(value));
}

void Responder::reject(std::string message) {
  answer(std::unexpected(std::move(message)));
}

App::App(RuntimeOptions runtime_options) : runtime_(std::make_unique<Runtime>(runtime_options)) {}

App::~App() = default;

void App::evaluate_script(std::string_view, std::string,
                          std::function<void(std::expected<std::string, std::string>)> done) {
  done(std::unexpected(std::string("this app has no pages")));
}

void App::flush_pages(std::function<void()> done) {
  done();
}

void App::quit(int code) {
  flush_pages([this, code] { exit(code); });
}

std::optional<Result> App::emit_to_and_wait(std::string_view label, std::string_view event,
                                            const Payload& payload,
                                            std::chrono::milliseconds limit) {
  // Shared with the callback, which may still report after a timeout has ended this call; a
  // promise on the stack would be gone by then.
  auto outcome = std::make_shared<std::promise<Result>>();
  auto known = outcome->get_future();
  emit_to(label, event, payload, [outcome](Result sent) { outcome->set_value(std::move(sent)); });
  // Otherwise the outcome comes through the main loop: waiting on it there would hold it up.
  if (known.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
      (on_main_thread() || known.wait_for(limit) != std::future_status::ready))
    return std::nullopt;
  return known.get();
}

void App::on_shutdown(std::function<void()> stop) {
  std::lock_guard lock(shutdown_mutex_);
  shutdown_.push_back(std::move(stop));
}

void App::stop_runtime() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(shutdown_mutex_);
    // Taken out under the lock but run without it, so a stop function may call `on_shutdown`
    // without deadlock; what it adds is not run by this pass.
    stops.swap(shutdown_);
  }
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
  // Stopped before it goes: a blocking task still running may ask for the runtime meanwhile.
  if (runtime_) runtime_->stop();
  runtime_.reset();
}

void App::missing_state(const char* type_name) {
  std::fprintf(stderr, "state object not registered: %s\n", type_name);
  std::abort();
}

}  // namespace shell

namespace shell {

// Raising and repainting are optional effects, so their defaults report success; the defaults
// below report an error because their callers expect a result.
Result Window::raise() {
  return {};
}

Result Window::repaint_afresh(std::chrono::milliseconds) {
  return {};
}

Result Window::set_page_zoom(double) {
  return std::unexpected(std::string("this window cannot zoom its page"));
}

void Window::capture_page(PictureDone done) {
  done(std::unexpected(std::string("this window cannot take pictures of its page")));
}

void Window::print_page_pdf(double, double, BytesDone done) {
  done(std::unexpected(std::string("this window cannot print its page")));
}

Result Window::run_script(std::string_view) {
  return std::unexpected(std::string("this window cannot run scripts"));
}

}  // namespace shell
