#pragma once

// A failed HRESULT as the error text Windows gives for it.

#include <windows.h>

#include <string>

#include "base/result.h"

namespace kuv::winrt {
struct IRestrictedErrorInfo;
}

namespace kuv::media {

// Restricted error information, then the thread's error information, then the system message
// of the HRESULT; trailing white space removed, the HRESULT itself not added.
std::string windows_error_message(HRESULT hr);

// The text of restricted error information taken from the thread, when it belongs to `hr`: one
// that an earlier failure left names that failure. Empty otherwise.
std::string restricted_error_text(winrt::IRestrictedErrorInfo& info, HRESULT hr);
inline Error windows_error(HRESULT hr) {
  return Error{windows_error_message(hr)};
}

}  // namespace kuv::media
