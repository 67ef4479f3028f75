/*
 * Turns a failed HRESULT into readable text. It looks first at the WinRT restricted error
 * information the thread holds, then at its COM error information, then at the system message
 * table. Every string from Windows arrives as UTF-16 and is converted to UTF-8 lossily. Each BSTR
 * and buffer that Windows allocates here is freed here.
 */
#include "media/windows/windows_error.h"

#include <oleauto.h>
#include <roapi.h>

#include <string_view>

#include "base/text.h"
#include "media/windows/media_control_abi.h"

extern "C" HRESULT WINAPI GetRestrictedErrorInfo(kuv::winrt::IRestrictedErrorInfo** info);

namespace kuv::media {
namespace {

std::string utf8(const wchar_t* text, std::size_t size) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text), size));
}

// Takes ownership: the BSTR is freed whether or not it held text, and a null BSTR gives an empty
// string.
std::string take_bstr(BSTR text) {
  std::string out = text ? utf8(text, SysStringLen(text)) : std::string();
  SysFreeString(text);
  return out;
}

std::string system_message(HRESULT hr) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  DWORD code = static_cast<DWORD>(hr);
  // When this bit is set, the message is looked up in ntdll.dll with the bit cleared; otherwise it
  // comes from the system's table.
  if (code & 0x10000000) {
    source = GetModuleHandleW(L"ntdll.dll");
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
    code &= ~DWORD{0x10000000};
  } else {
    flags |= FORMAT_MESSAGE_FROM_SYSTEM;
  }
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? utf8(text, n) : std::string();
  LocalFree(text);
  return out;
}

}  // namespace

std::string restricted_error_text(winrt::IRestrictedErrorInfo& info, HRESULT hr) {
  BSTR description = nullptr, restricted_description = nullptr, sid = nullptr;
  HRESULT code = S_OK;
  if (FAILED(info.GetErrorDetails(&description, &code, &restricted_description, &sid))) return {};
  std::string detail = take_bstr(restricted_description);
  std::string plain = take_bstr(description);
  SysFreeString(sid);
  // Both strings are freed before this check, so a mismatched code still leaks nothing.
  if (code != hr) return {};
  return detail.empty() ? plain : detail;
}

std::string windows_error_message(HRESULT hr) {
  std::string text;
  winrt::IRestrictedErrorInfo* restricted = nullptr;
  IErrorInfo* info = nullptr;
  if (GetRestrictedErrorInfo(&restricted) == S_OK && restricted) {
    // Taking it cleared it, whoever it belonged to.
    text = restricted_error_text(*restricted, hr);
    restricted->Release();
  } else if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description))) text = take_bstr(description);
    info->Release();
  }
  if (text.empty()) text = system_message(hr);
  // Strips trailing white space, such as the line break that system messages end with.
  while (!text.empty() && std::string_view("\t\n\v\f\r ").find(text.back()) != std::string::npos)
    text.pop_back();
  return text;
}

}  // namespace kuv::media
