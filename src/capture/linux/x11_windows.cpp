/*
 * Answers the capture subsystem's window queries over one XCB connection. open() connects, finds
 * the screen's root window and interns every atom in kAtomNames before any query runs. For
 * per-window facts, Impl::send() issues all of a window's requests without waiting, and
 * Impl::collect() then waits for each reply and turns them into WindowFacts. window_facts() sends
 * for the whole batch before it collects any reply. The smaller queries wait on one request each.
 * frame_window() climbs the parents with frame_of(), and extended_frame_bounds() reads the
 * geometry of the window that frame_window() finds.
 */
#include "capture/linux/x11_windows.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "capture/linux/process_image.h"

namespace kuv::capture {
namespace {

// XCB allocates replies with malloc, so they are released with std::free rather than delete.
template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// Waits for the reply of `cookie` and drops the error that came instead, if any.
template <class T, class Cookie>
Reply<T> wait_reply(T* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                    xcb_connection_t* conn, Cookie cookie) {
  // Passing an error pointer makes XCB return the error here instead of queueing it as an event.
  // The error is freed at once, so a null reply is the caller's only sign of failure.
  xcb_generic_error_t* error = nullptr;
  T* reply = reply_fn(conn, cookie, &error);
  std::free(error);
  return Reply<T>(reply);
}

// Indexes into both kAtomNames and Impl::atoms, and ATOM_COUNT sizes both. A new atom needs its
// name at the same position in kAtomNames.
enum AtomId : std::size_t {
  NET_CLIENT_LIST_STACKING,
  NET_WM_PID,
  NET_WM_NAME,
  NET_WM_STATE,
  NET_WM_STATE_HIDDEN,
  NET_WM_WINDOW_TYPE,
  NET_WM_WINDOW_TYPE_UTILITY,
  NET_WM_WINDOW_TYPE_TOOLBAR,
  NET_WM_WINDOW_TYPE_MENU,
  NET_WM_WINDOW_TYPE_DOCK,
  NET_WM_WINDOW_TYPE_DESKTOP,
  WM_STATE,
  UTF8_STRING,
  ATOM_COUNT
};

// Names in AtomId order; open() interns them by index, so a mismatch would silently swap atoms.
constexpr std::array<std::string_view, ATOM_COUNT> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "WM_STATE",
    "UTF8_STRING",
};

// ICCCM WM_STATE values.
constexpr std::uint32_t kWmStateNormal = 1;
constexpr std::uint32_t kWmStateIconic = 3;

// Enough 32-bit units for a title past the 511 UTF-16 units that are kept (at most 3 bytes of
// UTF-8 per unit).
constexpr std::uint32_t kTitleLongs = 512;
// Upper bound, in 32-bit units, on the stacking list read in one request: 65536 window ids.
constexpr std::uint32_t kListLongs = 1u << 16;

// Reads from offset 0 without deleting the property. A property whose type differs from `type`
// comes back with its actual type and no value.
xcb_get_property_cookie_t get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                       xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

// Views the value as T elements when the format matches. A null reply, an absent property (type
// None) or another format gives an empty span. The count is bytes divided by sizeof(T): for
// example, 12 bytes of format 32 give three values.
template <class T>
std::span<const T> property_values(const xcb_get_property_reply_t* r, std::uint8_t format) {
  if (!r || r->format != format || r->type == XCB_ATOM_NONE) return {};
  auto n = static_cast<std::size_t>(xcb_get_property_value_length(r)) / sizeof(T);
  return {static_cast<const T*>(xcb_get_property_value(r)), n};
}

// The same checks for 8-bit properties, returned as raw bytes with no terminator assumed.
std::string_view property_bytes(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8 || r->type == XCB_ATOM_NONE) return {};
  return {static_cast<const char*>(xcb_get_property_value(r)),
          static_cast<std::size_t>(xcb_get_property_value_length(r))};
}

// Each Latin-1 byte is the same code point in UTF-16, so bytes widen one to one: 0xE9 becomes
// U+00E9.
std::u16string latin1_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out.push_back(static_cast<char16_t>(b));
  return out;
}

}  // namespace

// open() fills all three fields before any query runs, and the destructor closes the connection.
struct X11Windows::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, ATOM_COUNT> atoms{};

  ~Impl() {
    if (conn) xcb_disconnect(conn);
  }

  // xcb_connect returns a connection object even on failure, so the error state is checked as well
  // as the pointer. Once that state is set, the window queries return their empty answers.
  bool connected() const { return conn && !xcb_connection_has_error(conn); }

  // One pending request per fact of a window; the cookies only identify replies still to be
  // collected.
  struct Cookies {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t transient_for, window_type, pid, net_name, wm_name, wm_state,
        net_state;
  };

  // _NET_WM_NAME asks only for UTF8_STRING, while WM_NAME accepts any type, so collect() can tell
  // STRING from other encodings by the reply's type.
  Cookies send(xcb_window_t w) {
    return Cookies{
        xcb_get_window_attributes(conn, w),
        xcb_get_geometry(conn, w),
        get_property(conn, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
        get_property(conn, w, atoms[NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM, 64),
        get_property(conn, w, atoms[NET_WM_PID], XCB_ATOM_CARDINAL, 1),
        get_property(conn, w, atoms[NET_WM_NAME], atoms[UTF8_STRING], kTitleLongs),
        get_property(conn, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleLongs),
        get_property(conn, w, atoms[WM_STATE], atoms[WM_STATE], 2),
        get_property(conn, w, atoms[NET_WM_STATE], XCB_ATOM_ATOM, 64),
    };
  }

  Reply<xcb_get_property_reply_t> property(xcb_get_property_cookie_t c) {
    return wait_reply(xcb_get_property_reply, conn, c);
  }

  // Collects every reply of one window, even after an error, so none is left queued.
  WindowFacts collect(const Cookies& c) {
    auto attrs = wait_reply(xcb_get_window_attributes_reply, conn, c.attrs);
    auto geometry = wait_reply(xcb_get_geometry_reply, conn, c.geometry);
    auto transient_for = property(c.transient_for);
    auto window_type = property(c.window_type);
    auto pid = property(c.pid);
    auto net_name = property(c.net_name);
    auto wm_name = property(c.wm_name);
    auto wm_state = property(c.wm_state);
    auto net_state = property(c.net_state);

    WindowFacts f;
    // Attributes and geometry are the existence test. Without both, the default facts (exists =
    // false) are returned, after every reply has been taken.
    if (!attrs || !geometry) return f;
    f.exists = true;

    std::uint32_t icccm_state = 0;
    // The first value of WM_STATE is the ICCCM state. A window without it reads as 0, which is
    // neither Normal nor Iconic.
    if (auto v = property_values<std::uint32_t>(wm_state.get(), 32); !v.empty()) icccm_state = v[0];
    f.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE || icccm_state == kWmStateNormal ||
                icccm_state == kWmStateIconic;

    auto owner = property_values<xcb_window_t>(transient_for.get(), 32);
    f.has_owner = !owner.empty() && owner[0] != XCB_WINDOW_NONE;

    // Any listed type from this set marks a tool window, even when other types are listed
    // alongside it.
    for (xcb_atom_t t : property_values<xcb_atom_t>(window_type.get(), 32)) {
      if (t == atoms[NET_WM_WINDOW_TYPE_UTILITY] || t == atoms[NET_WM_WINDOW_TYPE_TOOLBAR] ||
          t == atoms[NET_WM_WINDOW_TYPE_MENU] || t == atoms[NET_WM_WINDOW_TYPE_DOCK] ||
          t == atoms[NET_WM_WINDOW_TYPE_DESKTOP])
        f.tool_window = true;
    }

    if (auto v = property_values<std::uint32_t>(pid.get(), 32); !v.empty()) f.pid = v[0];

    // The type check matters because a mismatched type still yields a reply, just an empty one. A
    // WM_NAME of type STRING is read as Latin-1; any other type goes through utf8_lossy.
    if (net_name && net_name->type == atoms[UTF8_STRING]) {
      f.title = utf8_to_utf16(utf8_lossy(property_bytes(net_name.get())));
    } else if (wm_name && wm_name->type == XCB_ATOM_STRING) {
      f.title = latin1_to_utf16(property_bytes(wm_name.get()));
    } else if (wm_name) {
      f.title = utf8_to_utf16(utf8_lossy(property_bytes(wm_name.get())));  // UTF8_STRING, ...
    }

    f.minimized = icccm_state == kWmStateIconic;
    for (xcb_atom_t s : property_values<xcb_atom_t>(net_state.get(), 32))
      if (s == atoms[NET_WM_STATE_HIDDEN]) f.minimized = true;

    // A minimised window gets an all-zero rectangle rather than nullopt, so nullopt means only
    // that the window is gone.
    if (f.minimized)
      f.client_rect = Rect{};
    else
      f.client_rect = Rect{0, 0, geometry->width, geometry->height};
    return f;
  }

  // A client C under frame F under the root takes two queries. C's parent is F, so the walk moves
  // to F; F's parent is the root, so F is returned. A top-level window answers itself. A failed
  // query, or more than 16 levels, gives nullopt.
  std::optional<xcb_window_t> frame_of(xcb_window_t w) {
    // Window managers nest a client a few levels deep at most; the bound guards a broken tree.
    for (int depth = 0; depth < 16; ++depth) {
      auto tree = wait_reply(xcb_query_tree_reply, conn, xcb_query_tree(conn, w));
      if (!tree) return std::nullopt;
      if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return w;
      w = tree->parent;
    }
    return std::nullopt;
  }
};

Result<std::unique_ptr<X11Windows>> X11Windows::open(const char* display) {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->conn = xcb_connect(display, &screen_number);
  if (!impl->connected()) return error("cannot connect to the X display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  // The screen number comes from the display name (":0.1" gives 1). The iterator stops early if
  // the setup lists fewer screens.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return error("X display has no such screen");
  impl->root = it.data->root;

  // All intern requests go out before any reply is awaited, so the atoms cost one round trip.
  // only_if_exists is 0, so every name gets an atom.
  std::array<xcb_intern_atom_cookie_t, ATOM_COUNT> cookies{};
  for (std::size_t i = 0; i < ATOM_COUNT; ++i)
    cookies[i] = xcb_intern_atom(impl->conn, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
  for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
    auto r = wait_reply(xcb_intern_atom_reply, impl->conn, cookies[i]);
    if (!r) return error("cannot intern X atoms");
    impl->atoms[i] = r->atom;
  }
  return std::unique_ptr<X11Windows>(new X11Windows(std::move(impl)));
}

X11Windows::X11Windows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Windows::~X11Windows() = default;

// The EWMH list runs bottom to top, and so do the root's children in a tree query; both are read
// backwards to put the top first. The fallback applies when the property is absent or empty.
std::vector<WindowHandle> X11Windows::top_level_windows() {
  std::vector<WindowHandle> out;
  if (!impl_->connected()) return out;
  auto list =
      impl_->property(get_property(impl_->conn, impl_->root, impl_->atoms[NET_CLIENT_LIST_STACKING],
                                   XCB_ATOM_WINDOW, kListLongs));
  // Only the first kListLongs ids are read, so a longer list keeps its bottom-most 65536.
  auto stacking = property_values<xcb_window_t>(list.get(), 32);
  if (!stacking.empty()) {
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) out.push_back(*it);
    return out;
  }
  auto tree =
      wait_reply(xcb_query_tree_reply, impl_->conn, xcb_query_tree(impl_->conn, impl_->root));
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
    out.push_back(children[i]);
  return out;
}

// The result has one entry per input, in input order. A handle that fails valid(), or a broken
// connection, leaves the default facts.
std::vector<WindowFacts> X11Windows::window_facts(std::span<const WindowHandle> windows) {
  std::vector<WindowFacts> out(windows.size());
  if (!impl_->connected()) return out;
  // Handles that are no X window id at all are answered without asking the server.
  auto valid = [](WindowHandle h) { return h > 0 && h <= 0xffffffffLL; };
  std::vector<Impl::Cookies> cookies(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (valid(windows[i])) cookies[i] = impl_->send(static_cast<xcb_window_t>(windows[i]));
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (valid(windows[i])) out[i] = impl_->collect(cookies[i]);
  return out;
}

// A window exists if the server answers a window-attributes request; an unknown window yields an
// error, hence a null reply.
bool X11Windows::exists(WindowHandle window) {
  if (window <= 0 || window > 0xffffffffLL || !impl_->connected()) return false;
  auto w = static_cast<xcb_window_t>(window);
  return wait_reply(xcb_get_window_attributes_reply, impl_->conn,
                    xcb_get_window_attributes(impl_->conn, w)) != nullptr;
}

// For a gone or invalid handle, these single-window forms of window_facts answer false or nullopt.
bool X11Windows::is_minimized(WindowHandle window) {
  return window_facts(std::span<const WindowHandle>(&window, 1)).front().minimized;
}

std::optional<Rect> X11Windows::client_rect(WindowHandle window) {
  return window_facts(std::span<const WindowHandle>(&window, 1)).front().client_rect;
}

// Translates the window's (0, 0) into root coordinates; a failed request gives nullopt.
std::optional<Point> X11Windows::client_origin(WindowHandle window) {
  if (window <= 0 || window > 0xffffffffLL || !impl_->connected()) return std::nullopt;
  auto r = wait_reply(
      xcb_translate_coordinates_reply, impl_->conn,
      xcb_translate_coordinates(impl_->conn, static_cast<xcb_window_t>(window), impl_->root, 0, 0));
  if (!r) return std::nullopt;
  return Point{r->dst_x, r->dst_y};
}

std::optional<WindowHandle> X11Windows::frame_window(WindowHandle window) {
  if (window <= 0 || window > 0xffffffffLL || !impl_->connected()) return std::nullopt;
  auto frame = impl_->frame_of(static_cast<xcb_window_t>(window));
  if (!frame) return std::nullopt;
  return WindowHandle{*frame};
}

// The geometry is a second request after the tree walk, so a window that vanishes in between gives
// nullopt. For example, x 100, y 50, 800x600 with border 1 gives Rect{100, 50, 902, 652}.
std::optional<Rect> X11Windows::extended_frame_bounds(WindowHandle window) {
  auto frame = frame_window(window);
  if (!frame) return std::nullopt;
  auto g = wait_reply(xcb_get_geometry_reply, impl_->conn,
                      xcb_get_geometry(impl_->conn, static_cast<xcb_window_t>(*frame)));
  if (!g) return std::nullopt;
  // The frame is a child of the root, so its position is in root coordinates; the border is
  // part of what the capture sees.
  std::int32_t outer_w = g->width + 2 * g->border_width;
  std::int32_t outer_h = g->height + 2 * g->border_width;
  return Rect{g->x, g->y, g->x + outer_w, g->y + outer_h};
}

std::optional<std::string> X11Windows::process_image_path(std::uint32_t pid) {
  return program_image_path(pid);
}

// No game recogniser list exists here, so this answer is always nullopt.
std::optional<std::vector<std::string>> X11Windows::game_bar_paths() {
  return std::nullopt;
}

std::uint32_t X11Windows::current_process_id() {
  return static_cast<std::uint32_t>(getpid());
}

}  // namespace kuv::capture
