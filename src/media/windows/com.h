#pragma once

// Small helpers for the COM and Windows Runtime calls: an owning interface pointer, HSTRING to
// UTF-8, and a failed HRESULT as the error text Windows gives it.

#include <windows.h>
#include <winstring.h>

#include <string>
#include <utility>

#include "base/result.h"

namespace kuv::media::win {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  // Takes over a reference the caller owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held.
  T** put() {
    *this = Ref();
    return &p_;
  }
  template <class U>
  Ref<U> as(const GUID& iid) const {
    Ref<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// An HSTRING the caller owns, deleted on return.
std::string take_hstring(HSTRING text);

// The message Windows supplies for a failed call: restricted error information, then the
// thread's error information, then the system message of the HRESULT.
std::string windows_error_message(HRESULT hr);
inline Error windows_error(HRESULT hr) {
  return Error{windows_error_message(hr)};
}

}  // namespace kuv::media::win
