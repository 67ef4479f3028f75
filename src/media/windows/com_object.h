#pragma once

// COM objects of ours that implement several Windows Runtime interfaces (base/windows/winrt.h's
// ComObject implements one): `Self::find(iid)` answers its own interfaces; the counting,
// IUnknown, IInspectable (the first interface's) and IAgileObject are here.

#include <windows.h>
#include <inspectable.h>

#include <atomic>

#include "media/windows/media_control_abi.h"

namespace kuv::winrt {

template <class Self, class First, class... Rest>
class ComObjects : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    void* found = static_cast<Self*>(this)->find(iid);
    if (!found && (IsEqualGUID(iid, IID_Unknown) || IsEqualGUID(iid, IID_Inspectable) ||
                   IsEqualGUID(iid, IID_AgileObject))) {
      found = static_cast<First*>(this);
    }
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Nobody asks these of our objects.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  virtual ~ComObjects() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace kuv::winrt
