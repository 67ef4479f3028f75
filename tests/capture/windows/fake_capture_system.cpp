// Test-only stand-ins for what Wine lacks before a window capture can be set up: the dispatcher
// queue of CoreMessaging.dll (exported as CreateDispatcherQueueController) and the runtime
// classes ApiInformation and GraphicsCaptureSession (through DllGetActivationFactory, once the
// test has registered this DLL under their names in the prefix). KUV_FAKE_CAPTURE_MISSING names
// a session property that the system is said to lack; KUV_FAKE_CAPTURE_UNSUPPORTED set says
// that capture is not supported at all.
#include <windows.h>
#include <activation.h>

#include <cstdlib>
#include <string>

#include "capture/windows/graphics_capture_abi.h"

namespace {

using namespace kuv::capture::abi;
using kuv::win::Hstring;

// When the variable is unset, n is 0; when its value does not fit, n is the needed size, which is
// at least 256. Both give an empty string.
std::wstring env(const wchar_t* name) {
  wchar_t value[256];
  DWORD n = GetEnvironmentVariableW(name, value, 256);
  return n > 0 && n < 256 ? std::wstring(value, n) : std::wstring();
}

struct Controller : kuv::win::ComObjects<Controller, IInspectable> {
  // find returns nullptr for every IID, so the controller offers only what ComObjects itself
  // answers.
  void* find(REFIID) { return nullptr; }
};

// Answers both IActivationFactory (what the runtime asks first) and the class's statics.
template <class Statics>
struct Factory : kuv::win::ComObjects<Factory<Statics>, Statics> {
  // The activation factory is a separate embedded object, because both IActivationFactory and the
  // statics derive from IInspectable and each needs its own vtable.
  void* find(REFIID riid) {
    if (IsEqualIID(riid, __uuidof(IActivationFactory))) return &activation_;
    if (IsEqualIID(riid, kuv::win::iid_of<Statics>())) return static_cast<Statics*>(this);
    return nullptr;
  }
  // A tear-off with no reference count of its own: every IUnknown and IInspectable call goes to
  // the outer factory, so both share one identity and one lifetime.
  struct Activation : IActivationFactory {
    explicit Activation(Factory* o) : outer_(o) {}
    Factory* outer() { return outer_; }
    Factory* outer_;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      return outer()->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer()->Release(); }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* c, IID** i) override { return outer()->GetIids(c, i); }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* n) override {
      return outer()->GetRuntimeClassName(n);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* l) override {
      return outer()->GetTrustLevel(l);
    }
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** out) override {
      *out = nullptr;
      return E_NOTIMPL;
    }
  } activation_{this};
};

struct ApiInformation : Factory<IApiInformationStatics> {
  // Every query that is not overridden below answers true through yes.
  HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING, abi_bool* r) override { return yes(r); }
  HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING, HSTRING, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING, HSTRING, UINT32, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING, HSTRING, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property,
                                              abi_bool* r) override {
    *r = !(Hstring::view_of(type) == L"Windows.Graphics.Capture.GraphicsCaptureSession" &&
           Hstring::view_of(property) == env(L"KUV_FAKE_CAPTURE_MISSING"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING, HSTRING, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING, HSTRING, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING, HSTRING, abi_bool* r) override {
    return yes(r);
  }
  HRESULT STDMETHODCALLTYPE IsApiContractPresent(HSTRING contract, UINT16 major,
                                                 abi_bool* r) override {
    *r = Hstring::view_of(contract) == L"Windows.Foundation.UniversalApiContract" && major <= 14;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsApiContractPresent(HSTRING contract, UINT16 major, UINT16,
                                                 abi_bool* r) override {
    // The minor version is ignored, and the check goes to the two-argument overload.
    return IsApiContractPresent(contract, major, r);
  }
  static HRESULT yes(abi_bool* r) {
    *r = 1;
    return S_OK;
  }
};

struct SessionStatics : Factory<IGraphicsCaptureSessionStatics> {
  HRESULT STDMETHODCALLTYPE IsSupported(abi_bool* r) override {
    *r = env(L"KUV_FAKE_CAPTURE_UNSUPPORTED").empty();
    return S_OK;
  }
};

}  // namespace

// Mirrors the layout of DispatcherQueueOptions (size, thread type, apartment type), which the
// export takes by value.
struct QueueOptions {
  DWORD size;
  int thread_type;
  int apartment_type;
};

extern "C" __declspec(dllexport) HRESULT WINAPI
    CreateDispatcherQueueController(QueueOptions options, IInspectable** out) {
  *out = nullptr;
  // A caller whose size field disagrees with this layout gets E_INVALIDARG and a null controller.
  if (options.size != sizeof(QueueOptions)) return E_INVALIDARG;
  *out = new Controller();
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, IActivationFactory** out) {
  *out = nullptr;
  auto name = Hstring::view_of(class_id);
  IInspectable* made = nullptr;
  // The class name must match exactly; any other class gets CLASS_E_CLASSNOTAVAILABLE with a null
  // result.
  if (name == L"Windows.Foundation.Metadata.ApiInformation") {
    made = static_cast<IApiInformationStatics*>(new ApiInformation());
  } else if (name == L"Windows.Graphics.Capture.GraphicsCaptureSession") {
    made = static_cast<IGraphicsCaptureSessionStatics*>(new SessionStatics());
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // The query hands out the Activation tear-off, and the reference from creation is released
  // whether or not the query succeeded.
  HRESULT hr = made->QueryInterface(__uuidof(IActivationFactory), reinterpret_cast<void**>(out));
  made->Release();
  return hr;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  // S_FALSE tells COM the DLL cannot be unloaded, so it stays loaded for the rest of the process.
  return S_FALSE;
}
