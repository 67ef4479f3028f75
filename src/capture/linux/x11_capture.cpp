#include "capture/linux/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kuv::capture {
namespace {

using Clock = std::chrono::steady_clock;

// Xlib reports protocol errors through one process-wide handler. Ours records errors of the
// display the calling thread is trapping on and passes every other error to the handler that
// was installed before it (GDK's, in the program).
struct ErrorTrap;
thread_local ErrorTrap* active_trap = nullptr;
std::mutex handler_mutex;
XErrorHandler previous_handler = nullptr;
std::vector<Display*> capture_displays;  // errors on these never reach the previous handler

struct ErrorTrap {
  Display* dpy;
  ErrorTrap* outer;
  int code = 0;
  explicit ErrorTrap(Display* d) : dpy(d), outer(active_trap) { active_trap = this; }
  ~ErrorTrap() { active_trap = outer; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer everything sent so far; true when nothing failed.
  bool sync() {
    XSync(dpy, False);
    return code == 0;
  }
};

int on_x_error(Display* dpy, XErrorEvent* event) {
  for (ErrorTrap* t = active_trap; t; t = t->outer) {
    if (t->dpy == dpy) {
      if (t->code == 0) t->code = event->error_code;
      return 0;
    }
  }
  XErrorHandler next;
  {
    std::lock_guard lock(handler_mutex);
    if (std::find(capture_displays.begin(), capture_displays.end(), dpy) !=
        capture_displays.end()) {
      return 0;  // an untrapped error of ours (a request that raced the window's end)
    }
    next = previous_handler;
  }
  return next ? next(dpy, event) : 0;
}

void register_display(Display* dpy) {
  std::lock_guard lock(handler_mutex);
  capture_displays.push_back(dpy);
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  if (prev != on_x_error) previous_handler = prev;
}

void unregister_display(Display* dpy) {
  std::lock_guard lock(handler_mutex);
  // One entry only: a display opened since at the same address keeps its own.
  auto it = std::find(capture_displays.begin(), capture_displays.end(), dpy);
  if (it != capture_displays.end()) capture_displays.erase(it);
}

std::string error_text(Display* dpy, int code) {
  char buf[256] = {};
  XGetErrorText(dpy, code, buf, sizeof buf);
  return buf;
}

// One shared-memory segment attached to the server, with images over it.
class ShmBuffer {
 public:
  ~ShmBuffer() { release(); }

  Result<void> create(Display* dpy, Visual* visual, int depth, std::uint32_t w, std::uint32_t h) {
    release();
    dpy_ = dpy;
    visual_ = visual;
    depth_ = depth;
    whole_ =
        XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_, w, h);
    if (!whole_) return error(std::string(ERR_PLATFORM_PREFIX) + "XShmCreateImage failed");
    const std::size_t bytes = static_cast<std::size_t>(whole_->bytes_per_line) * h;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      return error(std::string(ERR_PLATFORM_PREFIX) + "shmget: " + std::strerror(errno));
    }
    void* addr = shmat(info_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(info_.shmid, IPC_RMID, nullptr);
      info_.shmid = -1;
      return error(std::string(ERR_PLATFORM_PREFIX) + "shmat: " + std::strerror(errno));
    }
    info_.shmaddr = whole_->data = static_cast<char*>(addr);
    info_.readOnly = False;
    ErrorTrap trap(dpy);
    XShmAttach(dpy, &info_);
    const bool attached = trap.sync();
    // Marked for removal at once: the segment goes away with the last detach, even on a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      return error(std::string(ERR_PLATFORM_PREFIX) + "XShmAttach: " + error_text(dpy, trap.code));
    }
    attached_ = true;
    width_ = w;
    height_ = h;
    return {};
  }

  // The whole image, or an image header of the region's size over the same segment.
  XImage* image(std::uint32_t w, std::uint32_t h) {
    if (w == width_ && h == height_) return whole_;
    if (!region_ || static_cast<std::uint32_t>(region_->width) != w ||
        static_cast<std::uint32_t>(region_->height) != h) {
      drop_region();
      region_ = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                info_.shmaddr, &info_, w, h);
    }
    return region_;
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool ready() const { return attached_; }

  void release() {
    drop_region();
    if (attached_) {
      ErrorTrap trap(dpy_);
      XShmDetach(dpy_, &info_);
      trap.sync();
      attached_ = false;
    }
    if (whole_) {
      whole_->data = nullptr;
      XDestroyImage(whole_);
      whole_ = nullptr;
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
    info_ = {};
    info_.shmid = -1;
    width_ = height_ = 0;
  }

 private:
  void drop_region() {
    if (region_) {
      region_->data = nullptr;
      XDestroyImage(region_);
      region_ = nullptr;
    }
  }

  Display* dpy_ = nullptr;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  XShmSegmentInfo info_{0, -1, nullptr, False};
  XImage* whole_ = nullptr;
  XImage* region_ = nullptr;
  bool attached_ = false;
  std::uint32_t width_ = 0, height_ = 0;
};

class X11Source;

class X11Frame final : public CapturedFrame {
 public:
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
  X11Source(WindowHandle window, const CaptureSettings& settings)
      : client_(static_cast<Window>(window)),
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
      return error(std::string(ERR_PLATFORM_PREFIX) + "eventfd: " + std::strerror(errno));
    }
    if (client_ == 0 || client_ > 0xffffffffUL) return error(ERR_ITEM);
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return error(std::string(ERR_PLATFORM_PREFIX) + "cannot open the X display");
    register_display(dpy_);

    const std::string unsupported = std::string(ERR_GRAPHICS_PREFIX) + ERR_NOT_SUPPORTED;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(dpy_, &event_base, &error_base)) return error(unsupported);
    XCompositeQueryVersion(dpy_, &major, &minor);
    if (major == 0 && minor < 2) return error(unsupported);
    if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base)) return error(unsupported);
    if (!XShmQueryExtension(dpy_)) return error(unsupported);

    ErrorTrap trap(dpy_);
    // The frame: the client's ancestor that is a child of the root.
    Window current = client_;
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      const Status ok = XQueryTree(dpy_, current, &root, &parent, &children, &count);
      if (children) XFree(children);
      if (!ok || trap.code) return error(ERR_ITEM);
      if (parent == root || parent == 0) break;
      current = parent;
    }
    target_ = current;

    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy_, target_, &attrs) || trap.code) return error(ERR_ITEM);
    const Visual* v = attrs.visual;
    if ((attrs.depth != 24 && attrs.depth != 32) || v->red_mask != 0xff0000 ||
        v->green_mask != 0xff00 || v->blue_mask != 0xff) {
      return error(unsupported);
    }
    visual_ = attrs.visual;
    depth_ = attrs.depth;

    XSelectInput(dpy_, target_, StructureNotifyMask);
    if (target_ != client_) XSelectInput(dpy_, client_, StructureNotifyMask);
    XCompositeRedirectWindow(dpy_, target_, CompositeRedirectAutomatic);
    redirected_ = true;
    damage_ = XDamageCreate(dpy_, target_, XDamageReportNonEmpty);
    if (!trap.sync()) return error(ERR_ITEM);

    if (attrs.map_state == IsViewable) {
      if (auto named = name_pixmap(); !named) return named;
    }
    return {};
  }

  Event next() override {
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (handle(event)) return {Event::closed, nullptr};
      }
      int timeout_ms = -1;
      if (dirty_ && pixmap_) {
        const auto due = last_delivery_ + interval_;
        const auto now = Clock::now();
        if (now >= due) {
          dirty_ = false;
          last_delivery_ = now;
          return {Event::frame_ready, &frame_};
        }
        timeout_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      }
      XFlush(dpy_);
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int n = poll(fds, 2, timeout_ms);
      if (n < 0 && errno != EINTR) return {Event::closed, nullptr};
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
        return {Event::woken, nullptr};
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) return {Event::closed, nullptr};
    }
  }

  void close() override {
    if (!dpy_) return;
    {
      ErrorTrap trap(dpy_);
      shm_.release();
      if (pixmap_) XFreePixmap(dpy_, pixmap_);
      pixmap_ = 0;
      if (damage_) XDamageDestroy(dpy_, damage_);
      damage_ = 0;
      // The window may be gone already; the trap swallows that.
      if (redirected_ && !destroyed_)
        XCompositeUnredirectWindow(dpy_, target_, CompositeRedirectAutomatic);
      redirected_ = false;
      trap.sync();
    }
    XCloseDisplay(dpy_);
    unregister_display(dpy_);
    dpy_ = nullptr;
  }

  void wake() override {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // --- reads, for X11Frame
  std::uint32_t width() const { return shm_.width(); }
  std::uint32_t height() const { return shm_.height(); }

  Result<PixelRead> read(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    if (!pixmap_ || !shm_.ready() || w == 0 || h == 0 || left + w > shm_.width() ||
        top + h > shm_.height()) {
      return error("X11 capture: nothing to read");
    }
    XImage* image = shm_.image(w, h);
    if (!image) return error("X11 capture: XShmCreateImage failed");
    ErrorTrap trap(dpy_);
    const Bool ok = XShmGetImage(dpy_, pixmap_, image, static_cast<int>(left),
                                 static_cast<int>(top), AllPlanes);
    if (!ok || !trap.sync()) {
      return error("X11 capture: XShmGetImage: " + error_text(dpy_, trap.code));
    }
    return PixelRead{reinterpret_cast<const std::uint8_t*>(image->data),
                     static_cast<std::uint32_t>(image->bytes_per_line), w, h};
  }

 private:
  // Names the frame's current pixmap and sets the reads up at its size.
  Result<void> name_pixmap() {
    ErrorTrap trap(dpy_);
    if (pixmap_) XFreePixmap(dpy_, pixmap_);
    pixmap_ = XCompositeNameWindowPixmap(dpy_, target_);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    const Status got = XGetGeometry(dpy_, pixmap_, &root, &x, &y, &w, &h, &border, &depth);
    if (!got || !trap.sync() || w == 0 || h == 0) {
      // Unmapped in the meantime: no pixmap until it is shown again.
      if (pixmap_) XFreePixmap(dpy_, pixmap_);
      pixmap_ = 0;
      trap.sync();
      return {};
    }
    if (w != shm_.width() || h != shm_.height()) {
      if (auto made = shm_.create(dpy_, visual_, depth_, w, h); !made) {
        XFreePixmap(dpy_, pixmap_);
        pixmap_ = 0;
        return made;
      }
    }
    dirty_ = true;
    return {};
  }

  void drop_pixmap() {
    if (!pixmap_) return;
    ErrorTrap trap(dpy_);
    XFreePixmap(dpy_, pixmap_);
    pixmap_ = 0;
    trap.sync();
  }

  // True when the capture is over.
  bool handle(const XEvent& event) {
    if (event.type == damage_event_ + XDamageNotify) {
      ErrorTrap trap(dpy_);
      XDamageSubtract(dpy_, damage_, None, None);
      dirty_ = true;
      return false;
    }
    switch (event.type) {
      case DestroyNotify:
        if (event.xdestroywindow.window == target_ || event.xdestroywindow.window == client_) {
          destroyed_ = event.xdestroywindow.window == target_;
          return true;
        }
        return false;
      case UnmapNotify:
        if (event.xunmap.window == target_) drop_pixmap();
        return false;
      case MapNotify:
        if (event.xmap.window == target_) (void)name_pixmap();
        return false;
      case ConfigureNotify:
        if (event.xconfigure.window == target_ && pixmap_ &&
            (static_cast<std::uint32_t>(event.xconfigure.width) != shm_.width() ||
             static_cast<std::uint32_t>(event.xconfigure.height) != shm_.height())) {
          (void)name_pixmap();
        }
        return false;
      case ReparentNotify:
        // The client left its frame (the window manager let go of it): the capture is over.
        return event.xreparent.window == client_ && event.xreparent.parent != target_ &&
               target_ != client_;
      default:
        return false;
    }
  }

  Window client_;
  std::chrono::milliseconds interval_;
  X11Frame frame_;
  int wake_fd_ = -1;
  Display* dpy_ = nullptr;
  Window target_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
  Pixmap pixmap_ = 0;
  ShmBuffer shm_;
  bool redirected_ = false;
  bool destroyed_ = false;
  bool dirty_ = false;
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
  if (right <= left || bottom <= top) return error("X11 capture: empty region");
  return source_.read(left, top, right - left, bottom - top);
}

}  // namespace

Result<std::unique_ptr<RunningCapture>> X11CaptureBackend::start(
    WindowHandle window, const CaptureSettings& settings, std::shared_ptr<CaptureHandler> handler) {
  return start_capture_thread(std::make_unique<X11Source>(window, settings), std::move(handler));
}

}  // namespace kuv::capture
