/*
 * Declares the Windows Runtime interfaces for the media-session reader as plain structs of pure
 * virtual STDMETHODCALLTYPE methods. Callers reach each method by its slot position, so inserting,
 * removing or reordering a declaration silently shifts every later slot onto a different runtime
 * method. Interfaces with one fixed id carry it as a static `iid` for QueryInterface and
 * RoGetActivationFactory. A parameterised interface gets its ids as free constants, because one
 * C++ template serves many instantiations. The reader follows one chain: statics give an
 * asynchronous session manager, which gives sessions; each session gives media properties
 * asynchronously, timeline and playback info directly, and a thumbnail reference whose stream is
 * read into an IBuffer.
 */
#pragma once

// The Windows Runtime interfaces the media-session reader calls (and the test's stand-in
// session manager implements), declared by hand in vtable order with the ids of Windows.winmd:
// the `// winmd:` line names the type, and the test winrt_declarations checks id and methods.
// The ids of the parameterised interfaces follow from their type signatures by the Windows
// Runtime's rule (SHA-1 in the namespace 11f47ad5-7b73-42c0-abae-878b1e16adee); the check
// computes each from the type its `// winmd:` line names.

#include <windows.h>
#include <activation.h>
#include <inspectable.h>

#include <cstdint>

namespace kuv::winrt {

using EventToken = std::int64_t;

// Windows.Foundation.TimeSpan and DateTime: 100-ns ticks (DateTime from 1601-01-01 UTC).
struct TimeSpan {
  // Example: three minutes is 180 s × 10,000,000 ticks per second = 1,800,000,000.
  std::int64_t Duration;
};
struct DateTime {
  // Same tick unit as TimeSpan, so subtracting two DateTimes gives a duration directly; the
  // session reader passes the raw count on unconverted.
  std::int64_t UniversalTime;
};

// Fixed 32-bit width to match the runtime's enum in handler signatures. The session reader's
// handler ignores the value and learns the outcome from GetResults.
enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// Our own copies: mingw's import libraries do not carry every one of these.
// winmd: Windows.Win32.System.Com.IUnknown
constexpr GUID IID_Unknown{
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// winmd: Windows.Win32.System.WinRT.IInspectable
constexpr GUID IID_Inspectable{
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
// winmd: Windows.Win32.System.WinRT.IActivationFactory
constexpr GUID IID_ActivationFactory{
    0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// winmd: Windows.Win32.System.Com.IAgileObject
constexpr GUID IID_AgileObject{
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Every asynchronous operation also answers this interface. The session reader queries it only to
// call Cancel after a wait runs out.
struct IAsyncInfo : IInspectable {
  // winmd: Windows.Foundation.IAsyncInfo
  static constexpr IID iid{
      0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // Slot order matters here even for unused methods: Status and ErrorCode sit between Id and
  // Cancel.
  virtual HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  // Asks the operation to stop. It does not stop the completion handler from running afterwards,
  // which is why handlers are reference counted.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // Not called by the session reader. Declared so the slot list stays complete.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// A classic COM interface, so it derives from IUnknown and has no IInspectable slots ahead of its
// own methods.
struct IRestrictedErrorInfo : IUnknown {
  // winmd: Windows.Win32.System.WinRT.IRestrictedErrorInfo
  static constexpr IID iid{
      0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};
  // The BSTR outputs belong to the caller and are freed with SysFreeString; any of them may come
  // back null.
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  // Last slot of the interface; it takes no part in the reading path.
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

// AsyncOperationCompletedHandler<T> / AsyncOperationWithProgressCompletedHandler<T, P>: one
// shape for every T, only the IID differs.
struct IAsyncCompletedHandler : IUnknown {
  // winmd: Windows.Foundation.AsyncOperationCompletedHandler<T>
  // winmd: Windows.Foundation.AsyncOperationWithProgressCompletedHandler<T, UInt32>
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operation, AsyncStatus status) = 0;
};

// IAsyncOperation<T> with T an interface or runtime class.
template <class T>
struct IAsyncOperation : IInspectable {
  // winmd: Windows.Foundation.IAsyncOperation<T>
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncCompletedHandler* handler) = 0;
  // Declared so that GetResults lands in the following slot.
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncCompletedHandler** handler) = 0;
  // Valid once the completion handler has fired. The out pointer carries a reference the caller
  // owns, which is why callers pass a `put()` slot.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

// IAsyncOperationWithProgress<T, UInt32>.
template <class T>
struct IAsyncOperationWithProgress : IInspectable {
  // winmd: Windows.Foundation.IAsyncOperationWithProgress<T, UInt32>
  virtual HRESULT STDMETHODCALLTYPE put_Progress(IUnknown* handler) = 0;
  // Typed loosely as IUnknown because no progress handler is ever set. The two progress slots come
  // first, so put_Completed sits two slots later than in IAsyncOperation. Generic code works on
  // both because it calls methods by name, not through a shared base.
  virtual HRESULT STDMETHODCALLTYPE get_Progress(IUnknown** handler) = 0;
  // Takes the same handler shape as IAsyncOperation. Only the handler's id differs, which the
  // caller picks by template argument.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncCompletedHandler** handler) = 0;
  // For a read, this gives the buffer holding the bytes, which need not be the buffer passed to
  // ReadAsync.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

// IVectorView<T> with T a runtime class.
template <class T>
struct IVectorView : IInspectable {
  // winmd: Windows.Foundation.Collections.IVectorView<T>
  virtual HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t index, T** item) = 0;
  // GetAt comes before get_Size in the vtable, matching the runtime's order rather than reading
  // order.
  virtual HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* size) = 0;
  // `boolean` is the Windows one-byte type, not the four-byte BOOL. A mismatch would corrupt the
  // caller's stack.
  virtual HRESULT STDMETHODCALLTYPE IndexOf(T* item, std::uint32_t* index, boolean* found) = 0;
  // Fills up to `capacity` pointers from `start` and reports how many in `actual`; each returned
  // pointer is an owned reference.
  virtual HRESULT STDMETHODCALLTYPE GetMany(std::uint32_t start, std::uint32_t capacity, T** items,
                                            std::uint32_t* actual) = 0;
};

// --- Windows.Storage.Streams

// winmd: Windows.Foundation.IAsyncOperation<Windows.Storage.Streams.IRandomAccessStreamWithContentType>
constexpr GUID IID_IAsyncOperation_StreamWithContentType{
    0xc4a57c5e, 0x32b0, 0x55b3, {0xad, 0x13, 0xce, 0x1c, 0x23, 0x04, 0x1e, 0xd6}};
// winmd: Windows.Foundation.AsyncOperationCompletedHandler<Windows.Storage.Streams.IRandomAccessStreamWithContentType>
constexpr GUID IID_AsyncOperationCompletedHandler_StreamWithContentType{
    0x3dddecf4, 0x1d39, 0x58e8, {0x83, 0xb1, 0xdb, 0xed, 0x54, 0x1c, 0x7f, 0x35}};
// winmd: Windows.Foundation.IAsyncOperationWithProgress<Windows.Storage.Streams.IBuffer, UInt32>
constexpr GUID IID_IAsyncOperationWithProgress_Buffer_UInt32{
    0xd26b2819, 0x897f, 0x5c7d, {0x84, 0xd6, 0x56, 0xd7, 0x96, 0x56, 0x14, 0x31}};
// winmd: Windows.Foundation.AsyncOperationWithProgressCompletedHandler<Windows.Storage.Streams.IBuffer, UInt32>
constexpr GUID IID_AsyncOperationWithProgressCompletedHandler_Buffer_UInt32{
    0x06386a7a, 0xe009, 0x5b0b, {0xab, 0x68, 0xa8, 0xe4, 0x8b, 0x51, 0x66, 0x47}};

// Capacity is the fixed storage size; Length is how many leading bytes are valid. A read sets
// Length on the buffer it returns.
struct IBuffer : IInspectable {
  // winmd: Windows.Storage.Streams.IBuffer
  static constexpr IID iid{
      0x905a0fe0, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  // Constant for the buffer's lifetime.
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* value) = 0;
  // A length above capacity is expected to be refused; the local buffer class answers
  // E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t value) = 0;
};

// Raw access to a buffer's storage, obtained by QueryInterface on an IBuffer. It is classic COM,
// hence IUnknown-based.
struct IBufferByteAccess : IUnknown {
  // winmd: Windows.Win32.System.WinRT.IBufferByteAccess
  static constexpr IID iid{
      0x905a0fef, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  // The pointer is not a counted reference. The session reader copies the bytes out while it still
  // holds the buffer.
  virtual HRESULT STDMETHODCALLTYPE Buffer(std::uint8_t** value) = 0;
};

// Values are powers of two so they can be combined. None asks the read to finish only with the
// full count or at the end of the stream.
enum class InputStreamOptions : std::uint32_t { None = 0, Partial = 1, ReadAhead = 2 };

// A forward-only source of bytes, obtained from a random-access stream at a chosen position.
struct IInputStream : IInspectable {
  // winmd: Windows.Storage.Streams.IInputStream
  static constexpr IID iid{
      0x905a0fe2, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  // `count` must not exceed the buffer's capacity. The operation's result buffer, not the
  // argument, tells how many bytes arrived.
  virtual HRESULT STDMETHODCALLTYPE ReadAsync(IBuffer* buffer, std::uint32_t count,
                                              InputStreamOptions options,
                                              IAsyncOperationWithProgress<IBuffer>** operation) = 0;
};

// Reached by QueryInterface from the stream OpenReadAsync yields, since the content-type interface
// adds no methods of its own.
struct IRandomAccessStream : IInspectable {
  // winmd: Windows.Storage.Streams.IRandomAccessStream
  static constexpr IID iid{
      0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
  // A 64-bit size. A caller narrowing it to a 32-bit read count must bound it first, as the reader
  // does with its maximum art size.
  virtual HRESULT STDMETHODCALLTYPE get_Size(std::uint64_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Size(std::uint64_t value) = 0;
  // Gives a separate input stream starting at `position`; this stream's own Position is left as it
  // is.
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamAt(std::uint64_t position,
                                                     IInputStream** stream) = 0;
  // Output side typed as bare IInspectable because it is never used; only the slot matters.
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAt(std::uint64_t position,
                                                      IInspectable** stream) = 0;
  // Not consulted by the session reader, which reads from an explicit position instead.
  virtual HRESULT STDMETHODCALLTYPE get_Position(std::uint64_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(std::uint64_t position) = 0;
  // Declared for slot order along with the capability getters after it.
  virtual HRESULT STDMETHODCALLTYPE CloneStream(IRandomAccessStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) = 0;
};

// No methods of its own: it requires IRandomAccessStream (and the content type).
struct IRandomAccessStreamWithContentType : IInspectable {
  // winmd: Windows.Storage.Streams.IRandomAccessStreamWithContentType
  static constexpr IID iid{
      0xcc254827, 0x4b3d, 0x438f, {0x92, 0x32, 0x10, 0xc7, 0x6b, 0xc7, 0xe0, 0x38}};
};

// What a media thumbnail property hands out: a reference that opens a stream only on request.
struct IRandomAccessStreamReference : IInspectable {
  // winmd: Windows.Storage.Streams.IRandomAccessStreamReference
  static constexpr IID iid{
      0x33ee3134, 0x1dd6, 0x4e3a, {0x80, 0x67, 0xd1, 0xc1, 0x62, 0xe8, 0x64, 0x2b}};
  // Asynchronous. The result is a stream with content type, waited on with the handler id matching
  // that type.
  virtual HRESULT STDMETHODCALLTYPE
  OpenReadAsync(IAsyncOperation<IRandomAccessStreamWithContentType>** operation) = 0;
};

// --- Windows.Media.Control

inline constexpr wchar_t kSessionManagerClass[] =
    L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

// winmd: Windows.Foundation.IAsyncOperation<Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager>
constexpr GUID IID_IAsyncOperation_SessionManager{
    0x3eec115e, 0x7346, 0x5c27, {0x8c, 0x5f, 0xda, 0x78, 0x51, 0x4a, 0x27, 0x7b}};
// winmd: Windows.Foundation.AsyncOperationCompletedHandler<Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager>
constexpr GUID IID_AsyncOperationCompletedHandler_SessionManager{
    0x10f0074e, 0x923d, 0x5510, {0x8f, 0x4a, 0xdd, 0xe3, 0x77, 0x54, 0xca, 0x0e}};
// winmd: Windows.Foundation.IAsyncOperation<Windows.Media.Control.GlobalSystemMediaTransportControlsSessionMediaProperties>
constexpr GUID IID_IAsyncOperation_MediaProperties{
    0xb185e6f3, 0xe0d8, 0x51cb, {0x91, 0x3f, 0xc9, 0x8d, 0x48, 0xc9, 0x3c, 0x46}};
// winmd: Windows.Foundation.AsyncOperationCompletedHandler<Windows.Media.Control.GlobalSystemMediaTransportControlsSessionMediaProperties>
constexpr GUID IID_AsyncOperationCompletedHandler_MediaProperties{
    0x84593a3d, 0x951a, 0x55b6, {0x83, 0x53, 0x52, 0x05, 0xe5, 0x77, 0x79, 0x7b}};
// winmd: Windows.Foundation.Collections.IVectorView<Windows.Media.Control.GlobalSystemMediaTransportControlsSession>
constexpr GUID IID_IVectorView_Session{
    0x9b2672da, 0x5088, 0x5a1d, {0xac, 0xd9, 0xa3, 0xfc, 0x5e, 0xf1, 0xcf, 0xa4}};

// Snapshot of a session's track metadata, obtained asynchronously from the session.
struct IMediaProperties : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionMediaProperties
  static constexpr IID iid{
      0x68856cf6, 0xadb4, 0x54b2, {0xac, 0x16, 0x05, 0x83, 0x79, 0x07, 0xac, 0xb6}};
  // The HSTRING belongs to the caller and is released after conversion; an empty title may come
  // back as a null HSTRING.
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* value) = 0;
  // Slot order puts AlbumArtist before Artist; swapping them would read one in place of the other.
  virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(std::int32_t* value) = 0;
  // Typed as bare IInspectable because it is unused; only its slot position counts.
  virtual HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** value) = 0;
  // May yield null when the track has no art. The reader treats that, or a failing call, as no
  // thumbnail.
  virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(IRandomAccessStreamReference** value) = 0;
};

// Position within the current track, reported together with when it was last refreshed.
struct ITimelineProperties : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionTimelineProperties
  static constexpr IID iid{
      0xede34136, 0x6f25, 0x588d, {0x8e, 0xcf, 0xea, 0x5b, 0x67, 0x35, 0xaa, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_StartTime(TimeSpan* value) = 0;
  // The reader takes EndTime as the track length in ticks.
  virtual HRESULT STDMETHODCALLTYPE get_EndTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MinSeekTime(TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxSeekTime(TimeSpan* value) = 0;
  // Position as of LastUpdatedTime, not as of the moment of the call.
  virtual HRESULT STDMETHODCALLTYPE get_Position(TimeSpan* value) = 0;
  // A DateTime rather than a TimeSpan: an absolute moment, not an offset into the track.
  virtual HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(DateTime* value) = 0;
};

// Live playback state of a session, fetched synchronously.
struct IPlaybackInfo : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionPlaybackInfo
  static constexpr IID iid{
      0x94b4b6cf, 0xe8ba, 0x51ad, {0x87, 0xa7, 0xc1, 0x0a, 0xde, 0x10, 0x61, 0x27}};
  virtual HRESULT STDMETHODCALLTYPE get_Controls(IInspectable** value) = 0;
  // The runtime's enum read as a plain 32-bit integer; the reader passes the number through
  // unchanged.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(std::int32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoRepeatMode(IInspectable** value) = 0;
  // Typed as bare IInspectable because the reader never reads it.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackRate(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsShuffleActive(IInspectable** value) = 0;
};

// The reader calls the first four; the rest are declared for the vtable (and the test's fake).
struct ISession : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSession
  static constexpr IID iid{
      0x7148c835, 0x9b14, 0x5ae2, {0xab, 0x85, 0xdc, 0x9b, 0x1c, 0x14, 0xe1, 0xa8}};
  // The HSTRING is owned by the caller. The id names the app that owns the session.
  virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* value) = 0;
  // Asynchronous, unlike the two getters after it. The caller waits on the result with the
  // MediaProperties handler id.
  virtual HRESULT STDMETHODCALLTYPE
  TryGetMediaPropertiesAsync(IAsyncOperation<IMediaProperties>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(ITimelineProperties** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(IPlaybackInfo** result) = 0;
  // The control commands return operations typed as bare IInspectable because their results are
  // never read.
  virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryStopAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRecordAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryFastForwardAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRewindAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipNextAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(IInspectable** operation) = 0;
  // Arguments are the runtime's value types; they matter only for slot count here.
  virtual HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(std::int32_t mode,
                                                                 IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(double rate,
                                                               IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean active,
                                                                IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(std::int64_t position,
                                                                   IInspectable** operation) = 0;
  // Each add returns a token that must later be handed to the matching remove; none are registered
  // by the reader.
  virtual HRESULT STDMETHODCALLTYPE add_TimelinePropertiesChanged(IUnknown* handler,
                                                                  EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(IUnknown* handler,
                                                            EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MediaPropertiesChanged(IUnknown* handler,
                                                               EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(EventToken token) = 0;
};

// The manager lists every session the system knows and names one as current.
struct ISessionManager : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManager
  static constexpr IID iid{
      0xcace8eac, 0xe86e, 0x504a, {0xab, 0x31, 0x5f, 0xf8, 0xff, 0x1b, 0xce, 0x49}};
  // May succeed with a null session when nothing is playing; callers check for that.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** result) = 0;
  // A snapshot of the sessions at the time of the call.
  virtual HRESULT STDMETHODCALLTYPE GetSessions(IVectorView<ISession>** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(IUnknown* handler,
                                                              EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SessionsChanged(IUnknown* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SessionsChanged(EventToken token) = 0;
};

// Reached through the activation factory of the manager's runtime class name, not through an
// activated instance.
struct ISessionManagerStatics : IInspectable {
  // winmd: Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManagerStatics
  static constexpr IID iid{
      0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
  // The only way to a manager: asynchronous, waited on with the SessionManager handler id.
  virtual HRESULT STDMETHODCALLTYPE RequestAsync(IAsyncOperation<ISessionManager>** operation) = 0;
};

}  // namespace kuv::winrt
