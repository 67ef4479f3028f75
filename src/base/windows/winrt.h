#pragma once

// The Windows Runtime basics our own ABI declarations build on: a counted COM pointer, owned
// strings (HSTRING), the apartment, activation, delegates implemented in C++ and error texts.
// Only the Win32 headers of the toolchain are used; every Windows Runtime interface we call is
// declared by the code that calls it, with a static `iid` member.

#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/text.h"

namespace kuv::win {

// The interface id: our declarations carry it as `T::iid`, the toolchain's as __uuidof(T).
template <class T>
const IID& iid_of() {
  if constexpr (requires { T::iid; }) {
    return T::iid;
  } else {
    return __uuidof(T);
  }
}

// A counted reference to a COM object.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  // Takes over a reference that the caller already owns.
  static Com adopt(T* raw) {
    Com c;
    c.p_ = raw;
    return c;
  }
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // To a base interface.
  template <class U>
    requires std::convertible_to<U*, T*> Com(Com<U>&& o)
  noexcept : p_(o.detach()) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  template <class U>
  HRESULT as(Com<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid_of<U>(), out.put_void());
  }

 private:
  T* p_ = nullptr;
};

// The system's description of an HRESULT (one line), or its number when it has none.
inline std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    text = utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  char code[32];
  snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

// An owned HSTRING.
class Hstring {
 public:
  Hstring() = default;
  explicit Hstring(std::wstring_view text) {
    if (FAILED(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &h_)))
      h_ = nullptr;
  }
  static Hstring adopt(HSTRING h) {
    Hstring s;
    s.h_ = h;
    return s;
  }
  Hstring(const Hstring&) = delete;
  Hstring& operator=(const Hstring&) = delete;
  Hstring(Hstring&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Hstring& operator=(Hstring&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Hstring() {
    if (h_) WindowsDeleteString(h_);
  }

  HSTRING get() const { return h_; }
  HSTRING* put() {
    if (h_) WindowsDeleteString(std::exchange(h_, nullptr));
    return &h_;
  }
  std::wstring_view view() const { return view_of(h_); }
  std::string utf8() const { return utf8_of(h_); }

  // A null HSTRING is the empty string.
  static std::wstring_view view_of(HSTRING h) {
    UINT32 n = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h, &n);
    return raw ? std::wstring_view(raw, n) : std::wstring_view();
  }
  static std::string utf8_of(HSTRING h) {
    auto v = view_of(h);
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(v.data()), v.size()));
  }

 private:
  HSTRING h_ = nullptr;
};

// The Windows Runtime on the current thread for the scope of this object.
class Apartment {
 public:
  explicit Apartment(RO_INIT_TYPE type) : hr_(RoInitialize(type)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    // S_FALSE (already initialised here) is counted too and needs its own uninitialise.
    if (SUCCEEDED(hr_)) RoUninitialize();
  }
  // RPC_E_CHANGED_MODE (the thread is in the other apartment) still gives a usable runtime.
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// The activation factory (or statics interface) I of a runtime class.
template <class I>
HRESULT get_activation_factory(std::wstring_view class_name, Com<I>& out) {
  Hstring name(class_name);
  if (!name.get()) return E_OUTOFMEMORY;
  return RoGetActivationFactory(name.get(), iid_of<I>(), out.put_void());
}

// The reference count of a COM object of ours: one at first; `release` answers what is left.
class RefCount {
 public:
  ULONG add() { return n_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release() { return n_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> n_{1};
};

// A COM object of ours implementing the single interface I (a delegate or a small class):
// Derived implements I's own methods; the counting and QueryInterface live here. It answers
// IAgileObject: the system may call our delegates on any thread.
template <class I>
class ComObject : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, iid_of<I>()) || IsEqualIID(riid, __uuidof(IUnknown)) ||
        IsEqualIID(riid, __uuidof(IAgileObject))) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = count_.release();
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  RefCount count_;
};

// A COM object of ours implementing one or more Windows Runtime interfaces (IInspectable-based):
// `Self::find(iid)` answers its own interfaces, null for the rest; IUnknown, IInspectable and
// IAgileObject are the first interface's. IInspectable's own methods answer nothing: nobody asks
// them of our objects.
template <class Self, class First, class... Rest>
class ComObjects : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    void* found = static_cast<Self*>(this)->find(riid);
    if (!found &&
        (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IInspectable)) ||
         IsEqualIID(riid, __uuidof(IAgileObject)))) {
      found = static_cast<First*>(this);
    }
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = count_.release();
    if (left == 0) delete this;
    return left;
  }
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
  RefCount count_;
};

// Makes a ComObject-derived T; the caller owns its first reference.
template <class T, class... A>
Com<T> make_com(A&&... args) {
  return Com<T>::adopt(new T(std::forward<A>(args)...));
}

}  // namespace kuv::win
