// The top-level windows as the window manager lists them, on the test desktop: fixture windows
// of other processes with their titles, process ids and frames, front first; a minimised one
// marked so; a window without a process id named by its class; and the whole front-app task.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "src/mark/front_app.h"
#include "src/platform/front_app.h"
#include "tests/support/test_window.h"

namespace {

using namespace std::chrono_literals;
using tw::platform::TopWindow;

[[maybe_unused]] const bool serving = tw_test::serve_test_window_if_asked();

const TopWindow* find(const std::vector<TopWindow>& windows, std::uint32_t id) {
  for (const auto& window : windows)
    if (window.id == id) return &window;
  return nullptr;
}

// The list once `ready` holds for it (the window manager follows requests a moment later).
std::vector<TopWindow> windows_when(
    const std::function<bool(const std::vector<TopWindow>&)>& ready) {
  std::vector<TopWindow> windows;
  for (int i = 0; i < 100; ++i) {
    auto listed = tw::platform::top_windows();
    if (listed) windows = std::move(*listed);
    if (listed && ready(windows)) break;
    std::this_thread::sleep_for(50ms);
  }
  return windows;
}

std::string own_program_name() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

class DesktopTopWindows : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  }
};

TEST_F(DesktopTopWindows, ListsOtherProgramsWindowsFrontFirstWithTitlePidAndFrame) {
  auto back = tw_test::TestWindow::start({"fixture back", "", 0x336699, 60, 60, 640, 480});
  ASSERT_TRUE(back);
  auto front = tw_test::TestWindow::start({"fixture front", "", 0x993366, 300, 260, 420, 300});
  ASSERT_TRUE(front);
  auto windows = windows_when([&](const auto& listed) {
    return !listed.empty() && listed.front().id == front->id() && find(listed, back->id());
  });
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(windows.front().id, front->id()) << "the active window comes first";
  const TopWindow& first = windows.front();
  EXPECT_EQ(first.title, "fixture front");
  EXPECT_EQ(first.pid, front->pid());
  EXPECT_EQ(first.app_name, own_program_name());
  EXPECT_FALSE(first.minimised);
  ASSERT_TRUE(first.frame);
  // The frame holds the window and whatever the window manager drew around it.
  EXPECT_GE(first.frame->width, 420);
  EXPECT_GE(first.frame->height, 300);
  EXPECT_LE(first.frame->width, 420 + 40);
  EXPECT_LE(first.frame->height, 300 + 80);

  const TopWindow* second = find(windows, back->id());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "fixture back");
  EXPECT_EQ(second->pid, back->pid());

  // The task takes the front window and names it after its program.
  tw::FrontAppSources sources = tw::desktop_front_app_sources();
  sources.read_picture = nullptr;  // a plain coloured window has no words to read
  const auto context = tw::detect_foreground_app(sources);
  EXPECT_TRUE(context.found);
  EXPECT_EQ(context.title, "fixture front");
  EXPECT_EQ(context.app, own_program_name());
  EXPECT_EQ(context.process_id, std::uint32_t(front->pid()));
  EXPECT_EQ(context.link, "");
}

// A window of this process, made here so that the test decides its properties.
class OwnWindow {
 public:
  explicit OwnWindow(std::string_view wm_class) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    id_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, root_, 200, 200, 500, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, wm_class.size(), wm_class.data());
    xcb_map_window(connection_, id_);
    xcb_flush(connection_);
  }
  ~OwnWindow() { xcb_disconnect(connection_); }

  std::uint32_t id() const { return id_; }

  // Asks the window manager to minimise it (ICCCM's WM_CHANGE_STATE to IconicState).
  void minimise() {
    const char name[] = "WM_CHANGE_STATE";
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id_;
    message.type = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    message.data.data32[0] = 3;
    std::free(reply);
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t id_ = 0;
};

TEST_F(DesktopTopWindows, AWindowWithoutProcessIdIsNamedByItsClassAndAMinimisedOneSaysSo) {
  OwnWindow window(std::string_view("fixture-instance\0FixtureClass\0", 30));
  auto windows = windows_when([&](const auto& listed) { return find(listed, window.id()); });
  const TopWindow* listed = find(windows, window.id());
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->pid);
  EXPECT_EQ(listed->app_name, "FixtureClass");
  EXPECT_FALSE(listed->minimised);

  window.minimise();
  windows = windows_when([&](const auto& listed) {
    const TopWindow* found = find(listed, window.id());
    return found && found->minimised;
  });
  listed = find(windows, window.id());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->minimised);
  EXPECT_FALSE(tw::pick_front_window(std::vector<TopWindow>{*listed}, 0));
}

}  // namespace
