// A stand-in for the system's media session manager: a Windows Runtime class of our own that
// the test registers in its Wine prefix under the real class name, so the unchanged reader
// activates it. The test describes the sessions through kuv_fake_media_configure.

#include <windows.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/windows/winrt.h"
#include "media/windows/media_control_abi.h"

using namespace kuv::winrt;

namespace {

// Shorthand for the base that every class below derives from; each of them pairs it with a find
// that returns the matching interface pointer for an IID it serves, or null for any other.
template <class Self, class First, class... Rest>
using Com = kuv::win::ComObjects<Self, First, Rest...>;

// Converts UTF-8 to an HSTRING in two passes: the first MultiByteToWideChar call only measures and
// sizes the buffer, the second fills it. Lengths are passed explicitly, so no terminator is
// counted. For "" both calls see length 0 and out stays null, which WinRT takes as the empty
// string. The caller owns the returned HSTRING.
HSTRING hstring(const std::string& utf8) {
  std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), int(wide.size()));
  HSTRING out = nullptr;
  WindowsCreateString(wide.data(), UINT32(wide.size()), &out);
  return out;
}

// Adds a reference for a pointer handed out through an out parameter and passes null through, so a
// getter can return a possibly empty member in one expression.
template <class T>
T* add_ref(T* p) {
  if (p) p->AddRef();
  return p;
}

// An operation that has completed already, with `result` or with the failure `hr`; a handler
// set on it is called at once, as the system does for a finished operation.
template <class Op, class T>
class Done final : public Com<Done<Op, T>, Op, IAsyncInfo> {
 public:
  // Takes over the reference in `result` without adding one, and the destructor drops it; callers
  // pass a fresh object or an add_ref'd pointer. `iid` is the parameterized operation's own
  // interface id, since each instantiation answers a different one.
  Done(const GUID& iid, T* result, HRESULT hr = S_OK) : iid_(iid), result_(result), hr_(hr) {}
  ~Done() override {
    if (result_) result_->Release();
  }
  // Only the operation's IID and IAsyncInfo are answered here; every other IID yields null.
  void* find(REFIID iid) {
    if (IsEqualGUID(iid, iid_)) return static_cast<Op*>(this);
    if (IsEqualGUID(iid, IAsyncInfo::iid)) return static_cast<IAsyncInfo*>(this);
    return nullptr;
  }
  // The handler runs inside this call on the caller's thread, so a caller waiting for it never
  // waits; no reference to it is kept, which is why get_Completed answers null.
  HRESULT STDMETHODCALLTYPE put_Completed(IAsyncCompletedHandler* handler) {
    return handler->Invoke(static_cast<Op*>(this), status());
  }
  HRESULT STDMETHODCALLTYPE get_Completed(IAsyncCompletedHandler** handler) {
    *handler = nullptr;
    return S_OK;
  }
  // On failure the stored HRESULT comes back and *results is not written; on success each call
  // hands out another reference to the same result, so GetResults may be called more than once.
  HRESULT STDMETHODCALLTYPE GetResults(T** results) {
    if (FAILED(hr_)) return hr_;
    *results = add_ref(result_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Progress(IUnknown*) { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Progress(IUnknown** handler) {
    *handler = nullptr;
    return S_OK;
  }
  // Every operation reports id 1; no id tells two operations apart.
  HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    *status = this->status();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = hr_;
    return S_OK;
  }
  // Cancel and Close do nothing, since the work finished before the object existed.
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  // Status follows hr_ alone: a failing HRESULT gives Error, anything else, S_FALSE included,
  // gives Completed.
  AsyncStatus status() const { return FAILED(hr_) ? AsyncStatus::Error : AsyncStatus::Completed; }
  GUID iid_;
  T* result_;
  HRESULT hr_;
};

// One session as the test describes it, copied by value into every object that serves it, so a
// later configuration never changes objects already handed out. status defaults to 4, as in
// kuv_fake_media_configure. The times are in the 100-nanosecond ticks of the WinRT TimeSpan and
// DateTime types.
struct FakeSession {
  std::string app;
  std::int32_t status = 4;
  std::string title, artist, album;
  std::int64_t end = 0, position = 0, last_updated = 0;
  std::vector<std::uint8_t> thumbnail;
  // Kept apart from the byte vector so that a thumbnail given as an empty array still yields a
  // stream reference with zero bytes, while a missing one yields none.
  bool has_thumbnail = false;
  // A failing value here makes only GetPlaybackInfo fail; the session's other getters still
  // succeed.
  HRESULT playback_error = S_OK;
};

// current indexes sessions; -1 or any index past the end means there is no current session.
struct Scenario {
  std::vector<FakeSession> sessions;
  int current = -1;
};

// Guards `scenario`, which kuv_fake_media_configure replaces and Factory::RequestAsync copies,
// possibly on different threads.
std::mutex scenario_mutex;
Scenario scenario;

// A read-only stream over shared bytes with its own read position; put_Size, CloneStream and the
// output side are not served.
class Stream final
    : public Com<Stream, IRandomAccessStreamWithContentType, IRandomAccessStream, IInputStream> {
 public:
  // The bytes are shared and const, so streams made by GetInputStreamAt and by repeated opens read
  // one copy of the data, each at its own position.
  explicit Stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint64_t at = 0)
      : bytes_(std::move(bytes)), at_(at) {}
  void* find(REFIID iid) {
    if (IsEqualGUID(iid, IRandomAccessStreamWithContentType::iid))
      return static_cast<IRandomAccessStreamWithContentType*>(this);
    if (IsEqualGUID(iid, IRandomAccessStream::iid)) return static_cast<IRandomAccessStream*>(this);
    if (IsEqualGUID(iid, IInputStream::iid)) return static_cast<IInputStream*>(this);
    return nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Size(std::uint64_t* value) override {
    *value = bytes_->size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Size(std::uint64_t) override { return E_NOTIMPL; }
  // The new stream starts at `position` and is independent of this stream's position.
  HRESULT STDMETHODCALLTYPE GetInputStreamAt(std::uint64_t position, IInputStream** out) override {
    *out = new Stream(bytes_, position);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAt(std::uint64_t, IInspectable**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Position(std::uint64_t* value) override {
    *value = at_;
    return S_OK;
  }
  // Any position is accepted, even one past the end; ReadAsync then finds nothing left and reads 0
  // bytes.
  HRESULT STDMETHODCALLTYPE Seek(std::uint64_t position) override {
    at_ = position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CloneStream(IRandomAccessStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) override {
    *value = FALSE;
    return S_OK;
  }
  // Copies straight into the caller's buffer and finishes before returning. The count is the
  // smallest of what remains, what was asked and the buffer's capacity. With 10 bytes, at_ 8,
  // count 4096 and capacity 4096, it copies 2, sets the length to 2 and moves at_ to 10. A further
  // read sets length 0.
  HRESULT STDMETHODCALLTYPE ReadAsync(IBuffer* buffer, std::uint32_t count, InputStreamOptions,
                                      IAsyncOperationWithProgress<IBuffer>** operation) override {
    IBufferByteAccess* access = nullptr;
    HRESULT hr = buffer->QueryInterface(IBufferByteAccess::iid, reinterpret_cast<void**>(&access));
    if (FAILED(hr)) return hr;
    std::uint8_t* data = nullptr;
    access->Buffer(&data);
    access->Release();
    std::uint32_t capacity = 0;
    buffer->get_Capacity(&capacity);
    // When at_ is past the end, size - at_ would wrap around as unsigned, so zero is used instead.
    const std::uint64_t left = at_ < bytes_->size() ? bytes_->size() - at_ : 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({left, count, capacity}));
    std::memcpy(data, bytes_->data() + at_, n);
    at_ += n;
    // The operation's result is the same buffer with its length set; a reference is added because
    // Done takes over the one it is given.
    buffer->put_Length(n);
    *operation = new Done<IAsyncOperationWithProgress<IBuffer>, IBuffer>(
        IID_IAsyncOperationWithProgress_Buffer_UInt32, add_ref(buffer));
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint64_t at_;
};

// Holds the thumbnail bytes once, in a shared vector, and opens them anew each time.
class StreamReference final : public Com<StreamReference, IRandomAccessStreamReference> {
 public:
  explicit StreamReference(std::vector<std::uint8_t> bytes)
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, IRandomAccessStreamReference::iid)
               ? static_cast<IRandomAccessStreamReference*>(this)
               : nullptr;
  }
  // Each open gives a new Stream at position 0, so a reader that opens the reference twice reads
  // from the start both times.
  HRESULT STDMETHODCALLTYPE
  OpenReadAsync(IAsyncOperation<IRandomAccessStreamWithContentType>** operation) override {
    *operation = new Done<IAsyncOperation<IRandomAccessStreamWithContentType>,
                          IRandomAccessStreamWithContentType>(
        IID_IAsyncOperation_StreamWithContentType, new Stream(bytes_));
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Answers from its own copy of the session. Fields the description cannot set come back as empty
// strings, zero or null, each with S_OK.
class Properties final : public Com<Properties, IMediaProperties> {
 public:
  explicit Properties(const FakeSession& s) : s_(s) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, IMediaProperties::iid) ? static_cast<IMediaProperties*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Title(HSTRING* v) override { return text(s_.title, v); }
  HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* v) override { return text("", v); }
  HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* v) override { return text("", v); }
  HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* v) override { return text(s_.artist, v); }
  HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* v) override { return text(s_.album, v); }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(std::int32_t* v) override { return zero(v); }
  HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(std::int32_t* v) override { return zero(v); }
  HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) override { return none(v); }
  // A new reference, with its own copy of the bytes, is made on each call; with no thumbnail the
  // call still succeeds and answers null.
  HRESULT STDMETHODCALLTYPE get_Thumbnail(IRandomAccessStreamReference** v) override {
    *v = s_.has_thumbnail ? new StreamReference(s_.thumbnail) : nullptr;
    return S_OK;
  }

 private:
  static HRESULT text(const std::string& t, HSTRING* v) {
    *v = hstring(t);
    return S_OK;
  }
  static HRESULT zero(std::int32_t* v) {
    *v = 0;
    return S_OK;
  }
  static HRESULT none(IInspectable** v) {
    *v = nullptr;
    return S_OK;
  }
  FakeSession s_;
};

// The timeline runs from 0 to end, and seeking is allowed over the same range. Position and
// last_updated come back exactly as configured, so any extrapolation of progress is the reader's
// own.
class Timeline final : public Com<Timeline, ITimelineProperties> {
 public:
  explicit Timeline(const FakeSession& s) : s_(s) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, ITimelineProperties::iid) ? static_cast<ITimelineProperties*>(this)
                                                      : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_StartTime(TimeSpan* v) override { return span(0, v); }
  HRESULT STDMETHODCALLTYPE get_EndTime(TimeSpan* v) override { return span(s_.end, v); }
  HRESULT STDMETHODCALLTYPE get_MinSeekTime(TimeSpan* v) override { return span(0, v); }
  HRESULT STDMETHODCALLTYPE get_MaxSeekTime(TimeSpan* v) override { return span(s_.end, v); }
  HRESULT STDMETHODCALLTYPE get_Position(TimeSpan* v) override { return span(s_.position, v); }
  HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(DateTime* v) override {
    v->UniversalTime = s_.last_updated;
    return S_OK;
  }

 private:
  static HRESULT span(std::int64_t ticks, TimeSpan* v) {
    v->Duration = ticks;
    return S_OK;
  }
  FakeSession s_;
};

// Only the status carries a value; every other getter answers null with S_OK.
class PlaybackInfo final : public Com<PlaybackInfo, IPlaybackInfo> {
 public:
  explicit PlaybackInfo(std::int32_t status) : status_(status) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, IPlaybackInfo::iid) ? static_cast<IPlaybackInfo*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Controls(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_PlaybackStatus(std::int32_t* v) override {
    *v = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_AutoRepeatMode(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_PlaybackRate(IInspectable** v) override { return none(v); }
  HRESULT STDMETHODCALLTYPE get_IsShuffleActive(IInspectable** v) override { return none(v); }

 private:
  static HRESULT none(IInspectable** v) {
    *v = nullptr;
    return S_OK;
  }
  std::int32_t status_;
};

// Each getter builds a new object from the session's copy, so repeated calls give distinct but
// equal objects.
class Session final : public Com<Session, ISession> {
  static HRESULT not_here(IInspectable** operation) {
    *operation = nullptr;
    return E_NOTIMPL;
  }

 public:
  explicit Session(FakeSession s) : s_(std::move(s)) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, ISession::iid) ? static_cast<ISession*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* v) override {
    *v = hstring(s_.app);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  TryGetMediaPropertiesAsync(IAsyncOperation<IMediaProperties>** operation) override {
    *operation = new Done<IAsyncOperation<IMediaProperties>, IMediaProperties>(
        IID_IAsyncOperation_MediaProperties, new Properties(s_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTimelineProperties(ITimelineProperties** out) override {
    *out = new Timeline(s_);
    return S_OK;
  }
  // The out pointer is cleared first so that a caller sees null alongside a failing
  // playback_error.
  HRESULT STDMETHODCALLTYPE GetPlaybackInfo(IPlaybackInfo** out) override {
    *out = nullptr;
    if (FAILED(s_.playback_error)) return s_.playback_error;
    *out = new PlaybackInfo(s_.status);
    return S_OK;
  }
  // The controls are not part of what the reader does.
  HRESULT STDMETHODCALLTYPE TryPlayAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TryPauseAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TryStopAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TryRecordAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TryFastForwardAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TryRewindAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TrySkipNextAsync(IInspectable** op) override { return not_here(op); }
  HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(std::int32_t, IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(double, IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean, IInspectable** op) override {
    return not_here(op);
  }
  HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(std::int64_t,
                                                           IInspectable** op) override {
    return not_here(op);
  }
  // Change events are not served: registration fails with E_NOTIMPL and no token is written.
  HRESULT STDMETHODCALLTYPE add_TimelinePropertiesChanged(IUnknown*, EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(EventToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(IUnknown*, EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MediaPropertiesChanged(IUnknown*, EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(EventToken) override { return E_NOTIMPL; }

 private:
  FakeSession s_;
};

// Builds one Session per description at construction and keeps one reference to each until it is
// destroyed. GetAt hands out another reference to that same object, so two GetAt calls with one
// index give the same pointer.
class SessionList final : public Com<SessionList, IVectorView<ISession>> {
 public:
  explicit SessionList(const std::vector<FakeSession>& sessions) {
    for (const auto& s : sessions) items_.push_back(new Session(s));
  }
  ~SessionList() override {
    for (auto* s : items_) s->Release();
  }
  void* find(REFIID iid) {
    return IsEqualGUID(iid, IID_IVectorView_Session) ? static_cast<IVectorView<ISession>*>(this)
                                                     : nullptr;
  }
  HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t index, ISession** item) override {
    if (index >= items_.size()) return static_cast<HRESULT>(0x8000000B);  // E_BOUNDS
    *item = add_ref<ISession>(items_[index]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* size) override {
    *size = static_cast<std::uint32_t>(items_.size());
    return S_OK;
  }
  // IndexOf never finds anything and GetMany is not served; only GetAt and get_Size give real
  // answers.
  HRESULT STDMETHODCALLTYPE IndexOf(ISession*, std::uint32_t* index, boolean* found) override {
    *index = 0;
    *found = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMany(std::uint32_t, std::uint32_t, ISession**,
                                    std::uint32_t* actual) override {
    *actual = 0;
    return E_NOTIMPL;
  }

 private:
  std::vector<Session*> items_;
};

// Holds the scenario as it was when RequestAsync ran, so reconfiguring while a reader holds a
// manager does not change what that manager answers.
class Manager final : public Com<Manager, ISessionManager> {
 public:
  explicit Manager(Scenario s) : s_(std::move(s)) {}
  void* find(REFIID iid) {
    return IsEqualGUID(iid, ISessionManager::iid) ? static_cast<ISessionManager*>(this) : nullptr;
  }
  // A current index out of range gives null with S_OK, not an error: with current -1, or current 2
  // over two sessions, there is no current session. The session is built fresh, so it is a
  // different object from the entry at the same index in GetSessions.
  HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** out) override {
    const bool known = s_.current >= 0 && std::size_t(s_.current) < s_.sessions.size();
    *out = known ? new Session(s_.sessions[std::size_t(s_.current)]) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSessions(IVectorView<ISession>** out) override {
    *out = new SessionList(s_.sessions);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(IUnknown*, EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(EventToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SessionsChanged(IUnknown*, EventToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SessionsChanged(EventToken) override { return E_NOTIMPL; }

 private:
  Scenario s_;
};

// The manager is reached only through the statics interface; ActivateInstance fails with E_NOTIMPL
// and a null out.
class Factory final : public Com<Factory, IActivationFactory, ISessionManagerStatics> {
 public:
  void* find(REFIID iid) {
    if (IsEqualGUID(iid, IID_ActivationFactory)) return static_cast<IActivationFactory*>(this);
    if (IsEqualGUID(iid, ISessionManagerStatics::iid))
      return static_cast<ISessionManagerStatics*>(this);
    return nullptr;
  }
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // The lock is held only while the scenario is copied, and the copy then moves into the new
  // manager. Each request therefore sees the latest complete configuration and is not affected by
  // later ones.
  HRESULT STDMETHODCALLTYPE RequestAsync(IAsyncOperation<ISessionManager>** operation) override {
    Scenario copy;
    {
      std::lock_guard lock(scenario_mutex);
      copy = scenario;
    }
    *operation = new Done<IAsyncOperation<ISessionManager>, ISessionManager>(
        IID_IAsyncOperation_SessionManager, new Manager(std::move(copy)));
    return S_OK;
  }
};

}  // namespace

// {"sessions": [{"app", "status", "title", "artist", "album", "end", "position",
// "lastUpdated", "thumbnail": [bytes], "playbackError": HRESULT}], "current": index or -1}.
// Answers false for a description it cannot read.
extern "C" __declspec(dllexport) bool kuv_fake_media_configure(const char* description) {
  // The whole description is parsed into a local scenario first, and the shared one is replaced
  // only after that succeeds, so a rejected description leaves the previous scenario in force.
  Scenario next;
  try {
    const auto j = nlohmann::json::parse(description);
    // at("sessions") throws when the key is missing, which rejects the description; an empty array
    // gives a scenario with no sessions.
    for (const auto& s : j.at("sessions")) {
      FakeSession f;
      // Keys left out take FakeSession's defaults; value() throws when a key is present with an
      // unusable type, which also rejects the description.
      f.app = s.value("app", "");
      f.status = s.value("status", 4);
      f.title = s.value("title", "");
      f.artist = s.value("artist", "");
      f.album = s.value("album", "");
      f.end = s.value("end", std::int64_t{0});
      f.position = s.value("position", std::int64_t{0});
      f.last_updated = s.value("lastUpdated", std::int64_t{0});
      // The key's presence, not its length, decides has_thumbnail: "thumbnail": [] gives a
      // zero-byte thumbnail.
      f.has_thumbnail = s.contains("thumbnail");
      if (f.has_thumbnail) f.thumbnail = s.at("thumbnail").get<std::vector<std::uint8_t>>();
      // Failure HRESULTs have the high bit set, so as JSON numbers they lie above the int32 range.
      // Reading them as uint32 and casting keeps their bits. A missing key gives 0, which is S_OK
      // and means no failure.
      f.playback_error = static_cast<HRESULT>(s.value("playbackError", std::uint32_t{0}));
      next.sessions.push_back(std::move(f));
    }
    // -1 when absent. Any other out-of-range index is accepted here and treated as no current
    // session by GetCurrentSession.
    next.current = j.value("current", -1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake session manager: %s\n", e.what());
    return false;
  }
  std::lock_guard lock(scenario_mutex);
  scenario = std::move(next);
  return true;
}

// The runtime's entry point for the activatable class. The name is compared exactly, over the raw
// buffer and its length, with kSessionManagerClass. Any other name gives CLASS_E_CLASSNOTAVAILABLE
// with *out null.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, IActivationFactory** out) {
  *out = nullptr;
  UINT32 n = 0;
  const wchar_t* name = WindowsGetStringRawBuffer(class_id, &n);
  if (std::wstring_view(name, n) != kSessionManagerClass) return CLASS_E_CLASSNOTAVAILABLE;
  *out = new Factory();
  return S_OK;
}

// Always S_FALSE, so the module is never unloaded. The module, and with it the scenario set
// through kuv_fake_media_configure, therefore stays in place between activations.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  return S_FALSE;
}
