// A stand-in for WebView2Loader.dll and the runtime behind it, for the tests of the program's use
// of the web view under Wine, which has no WebView2. CreateCoreWebView2EnvironmentWithOptions
// records the user data folder it is given in the file KUV_TEST_LOADER_RECORD names; with
// KUV_TEST_LOADER_FAIL set it then fails as a runtime that cannot start, else it answers with an
// environment whose controller and web view record what the program asks of them
// (stand_in_webview.h). Written against the header's C interface, so that each object is a table
// of the calls it answers; every other call answers E_NOTIMPL.
#define CINTERFACE
#include <windows.h>
#include <initguid.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WebView2.h"
#include "stand_in_webview.h"

namespace {

StandInConfig g_config;
StandInCounts g_counts{};
std::vector<std::wstring> g_scripts;
ICoreWebView2WebMessageReceivedEventHandler* g_message_handler = nullptr;

// Every slot of a table starts as this: the caller's arguments go unread, which x64's calling
// convention allows whatever the slot's own signature.
HRESULT STDMETHODCALLTYPE not_implemented() {
  return E_NOTIMPL;
}

template <class Vtbl>
void fill(Vtbl& table) {
  auto** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&not_implemented);
}

// An object of the stand-in: its table, its count (one is the stand-in's own) and the one
// interface it answers besides IUnknown.
template <class Interface, class Vtbl>
struct Object {
  Interface iface;
  Vtbl table;
  LONG refs = 1;
  const IID* iid;
  explicit Object(const IID& id) : iid(&id) {
    fill(table);
    table.QueryInterface = [](Interface* self, REFIID riid, void** out) -> HRESULT {
      auto* o = reinterpret_cast<Object*>(self);
      if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, *o->iid)) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      ++o->refs;
      *out = self;
      return S_OK;
    };
    table.AddRef = [](Interface* self) -> ULONG {
      return static_cast<ULONG>(++reinterpret_cast<Object*>(self)->refs);
    };
    table.Release = [](Interface* self) -> ULONG {
      return static_cast<ULONG>(--reinterpret_cast<Object*>(self)->refs);
    };
    iface.lpVtbl = &table;
  }
  Interface* get() { return &iface; }
};

LPWSTR task_string(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) wcscpy(out, s.c_str());
  return out;
}

Object<ICoreWebView2, ICoreWebView2Vtbl> g_view(IID_ICoreWebView2);
Object<ICoreWebView2Controller, ICoreWebView2ControllerVtbl> g_controller(
    IID_ICoreWebView2Controller);
Object<ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl> g_environment(
    IID_ICoreWebView2Environment);
std::wstring g_source;

void drop_handlers() {
  if (g_message_handler) g_message_handler->lpVtbl->Release(g_message_handler);
  g_message_handler = nullptr;
}

void set_up_tables() {
  auto& v = g_view.table;
  v.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
    return g_config.add_filter;
  };
  v.add_WebResourceRequested = [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler*,
                                  EventRegistrationToken* token) -> HRESULT {
    token->value = 1;
    return g_config.add_resource_handler;
  };
  v.add_WebMessageReceived = [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                EventRegistrationToken* token) -> HRESULT {
    drop_handlers();
    h->lpVtbl->AddRef(h);
    g_message_handler = h;
    token->value = 2;
    return S_OK;
  };
  v.add_ContentLoading = [](ICoreWebView2*, ICoreWebView2ContentLoadingEventHandler*,
                            EventRegistrationToken* token) -> HRESULT {
    token->value = 3;
    return S_OK;
  };
  v.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2*, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
    const int index = static_cast<int>(g_scripts.size());
    g_scripts.push_back(script ? script : L"");
    const bool this_one = index == g_config.fail_script;
    if (this_one && FAILED(g_config.add_script)) return g_config.add_script;
    ++g_counts.scripts;
    // The runtime answers on the loop, later; answering at once is what the program must bear
    // as well.
    done->lpVtbl->Invoke(done, this_one ? g_config.script_added : S_OK, L"script");
    return S_OK;
  };
  v.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
    ++g_counts.navigations;
    g_source = uri ? uri : L"";
    return S_OK;
  };
  v.ExecuteScript = [](ICoreWebView2*, LPCWSTR,
                       ICoreWebView2ExecuteScriptCompletedHandler*) -> HRESULT { return S_OK; };
  v.get_Source = [](ICoreWebView2*, LPWSTR* uri) -> HRESULT {
    *uri = task_string(g_source);
    return S_OK;
  };

  auto& c = g_controller.table;
  c.get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** view) -> HRESULT {
    g_view.table.AddRef(g_view.get());
    *view = g_view.get();
    return S_OK;
  };
  c.put_Bounds = [](ICoreWebView2Controller*, RECT) -> HRESULT { return S_OK; };
  c.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
    return S_OK;
  };
  c.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT {
    ++g_counts.position_notices;
    return S_OK;
  };
  c.Close = [](ICoreWebView2Controller*) -> HRESULT {
    ++g_counts.closed;
    // A closed web view lets go of the program's handlers.
    drop_handlers();
    return S_OK;
  };

  auto& e = g_environment.table;
  e.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment*, HWND,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
    done->lpVtbl->Invoke(done, S_OK, g_controller.get());
    return S_OK;
  };
}

// A web message as the runtime hands it over.
struct Message {
  Object<ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgsVtbl>
      args{IID_ICoreWebView2WebMessageReceivedEventArgs};
  std::wstring source, text;
  bool as_string;
};
Message* g_message = nullptr;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*browser_folder*/, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  wchar_t record[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KUV_TEST_LOADER_RECORD", record, MAX_PATH)) {
    if (FILE* f = _wfopen(record, L"wb")) {
      const wchar_t* text = user_data_folder ? user_data_folder : L"(none)";
      std::fwrite(text, sizeof(wchar_t), wcslen(text), f);
      std::fclose(f);
    }
  }
  if (GetEnvironmentVariableW(L"KUV_TEST_LOADER_FAIL", nullptr, 0)) return E_ABORT;
  set_up_tables();
  done->lpVtbl->Invoke(done, S_OK, g_environment.get());
  return S_OK;
}

extern "C" __declspec(dllexport) void __cdecl kuv_stand_in_configure(const StandInConfig* config) {
  g_config = *config;
  g_counts = {};
  g_scripts.clear();
}

extern "C" __declspec(dllexport) StandInCounts __cdecl kuv_stand_in_counts() {
  StandInCounts c = g_counts;
  c.references = (g_view.refs - 1) + (g_controller.refs - 1) + (g_environment.refs - 1);
  return c;
}

extern "C" __declspec(dllexport) const wchar_t* __cdecl kuv_stand_in_script(int index) {
  return index >= 0 && index < static_cast<int>(g_scripts.size()) ? g_scripts[index].c_str()
                                                                  : nullptr;
}

extern "C" __declspec(dllexport) BOOL
    __cdecl kuv_stand_in_post(const wchar_t* source, const wchar_t* message, BOOL as_string) {
  if (!g_message_handler) return FALSE;
  Message m;
  m.source = source;
  m.text = message;
  m.as_string = as_string;
  g_message = &m;
  auto& t = m.args.table;
  t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* out) -> HRESULT {
    *out = task_string(g_message->source);
    return S_OK;
  };
  t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs*,
                                  LPWSTR* out) -> HRESULT {
    *out = nullptr;
    if (!g_message->as_string) return E_INVALIDARG;
    *out = task_string(g_message->text);
    return S_OK;
  };
  t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* out) -> HRESULT {
    *out = task_string(g_message->as_string ? L"\"" + g_message->text + L"\"" : g_message->text);
    return S_OK;
  };
  g_message_handler->lpVtbl->Invoke(g_message_handler, g_view.get(), m.args.get());
  g_message = nullptr;
  return m.args.refs == 1;  // a handler that kept the arguments would hold a reference
}
