"""winmd.py check against our ABI headers, and against copies of them with one mistake each:
the mistakes that compile, pass the behaviour tests (whose doubles share the header) and crash or
hang on Windows."""
import io
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "winmd"))
import winmd  # noqa: E402

WINMD_DIR = ROOT / "third_party" / "windows-bindgen" / "0.61.1"
WINMDS = [str(WINMD_DIR / "Windows.winmd"), str(WINMD_DIR / "Windows.Win32.winmd")]
CAPTURE = "src/capture/windows/graphics_capture_abi.h"
MEDIA = "src/media/windows/media_control_abi.h"
# The ABI headers, and the sources that instantiate their templates.
FILES = [ROOT / f for f in (CAPTURE, MEDIA, "src/capture/windows/graphics_capture.cpp",
                            "src/media/windows/media_session.cpp",
                            "tests/capture/windows/fake_capture_system.cpp",
                            "tests/media/windows/fake_session_manager.cpp")]

# (what, header, text in it, replacement, a part of the failure expected)
MUTATIONS = [
    ("base IUnknown for IInspectable", CAPTURE, "struct IGraphicsCaptureItem : IInspectable {",
     "struct IGraphicsCaptureItem : IUnknown {", "IGraphicsCaptureItem: base IUnknown"),
    ("TimeSpan as a 32-bit integer", CAPTURE, "put_MinUpdateInterval(TimeSpan value)",
     "put_MinUpdateInterval(std::int32_t value)", "put_MinUpdateInterval(i4)"),
    ("an extra parameter", CAPTURE, "get_Size(SizeInt32* value)",
     "get_Size(SizeInt32* value, UINT32 flags)", "get_Size("),
    ("the winmd line removed", CAPTURE, "  // winmd: Windows.Foundation.IClosable\n", "",
     "IClosable: no `// winmd:` line"),
    ("put_Completed and get_Completed swapped in the template", MEDIA,
     "  // winmd: Windows.Foundation.IAsyncOperation<T>\n"
     "  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncCompletedHandler* handler) = 0;\n"
     "  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncCompletedHandler** handler) = 0;\n",
     "  // winmd: Windows.Foundation.IAsyncOperation<T>\n"
     "  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncCompletedHandler** handler) = 0;\n"
     "  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncCompletedHandler* handler) = 0;\n",
     "IAsyncOperation<IMediaProperties>: methods"),
    ("a parameterised id constant changed", MEDIA, "0xa3, 0xfc, 0x5e, 0xf1, 0xcf, 0xa4",
     "0xa3, 0xfc, 0x5e, 0xf1, 0xcf, 0xa5", "IID_IVectorView_Session: iid"),
    ("a delegate's parameterised id changed", CAPTURE, "0x80, 0x21, 0x85, 0x89, 0x34, 0x6e",
     "0x80, 0x21, 0x85, 0x89, 0x34, 0x6f", "IClosedHandler: iid"),
    ("an id constant without its winmd line", MEDIA,
     "// winmd: Windows.Foundation.AsyncOperationCompletedHandler<Windows.Media.Control."
     "GlobalSystemMediaTransportControlsSessionManager>\n", "",
     "IID_AsyncOperationCompletedHandler_SessionManager: needs one"),
    ("an out parameter as an in parameter", CAPTURE, "get_IsBorderRequired(abi_bool* value)",
     "get_IsBorderRequired(abi_bool value)", "get_IsBorderRequired(u1)"),
    ("another interface in an out parameter", MEDIA, "GetCurrentSession(ISession** result)",
     "GetCurrentSession(IMediaProperties** result)", "GetCurrentSession("),
    ("a struct's field widened", CAPTURE, "  std::int32_t Height;", "  std::int64_t Height;",
     "IGraphicsCaptureItem: get_Size(*{i4,i8})"),
    ("double as float", MEDIA, "TryChangePlaybackRateAsync(double rate,",
     "TryChangePlaybackRateAsync(float rate,", "TryChangePlaybackRateAsync(f4"),
    ("an interop method without its riid", CAPTURE,
     "CreateForWindow(HWND window, REFIID riid, void** result)",
     "CreateForWindow(HWND window, void** result)", "CreateForWindow("),
    ("an array without its count", MEDIA,
     "GetMany(std::uint32_t start, std::uint32_t capacity, T** items,",
     "GetMany(std::uint32_t start, T** items,", "IVectorView<ISession>: GetMany("),
    ("a template's fixed argument changed", MEDIA,
     "// winmd: Windows.Foundation.IAsyncOperationWithProgress<T, UInt32>",
     "// winmd: Windows.Foundation.IAsyncOperationWithProgress<T, Int32>", "ReadAsync("),
    ("an enum's underlying type changed", MEDIA, "enum class AsyncStatus : std::int32_t",
     "enum class AsyncStatus : std::int64_t", "get_Status(*i8)"),
    ("a method with an unknown parameter type", CAPTURE, "IsSupported(abi_bool* result)",
     "IsSupported(Flag* result)", "the C++ type Flag is not known"),
    ("a misspelt activation class", "src/capture/windows/graphics_capture.cpp",
     'L"Windows.Graphics.Capture.GraphicsCaptureItem"',
     'L"Windows.Graphics.Capture.GraphicCaptureItem"',
     "kItemClass: no type Windows.Graphics.Capture.GraphicCaptureItem"),
    ("an interface named as the class", "src/capture/windows/graphics_capture.cpp",
     'L"Windows.Graphics.Capture.Direct3D11CaptureFramePool"',
     'L"Windows.Graphics.Capture.IDirect3D11CaptureFramePool"',
     "kPoolClass: Windows.Graphics.Capture.IDirect3D11CaptureFramePool is no runtime class"),
    ("the session manager's class misspelt", MEDIA,
     "GlobalSystemMediaTransportControlsSessionManager\";",
     "GlobalSystemMediaTransportControlSessionManager\";", "kSessionManagerClass: no type"),
]


@pytest.fixture(scope="module")
def metadata():
    return winmd.Metadatas(WINMDS)


def run(metadata, files):
    out = io.StringIO()
    ok = winmd.check(metadata, [str(f) for f in files], out)
    return ok, out.getvalue()


def test_declarations_match_the_metadata(metadata):
    ok, report = run(metadata, FILES)
    assert ok, report


@pytest.mark.parametrize("what,header,old,new,expected", MUTATIONS,
                         ids=[m[0] for m in MUTATIONS])
def test_mistake_is_refused(metadata, tmp_path, what, header, old, new, expected):
    files = []
    for f in FILES:
        if f == ROOT / header:
            text = f.read_text(encoding="utf-8")
            assert text.count(old) == 1, f"{what}: the text to change is not in {header} once"
            f = tmp_path / f.name
            f.write_text(text.replace(old, new), encoding="utf-8")
        files.append(f)
    ok, report = run(metadata, files)
    assert not ok, f"{what}: accepted\n{report}"
    assert expected in report, report
