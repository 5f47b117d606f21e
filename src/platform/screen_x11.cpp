// The screen as X11 shows it, through XCB: every failure comes back as a value, so nothing here
// reaches Xlib's process-wide error handler (which GDK owns and which ends the process).
#include <fmt/format.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "src/platform/front_app.h"
#include "src/platform/platform.h"
#include "src/util/text.h"

namespace tw::platform {
namespace {

// Runs for a failed connection too: xcb_connect hands back an object even on error, and
// xcb_disconnect is what frees it.
struct ConnectionClose {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

// XCB replies, errors and events are plain malloc blocks that the caller owns, so one deleter
// taking void* fits each of them.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// One open connection and the screen DISPLAY chose. `screen` points into setup data owned by the
// connection, so it is valid only while `connection` lives; moving a Link keeps it valid because
// the connection object itself stays where it is.
struct Link {
  Connection connection;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* get() const { return connection.get(); }
  xcb_window_t root() const { return screen->root; }
};

// An empty WAYLAND_DISPLAY counts as unset, in the same way that connect() treats an empty
// DISPLAY.
std::string no_display_reason() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    return "this is a Wayland session without X11 access (DISPLAY is not set); start tidewick "
           "with XWayland's DISPLAY, or log in to an X11 session";
  return "there is no X11 display (DISPLAY is not set); start tidewick from an X11 desktop session";
}

std::expected<Link, std::string> connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::unexpected(no_display_reason());
  int number = 0;
  Connection connection(xcb_connect(name, &number));
  // xcb_connect does not return null on failure, so the error state has to be asked for before the
  // setup data is read.
  if (xcb_connection_has_error(connection.get()))
    return std::unexpected(fmt::format(
        "the X11 display {} cannot be opened; check DISPLAY, and that this user may use it "
        "(XAUTHORITY)",
        name));
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // `number` is the screen part of DISPLAY: ":0.1" gives 1, so the loop steps once, to the second
  // screen. If the server has fewer screens, `rem` reaches 0 and the check below reports it.
  for (int i = 0; i < number && roots.rem; ++i) xcb_screen_next(&roots);
  if (!roots.rem) return std::unexpected(fmt::format("the X11 display {} has no screen", name));
  return Link{std::move(connection), roots.data};
}

// Costs a round trip on each call. With `only_if_exists` a name the server has not interned gives
// XCB_ATOM_NONE, which read_property takes as an absent property; pass false for an atom that is
// about to be written or sent. A lost connection gives XCB_ATOM_NONE as well.
xcb_atom_t atom(const Link& link, std::string_view name, bool only_if_exists = true) {
  auto cookie = xcb_intern_atom(link.get(), only_if_exists, name.size(), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(link.get(), cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

// Reads up to `max_bytes` of a property; none when it is absent or the window is gone.
std::optional<Property> read_property(const Link& link, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type, std::uint32_t max_bytes,
                                      bool remove = false) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // The length is counted in 32-bit units and rounded up: 4 bytes ask for 1 unit, 8192 bytes for
  // 2048. With `remove` the server deletes the property only if this read reached its end.
  auto cookie = xcb_get_property(link.get(), remove, window, name, type, 0, (max_bytes + 3) / 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(link.get(), cookie, nullptr));
  // Type NONE in a reply means the property does not exist. If it exists with a type other than
  // the one asked for, the reply names the real type and carries no bytes, so a returned Property
  // can be empty.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return Property{reply->type, reply->format, std::string(data, length > 0 ? length : 0)};
}

// Reads the first 32-bit value of a property, whichever type the caller names; atoms and window
// ids come in the same form. A value of another format or shorter than 4 bytes counts as none,
// which also covers the empty answer to a type mismatch.
std::optional<std::uint32_t> read_cardinal(const Link& link, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type) {
  auto property = read_property(link, window, name, type, 4);
  if (!property || property->format != 32 || property->bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, property->bytes.data(), 4);
  return value;
}

// The overlap of two rectangles, all zeros when they are apart or merely touch. A monitor at
// (1920, 0) of 1920x1080 against a 2560x1440 root gives left 1920 and right min(3840, 2560), so
// {1920, 0, 640, 1080}.
Rect intersect(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// Channel layout of the root window's pixels, when they are 32-bit words with 8-bit channels.
struct PixelLayout {
  // Each number is how far to shift the pixel word right to bring that channel into the low byte.
  int red = 16, green = 8, blue = 0;
  bool msb_first = false;
};

// Needs two separate facts from the server: the pixmap format for the root's depth tells how many
// bits a pixel occupies, and the root's visual tells which of those bits hold each colour. Depth
// and size differ, since a depth of 24 is commonly stored in 32-bit words.
std::expected<PixelLayout, std::string> pixel_layout(const Link& link) {
  const xcb_setup_t* setup = xcb_get_setup(link.get());
  // Stays 0 when no format lists the root's depth, which then fails the 32-bit test below.
  int bits_per_pixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
       xcb_format_next(&formats))
    if (formats.data->depth == link.screen->root_depth)
      bits_per_pixel = formats.data->bits_per_pixel;
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(link.screen); depths.rem && !visual;
       xcb_depth_next(&depths))
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals))
      if (visuals.data->visual_id == link.screen->root_visual) visual = visuals.data;
  // Turns a channel mask into its shift, or -1 unless it has 8 bits starting on a byte boundary.
  // 0x00FF0000 has 16 trailing zeros and gives 16; the ten-bit mask 0x3FF00000 gives -1, as does
  // 0x00000FF0, whose shift would be 4.
  auto shift_of = [](std::uint32_t mask) -> int {
    if (std::popcount(mask) != 8) return -1;
    const int shift = std::countr_zero(mask);
    return shift % 8 == 0 ? shift : -1;
  };
  if (bits_per_pixel != 32 || !visual)
    return std::unexpected(fmt::format(
        "the X11 screen uses {}-bit pixels, which tidewick cannot read; run the X server at "
        "24-bit colour depth",
        bits_per_pixel));
  PixelLayout layout{shift_of(visual->red_mask), shift_of(visual->green_mask),
                     shift_of(visual->blue_mask),
                     setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST};
  if (layout.red < 0 || layout.green < 0 || layout.blue < 0)
    return std::unexpected(std::string(
        "the X11 screen's colour layout cannot be read; run the X server at 24-bit colour depth"));
  return layout;
}

// Copies the picture into tightly packed RGBA rows. `data` must hold `stride * height` bytes,
// since nothing is checked here. Alpha is set to 255 because the fourth byte of a root pixel is
// not an opacity.
RgbaPicture to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                    std::size_t stride, const PixelLayout& layout) {
  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(std::size_t{width} * height * 4);
  std::uint8_t* out = picture.pixels.data();
  if (!layout.msb_first && layout.red == 16 && layout.green == 8 && layout.blue == 0) {
    // The usual BGRX words: a byte shuffle the compiler vectorises.
    for (std::uint32_t row = 0; row < height; ++row) {
      const std::uint8_t* in = data + row * stride;
      for (std::uint32_t column = 0; column < width; ++column, in += 4, out += 4) {
        // A least-significant-first word 0x00RRGGBB lies in memory as blue, green, red, unused, so
        // red is the third byte.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
      }
    }
    return picture;
  }
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* in = data + row * stride;
    for (std::uint32_t column = 0; column < width; ++column, in += 4, out += 4) {
      std::uint32_t word;
      // memcpy because `in` is a byte pointer, which may not be read through as a 32-bit word.
      std::memcpy(&word, in, 4);
      // On a little-endian host the bytes 00 11 22 33 from a most-significant-first server load as
      // 0x33221100; swapped they are 0x00112233, and a red shift of 16 then picks out 0x11.
      if (layout.msb_first) word = __builtin_bswap32(word);
      out[0] = static_cast<std::uint8_t>(word >> layout.red);
      out[1] = static_cast<std::uint8_t>(word >> layout.green);
      out[2] = static_cast<std::uint8_t>(word >> layout.blue);
      out[3] = 255;
    }
  }
  return picture;
}

// XShm: the server writes the pixels straight into memory shared with us. The connection and
// the segment are kept between captures: attaching and first touching a monitor's worth of
// fresh pages costs more than the copy itself.
class SharedCapture {
 public:
  ~SharedCapture() { release(); }

  // None when shared memory cannot be had (a remote display): the caller reads plainly.
  std::optional<RgbaPicture> capture(const Link& link, const Rect& area,
                                     const PixelLayout& layout) {
    // Widened before multiplying, so the product is not computed in int. A 3840x2160 area needs
    // 33,177,600 bytes.
    const std::size_t size = std::size_t(area.width) * area.height * 4;
    if (!ensure(link, size)) return std::nullopt;
    // Waiting for the reply is what makes the memory readable: it arrives once the server has
    // written the pixels.
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        link.get(),
        xcb_shm_get_image(link.get(), link.root(), area.x, area.y, area.width, area.height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        nullptr));
    // After a refusal the segment is given up, so the next capture sets up a new one instead of
    // reusing one that just failed.
    if (!reply) {
      release();
      return std::nullopt;
    }
    // 32-bit pixels already end on the scanline boundary, so rows follow each other without
    // padding.
    return to_rgba(static_cast<const std::uint8_t*>(memory_), area.width, area.height,
                   std::size_t(area.width) * 4, layout);
  }

 private:
  // Makes a segment of at least `size` bytes that both we and the server have attached. One made
  // for 3840x2160 also serves a later 1920x1080 capture; a larger area or another connection
  // replaces it. The fields are set only after every step has succeeded, so a failure leaves
  // `memory_` null and the next call starts over.
  bool ensure(const Link& link, std::size_t size) {
    if (memory_ && link.get() == attached_to_ && size <= size_) return true;
    release();
    // Asked first because XCB shuts a connection down when it is given a request for an extension
    // the server lacks, and capture_plain still needs this connection.
    const auto* extension = xcb_get_extension_data(link.get(), &xcb_shm_id);
    if (!extension || !extension->present) return false;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null.
    if (memory == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(link.get());
    // The checked request waits for the server's verdict, so its attach is settled before the id
    // is marked for removal below. The last argument, 0, asks for a writable attachment, which the
    // server needs to store pixels there.
    Reply<xcb_generic_error_t> refused(
        xcb_request_check(link.get(), xcb_shm_attach_checked(link.get(), segment, id, 0)));
    // Removed now, freed once both sides have detached: nothing is left behind on a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (refused) {
      shmdt(memory);
      return false;
    }
    memory_ = memory;
    size_ = size;
    segment_ = segment;
    attached_to_ = link.get();
    return true;
  }

  // Does nothing without a segment, so the destructor, ensure() and a failed capture can each call
  // it without asking first.
  void release() {
    if (!memory_) return;
    shmdt(memory_);  // the server lets go of it when our connection ends
    memory_ = nullptr;
    attached_to_ = nullptr;
    size_ = 0;
  }

  // Non-null exactly while a segment is held; the size, the segment id and the connection below
  // mean something only then.
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
  // Kept for comparison by address alone, to notice that a caller has come with another
  // connection.
  xcb_connection_t* attached_to_ = nullptr;
};

// The way without shared memory: the pixels travel inside the reply itself. It is slower but also
// works when the server cannot attach our memory.
std::expected<RgbaPicture, std::string> capture_plain(const Link& link, const Rect& area,
                                                      const PixelLayout& layout) {
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_image_reply_t> reply(
      xcb_get_image_reply(link.get(),
                          xcb_get_image(link.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, link.root(), area.x,
                                        area.y, area.width, area.height, ~0u),
                          &raw_error));
  // XCB hands over the error as a block we own. When the connection breaks there may be neither
  // reply nor error, and the message then shows 0.
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply)
    return std::unexpected(fmt::format("the X server refused to read the screen (error {})",
                                       error ? error->error_code : 0));
  const std::size_t stride = std::size_t(area.width) * 4;
  // to_rgba trusts the size it is given, so a reply with fewer bytes than the area needs must stop
  // here or the conversion would read past its end.
  if (std::size_t(xcb_get_image_data_length(reply.get())) < stride * area.height)
    return std::unexpected(std::string("the X server sent a short screen picture"));
  return to_rgba(xcb_get_image_data(reply.get()), area.width, area.height, stride, layout);
}

// Latin-1 (the ICCCM text of WM_NAME) to UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  // Unsigned on purpose: as a signed char, 0xE9 would be negative and pass the `< 0x80` test.
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Empty when the link cannot be read, as for a process that has ended or one that belongs to
// another user. Callers have to expect that.
std::string executable_of(int pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error) return {};
  // A replaced executable reads "/usr/bin/app (deleted)".
  std::string path = target.string();
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// Waits for the answer to a ConvertSelection; none when it does not come within the deadline.
Reply<xcb_selection_notify_event_t> wait_for_selection(const Link& link,
                                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Requests wait in XCB's buffer until flushed; without this the ConvertSelection might not be
  // sent before we start waiting for its answer.
  xcb_flush(link.get());
  for (;;) {
    // The queue is emptied before sleeping, because XCB may already have taken events off the
    // socket while it waited for some other reply, and poll() would not wake for those.
    while (auto* event = xcb_poll_for_event(link.get())) {
      // The top bit marks an event sent by another client, which is how a selection owner answers,
      // so it is masked off before comparing.
      if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY)
        return Reply<xcb_selection_notify_event_t>(
            reinterpret_cast<xcb_selection_notify_event_t*>(event));
      std::free(event);
    }
    if (xcb_connection_has_error(link.get())) return nullptr;
    // Worked out afresh on each round: poll() can return early for a signal or an unrelated event,
    // and the total wait must still end at the deadline. Less than a millisecond left rounds to 0
    // and ends it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(link.get()), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// _NET_WM_NAME wins when present, since it is defined as UTF-8. The older WM_NAME may hold several
// encodings, so its actual type decides: UTF8_STRING is read as UTF-8 and the rest as Latin-1.
// None means that neither property could be read.
std::optional<std::string> window_title(const Link& link, xcb_window_t window) {
  const xcb_atom_t utf8 = atom(link, "UTF8_STRING");
  if (auto name = read_property(link, window, atom(link, "_NET_WM_NAME"), utf8, 8192))
    return utf8_lossy(name->bytes);
  if (auto legacy = read_property(link, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 8192))
    return legacy->type == utf8 ? utf8_lossy(legacy->bytes) : latin1_to_utf8(legacy->bytes);
  return std::nullopt;
}

// Reads a list of atoms, windows or numbers, at most 65,536 bytes or 16,384 entries. An absent
// property, a vanished window and a wrong format all give an empty list, which callers cannot tell
// from a property that is really empty.
std::vector<std::uint32_t> read_words(const Link& link, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type) {
  std::vector<std::uint32_t> words;
  auto property = read_property(link, window, name, type, 1 << 16);
  if (!property || property->format != 32) return words;
  words.resize(property->bytes.size() / 4);
  std::memcpy(words.data(), property->bytes.data(), words.size() * 4);
  return words;
}

// The window with the frame the window manager drew around it, in root pixels.
std::optional<Rect> window_frame(const Link& link, xcb_window_t window) {
  // The window may close between any two of these requests, so each reply is checked separately.
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(link.get(), xcb_get_geometry(link.get(), window), nullptr));
  if (!geometry) return std::nullopt;
  // The geometry's own x and y are relative to the parent, which is often a frame made by the
  // window manager. Translating the window's corner (0, 0) gives its place on the root instead.
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      link.get(), xcb_translate_coordinates(link.get(), window, link.root(), 0, 0), nullptr));
  if (!origin) return std::nullopt;
  Rect frame{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  const auto extents =
      read_words(link, window, atom(link, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  // A client area at (105, 130) of 800x600 with extents 5, 5, 30, 5 becomes a frame at (100, 100)
  // of 810x635. Without exactly four values the bare client area is returned.
  if (extents.size() == 4) {  // left, right, top, bottom
    frame.x -= int(extents[0]);
    frame.y -= int(extents[2]);
    frame.width += int(extents[0] + extents[1]);
    frame.height += int(extents[2] + extents[3]);
  }
  return frame;
}

// WM_CLASS holds the instance name and then the class name, each ended by a zero byte.
std::string window_class(const Link& link, xcb_window_t window) {
  auto property = read_property(link, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
  if (!property) return {};
  const std::string& bytes = property->bytes;
  const auto first_end = bytes.find('\0');
  if (first_end == std::string::npos) return {};
  const auto second_end = bytes.find('\0', first_end + 1);
  // For "edit\0Edit\0" the zeros are at 4 and 9, so 9 - 4 - 1 = 4 characters from position 5 give
  // "Edit". If the last zero is missing, the rest of the bytes is taken.
  return latin1_to_utf8(bytes.substr(first_end + 1, second_end == std::string::npos
                                                        ? std::string::npos
                                                        : second_end - first_end - 1));
}

// The client list in stacking order runs from the bottom up; the active window goes first.
std::vector<std::uint32_t> front_to_back(const Link& link) {
  auto order =
      read_words(link, link.root(), atom(link, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  // This list is ordered by when windows were first mapped, not by stacking, so after the reversal
  // the newest window stands in for the topmost.
  if (order.empty())
    order = read_words(link, link.root(), atom(link, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  std::ranges::reverse(order);
  const auto active =
      read_cardinal(link, link.root(), atom(link, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  // Window 0 means that nothing is active. The rotation moves one entry and keeps the order of the
  // others: [A, B, C] with C active becomes [C, A, B].
  if (active && *active)
    if (auto at = std::ranges::find(order, *active); at != order.end())
      std::rotate(order.begin(), at, at + 1);
  return order;
}

// Lists windows front to back, leaving out panels and desktop backgrounds. The atoms are looked up
// once before the loop since each costs a round trip. A window that closes midway stays in the
// list with whatever could still be read, so its frame and title may be missing.
std::vector<TopWindow> read_top_windows(const Link& link) {
  const xcb_atom_t type_name = atom(link, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dock = atom(link, "_NET_WM_WINDOW_TYPE_DOCK");
  const xcb_atom_t desktop = atom(link, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const xcb_atom_t state_name = atom(link, "_NET_WM_STATE");
  const xcb_atom_t hidden = atom(link, "_NET_WM_STATE_HIDDEN");
  const xcb_atom_t wm_state = atom(link, "WM_STATE");
  const xcb_atom_t pid_name = atom(link, "_NET_WM_PID");
  constexpr std::uint32_t kIconicState = 3;
  std::vector<TopWindow> windows;
  for (const std::uint32_t id : front_to_back(link)) {
    // A window that declares no type gives an empty list and is kept.
    const auto types = read_words(link, id, type_name, XCB_ATOM_ATOM);
    if (std::ranges::any_of(types, [&](std::uint32_t t) { return t == dock || t == desktop; }))
      continue;
    TopWindow window;
    window.id = id;
    const auto states = read_words(link, id, state_name, XCB_ATOM_ATOM);
    // WM_STATE is a property whose type is the atom of the same name; its first word is the state.
    const auto iconic = read_words(link, id, wm_state, wm_state);
    // Either sign is enough, as a window manager may set only one of the two.
    window.minimised = std::ranges::find(states, hidden) != states.end() ||
                       (!iconic.empty() && iconic.front() == kIconicState);
    window.frame = window_frame(link, id);
    window.title = window_title(link, id);
    if (auto pid = read_cardinal(link, id, pid_name, XCB_ATOM_CARDINAL); pid && *pid > 0) {
      window.pid = static_cast<int>(*pid);
      window.app_name = std::filesystem::path(executable_of(*window.pid)).filename().string();
    }
    // Covers both a window without a process id and a process whose executable cannot be read.
    if (window.app_name.empty()) window.app_name = window_class(link, id);
    windows.push_back(std::move(window));
  }
  return windows;
}

// Captures and questions each have their own connection and mutex, so a slow screen read does not
// hold up front_window(). Both connections are opened on first use and replaced after they break.
// Reading the PRIMARY selection uses neither: it opens a short-lived connection of its own.
class X11Screen final : public Screen {
 public:
  std::expected<RgbaPicture, std::string> capture(const Rect& wanted) override {
    std::lock_guard lock(capture_mutex_);
    // A broken connection stays broken, so it is dropped here and a new one made below. The
    // segment must go with it: it is matched to its connection by address only, and a new
    // connection could land on the old address.
    if (capture_link_ && xcb_connection_has_error(capture_link_->get())) {
      shared_.reset();
      capture_link_.reset();
    }
    if (!capture_link_) {
      auto link = connect();
      if (!link) return std::unexpected(link.error());
      // XWayland's server announces itself through this extension. The check comes before anything
      // is stored, so each later capture connects and gives the same answer again.
      if (has_extension(*link, "XWAYLAND"))
        return std::unexpected(std::string(
            "this is a Wayland session, where X11 programs see only other X11 windows; log in "
            "to an X11 (Xorg) session to mark the screen"));
      auto layout = pixel_layout(*link);
      if (!layout) return std::unexpected(layout.error());
      // Stored only once every check has passed; link, layout and segment holder are set together
      // and belong together.
      capture_link_ = std::move(*link);
      layout_ = *layout;
      shared_ = std::make_unique<SharedCapture>();
    }
    const Link& link = *capture_link_;
    // Asked on each capture because the size in `link.screen` dates from when the connection was
    // opened and does not follow a change of resolution. It serves only as a fallback.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(link.get(), xcb_get_geometry(link.get(), link.root()), nullptr));
    const Rect root{0, 0, geometry ? geometry->width : link.screen->width_in_pixels,
                    geometry ? geometry->height : link.screen->height_in_pixels};
    // The server refuses to read an area that reaches beyond the root, so it is clipped first. The
    // picture can therefore be smaller than `wanted`.
    const Rect area = intersect(wanted, root);
    if (area.width <= 0 || area.height <= 0)
      return std::unexpected(std::string("the monitor lies outside the X11 screen"));
    if (auto shared = shared_->capture(link, area, layout_)) return std::move(*shared);
    return capture_plain(link, area, layout_);
  }

  // None when there is no connection or no active window. A missing title becomes an empty string,
  // and a missing process id leaves `pid` and `image_path` unset.
  std::optional<FrontWindow> front_window() override {
    std::lock_guard lock(query_mutex_);
    auto got = query_link();
    if (!got) return std::nullopt;
    const Link& link = **got;
    const auto active =
        read_cardinal(link, link.root(), atom(link, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    FrontWindow front;
    front.id = *active;
    front.title = window_title(link, front.id).value_or("");
    if (auto pid = read_cardinal(link, front.id, atom(link, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
        pid && *pid > 0) {
      front.pid = static_cast<int>(*pid);
      front.image_path = executable_of(*front.pid);
    }
    return front;
  }

  // Asks the accessibility interface first, which needs a process id, and turns to the PRIMARY
  // selection when that gives nothing.
  std::optional<std::string> selected_text(const FrontWindow& front) override {
    if (front.pid)
      if (auto text = atspi_selected_text(*front.pid)) return text;
    return primary_selection(front);
  }

 private:
  // Questions about the screen share one kept connection (a new one costs a round of
  // authentication); a broken one is replaced on the next question.
  std::expected<const Link*, std::string> query_link() {
    // The pointer leads into `query_link_`, so it may be used only while the caller holds
    // `query_mutex_`; a later call may replace what it points to.
    if (query_link_ && !xcb_connection_has_error(query_link_->get())) return &*query_link_;
    query_link_.reset();
    auto link = connect();
    if (!link) return std::unexpected(link.error());
    query_link_ = std::move(*link);
    return &*query_link_;
  }

  std::mutex query_mutex_;
  std::optional<Link> query_link_;

  // Captures share one connection and one shared-memory segment.
  std::mutex capture_mutex_;
  std::optional<Link> capture_link_;
  std::unique_ptr<SharedCapture> shared_;
  PixelLayout layout_;

  static bool has_extension(const Link& link, std::string_view name) {
    Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        link.get(), xcb_query_extension(link.get(), name.size(), name.data()), nullptr));
    return reply && reply->present;
  }

  // PRIMARY counts only when a window of the front window's own client holds it: a selection
  // left behind in another program is not what the user looks at.
  static std::optional<std::string> primary_selection(const FrontWindow& front) {
    // A separate connection keeps a late answer from turning up among the events of a shared one,
    // and the wait below holds neither mutex.
    auto link = connect();
    if (!link) return std::nullopt;
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        link->get(), xcb_get_selection_owner(link->get(), XCB_ATOM_PRIMARY), nullptr));
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    // The high bits of a resource id name the client that made it. With a mask of 0x1FFFFF, ids
    // 0x3A00007 and 0x3A00012 both reduce to 0x3A00000, so they come from the same client.
    const std::uint32_t client_bits = ~xcb_get_setup(link->get())->resource_id_mask;
    if ((owner->owner & client_bits) != (front.id & client_bits)) return std::nullopt;

    const xcb_window_t window = xcb_generate_id(link->get());
    // Never mapped, so never seen: it exists to receive the answer and to carry the property the
    // owner writes.
    xcb_create_window(link->get(), XCB_COPY_FROM_PARENT, window, link->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Created if need be: the owner has to be given a real property to write to.
    const xcb_atom_t into = atom(*link, "TIDEWICK_SELECTION", false);
    std::optional<std::string> text;
    for (xcb_atom_t target : {atom(*link, "UTF8_STRING"), xcb_atom_t{XCB_ATOM_STRING}}) {
      if (target == XCB_ATOM_NONE) continue;
      xcb_convert_selection(link->get(), window, XCB_ATOM_PRIMARY, target, into, XCB_CURRENT_TIME);
      auto notify = wait_for_selection(*link, std::chrono::milliseconds(400));
      // No second try with STRING after silence: an owner that does not respond costs 400 ms, not
      // 800.
      if (!notify) break;
      // The owner answered but cannot supply this format, so the next one is tried.
      if (notify->property == XCB_ATOM_NONE) continue;
      // 8000 characters of at most 4 bytes each; a larger (INCR) transfer is not taken.
      auto value = read_property(*link, window, into, XCB_ATOM_ANY, 32000, true);
      if (!value || value->type == atom(*link, "INCR")) break;
      text = target == XCB_ATOM_STRING ? latin1_to_utf8(value->bytes) : utf8_lossy(value->bytes);
      break;
    }
    xcb_destroy_window(link->get(), window);
    xcb_flush(link->get());
    if (!text) return std::nullopt;
    return tidy_selection(first_scalars(*text, 8000));
  }
};

// Guards `installed`, which may be created or replaced from any thread.
std::mutex screen_mutex;
std::shared_ptr<Screen> installed;

}  // namespace

// The right and bottom edges are exclusive: with a monitor 1920 wide at 0, x = 1919 is inside and
// 1920 belongs to its neighbour. Where monitors overlap the first one wins. The result points into
// the caller's span.
const Monitor* monitor_containing(std::span<const Monitor> monitors, int x, int y) {
  // In 64 bits: a point far to the right of a monitor left of the origin must not wrap around.
  for (const auto& monitor : monitors) {
    // With f.x = -1920 and x = 2147483647 the difference is 2147485567, more than a 32-bit int can
    // hold.
    const Rect& f = monitor.frame;
    if (x >= f.x && y >= f.y && std::int64_t{x} - f.x < f.width && std::int64_t{y} - f.y < f.height)
      return &monitor;
  }
  return nullptr;
}

// An empty list is reported as an error, so a caller that gets a value has at least one window.
std::expected<std::vector<TopWindow>, std::string> top_windows() {
  auto link = connect();
  if (!link) return std::unexpected(link.error());
  auto windows = read_top_windows(*link);
  if (windows.empty()) return std::unexpected(std::string("the window manager lists no windows"));
  return windows;
}

// False also when the display cannot be reached, so false does not prove that the window is gone.
bool window_exists(std::uint32_t id) {
  auto link = connect();
  if (!link) return false;
  Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      link->get(), xcb_get_window_attributes(link->get(), id), nullptr));
  return reply != nullptr;
}

std::expected<void, std::string> activate_window(std::uint32_t id) {
  auto link = connect();
  if (!link) return std::unexpected(link.error());
  // Source 2: a pager's request, which window managers grant without focus-stealing rules.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = atom(*link, "_NET_ACTIVE_WINDOW", false);
  message.data.data32[0] = 2;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root with the substructure masks, which is where a window manager listens for such
  // requests. Success means the server accepted the event, not that the focus has moved.
  auto cookie = xcb_send_event_checked(
      link->get(), 0, link->root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
      reinterpret_cast<const char*>(&message));
  if (Reply<xcb_generic_error_t> error(xcb_request_check(link->get(), cookie)); error)
    return std::unexpected(
        fmt::format("the focus was not handed back (X error {})", int(error->error_code)));
  return {};
}

// Does not connect yet, so a missing display shows up at the first capture or question.
std::shared_ptr<Screen> make_x11_screen() {
  return std::make_shared<X11Screen>();
}

std::shared_ptr<Screen> screen() {
  std::lock_guard lock(screen_mutex);
  if (!installed) installed = make_x11_screen();
  return installed;
}

// Callers that already hold the old screen keep it alive through their own pointer. A null
// replacement makes the next screen() build the X11 one again.
void use_screen(std::shared_ptr<Screen> replacement) {
  std::lock_guard lock(screen_mutex);
  installed = std::move(replacement);
}

}  // namespace tw::platform
