/*
 * Captures one X11 window's pixels for streaming, using Composite, Damage and MIT-SHM on a private
 * XCB connection. open connects, checks the extensions and the visual, climbs to the window's
 * top-level frame, redirects it and creates a Damage object. next then waits on the connection and
 * an eventfd, turning damage into frame_ready events spaced at least the minimum interval apart.
 * Map, unmap and resize events name a new composite pixmap or drop it. X11Frame reads from that
 * pixmap into the ShmBuffer segment, and each read overwrites the same shared memory. wake writes
 * the eventfd so that a blocked next returns woken, and close undoes the redirect and frees the
 * server objects.
 */
#include "capture/linux/x11_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace kuv::capture {
namespace {

using Clock = std::chrono::steady_clock;

// Each capture speaks X over its own XCB connection: XCB is safe to use from any thread, and
// every request whose failure matters is checked on its own (its reply, or
// xcb_request_check), so nothing here touches Xlib's process-wide error handler or needs
// XInitThreads. Errors of unchecked requests (a request that raced the window's end) arrive as
// events of this connection and are dropped.

template <class T>
struct FreeReply {
  // XCB allocates replies and events with malloc and leaves them to the caller to free, which
  // Reply does on scope exit.
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// Core protocol error codes are indexed directly into this table; any code past its end belongs to
// an extension.
const char* error_name(int code) {
  static constexpr const char* kNames[] = {
      "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (code >= 0 && code < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[code];
  return "an extension's error";
}

// The error of a checked request: 0 when it succeeded.
int check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (!e) return 0;
  // An error whose code field is 0 is reported as -1, so a failure never reads as success.
  const int code = e->error_code ? e->error_code : -1;
  std::free(e);
  return code;
}

// The reply of `cookie`, or nothing; `code` gets the error's code when one came instead.
template <class T, class Cookie>
Reply<T> reply(T* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
               xcb_connection_t* c, Cookie cookie, int* code = nullptr) {
  xcb_generic_error_t* e = nullptr;
  T* r = reply_fn(c, cookie, &e);
  // code is 0 for a reply, the error's code for an error, and -1 when neither came; x_error_text
  // reports -1 as a failed connection.
  if (code) *code = e ? e->error_code : (r ? 0 : -1);
  std::free(e);
  return Reply<T>(r);
}

std::string x_error_text(int code) {
  if (code < 0) return "the X connection failed";
  return std::string(error_name(code)) + " (" + std::to_string(code) + ")";
}

// One shared-memory segment attached to the server; pixel reads land at its start.
class ShmBuffer {
 public:
  ~ShmBuffer() { release(); }

  // Replaces any earlier segment with one of w*h*4 bytes, e.g. 8294400 for 1920x1080, widened to
  // size_t before multiplying. The segment is attached locally first, then on the server.
  Result<void> create(xcb_connection_t* c, std::uint32_t w, std::uint32_t h) {
    release();
    c_ = c;
    const std::size_t bytes = std::size_t{w} * h * 4;
    shmid_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid_ < 0) {
      return error(std::string(kErrPlatformPrefix) + "shmget: " + std::strerror(errno));
    }
    void* addr = shmat(shmid_, nullptr, 0);
    // shmat signals failure with (void*)-1, not null; the unattached id is removed at once.
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(shmid_, IPC_RMID, nullptr);
      shmid_ = -1;
      return error(std::string(kErrPlatformPrefix) + "shmat: " + std::strerror(errno));
    }
    addr_ = static_cast<std::uint8_t*>(addr);
    seg_ = xcb_generate_id(c);
    const int failed =
        check(c, xcb_shm_attach_checked(c, seg_, static_cast<std::uint32_t>(shmid_), 0));
    // Marked for removal at once: the segment goes away with the last detach, even on a crash.
    shmctl(shmid_, IPC_RMID, nullptr);
    shmid_ = -1;
    // After a failed server attach, the local mapping stays in addr_ and is detached by the next
    // release.
    if (failed) {
      seg_ = 0;
      return error(std::string(kErrPlatformPrefix) + "XShmAttach: " + x_error_text(failed));
    }
    width_ = w;
    height_ = h;
    return {};
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool ready() const { return seg_ != 0; }
  xcb_shm_seg_t segment() const { return seg_; }
  const std::uint8_t* data() const { return addr_; }

  // Detaches the server side before the local mapping. Zeroed fields make a repeated call a no-op,
  // and the zero size makes the next name_pixmap create a new segment.
  void release() {
    if (seg_) (void)check(c_, xcb_shm_detach_checked(c_, seg_));
    seg_ = 0;
    if (addr_) shmdt(addr_);
    addr_ = nullptr;
    width_ = height_ = 0;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  int shmid_ = -1;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* addr_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

class X11Source;

class X11Frame final : public CapturedFrame {
 public:
  // The frame is a member of its source, so the reference lives exactly as long as the source.
  explicit X11Frame(X11Source& source) : source_(source) {}
  std::uint32_t width() const override;
  std::uint32_t height() const override;
  Result<PixelRead> read_whole() override;
  Result<PixelRead> read_region(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                std::uint32_t bottom) override;

 private:
  X11Source& source_;
};

class X11Source final : public CaptureSource {
 public:
  // Handles outside 1..0xffffffff cannot be X window ids; open reports them as kErrItem. The
  // non-blocking eventfd is made here, and open reports its failure.
  X11Source(WindowHandle window, const CaptureSettings& settings)
      : client_(static_cast<xcb_window_t>(window)),
        window_valid_(window > 0 && window <= 0xffffffffLL),
        interval_(settings.min_update_interval),
        frame_(*this) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~X11Source() override {
    close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  Result<void> open() override {
    if (wake_fd_ < 0) {
      return error(std::string(kErrPlatformPrefix) + "eventfd: " + std::strerror(errno));
    }
    if (!window_valid_) return error(kErrItem);
    // A null display name connects to the display named by $DISPLAY.
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) {
      return error(std::string(kErrPlatformPrefix) + "cannot open the X display");
    }

    const std::string unsupported = std::string(kErrGraphicsPrefix) + kErrNotSupported;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c_, &xcb_composite_id);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
    if (!composite || !composite->present || !damage || !damage->present || !shm || !shm->present) {
      return error(unsupported);
    }
    // NameWindowPixmap needs Composite 0.2, so a server reporting an older 0.x version is refused.
    auto composite_version =
        reply(xcb_composite_query_version_reply, c_, xcb_composite_query_version(c_, 0, 2));
    if (!composite_version ||
        (composite_version->major_version == 0 && composite_version->minor_version < 2)) {
      return error(unsupported);
    }
    // Damage must hear the client's version before its first request.
    if (!reply(xcb_damage_query_version_reply, c_, xcb_damage_query_version(c_, 1, 1)) ||
        !reply(xcb_shm_query_version_reply, c_, xcb_shm_query_version(c_))) {
      return error(unsupported);
    }
    // Damage events are numbered from the extension's first event code, and handle adds
    // XCB_DAMAGE_NOTIFY to it.
    damage_event_ = damage->first_event;

    // The frame: the client's ancestor that is a child of the root.
    xcb_window_t current = client_;
    // Climbs parents until the parent is the root, so target_ is the window manager's frame or,
    // when unreparented, the client itself. Example: client, then frame, then root stops at the
    // frame. A failed query, as for a window already gone, fails open.
    for (;;) {
      auto tree = reply(xcb_query_tree_reply, c_, xcb_query_tree(c_, current));
      if (!tree) return error(kErrItem);
      if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
      current = tree->parent;
    }
    target_ = current;

    auto attrs = reply(xcb_get_window_attributes_reply, c_, xcb_get_window_attributes(c_, target_));
    auto geometry = reply(xcb_get_geometry_reply, c_, xcb_get_geometry(c_, target_));
    if (!attrs || !geometry) return error(kErrItem);
    // Accepts only 24- or 32-bit depths stored as 32-bit pixels with the BGRA visual, matching the
    // layout the reads hand out.
    if ((geometry->depth != 24 && geometry->depth != 32) || !bgra_visual(attrs->visual) ||
        bits_per_pixel(geometry->depth) != 32) {
      return error(unsupported);
    }

    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // StructureNotify on the frame brings its map, unmap, resize and destruction, and on the
    // client its destruction and reparenting. All four requests are sent before any is checked. A
    // no-op fills the client's slot when frame and client are one window.
    xcb_void_cookie_t steps[4] = {
        xcb_change_window_attributes_checked(c_, target_, XCB_CW_EVENT_MASK, &structure),
        target_ != client_
            ? xcb_change_window_attributes_checked(c_, client_, XCB_CW_EVENT_MASK, &structure)
            : xcb_no_operation_checked(c_),
        xcb_composite_redirect_window_checked(c_, target_, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
        {}};
    // Set before the checks, so close undoes the redirect even when one of the steps failed.
    redirected_ = true;
    damage_ = xcb_generate_id(c_);
    steps[3] = xcb_damage_create_checked(c_, damage_, target_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    bool failed = false;
    // The check comes first in the ||, so every cookie is checked even after a failure.
    for (auto cookie : steps) failed = check(c_, cookie) != 0 || failed;
    if (failed) return error(kErrItem);

    // A window that is not viewable has no pixmap yet; it gets one on its next MapNotify.
    if (attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
      if (auto named = name_pixmap(); !named) return named;
    }
    return {};
  }

  Event next() override {
    // Drains queued events first. A frame is delivered once damage is pending, a pixmap exists and
    // interval_ has passed; otherwise poll waits. Example: with 16 ms, a delivery at 100 ms and
    // damage at 105 ms, poll waits 11 ms and frame_ready comes at 116 ms.
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
        const Reply<xcb_generic_event_t> event(raw);
        if (handle(*event)) return {Event::closed, nullptr};
      }
      if (xcb_connection_has_error(c_)) return {Event::closed, nullptr};
      // -1 blocks until input arrives, and is used when no frame is due.
      int timeout_ms = -1;
      if (dirty_ && pixmap_) {
        const auto due = last_delivery_ + interval_;
        const auto now = Clock::now();
        if (now >= due) {
          dirty_ = false;
          last_delivery_ = now;
          return {Event::frame_ready, &frame_};
        }
        // Rounded up, so poll never wakes before the frame is due and spins on a zero timeout.
        timeout_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
      // Sends buffered requests, such as damage subtracts, before sleeping; unsent, the server
      // would never see them.
      xcb_flush(c_);
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int n = poll(fds, 2, timeout_ms);
      // EINTR only loops back to poll for events again.
      if (n < 0 && errno != EINTR) return {Event::closed, nullptr};
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
        return {Event::woken, nullptr};
      }
      // A hang-up or error on the socket ends the capture; plain input loops back to
      // xcb_poll_for_event.
      if (fds[0].revents & (POLLHUP | POLLERR)) return {Event::closed, nullptr};
    }
  }

  void close() override {
    if (!c_) return;
    // On a broken connection, no requests are sent; the X server frees a client's resources and
    // redirections when it disconnects, and the second release still detaches the local mapping.
    if (!xcb_connection_has_error(c_)) {
      shm_.release();
      // The window may be gone already: the errors of these come back and are dropped.
      if (pixmap_) (void)check(c_, xcb_free_pixmap_checked(c_, pixmap_));
      pixmap_ = 0;
      if (damage_) (void)check(c_, xcb_damage_destroy_checked(c_, damage_));
      damage_ = 0;
      // Skipped after the frame's DestroyNotify, since the window it would apply to no longer
      // exists.
      if (redirected_ && !destroyed_) {
        (void)check(c_, xcb_composite_unredirect_window_checked(c_, target_,
                                                                XCB_COMPOSITE_REDIRECT_AUTOMATIC));
      }
      redirected_ = false;
    }
    shm_.release();
    xcb_disconnect(c_);
    c_ = nullptr;
  }

  Result<void> wake() override {
    if (wake_fd_ < 0) return {};
    const std::uint64_t one = 1;
    // Only a full counter refuses the write, and that wakes the reader as well.
    (void)!::write(wake_fd_, &one, sizeof one);
    return {};
  }

  // --- reads, for X11Frame
  std::uint32_t width() const { return shm_.width(); }
  std::uint32_t height() const { return shm_.height(); }

  // Bounds are checked against the segment, which matches the pixmap's size whenever a pixmap
  // exists. The rectangle lands at the segment's start.
  Result<PixelRead> read(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    if (!pixmap_ || !shm_.ready() || w == 0 || h == 0 || left + w > shm_.width() ||
        top + h > shm_.height()) {
      return error("X11 capture: nothing to read");
    }
    int code = 0;
    // A plane mask of ~0u takes every bit plane, and offset 0 writes the image at the segment's
    // start.
    auto got = reply(xcb_shm_get_image_reply, c_,
                     xcb_shm_get_image(c_, pixmap_, static_cast<std::int16_t>(left),
                                       static_cast<std::int16_t>(top),
                                       static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                       ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment(), 0),
                     &code);
    if (!got) return error("X11 capture: XShmGetImage: " + x_error_text(code));
    // Z-pixmap rows of 32-bit pixels: 4 bytes a pixel, no padding.
    return PixelRead{shm_.data(), w * 4, w, h};
  }

 private:
  // The frame's visual is true colour in BGRA byte order.
  bool bgra_visual(xcb_visualid_t id) const {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    // Searches every screen and depth for the id; an id found nowhere counts as not BGRA.
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
      for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
           xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
          if (v.data->visual_id != id) continue;
          return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
                 v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        }
      }
    }
    return false;
  }

  // Reads from the server's pixmap formats how many bits a pixel of this depth occupies; 0 when
  // the depth is not listed, which open refuses.
  int bits_per_pixel(std::uint8_t depth) const {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
      if (f.data->depth == depth) return f.data->bits_per_pixel;
    }
    return 0;
  }

  // Names the frame's current pixmap and sets the reads up at its size.
  Result<void> name_pixmap() {
    // Each NameWindowPixmap yields a pixmap for the window's current storage, which a resize
    // replaces, so the old name is freed first.
    if (pixmap_) (void)check(c_, xcb_free_pixmap_checked(c_, pixmap_));
    pixmap_ = xcb_generate_id(c_);
    const int named = check(c_, xcb_composite_name_window_pixmap_checked(c_, target_, pixmap_));
    Reply<xcb_get_geometry_reply_t> geometry;
    if (!named) geometry = reply(xcb_get_geometry_reply, c_, xcb_get_geometry(c_, pixmap_));
    if (named || !geometry || geometry->width == 0 || geometry->height == 0) {
      // Unmapped in the meantime: no pixmap until it is shown again.
      if (!named) (void)check(c_, xcb_free_pixmap_checked(c_, pixmap_));
      pixmap_ = 0;
      return {};
    }
    const std::uint32_t w = geometry->width, h = geometry->height;
    // The segment is rebuilt only when the size changes, e.g. from 1280x720 to 1920x1080; an equal
    // size reuses it.
    if (w != shm_.width() || h != shm_.height()) {
      if (auto made = shm_.create(c_, w, h); !made) {
        (void)check(c_, xcb_free_pixmap_checked(c_, pixmap_));
        pixmap_ = 0;
        return made;
      }
    }
    // A fresh pixmap is marked dirty, so its contents are delivered even before any damage
    // arrives.
    dirty_ = true;
    return {};
  }

  // Used on unmap; the segment is kept, so a remap at the same size needs no new one.
  void drop_pixmap() {
    if (!pixmap_) return;
    (void)check(c_, xcb_free_pixmap_checked(c_, pixmap_));
    pixmap_ = 0;
  }

  // True when the capture is over.
  bool handle(const xcb_generic_event_t& event) {
    // The top bit marks events sent with SendEvent; masking it handles those like real ones.
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == 0) return false;  // the error of an unchecked request: dropped
    if (type == damage_event_ + XCB_DAMAGE_NOTIFY) {
      // Subtracting all damage re-arms the NonEmpty report level, which otherwise sends no further
      // notify while damage remains.
      xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
      dirty_ = true;
      return false;
    }
    switch (type) {
      case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (e.window == target_ || e.window == client_) {
          // The client's destruction also ends the capture, but only the frame's sets destroyed_,
          // since the frame is the window close would unredirect.
          destroyed_ = e.window == target_;
          return true;
        }
        return false;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        // An unmapped window loses its composite storage, so the pixmap is freed until the next
        // MapNotify.
        if (e.window == target_) drop_pixmap();
        return false;
      }
      case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (e.window == target_) (void)name_pixmap();
        return false;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        // Moves also arrive as ConfigureNotify but keep the size, so the pixmap is kept for them.
        // Without a pixmap, the next MapNotify names one instead.
        if (e.window == target_ && pixmap_ &&
            (std::uint32_t{e.width} != shm_.width() || std::uint32_t{e.height} != shm_.height())) {
          (void)name_pixmap();
        }
        return false;
      }
      case XCB_REPARENT_NOTIFY: {
        // The client left its frame (the window manager let go of it): the capture is over.
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        // Ignored when the client is its own target, or when the new parent is the frame itself.
        return e.window == client_ && e.parent != target_ && target_ != client_;
      }
      default:
        return false;
    }
  }

  // The window asked for; target_ is its top-level ancestor, and the one that is redirected and
  // read.
  xcb_window_t client_;
  bool window_valid_;
  // Minimum spacing between two frame_ready events.
  std::chrono::milliseconds interval_;
  X11Frame frame_;
  int wake_fd_ = -1;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t target_ = 0;
  std::uint8_t damage_event_ = 0;
  xcb_damage_damage_t damage_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  ShmBuffer shm_;
  bool redirected_ = false;
  bool destroyed_ = false;
  // Damage has come, or a pixmap was named, since the last delivery.
  bool dirty_ = false;
  // Starts at the clock's epoch, so the first frame is never held back by the interval.
  Clock::time_point last_delivery_{};
};

std::uint32_t X11Frame::width() const {
  return source_.width();
}
std::uint32_t X11Frame::height() const {
  return source_.height();
}
Result<PixelRead> X11Frame::read_whole() {
  return source_.read(0, 0, source_.width(), source_.height());
}
Result<PixelRead> X11Frame::read_region(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                        std::uint32_t bottom) {
  // right and bottom are exclusive: left 10 and right 20 read 10 pixels, and an empty or inverted
  // region is refused.
  if (right <= left || bottom <= top) return error("X11 capture: empty region");
  return source_.read(left, top, right - left, bottom - top);
}

}  // namespace

// No X request is made until open is called.
std::unique_ptr<CaptureSource> make_x11_capture_source(WindowHandle window,
                                                       const CaptureSettings& settings) {
  return std::make_unique<X11Source>(window, settings);
}

}  // namespace kuv::capture
