#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  if (sink_) sink_(std::unexpected(std::string("The command ended without an answer.")));
}

void Responder::answer(std::expected<Json, std::string> result) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(result));
}

void Responder::resolve(Json value) {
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

void App::on_shutdown(std::function<void()> stop) {
  std::lock_guard lock(shutdown_mutex_);
  shutdown_.push_back(std::move(stop));
}

void App::stop_runtime() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(shutdown_mutex_);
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

Result Window::raise() {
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
