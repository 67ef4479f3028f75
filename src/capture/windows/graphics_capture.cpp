/*
 * Runs a window capture through the Windows Runtime capture interfaces declared in the abi header,
 * on the thread that calls open(). open() sets up an apartment, a dispatcher queue on the current
 * thread, the capture item for the window and a Direct3D 11 device, then starts a session whose
 * one-buffer pool reports new frames. Handlers the system calls only set flags in a shared Signals
 * block or post to the capture thread, and next() pumps that thread's messages until a flag or a
 * WM_QUIT from wake() ends the wait. Each frame handed out is a D3D11Frame over the pool's
 * texture, valid until the next next() or close().
 */
#include "capture/windows/graphics_capture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "capture/windows/d3d11_frame.h"
#include "capture/windows/graphics_capture_abi.h"

namespace kuv::capture {
namespace {

using win::Com;
using win::Hstring;

// Runtime class names given to the activation-factory lookup; kSessionClass is also the type whose
// properties check_support probes.
constexpr const wchar_t* kSessionClass = L"Windows.Graphics.Capture.GraphicsCaptureSession";
constexpr const wchar_t* kItemClass = L"Windows.Graphics.Capture.GraphicsCaptureItem";
constexpr const wchar_t* kPoolClass = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
constexpr const wchar_t* kApiInformationClass = L"Windows.Foundation.Metadata.ApiInformation";

// Wakes the capture thread's message loop after a close reported on another thread.
constexpr UINT kWmCaptureClosed = WM_APP + 1;

// graphics_error adds the graphics prefix; windows_error names the failing call and the HRESULT's
// text under that prefix; directx_error does the same under the DirectX prefix instead.
Error graphics_error(const std::string& text) {
  return error(kErrGraphicsPrefix + text);
}
Error windows_error(const char* call, HRESULT hr) {
  return graphics_error(std::string(kErrPlatformPrefix) + call + ": " + win::hresult_text(hr));
}
Error directx_error(const char* call, HRESULT hr) {
  return error(std::string(kErrDirectxPrefix) + call + ": " + win::hresult_text(hr));
}

// CoreMessaging.dll and d3d11.dll entry points that older systems (and Wine) lack: looked up at
// run time, so that the program still starts there and the capture fails with its text.
struct QueueOptions {
  // Passed by value to CreateDispatcherQueueController, so the field layout has to match what that
  // function reads; size is filled with sizeof(QueueOptions) at the call.
  DWORD size;
  int thread_type;     // DQTYPE_THREAD_CURRENT = 2
  int apartment_type;  // DQTAT_COM_NONE = 0
};
using CreateQueueController = HRESULT(WINAPI*)(QueueOptions, IInspectable**);
using CreateWinrtDevice = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);

// Loads the DLL from System32 only and returns the named export cast to F, or null when the DLL or
// the export is missing; each caller turns null into its own error.
template <class F>
F system_function(const wchar_t* dll, const char* name) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // The module stays loaded for the process: what it made may outlive any one capture.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// What the event handlers, which the system may call on another thread, share with the source.
struct Signals {
  // thread_id is 0 until open() stores the capture thread's id, and wake() posts nothing while it
  // is 0. frame_arrived is cleared by next() with exchange, so several arrivals between two checks
  // lead to one take. closed is never cleared.
  std::atomic<DWORD> thread_id{0};
  std::atomic<bool> frame_arrived{false};
  std::atomic<bool> closed{false};
};

// Sets closed before posting kWmCaptureClosed, so the next() that the post wakes is sure to see
// the flag; a failed post goes back to the caller of Invoke as an HRESULT.
class ClosedHandler final : public win::ComObject<abi::IClosedHandler> {
 public:
  explicit ClosedHandler(std::shared_ptr<Signals> signals) : signals_(std::move(signals)) {}
  HRESULT STDMETHODCALLTYPE Invoke(abi::IGraphicsCaptureItem*, IInspectable*) override {
    signals_->closed.store(true);
    if (!PostThreadMessageW(signals_->thread_id.load(), kWmCaptureClosed, 0, 0))
      return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }

 private:
  // Shared ownership keeps the flags valid for as long as the handler object lives, even after the
  // source is destroyed.
  std::shared_ptr<Signals> signals_;
};

// Only raises the flag; the frame itself is taken later, on the capture thread, by next().
class FrameArrivedHandler final : public win::ComObject<abi::IFrameArrivedHandler> {
 public:
  explicit FrameArrivedHandler(std::shared_ptr<Signals> signals) : signals_(std::move(signals)) {}
  HRESULT STDMETHODCALLTYPE Invoke(abi::IDirect3D11CaptureFramePool*, IInspectable*) override {
    signals_->frame_arrived.store(true);
    return S_OK;
  }

 private:
  std::shared_ptr<Signals> signals_;
};

class GraphicsCaptureSource final : public CaptureSource {
 public:
  GraphicsCaptureSource(HWND window, const CaptureSettings& settings)
      : window_(window), settings_(settings) {}

  // Any failure returns at once and leaves what was already made in the members; close() releases
  // them either way.
  Result<void> open() override {
    // A message queue before anyone posts to this thread.
    MSG peek;
    // PeekMessageW creates this thread's message queue. Until it exists, PostThreadMessageW to the
    // thread fails with ERROR_INVALID_THREAD_ID, which wake() retries on.
    PeekMessageW(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    signals_->thread_id.store(GetCurrentThreadId());

    // The apartment is held in an optional so that close() can end it by reset, after the other
    // WinRT objects.
    apartment_.emplace(RO_INIT_SINGLETHREADED);
    if (!apartment_->ok()) return error(kErrWinrt);
    // The options {size, 2, 0} ask for a queue on the current thread with no COM apartment of its
    // own. The controller stays in queue_controller_ for the whole capture.
    auto create_queue = system_function<CreateQueueController>(L"CoreMessaging.dll",
                                                               "CreateDispatcherQueueController");
    if (!create_queue ||
        FAILED(create_queue(QueueOptions{sizeof(QueueOptions), 2, 0}, queue_controller_.put())))
      return error(kErrDispatcher);

    if (auto supported = check_support(); !supported) return supported;

    Com<abi::IGraphicsCaptureItemInterop> interop;
    // CreateForWindow asks for the IGraphicsCaptureItem interface directly by its iid.
    if (FAILED(win::get_activation_factory(kItemClass, interop)) ||
        FAILED(interop->CreateForWindow(window_, abi::IGraphicsCaptureItem::iid, item_.put_void())))
      return error(kErrItem);

    // One D3D11 device serves both sides: StagingReader copies frames with it and its immediate
    // context, and its DXGI interface is wrapped into the WinRT IDirect3DDevice that the frame
    // pool needs.
    auto device = create_capture_device();
    if (!device) return error(device.error());
    d3d_device_ = *device;
    d3d_device_->GetImmediateContext(d3d_context_.put());
    reader_.emplace(d3d_device_, d3d_context_);
    Com<IDXGIDevice> dxgi;
    HRESULT hr = d3d_device_.as(dxgi);
    if (FAILED(hr)) return directx_error("IDXGIDevice", hr);
    auto to_winrt =
        system_function<CreateWinrtDevice>(L"d3d11.dll", "CreateDirect3D11DeviceFromDXGIDevice");
    // A missing export is reported as E_NOTIMPL, so the text names the call the same way a failed
    // one does.
    if (!to_winrt) return directx_error("CreateDirect3D11DeviceFromDXGIDevice", E_NOTIMPL);
    Com<IInspectable> inspectable;
    hr = to_winrt(dxgi.get(), inspectable.put());
    if (FAILED(hr)) return directx_error("CreateDirect3D11DeviceFromDXGIDevice", hr);
    hr = inspectable.as(device_);
    if (FAILED(hr)) return directx_error("IDirect3DDevice", hr);

    return start_session();
  }

  // Releasing first frees the pool's single buffer for the next frame, and it ends any frame
  // pointer handed out before. Closed wins over a pending frame. A frame flag with nothing
  // takeable loops again. Otherwise the loop blocks in GetMessageW and dispatches ordinary
  // messages.
  Event next() override {
    release_frame();
    for (;;) {
      if (signals_->closed.load()) return Event{Event::closed};
      if (signals_->frame_arrived.exchange(false)) {
        if (auto* frame = take_frame()) return Event{Event::frame_ready, frame};
        continue;
      }
      MSG msg;
      // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the wait as woken.
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return Event{Event::woken};  // WM_QUIT
      // This message only breaks the block so that the closed check at the top runs.
      if (msg.message == kWmCaptureClosed) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // release_frame has to come before reader_.reset(): current_ holds a reference to *reader_ and
  // unmaps through it when destroyed. Handlers are unregistered only if their tokens were stored.
  // The apartment goes last, after every WinRT object, and ended_ then stops wake() from retrying.
  void close() override {
    release_frame();
    if (pool_ && frame_token_) pool_->remove_FrameArrived(*frame_token_);
    if (item_ && closed_token_) item_->remove_Closed(*closed_token_);
    close_object(session_);
    close_object(pool_);
    session_.reset();
    pool_.reset();
    item_.reset();
    device_.reset();
    reader_.reset();
    d3d_context_.reset();
    d3d_device_.reset();
    queue_controller_.reset();
    apartment_.reset();
    ended_.store(true);
  }

  // Called from another thread. The thread id is read once; if it is still 0, because open() has
  // not run, wake() returns success without posting.
  Result<void> wake() override {
    // The thread may not have its queue yet: post again until it has, or until it ended. Any
    // other failure is the wake's.
    DWORD thread = signals_->thread_id.load();
    while (thread != 0 && !ended_.load()) {
      if (PostThreadMessageW(thread, WM_QUIT, 0, 0)) return {};
      const DWORD code = GetLastError();
      if (code != ERROR_INVALID_THREAD_ID)
        return error("cannot wake the capture thread (Windows error " + std::to_string(code) + ")");
      // Yields so that the capture thread can reach its PeekMessageW before the next try.
      SwitchToThread();
    }
    return {};
  }

 private:
  // Checks major version 8 of the contract and IsSupported first. Then it checks each session
  // property that start_session writes, so a missing one fails here with its own message rather
  // than as a failed call later.
  Result<void> check_support() {
    Com<abi::IApiInformationStatics> api;
    Com<abi::IGraphicsCaptureSessionStatics> statics;
    abi::abi_bool contract = 0, supported = 0;
    Hstring contract_name(L"Windows.Foundation.UniversalApiContract");
    if (FAILED(win::get_activation_factory(kApiInformationClass, api)) ||
        FAILED(api->IsApiContractPresent(contract_name.get(), 8, &contract)) || !contract ||
        FAILED(win::get_activation_factory(kSessionClass, statics)) ||
        FAILED(statics->IsSupported(&supported)) || !supported)
      return graphics_error(kErrNotSupported);

    // Each property name paired with the error text used when it is absent.
    struct Property {
      const wchar_t* name;
      const char* missing;
    };
    const Property properties[] = {
        {L"IsCursorCaptureEnabled", kErrNoCursorToggle},
        {L"IsBorderRequired", kErrNoBorderToggle},
        {L"IncludeSecondaryWindows", kErrNoSecondaryWindows},
        {L"MinUpdateInterval", kErrNoMinUpdateInterval},
    };
    Hstring type(kSessionClass);
    for (const auto& p : properties) {
      Hstring name(p.name);
      abi::abi_bool present = 0;
      HRESULT hr = api->IsPropertyPresent(type.get(), name.get(), &present);
      if (FAILED(hr)) return windows_error("ApiInformation.IsPropertyPresent", hr);
      if (!present) return graphics_error(p.missing);
    }
    return {};
  }

  // The pool is made at the item's current size with one BGRA buffer, and pool_size_ records that
  // size for take_frame's resize check. Each token is stored only after its add succeeds.
  Result<void> start_session() {
    HRESULT hr = item_->get_Size(&pool_size_);
    if (FAILED(hr)) return windows_error("GraphicsCaptureItem.Size", hr);
    Com<abi::IDirect3D11CaptureFramePoolStatics> pools;
    hr = win::get_activation_factory(kPoolClass, pools);
    if (FAILED(hr)) return windows_error("Direct3D11CaptureFramePool", hr);
    hr = pools->Create(device_.get(), abi::kPixelFormatBgra8, 1, pool_size_, pool_.put());
    if (FAILED(hr)) return windows_error("Direct3D11CaptureFramePool.Create", hr);

    EventRegistrationToken token{};
    auto arrived = win::make_com<FrameArrivedHandler>(signals_);
    hr = pool_->add_FrameArrived(arrived.get(), &token);
    if (FAILED(hr)) return windows_error("Direct3D11CaptureFramePool.FrameArrived", hr);
    frame_token_ = token;
    auto closed = win::make_com<ClosedHandler>(signals_);
    hr = item_->add_Closed(closed.get(), &token);
    if (FAILED(hr)) return windows_error("GraphicsCaptureItem.Closed", hr);
    closed_token_ = token;

    hr = pool_->CreateCaptureSession(item_.get(), session_.put());
    if (FAILED(hr)) return windows_error("CreateCaptureSession", hr);
    Com<abi::IGraphicsCaptureSession2> cursor;
    Com<abi::IGraphicsCaptureSession3> border;
    Com<abi::IGraphicsCaptureSession5> interval;
    Com<abi::IGraphicsCaptureSession6> secondary;
    // Each setting lives on a newer session interface. hr holds whichever step failed, the query
    // or the put, and the error names the property.
    if (FAILED(hr = session_.as(cursor)) ||
        FAILED(hr = cursor->put_IsCursorCaptureEnabled(settings_.capture_cursor)))
      return windows_error("GraphicsCaptureSession.IsCursorCaptureEnabled", hr);
    if (FAILED(hr = session_.as(border)) ||
        FAILED(hr = border->put_IsBorderRequired(settings_.draw_border)))
      return windows_error("GraphicsCaptureSession.IsBorderRequired", hr);
    if (FAILED(hr = session_.as(secondary)) ||
        FAILED(hr = secondary->put_IncludeSecondaryWindows(settings_.include_secondary_windows)))
      return windows_error("GraphicsCaptureSession.IncludeSecondaryWindows", hr);
    // 100-ns units; the dirty-region mode stays the system's.
    abi::TimeSpan min_interval{
        std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.min_update_interval)
            .count() /
        100};
    // For example, 16 ms becomes 16,000,000 ns / 100 = 160,000 units; any remainder under 100 ns
    // is dropped by the integer division.
    if (FAILED(hr = session_.as(interval)) ||
        FAILED(hr = interval->put_MinUpdateInterval(min_interval)))
      return windows_error("GraphicsCaptureSession.MinUpdateInterval", hr);
    // Started only after every setting is applied.
    hr = session_->StartCapture();
    if (FAILED(hr)) return windows_error("GraphicsCaptureSession.StartCapture", hr);
    return {};
  }

  // The pool's newest frame as the handler sees it, or nothing (no frame, or an unreadable one).
  CapturedFrame* take_frame() {
    // A success with a null frame means the pool had nothing new.
    if (FAILED(pool_->TryGetNextFrame(frame_.put())) || !frame_) return nullptr;
    abi::SizeInt32 content{};
    Com<abi::IDirect3DSurface> surface;
    Com<abi::IDirect3DDxgiInterfaceAccess> access;
    // The texture is reached through surface, then DXGI access, then ID3D11Texture2D; if any step
    // fails, the frame is dropped.
    if (FAILED(frame_->get_ContentSize(&content)) || FAILED(frame_->get_Surface(surface.put())) ||
        FAILED(surface.as(access)) ||
        FAILED(access->GetInterface(__uuidof(ID3D11Texture2D), texture_.put_void()))) {
      release_frame();
      return nullptr;
    }
    // For example, with a pool at 1280x720 and content at 1920x1080, the pool is recreated at
    // 1920x1080. The frame at hand is still returned, sized by its content.
    if (content.Width != pool_size_.Width || content.Height != pool_size_.Height) {
      // The window was resized: frames from now on come at its new size.
      pool_size_ = content;
      pool_->Recreate(device_.get(), abi::kPixelFormatBgra8, 1, pool_size_);
    }
    // Empty content gives no frame; this check also keeps the unsigned casts below from wrapping.
    if (content.Width <= 0 || content.Height <= 0) {
      release_frame();
      return nullptr;
    }
    // current_ lives in the source, so the returned pointer stays valid until release_frame.
    current_.emplace(*reader_, texture_.get(), static_cast<std::uint32_t>(content.Width),
                     static_cast<std::uint32_t>(content.Height));
    return &*current_;
  }

  // The D3D11Frame goes first, because its destructor unmaps the staging texture. Then the texture
  // reference is dropped, and last the frame is closed so its buffer returns to the pool.
  void release_frame() {
    current_.reset();
    texture_.reset();
    close_object(frame_);
    frame_.reset();
  }

  // Calls Close when the object has IClosable and skips null objects or objects without it; the
  // caller still resets its reference.
  template <class T>
  static void close_object(const Com<T>& object) {
    Com<abi::IClosable> closable;
    if (object && SUCCEEDED(object.as(closable))) closable->Close();
  }

  HWND window_;
  CaptureSettings settings_;
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  // Written by close() on the capture thread and read by wake() on another thread.
  std::atomic<bool> ended_{false};

  std::optional<win::Apartment> apartment_;
  Com<IInspectable> queue_controller_;
  Com<abi::IGraphicsCaptureItem> item_;
  Com<ID3D11Device> d3d_device_;
  Com<ID3D11DeviceContext> d3d_context_;
  std::optional<StagingReader> reader_;
  Com<abi::IDirect3DDevice> device_;
  Com<abi::IDirect3D11CaptureFramePool> pool_;
  Com<abi::IGraphicsCaptureSession> session_;
  // The size the pool was last created or recreated at.
  abi::SizeInt32 pool_size_{};
  std::optional<EventRegistrationToken> frame_token_;
  std::optional<EventRegistrationToken> closed_token_;

  // The frame currently lent out by next(), with its texture and wrapper; emptied by
  // release_frame.
  Com<abi::IDirect3D11CaptureFrame> frame_;
  Com<ID3D11Texture2D> texture_;
  std::optional<D3D11Frame> current_;
};

}  // namespace

// Turns the integer handle back into an HWND through intptr_t, the reverse of the conversion used
// when windows are listed.
std::unique_ptr<CaptureSource> make_graphics_capture_source(WindowHandle window,
                                                            const CaptureSettings& settings) {
  return std::make_unique<GraphicsCaptureSource>(
      reinterpret_cast<HWND>(static_cast<std::intptr_t>(window)), settings);
}

}  // namespace kuv::capture
