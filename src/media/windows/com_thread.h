#pragma once

// COM on the blocking pool's threads: the multithreaded apartment, entered once per thread and
// left when the thread ends, so that each read does not add an initialisation never undone.

#include <objbase.h>

namespace kuv::media {

// A thread already in an apartment keeps it (and is not left by this).
inline void enter_multithreaded_apartment() {
  struct Apartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  };
  thread_local Apartment apartment;
  (void)apartment;
}

}  // namespace kuv::media
