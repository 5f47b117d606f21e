// Monitors and the pointer through GDK, which already knows the work areas (EWMH) and the scale
// it applies to windows. GDK belongs to the thread that runs the main loop, so other threads ask
// there and wait.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>

#include "src/platform/platform.h"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

// A main loop that stopped never answers; the caller then gets an error instead of hanging.
constexpr auto kMainLoopAnswer = 5s;

template <class Work>
auto on_gdk_thread(Work work) -> std::invoke_result_t<Work> {
  using Result = std::invoke_result_t<Work>;
  GMainContext* context = g_main_context_default();
  // Free (no loop runs) or already ours (called on the loop's thread): ask GDK here.
  if (g_main_context_acquire(context)) {
    Result result = work();
    g_main_context_release(context);
    return result;
  }
  struct Job {
    Work work;
    std::promise<Result> done;
  };
  auto job = std::make_shared<Job>(Job{std::move(work), {}});
  auto answer = job->done.get_future();
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& held = *static_cast<std::shared_ptr<Job>*>(data);
        held->done.set_value(held->work());
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job),
      [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  if (answer.wait_for(kMainLoopAnswer) != std::future_status::ready)
    return std::unexpected(std::string("the main loop did not answer"));
  return answer.get();
}

int scaled(int logical, int scale) {
  return logical * scale;
}

PixelRect physical(const GdkRectangle& logical, int scale) {
  return {scaled(logical.x, scale), scaled(logical.y, scale), scaled(logical.width, scale),
          scaled(logical.height, scale)};
}

std::expected<GdkDisplay*, std::string> display() {
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return std::unexpected(std::string("no display is open"));
  return shown;
}

int root_scale(GdkDisplay* shown) {
  GdkScreen* screen = gdk_display_get_default_screen(shown);
  GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
  return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

// The pointer for a thread that is not GDK's: asked of the X server over a connection of its own,
// so that a caller polling it never wakes the main loop. None when that display cannot be opened.
std::optional<PixelPoint> pointer_without_gdk() {
  static std::mutex mutex;
  static Display* own = XOpenDisplay(nullptr);
  std::lock_guard lock(mutex);
  if (!own) return std::nullopt;
  Window root = 0, child = 0;
  int x = 0, y = 0, window_x = 0, window_y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(own, DefaultRootWindow(own), &root, &child, &x, &y, &window_x, &window_y,
                     &buttons))
    return std::nullopt;
  return PixelPoint{x, y};  // the root window's own pixels are the screen's
}

// The pointer's raw moves from the X server, over a connection of this watcher's own: raw events
// come whatever window is under the pointer, so a still pointer wakes nobody.
class RawPointerMotion final : public PointerMotion {
 public:
  static std::shared_ptr<RawPointerMotion> open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, XI_RawMotion);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || wake < 0 ||
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) {
      if (wake >= 0) ::close(wake);
      XCloseDisplay(display);
      return nullptr;
    }
    XFlush(display);
    return std::shared_ptr<RawPointerMotion>(new RawPointerMotion(display, wake));
  }
  ~RawPointerMotion() override {
    ::close(wake_);
    XCloseDisplay(display_);
  }

  void wait(std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    if (drain()) return;
    pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    (void)::poll(fds, 2, int(std::clamp<std::int64_t>(limit.count(), 0, 1 << 30)));
    (void)drain();
  }
  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  RawPointerMotion(Display* display, int wake) : display_(display), wake_(wake) {}
  // Takes what came; true when anything did (a move or a wake).
  bool drain() {
    bool came = false;
    std::uint64_t count = 0;
    while (::read(wake_, &count, sizeof count) == sizeof count) came = true;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      came = true;
    }
    return came;
  }
  std::mutex mutex_;
  Display* display_;
  int wake_;
};

class GdkMonitors final : public Monitors {
 public:
  std::expected<std::vector<Monitor>, std::string> list() override {
    return on_gdk_thread([]() -> std::expected<std::vector<Monitor>, std::string> {
      auto shown = display();
      if (!shown) return std::unexpected(shown.error());
      GdkMonitor* primary = gdk_display_get_primary_monitor(*shown);
      std::vector<Monitor> found;
      const int count = gdk_display_get_n_monitors(*shown);
      for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(*shown, i);
        if (!monitor) continue;
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        GdkRectangle frame{}, work{};
        gdk_monitor_get_geometry(monitor, &frame);
        gdk_monitor_get_workarea(monitor, &work);
        if (work.width <= 0 || work.height <= 0) work = frame;
        Monitor entry{.frame = physical(frame, scale),
                      .work_area = physical(work, scale),
                      .scale = static_cast<double>(scale),
                      .primary = monitor == primary};
        if (const char* model = gdk_monitor_get_model(monitor)) entry.name = model;
        found.push_back(std::move(entry));
      }
      // X11 may name no primary output; the first monitor then serves as the primary one.
      if (!primary && !found.empty()) found.front().primary = true;
      return found;
    });
  }

  std::expected<PixelPoint, std::string> cursor() override {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_is_owner(context))
      if (auto direct = pointer_without_gdk()) return *direct;
    return on_gdk_thread([]() -> std::expected<PixelPoint, std::string> {
      auto shown = display();
      if (!shown) return std::unexpected(shown.error());
      GdkSeat* seat = gdk_display_get_default_seat(*shown);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::unexpected(std::string("no pointer device"));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      const int scale = root_scale(*shown);
      return PixelPoint{scaled(x, scale), scaled(y, scale)};
    });
  }

  std::shared_ptr<PointerMotion> watch_pointer_motion() override {
    return RawPointerMotion::open();
  }

  double window_scale() override {
    auto scale = on_gdk_thread([]() -> std::expected<int, std::string> {
      auto shown = display();
      if (!shown) return std::unexpected(shown.error());
      return root_scale(*shown);
    });
    return scale ? *scale : 1.0;
  }
};

std::mutex source_mutex;
std::shared_ptr<Monitors> installed;

}  // namespace

std::shared_ptr<Monitors> monitors() {
  std::lock_guard lock(source_mutex);
  if (!installed) installed = std::make_shared<GdkMonitors>();
  return installed;
}

void use_monitors(std::shared_ptr<Monitors> source) {
  std::lock_guard lock(source_mutex);
  installed = std::move(source);
}

}  // namespace tw::platform
