// The media-session reader against the test's own session manager, registered in the Wine
// prefix under the system's class name and activated by the unchanged reader; the album art
// through the system's imaging component.

#include <windows.h>
#include <gtest/gtest.h>
#include <wincodec.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/windows/winrt.h"
#include "media/now_playing.h"
#include "media/windows/media_control_abi.h"
#include "media/windows/media_windows.h"
#include "media/windows/windows_error.h"

namespace kuv::media {
namespace {

using kuv::win::Com;
using nlohmann::json;

// The registry key that WinRT activation consults for the session manager class. The suite writes
// fake_media_control.dll's path under it, so activating that class loads this DLL.
constexpr wchar_t kClassKey[] =
    L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

// The running executable's directory, up to and including the last backslash, with `file`
// appended.
std::wstring beside_test(const wchar_t* file) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

// The current time in 100-nanosecond ticks on the DateTime scale: nanoseconds since the Unix epoch
// divided by 100, plus kUnixEpochTicks to move the origin. 2.5 s is 25,000,000 ticks.
std::int64_t now_ticks() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 +
         kUnixEpochTicks;
}

// Shifts each character's 6 bits into `bits` and emits a byte from the top of the pending bits
// once at least 8 are pending; decoding stops at the first '='. For "QQ==" the two Qs give 12
// bits, so one byte, 65, is emitted and the 4 left over are dropped. Only the low pending bits
// matter, so bits shifted off the top of the 32-bit value do no harm.
Bytes base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// Enters the multithreaded apartment on the calling thread before creating the imaging factory,
// and never leaves it. EachThreadLeavesCOMAsItFoundIt relies on the test's thread staying there.
Com<IWICImagingFactory> wic() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Com<IWICImagingFactory> f;
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                   reinterpret_cast<void**>(f.put()));
  return f;
}

// A PNG of the given size, made with the system's encoder.
Bytes png(UINT width, UINT height) {
  auto factory = wic();
  // Every byte is the same value, since only the size matters to the tests; the stride is width *
  // 4 for 32-bit BGRA.
  std::vector<BYTE> pixels(std::size_t{width} * height * 4, 0x80);
  Com<IWICBitmap> bitmap;
  factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                  static_cast<UINT>(pixels.size()), pixels.data(), bitmap.put());
  Com<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  Com<IWICBitmapEncoder> encoder;
  factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  encoder->Initialize(out.get(), WICBitmapEncoderNoCache);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  encoder->CreateNewFrame(frame.put(), options.put());
  frame->Initialize(options.get());
  frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  frame->SetPixelFormat(&format);
  frame->WriteSource(bitmap.get(), nullptr);
  frame->Commit();
  encoder->Commit();
  // The length comes from Stat, not from the HGLOBAL, because the memory block may be larger than
  // what the encoder wrote.
  HGLOBAL memory = nullptr;
  GetHGlobalFromStream(out.get(), &memory);
  STATSTG stat{};
  out->Stat(&stat, STATFLAG_NONAME);
  const auto* data = static_cast<const std::uint8_t*>(GlobalLock(memory));
  Bytes bytes(data, data + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return bytes;
}

// The container and size of an encoded image, as the system reads it.
struct Decoded {
  GUID container{};
  UINT width = 0, height = 0;
};
// If no decoder accepts the bytes, the result keeps its zero container and size, so the JPEG and
// size checks fail instead of crashing. Only frame 0 is measured.
Decoded inspect(const Bytes& bytes) {
  auto factory = wic();
  Com<IWICStream> stream;
  factory->CreateStream(stream.put());
  stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  Com<IWICBitmapDecoder> decoder;
  Decoded d;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())))
    return d;
  decoder->GetContainerFormat(&d.container);
  Com<IWICBitmapFrameDecode> frame;
  decoder->GetFrame(0, frame.put());
  frame->GetSize(&d.width, &d.height);
  return d;
}

class MediaSessionWindows : public ::testing::Test {
 protected:
  // Loads the DLL by the same path that is written as DllPath, so the module the runtime activates
  // is the one already loaded here. configure_fn therefore reaches the scenario that the activated
  // manager reads.
  static void SetUpTestSuite() {
    const std::wstring dll = beside_test(L"fake_media_control.dll");
    fake = LoadLibraryW(dll.c_str());
    ASSERT_NE(fake, nullptr) << "fake_media_control.dll is not beside the test";
    configure_fn = reinterpret_cast<bool (*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(fake, "kuv_fake_media_configure")));
    ASSERT_NE(configure_fn, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    // ActivationType, Threading and TrustLevel are each written as 0 beside DllPath.
    const DWORD zero = 0;
    for (const wchar_t* name : {L"ActivationType", L"Threading", L"TrustLevel"}) {
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    }
    RegCloseKey(key);
  }
  // RegDeleteKeyW removes only a key without subkeys; the suite creates none under this one.
  static void TearDownTestSuite() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kClassKey); }

  // Sends the whole scenario at once: each call replaces every session and the current index, so
  // nothing carries over from an earlier configure.
  void configure(const json& sessions, int current = -1) {
    ASSERT_TRUE(configure_fn(json{{"sessions", sessions}, {"current", current}}.dump().c_str()));
  }

  // A full blocking read through the Windows platform. With with_art false, artworkData is present
  // but null, as the first test checks.
  Result<nlohmann::ordered_json> read(bool only_spotify, bool with_art = false) {
    return now_playing_blocking_task(*platform, only_spotify, with_art);
  }

  static inline HMODULE fake = nullptr;
  static inline bool (*configure_fn)(const char*) = nullptr;
  std::unique_ptr<MediaPlatform> platform = make_windows_media_platform();
};

TEST_F(MediaSessionWindows, ReadsThePlayingSessionsFieldsAndExtrapolatesItsProgress) {
  // Position 30,000,000 ticks is 3,000 ms, and end 2,000,000,000 ticks is 200,000 ms. The Chrome
  // session has status 5 while the Spotify one keeps the default, and the expected answer is the
  // Spotify session.
  const std::int64_t updated = now_ticks() - 25'000'000;  // 2.5 s ago
  configure({{{"app", "Chrome"}, {"status", 5}, {"title", "Paused"}},
             {{"app", "C:\\Apps\\Spotify.exe"},
              {"title", " Song "},
              {"artist", "Artist"},
              {"end", 2'000'000'000},
              {"position", 30'000'000},
              {"lastUpdated", updated}}});
  auto got = read(false);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->value("app", ""), "C:\\Apps\\Spotify.exe");
  EXPECT_EQ(got->value("player", ""), "Spotify");
  EXPECT_EQ(got->value("title", ""), " Song ");
  EXPECT_EQ(got->value("artist", ""), "Artist");
  EXPECT_EQ(got->value("album", "-"), "");
  EXPECT_EQ(got->value("playing", false), true);
  EXPECT_EQ(got->value("durationMs", 0), 200'000);
  // 3 s at the last update plus the 2.5 s since, and whatever the read itself took.
  const auto progress = got->value("progressMs", 0);
  EXPECT_GE(progress, 5'500);
  // The upper bound leaves 60 s for the read itself.
  EXPECT_LT(progress, 65'500);
  ASSERT_TRUE(got->contains("artworkData"));
  EXPECT_TRUE((*got)["artworkData"].is_null());
}

TEST_F(MediaSessionWindows, PausedProgressIsThePositionAndIsCappedAtTheDuration) {
  configure({{{"app", "Spotify"},
              {"status", 5},
              {"title", "T"},
              {"end", 600'000'000},
              {"position", 30'000'000},
              {"lastUpdated", now_ticks() - 36'000'000'000}}},
            0);
  auto paused = read(false);
  ASSERT_TRUE(paused.ok()) << paused.error();
  // The answer is the configured 3,000 ms position, although the last update is 36,000,000,000
  // ticks, one hour, old.
  EXPECT_EQ(paused->value("progressMs", 0), 3'000);
  EXPECT_EQ(paused->value("playing", true), false);

  // An end of 10,000 ticks is 1 ms, below the 3,000 ms position, so progress is held to that 1 ms
  // duration.
  configure({{{"app", "Spotify"},
              {"title", "T"},
              {"end", 10'000},
              {"position", 30'000'000},
              {"lastUpdated", now_ticks()}}});
  auto capped = read(false);
  ASSERT_TRUE(capped.ok()) << capped.error();
  EXPECT_EQ(capped->value("durationMs", 0), 1);
  EXPECT_EQ(capped->value("progressMs", 0), 1);
}

// Which session answers: (sessions, current, onlySpotify) -> the title answered, or null.
TEST_F(MediaSessionWindows, ChoosesTheSession) {
  const json playing_chrome = {{"app", "chrome"}, {"title", "Browser"}};
  const json paused_spotify = {{"app", "Spotify.exe"}, {"status", 5}, {"title", "Spotify song"}};
  struct Case {
    const char* name;
    json sessions;
    int current;
    bool only_spotify;
    json want;  // a title, or null
  };
  const std::vector<Case> cases = {
      {"no session, any player", json::array(), -1, false, nullptr},
      {"no session, only Spotify", json::array(), -1, true, nullptr},
      {"paused Spotify beats a playing browser",
       {playing_chrome, paused_spotify},
       -1,
       true,
       "Spotify song"},
      {"the first of two Spotify sessions",
       {{{"app", "SPOTIFY"}, {"title", "First"}}, {{"app", "spotify"}, {"title", "Second"}}},
       -1,
       true,
       "First"},
      {"the first Spotify session has a blank title",
       {{{"app", "Spotify"}, {"title", "  "}}, {{"app", "Spotify"}, {"title", "Later"}}},
       -1,
       true,
       nullptr},
      {"a dotted capital I does not spell Spotify",
       {{{"app", "SPOT\u0130FY"}, {"title", "X"}}},
       -1,
       true,
       nullptr},
      {"the first playing session with a title",
       {{{"app", "a"}, {"title", " "}},
        {{"app", "b"}, {"title", "B"}},
        {{"app", "c"}, {"title", "C"}}},
       -1,
       false,
       "B"},
      {"nothing plays: the current session",
       {paused_spotify, {{"app", "vlc"}, {"status", 3}, {"title", "Stopped"}}},
       1,
       false,
       "Stopped"},
      {"nothing plays, no current session", {paused_spotify}, -1, false, nullptr},
      {"nothing plays, a paused current session", {paused_spotify}, 0, false, "Spotify song"},
  };
  // Each case replaces the scenario before reading, and SCOPED_TRACE names the case that fails.
  // When the expected value is null, the whole answer must be JSON null, not an object without a
  // title.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.sessions, c.current);
    auto got = read(c.only_spotify);
    ASSERT_TRUE(got.ok()) << got.error();
    if (c.want.is_null()) {
      EXPECT_TRUE(got->is_null()) << got->dump();
    } else {
      EXPECT_EQ(got->value("title", ""), c.want.get<std::string>());
    }
  }
}

TEST_F(MediaSessionWindows, AFailingPlayerIsPassedOverUnlessNamedThenItsWindowsMessage) {
  const HRESULT denied = E_ACCESSDENIED;
  // Session a fails GetPlaybackInfo with E_ACCESSDENIED; without only_spotify the reader passes
  // over it and answers b.
  configure({{{"app", "a"}, {"title", "A"}, {"playbackError", static_cast<std::uint32_t>(denied)}},
             {{"app", "b"}, {"title", "B"}}});
  auto any = read(false);
  ASSERT_TRUE(any.ok()) << any.error();
  EXPECT_EQ(any->value("title", ""), "B");

  // Now the failing session is the Spotify one and only Spotify is asked for. The read fails with
  // the Windows message for that HRESULT, and its last character must not be whitespace.
  configure({{{"app", "Spotify.exe"},
              {"title", "A"},
              {"playbackError", static_cast<std::uint32_t>(denied)}},
             {{"app", "b"}, {"title", "B"}}});
  auto got = read(true);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().empty());
  EXPECT_EQ(got.error(), windows_error_message(denied));
  EXPECT_EQ(got.error().find_last_not_of("\t\n\v\f\r "), got.error().size() - 1);
}

TEST_F(MediaSessionWindows, AlbumArtIsReEncodedAsJpegOfAtMost300Pixels) {
  struct Case {
    UINT width, height, want_width, want_height;
  };
  // The longest side is scaled to 300, keeping proportions: 1000x500 gives 300x150, 301x100 gives
  // 300x100 after rounding 99.7, and 120x80, already small enough, is kept.
  for (const Case c : {Case{640, 640, 300, 300}, Case{1000, 500, 300, 150},
                       Case{301, 100, 300, 100}, Case{120, 80, 120, 80}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    configure(
        json::array({{{"app", "Spotify"}, {"title", "T"}, {"thumbnail", png(c.width, c.height)}}}));
    auto got = read(true, true);
    ASSERT_TRUE(got.ok()) << got.error();
    const std::string url = got->value("artworkData", "");
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    // The base64 after the data-URL prefix is decoded and read back with the system decoder to
    // check the container and size.
    const Decoded d = inspect(base64_decode(std::string_view(url).substr(prefix.size())));
    EXPECT_TRUE(IsEqualGUID(d.container, GUID_ContainerFormatJpeg));
    EXPECT_EQ(d.width, c.want_width);
    EXPECT_EQ(d.height, c.want_height);
  }
}

TEST_F(MediaSessionWindows, ArtThatCannotBeDecodedGoesRawUpToTheLimitElseNull) {
  // A PNG signature over bytes no decoder takes.
  auto broken = [](std::size_t size) {
    Bytes b(size, 0x5a);
    const char sig[] = "\x89PNG\r\n\x1a\n";
    std::copy(sig, sig + 8, b.begin());
    return b;
  };
  // 150,000 bytes divide by 3, so they encode to exactly 200,000 base64 characters with no
  // padding, and the URL is the 22-character prefix plus those.
  configure(json::array({{{"app", "Spotify"}, {"title", "T"}, {"thumbnail", broken(150'000)}}}));
  auto raw = read(true, true);
  ASSERT_TRUE(raw.ok()) << raw.error();
  const std::string url = raw->value("artworkData", "");
  EXPECT_EQ(url.substr(0, 22), "data:image/png;base64,");
  EXPECT_EQ(url.size(), 22u + 200'000u);

  // 200,001 bytes give null artwork while the read itself still succeeds.
  configure(json::array({{{"app", "Spotify"}, {"title", "T"}, {"thumbnail", broken(200'001)}}}));
  auto too_big = read(true, true);
  ASSERT_TRUE(too_big.ok()) << too_big.error();
  EXPECT_TRUE((*too_big)["artworkData"].is_null());

  // Both a missing thumbnail and an empty one give null artwork, and the title is still read.
  for (const json& none : {json{{"app", "Spotify"}, {"title", "T"}},
                           json{{"app", "Spotify"}, {"title", "T"}, {"thumbnail", Bytes{}}}}) {
    configure(json::array({none}));
    auto got = read(true, true);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE((*got)["artworkData"].is_null()) << none.dump();
    EXPECT_EQ(got->value("title", ""), "T");
  }
}

// A pool thread reads many times; COM is entered once and left when the thread ends, so that a
// thread ends as it started: in no apartment of its own (the process's multithreaded apartment,
// which this test's own thread keeps, then counts it in only implicitly). A probe made first on
// the thread is destroyed after everything else of the thread and looks then.
TEST_F(MediaSessionWindows, EachThreadLeavesCOMAsItFoundIt) {
  // png() runs on this thread and, through wic(), leaves it in the multithreaded apartment. That
  // is what lets a pool thread be in the MTA only implicitly.
  configure(json::array({{{"app", "a"}, {"title", "A"}, {"thumbnail", png(16, 16)}}}));
  struct Seen {
    HRESULT hr = E_FAIL;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    bool looked = false;
  };
  static Seen* g_seen = nullptr;  // not thread_local: the thread's own storage goes first
  // Its destructor runs at thread exit. Being constructed first among the thread's thread_local
  // objects, it is destroyed after them, and it records the apartment state through g_seen.
  struct Probe {
    ~Probe() {
      APTTYPE type{};
      if (g_seen) {
        g_seen->hr = CoGetApartmentType(&type, &g_seen->qualifier);
        g_seen->looked = true;
      }
    }
  };
  // Runs `reads` on a new thread and returns true only if, at thread exit, CoGetApartmentType
  // succeeds and the qualifier is not the implicit MTA. A failing CoGetApartmentType also gives
  // false.
  const auto own_apartment_at_end = [&](auto reads) {
    Seen seen;
    g_seen = &seen;
    std::thread([&] {
      thread_local Probe probe;
      (void)probe;
      reads();
    }).join();
    g_seen = nullptr;
    EXPECT_TRUE(seen.looked);
    return seen.looked && seen.hr == S_OK && seen.qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
  };
  // The probe itself sees a thread that entered and stayed.
  EXPECT_TRUE(own_apartment_at_end([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }));
  // Three reads, each with art, on one thread; the expected false means that at exit the thread is
  // no longer in an apartment of its own.
  EXPECT_FALSE(own_apartment_at_end([&] {
    for (int i = 0; i < 3; ++i) {
      auto got = read(false, true);  // the session manager, then the art through the codec
      ASSERT_TRUE(got.ok()) << got.error();
    }
  }));
}

// Restricted error information that an earlier failure left on the thread names that failure,
// not the one in hand: only information of the same HRESULT gives the text. (Wine cannot leave
// such information on a thread; a stand-in is handed over as the thread's would be.)
TEST(WindowsError, RestrictedErrorInformationOfAnotherFailureIsNotTaken) {
  // Lives on the stack, so AddRef and Release return fixed counts and never delete it, and
  // QueryInterface answers nothing. GetErrorDetails reports `code` as the failure the information
  // belongs to, with distinct plain and restricted texts.
  struct Info final : winrt::IRestrictedErrorInfo {
    HRESULT code;
    explicit Info(HRESULT c) : code(c) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted,
                                              BSTR* sid) override {
      *description = SysAllocString(L"plain text");
      *error = code;
      *restricted = SysAllocString(L"the player went away");
      *sid = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) override {
      *reference = nullptr;
      return S_OK;
    }
  };
  const struct {
    const char* name;
    HRESULT left_for;
    const char* text;
  } cases[] = {
      {"left by the same failure", E_INVALIDARG, "the player went away"},
      {"left by an earlier failure", E_ACCESSDENIED, ""},
  };
  // Each case asks about E_INVALIDARG. Information left for that code yields its restricted text;
  // information left for E_ACCESSDENIED yields an empty string.
  for (const auto& c : cases) {
    Info info(c.left_for);
    EXPECT_EQ(restricted_error_text(info, E_INVALIDARG), c.text) << c.name;
  }
}

}  // namespace
}  // namespace kuv::media
