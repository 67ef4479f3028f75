/*
 * Keeps one running instance per identifier, using a named mutex and a hidden window with a known
 * class and title. acquire creates the mutex already owned. If the mutex existed, it looks up the
 * running instance's window, making this process Second, or Ordinary when no window is found. The
 * First instance calls listen to create that window, whose procedure passes each WM_COPYDATA
 * hand-over to the callback. A Second instance calls forward to send its text there within a
 * timeout, and release, also run by the destructor, undoes everything in reverse order.
 */
#include "shell/windows/single_instance.h"

#include <exception>
#include <utility>

#include "shell/handover.h"
#include "shell/windows/wide.h"

namespace kuv::win {

InstanceNames instance_names(std::string_view identifier) {
  const std::wstring id = widen(identifier);
  // Each name is the identifier plus its own suffix, so programs with different identifiers share
  // none of them.
  return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

namespace {

// Boxed so that the window can keep a pointer that stays valid in GWLP_USERDATA while the
// SingleInstance itself moves.
struct Listener {
  SingleInstance::Callback callback;
};

LRESULT CALLBACK instance_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      // Stores the Listener passed as the creation parameter; a message that arrives with no
      // pointer stored is answered without calling anything.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* listener = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      // Returning 1 answers TRUE to the sender, even for a message that is ignored.
      if (!data || data->dwData != handover::kTag || !listener) return 1;
      // Another process's bytes: read no further than the copy the system made of them.
      if (!data->lpData || data->cbData > handover::kMaxPayload) return 1;
      auto parsed = handover::parse_text(
          std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      try {
        listener->callback(std::move(parsed.arguments), std::move(parsed.working_directory));
      } catch (const std::exception&) {
        // Nothing may unwind through the window procedure; the sender is answered regardless.
      }
      return 1;
    }
    case WM_DESTROY:
      // Clears the pointer so that no later message reaches the Listener, which release frees
      // after destroying the window.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

Error win_error(std::string_view what, DWORD code = GetLastError()) {
  return Error{std::string(what) + " (Windows error " + std::to_string(code) + ")"};
}

}  // namespace

struct SingleInstance::Impl {
  InstanceNames names;
  // First is the default, so a process whose mutex did not exist before, or could not be created,
  // owns the instance.
  Role role = Role::First;
  HANDLE mutex = nullptr;
  HWND peer = nullptr;    // Second: the running instance's window
  HWND window = nullptr;  // First, listening: our own window
  bool holder_ended = false;
  bool class_registered = false;
  std::unique_ptr<Listener> listener;
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() {
  release();
}

SingleInstance SingleInstance::acquire(std::string_view identifier) {
  auto impl = std::make_unique<Impl>();
  impl->names = instance_names(identifier);
  // TRUE asks for ownership at once. GetLastError is read straight away, since
  // ERROR_ALREADY_EXISTS arrives with a valid handle, and in that case ownership is not granted.
  impl->mutex = CreateMutexW(nullptr, TRUE, impl->names.mutex.c_str());
  const DWORD error = GetLastError();
  // A mutex that cannot be created at all counts as no other instance.
  if (impl->mutex && error == ERROR_ALREADY_EXISTS) {
    impl->peer = FindWindowW(impl->names.window_class.c_str(), impl->names.window_title.c_str());
    // Ordinary means that another process holds the mutex but no window of the instance class was
    // found, so there is no one to hand over to.
    impl->role = impl->peer ? Role::Second : Role::Ordinary;
  }
  return SingleInstance(std::move(impl));
}

SingleInstance::Role SingleInstance::role() const {
  return impl_->role;
}

Result<void> SingleInstance::forward(std::string_view text, std::chrono::milliseconds timeout,
                                     ForegroundGrant grant) {
  if (impl_->role != Role::Second) return Error{"no running instance to hand over to"};
  // Without it the running instance's present() only flashes its taskbar button. A refusal
  // (this process has no foreground to give) changes nothing about the hand-over.
  DWORD holder = 0;
  // Lets the caller grant the peer's process the right to take the foreground; whatever the grant
  // returns is ignored.
  if (GetWindowThreadProcessId(impl_->peer, &holder) && holder && grant) (void)grant(holder);
  COPYDATASTRUCT data{};
  data.dwData = handover::kTag;
  // The size narrows to DWORD; the receiving side refuses anything larger than
  // handover::kMaxPayload.
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR answer = 0;
  // Bounded, so that a hung instance cannot keep this launch alive for ever.
  if (!SendMessageTimeoutW(impl_->peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                           SMTO_NORMAL, static_cast<UINT>(timeout.count()), &answer)) {
    const DWORD code = GetLastError();
    // ERROR_INVALID_WINDOW_HANDLE means the peer window no longer exists, and holder_ended reports
    // it; a timeout or any other error leaves it false.
    impl_->holder_ended = code == ERROR_INVALID_WINDOW_HANDLE;
    return win_error("the running instance did not take the hand-over", code);
  }
  return {};
}

bool SingleInstance::holder_ended() const {
  // impl_ is null in a moved-from object, so it is checked before it is read.
  return impl_ && impl_->holder_ended;
}

Result<void> SingleInstance::listen(Callback callback) {
  if (impl_->role != Role::First) return Error{"only the first instance receives hand-overs"};
  // A second call fails here, before the class would be registered a second time.
  if (impl_->window) return Error{"already listening"};
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = instance_window_proc;
  cls.hInstance = module;
  cls.lpszClassName = impl_->names.window_class.c_str();
  if (!RegisterClassExW(&cls)) return win_error("cannot register the instance window class");
  impl_->class_registered = true;
  // Made before the window, because WM_CREATE stores this pointer.
  impl_->listener = std::make_unique<Listener>(Listener{std::move(callback)});
  // Zero-sized, layered without content, transparent to the mouse and out of the taskbar: never
  // seen, but FindWindowW finds it.
  impl_->window =
      CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                      impl_->names.window_class.c_str(), impl_->names.window_title.c_str(), 0, 0, 0,
                      0, 0, nullptr, nullptr, module, impl_->listener.get());
  if (!impl_->window) return win_error("cannot create the instance window");
  // The window is created without styles, then made a visible popup; its zero size keeps it
  // unseen.
  SetWindowLongPtrW(impl_->window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  return {};
}

void SingleInstance::release() {
  if (!impl_) return;
  // The window goes first, then its class, which cannot be unregistered while a window of it
  // exists, then the Listener the window pointed to, and last the mutex.
  if (impl_->window) DestroyWindow(std::exchange(impl_->window, nullptr));
  if (impl_->class_registered) {
    UnregisterClassW(impl_->names.window_class.c_str(), GetModuleHandleW(nullptr));
    impl_->class_registered = false;
  }
  impl_->listener.reset();
  if (impl_->mutex) {
    // Only First owns the mutex; in the other roles CreateMutexW granted no ownership, so only the
    // handle is closed.
    if (impl_->role == Role::First) ReleaseMutex(impl_->mutex);
    CloseHandle(std::exchange(impl_->mutex, nullptr));
  }
}

std::string current_directory() {
  std::wstring dir(MAX_PATH, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  // When the buffer is too small, the call returns the size it needs including the NUL, so the
  // second call fits with that one spare character.
  if (n >= dir.size()) {
    dir.resize(n);
    n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  }
  // A failure, or a directory that grew between the two calls, leaves n at zero or too large, and
  // either gives an empty string.
  dir.resize(n < dir.size() ? n : 0);
  // A path that narrow_exact cannot convert yields an empty string.
  return narrow_exact(dir).value_or("");
}

std::string own_hand_over_text() {
  // The same format that the platform's hand_over_text builds, here for this process's own
  // arguments.
  return handover::build_text(current_directory(), own_arguments());
}

}  // namespace kuv::win
