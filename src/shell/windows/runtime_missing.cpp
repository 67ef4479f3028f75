/*
 * Builds the text of the missing-runtime notice and shows it, preferring a task dialog with a live
 * link and falling back to a plain message box. The body holds the download link as anchor markup.
 * The task dialog renders that markup and on_dialog_event opens the link when it is clicked. For
 * the message box, plain() rewrites the anchor into its label followed by the address in
 * parentheses.
 */
#include "shell/windows/runtime_missing.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>

namespace kuv::win {

RuntimeMissingText runtime_missing_text(const std::wstring& product_name) {
  return {
      product_name,
      L"The WebView2 runtime was not found",
      product_name +
          L" shows its dashboard in Microsoft Edge WebView2, and the WebView2 runtime is not "
          L"installed. Install it from <a href=\"" +
          kWebView2DownloadUrl + L"\">Microsoft's WebView2 download page</a>, then start " +
          product_name +
          L" again.\n\nAn installation of the runtime under another user account is not "
          L"available to this one: it must be installed for this user or for all users.",
  };
}

namespace {

HRESULT CALLBACK on_dialog_event(HWND, UINT event, WPARAM, LPARAM lparam, LONG_PTR) {
  // Only the link this dialog carries is ever opened.
  if (event == TDN_HYPERLINK_CLICKED &&
      std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), kWebView2DownloadUrl) == 0)
    ShellExecuteW(nullptr, L"open", kWebView2DownloadUrl, nullptr, nullptr, SW_SHOWNORMAL);
  // Every notification is answered with S_OK, so the dialog's default handling goes on.
  return S_OK;
}

// Without the link markup, for the plain message box.
std::wstring plain(std::wstring text) {
  // Only the first anchor is handled; when either tag is missing, the text is returned unchanged.
  const auto open = text.find(L"<a href=\"");
  const auto close_tag = text.find(L"</a>");
  if (open == std::wstring::npos || close_tag == std::wstring::npos) return text;
  // The label starts two characters past the quote that closes the href. For example, an anchor
  // with the label "download page" becomes "download page (" followed by kWebView2DownloadUrl and
  // ")". The address shown is always that constant, not the href read from the text.
  const auto label = text.find(L"\">", open) + 2;
  return text.substr(0, open) + text.substr(label, close_tag - label) + L" (" +
         kWebView2DownloadUrl + L")" + text.substr(close_tag + 4);
}

}  // namespace

void show_runtime_missing_dialog(const std::wstring& product_name) {
  const auto text = runtime_missing_text(product_name);
  // The task dialog is in version 6 of the common controls, which the manifest asks for; looked
  // up at run time so that a system without it still gets the plain message box.
  using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // A copy of the library already in the process is used as it is; otherwise it is loaded now.
  const HMODULE comctl = GetModuleHandleW(L"comctl32.dll") ? GetModuleHandleW(L"comctl32.dll")
                                                           : LoadLibraryW(L"comctl32.dll");
  // The cast goes through void* to turn the generic procedure pointer into the typed one; a
  // missing export leaves it null.
  const auto task_dialog = comctl ? reinterpret_cast<TaskDialogFn>(reinterpret_cast<void*>(
                                        GetProcAddress(comctl, "TaskDialogIndirect")))
                                  : nullptr;
  if (task_dialog) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    // Links are active, and Escape or the close box end the dialog; which button was pressed is
    // not read.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszWindowTitle = text.title.c_str();
    config.pszMainInstruction = text.heading.c_str();
    config.pszContent = text.body.c_str();
    config.pfCallback = on_dialog_event;
    // A failure to show the dialog falls through to the message box, just as a missing function
    // does.
    if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
  }
  // The message box has no separate heading, so the heading is joined to the body with a full stop
  // and a blank line.
  MessageBoxW(nullptr, (text.heading + L".\n\n" + plain(text.body)).c_str(), text.title.c_str(),
              MB_OK | MB_ICONERROR);
}

}  // namespace kuv::win
