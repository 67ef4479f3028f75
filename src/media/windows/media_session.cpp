/*
 * Turns the Windows media-session runtime into the program's MediaPlatform, SessionManager and
 * MediaSession interfaces. Every asynchronous runtime call goes through wait_for, which blocks the
 * calling thread on an event set by a per-operation handler, up to the configured timeout. The
 * platform enters the multithreaded apartment and activates the manager. The manager wraps each
 * runtime session in a WindowsSession that shares the same options. Sessions query the runtime
 * afresh on every call. Thumbnails are read through a local IBuffer implementation into a copied
 * byte vector.
 */
#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <utility>

#include "base/windows/winrt.h"
#include "media/windows/com_thread.h"
#include "media/windows/media_control_abi.h"
#include "media/windows/media_windows.h"
#include "media/windows/windows_error.h"

namespace kuv::media {
namespace {

using namespace kuv::winrt;
using kuv::win::Com;
using kuv::win::ComObjects;
using kuv::win::Hstring;

// The completion handler of one asynchronous operation (AsyncOperationCompletedHandler<T> and
// the like, told apart by their ids): rings an event the waiting thread sleeps on. Counted, since
// the operation may still call it after a wait gave up.
template <const GUID& Iid>
struct CompletedHandler : IAsyncCompletedHandler {
  // Ties each instantiation to the one handler id its operation expects, so one Invoke body serves
  // every result type.
  static constexpr const GUID& iid = Iid;
};

template <const GUID& Iid>
class Completion final : public kuv::win::ComObject<CompletedHandler<Iid>> {
 public:
  // Manual-reset and initially unset, so a signal that comes before the wait begins stays visible.
  // A null handle means creation failed; wait_for checks for it.
  Completion() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Completion() override {
    if (done_) CloseHandle(done_);
  }
  // Success, cancellation and error all just wake the waiter; GetResults afterwards tells them
  // apart.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, AsyncStatus) override {
    SetEvent(done_);
    return S_OK;
  }
  HANDLE event() const { return done_; }

 private:
  HANDLE done_;
};

// Starts waiting on `operation` (IAsyncOperation or IAsyncOperationWithProgress) and answers its
// result; a null result counts as a failure with HRESULT 0.
template <class T, const GUID& HandlerIid, class Op>
Result<Com<T>> wait_for(Op* operation, std::chrono::milliseconds timeout) {
  // Takes over the reference the *Async call produced, so every return path below releases the
  // operation.
  auto op = Com<Op>::adopt(operation);
  auto handler = kuv::win::make_com<Completion<HandlerIid>>();
  if (!handler->event()) return windows_error(HRESULT_FROM_WIN32(GetLastError()));
  // If the operation has already finished, the handler may run inside this call; the manual-reset
  // event keeps that signal.
  HRESULT hr = op->put_Completed(handler.get());
  if (FAILED(hr)) return windows_error(hr);
  // Both WAIT_TIMEOUT and WAIT_FAILED take this branch. For example, a 2000 ms timeout blocks at
  // most two seconds.
  if (WaitForSingleObject(handler->event(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    Com<IAsyncInfo> info;
    // Cancellation is only requested, and its outcome is ignored; the handler stays alive through
    // the operation's own reference.
    if (SUCCEEDED(op.as(info))) info->Cancel();
    return error("the media session did not answer in time");
  }
  Com<T> result;
  hr = op->GetResults(result.put());
  if (FAILED(hr)) return windows_error(hr);
  if (!result) return windows_error(S_OK);
  return result;
}

// Holds one runtime session; each method queries it on demand, with no caching between calls.
class WindowsSession final : public MediaSession {
 public:
  WindowsSession(Com<ISession> session, const WindowsMediaOptions& options)
      : session_(std::move(session)), options_(options) {}

  Result<std::string> app_id() override {
    HSTRING id = nullptr;
    const HRESULT hr = session_->get_SourceAppUserModelId(&id);
    if (FAILED(hr)) return windows_error(hr);
    return Hstring::adopt(id).utf8();
  }

  Result<PlaybackStatus> playback_status() override {
    Com<IPlaybackInfo> info;
    HRESULT hr = session_->GetPlaybackInfo(info.put());
    if (FAILED(hr)) return windows_error(hr);
    if (!info) return windows_error(S_OK);
    std::int32_t status = 0;
    hr = info->get_PlaybackStatus(&status);
    if (FAILED(hr)) return windows_error(hr);
    // Casts the runtime's number without range checking.
    return static_cast<PlaybackStatus>(status);
  }

  // Each call starts a fresh asynchronous properties request, then reads three strings; the first
  // failure aborts the whole call.
  Result<MediaProperties> media_properties() override {
    auto props = request_properties();
    if (!props) return Error{props.error()};
    MediaProperties out;
    // Pairs of a getter member pointer and its destination field, so one loop body reads all
    // three.
    for (auto [read, into] : {std::pair{&IMediaProperties::get_Title, &out.title},
                              std::pair{&IMediaProperties::get_Artist, &out.artist},
                              std::pair{&IMediaProperties::get_AlbumTitle, &out.album}}) {
      HSTRING text = nullptr;
      // Calls through the member pointer on the raw interface held by the result.
      const HRESULT hr = ((*props).get()->*read)(&text);
      if (FAILED(hr)) return windows_error(hr);
      *into = Hstring::adopt(text).utf8();
    }
    return out;
  }

  Result<Timeline> timeline() override {
    Com<ITimelineProperties> t;
    HRESULT hr = session_->GetTimelineProperties(t.put());
    if (FAILED(hr)) return windows_error(hr);
    if (!t) return windows_error(S_OK);
    TimeSpan end{}, position{};
    DateTime updated{};
    // Short-circuits at the first failure; `hr` then holds that call's code.
    if (FAILED(hr = t->get_EndTime(&end)) || FAILED(hr = t->get_Position(&position)) ||
        FAILED(hr = t->get_LastUpdatedTime(&updated))) {
      return windows_error(hr);
    }
    // Raw tick counts, with no conversion to other units.
    return Timeline{end.Duration, position.Duration, updated.UniversalTime};
  }

  Result<std::optional<Bytes>> thumbnail() override;

 private:
  // Blocks up to `wait_timeout` for the runtime's answer. The thumbnail path uses it too, so each
  // thumbnail read costs another request.
  Result<Com<IMediaProperties>> request_properties() {
    IAsyncOperation<IMediaProperties>* op = nullptr;
    const HRESULT hr = session_->TryGetMediaPropertiesAsync(&op);
    if (FAILED(hr)) return windows_error(hr);
    return wait_for<IMediaProperties, IID_AsyncOperationCompletedHandler_MediaProperties>(
        op, options_.wait_timeout);
  }

  Com<ISession> session_;
  WindowsMediaOptions options_;
};

// A buffer of our own for IInputStream::ReadAsync, so no Windows Runtime class has to be
// activated for the read.
class ArtBuffer final : public ComObjects<ArtBuffer, IBuffer, IBufferByteAccess> {
 public:
  // Capacity is fixed here, and the length starts at 0 until a reader sets it.
  explicit ArtBuffer(std::uint32_t capacity) : bytes_(capacity) {}

  // Queried by ComObjects first. IUnknown, IInspectable and IAgileObject then fall back to the
  // IBuffer base.
  void* find(REFIID iid) {
    if (IsEqualGUID(iid, IBuffer::iid)) return static_cast<IBuffer*>(this);
    if (IsEqualGUID(iid, IBufferByteAccess::iid)) return static_cast<IBufferByteAccess*>(this);
    return nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* value) override {
    *value = static_cast<std::uint32_t>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* value) override {
    *value = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t value) override {
    // Keeps the length within the capacity, so the length always describes bytes that exist.
    if (value > bytes_.size()) return E_INVALIDARG;
    length_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Buffer(std::uint8_t** value) override {
    *value = bytes_.data();
    return S_OK;
  }

 private:
  Bytes bytes_;
  std::uint32_t length_ = 0;
};

// No reference, or a zero size, gives an empty optional. A size above `max_art_bytes` is an error.
// Otherwise the whole stream is read in one ReadAsync.
Result<std::optional<Bytes>> WindowsSession::thumbnail() {
  auto props = request_properties();
  if (!props) return Error{props.error()};
  Com<IRandomAccessStreamReference> reference;
  // A failing getter is treated like missing art rather than as an error.
  if (FAILED((*props)->get_Thumbnail(reference.put())) || !reference) {
    return std::optional<Bytes>{};
  }
  IAsyncOperation<IRandomAccessStreamWithContentType>* open = nullptr;
  HRESULT hr = reference->OpenReadAsync(&open);
  if (FAILED(hr)) return windows_error(hr);
  auto opened = wait_for<IRandomAccessStreamWithContentType,
                         IID_AsyncOperationCompletedHandler_StreamWithContentType>(
      open, options_.wait_timeout);
  if (!opened) return Error{opened.error()};
  Com<IRandomAccessStream> stream;
  // The opened stream is queried for its random-access interface to learn its size and reposition
  // it.
  if (FAILED(hr = opened->as(stream))) return windows_error(hr);
  std::uint64_t size = 0;
  if (FAILED(hr = stream->get_Size(&size))) return windows_error(hr);
  if (size == 0) return std::optional<Bytes>{};
  // Checked before the narrowing cast below. For example, with a limit of 1,000,000, a
  // 1,500,000-byte image is refused.
  if (size > options_.max_art_bytes) return error("the thumbnail is too large");

  // All of it from position 0, wherever the stream stands.
  Com<IInputStream> input;
  if (FAILED(hr = stream->GetInputStreamAt(0, input.put()))) return windows_error(hr);
  if (!input) return windows_error(S_OK);
  const auto count = static_cast<std::uint32_t>(size);
  auto buffer = Com<ArtBuffer>::adopt(new ArtBuffer(count));
  IAsyncOperationWithProgress<IBuffer>* read = nullptr;
  // None, so the read is expected to deliver the full count or stop at the end of the stream.
  hr = input->ReadAsync(buffer.get(), count, InputStreamOptions::None, &read);
  if (FAILED(hr)) return windows_error(hr);
  auto filled = wait_for<IBuffer, IID_AsyncOperationWithProgressCompletedHandler_Buffer_UInt32>(
      read, options_.wait_timeout);
  if (!filled) return Error{filled.error()};
  // The stream may answer with a buffer of its own.
  std::uint32_t length = 0;
  Com<IBufferByteAccess> access;
  std::uint8_t* data = nullptr;
  // Works whether `filled` is our ArtBuffer or the stream's own buffer, since both are reached
  // through interfaces.
  if (FAILED(hr = (*filled)->get_Length(&length)) || FAILED(hr = filled->as(access)) ||
      FAILED(hr = access->Buffer(&data))) {
    return windows_error(hr);
  }
  // A null pointer is accepted only for an empty buffer.
  if (!data && length > 0) return windows_error(E_POINTER);
  // Copies before `filled` is released. A length of 0 yields a present but empty vector, not an
  // empty optional.
  return std::optional<Bytes>{Bytes(data, data + length)};
}

class WindowsManager final : public SessionManager {
 public:
  WindowsManager(Com<ISessionManager> manager, const WindowsMediaOptions& options)
      : manager_(std::move(manager)), options_(options) {}

  // A failure or null entry at any index discards the whole list. Each session gets its own copy
  // of the options.
  Result<std::vector<SessionPtr>> sessions() override {
    Com<IVectorView<ISession>> list;
    HRESULT hr = manager_->GetSessions(list.put());
    if (FAILED(hr)) return windows_error(hr);
    if (!list) return windows_error(S_OK);
    std::uint32_t size = 0;
    if (FAILED(hr = list->get_Size(&size))) return windows_error(hr);
    std::vector<SessionPtr> out;
    for (std::uint32_t i = 0; i < size; ++i) {
      Com<ISession> session;
      if (FAILED(hr = list->GetAt(i, session.put()))) return windows_error(hr);
      if (!session) return windows_error(S_OK);
      out.push_back(std::make_shared<WindowsSession>(std::move(session), options_));
    }
    return out;
  }

  Result<SessionPtr> current_session() override {
    Com<ISession> session;
    const HRESULT hr = manager_->GetCurrentSession(session.put());
    if (FAILED(hr)) return windows_error(hr);
    // No session playing counts as an error.
    if (!session) return windows_error(S_OK);
    return SessionPtr(std::make_shared<WindowsSession>(std::move(session), options_));
  }

 private:
  Com<ISessionManager> manager_;
  WindowsMediaOptions options_;
};

class WindowsMediaPlatform final : public MediaPlatform {
 public:
  explicit WindowsMediaPlatform(const WindowsMediaOptions& options)
      : options_(options), codec_(make_wic_codec()) {}

  // Enters the apartment first, because the runtime calls below need an initialised thread on this
  // pool thread.
  Result<std::unique_ptr<SessionManager>> request_manager() override {
    enter_multithreaded_apartment();
    HSTRING_HEADER header;
    HSTRING name = nullptr;
    // A fast-pass string reference: it borrows `header` and the constant and is valid only within
    // this call, so it is never released.
    HRESULT hr = WindowsCreateStringReference(
        kSessionManagerClass, static_cast<UINT32>(wcslen(kSessionManagerClass)), &header, &name);
    if (FAILED(hr)) return windows_error(hr);
    Com<ISessionManagerStatics> statics;
    // Asks the class factory directly for the statics interface, not for IActivationFactory.
    hr = RoGetActivationFactory(name, ISessionManagerStatics::iid,
                                reinterpret_cast<void**>(statics.put()));
    if (FAILED(hr)) return windows_error(hr);
    IAsyncOperation<ISessionManager>* op = nullptr;
    if (FAILED(hr = statics->RequestAsync(&op))) return windows_error(hr);
    auto manager = wait_for<ISessionManager, IID_AsyncOperationCompletedHandler_SessionManager>(
        op, options_.wait_timeout);
    if (!manager) return Error{manager.error()};
    return std::unique_ptr<SessionManager>(
        std::make_unique<WindowsManager>(std::move(*manager), options_));
  }

  ImageCodec& images() override { return *codec_; }
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

 private:
  WindowsMediaOptions options_;
  std::unique_ptr<ImageCodec> codec_;
};

}  // namespace

// Each call builds an independent platform with its own codec.
std::unique_ptr<MediaPlatform> make_windows_media_platform(WindowsMediaOptions options) {
  return std::make_unique<WindowsMediaPlatform>(options);
}

}  // namespace kuv::media
