#pragma once

// What a test asks of the stand-in WebView2 (stand_in_webview2_loader.cpp), a DLL under the
// loader's name whose environment, controller and web view record what the program does with
// them. Looked up by name in the DLL that the program loaded.

#include <windows.h>

struct StandInConfig {
  // Answered instead of success, in the order the page's set-up calls them.
  HRESULT add_filter = S_OK;            // AddWebResourceRequestedFilter
  HRESULT add_resource_handler = S_OK;  // add_WebResourceRequested
  HRESULT add_script = S_OK;            // AddScriptToExecuteOnDocumentCreated itself
  HRESULT script_added = S_OK;          // what its completion reports
  int fail_script = -1;                 // which script (0, 1, ...) the two above apply to
};

struct StandInCounts {
  int position_notices;  // NotifyParentWindowPositionChanged
  int navigations;
  int scripts;      // start scripts added
  int closed;       // controllers closed
  long references;  // held by the program on the stand-in's objects, beyond their creation
};

// Also starts the counts and the scripts anew.
using StandInConfigureFn = void(__cdecl*)(const StandInConfig* config);
using StandInCountsFn = StandInCounts(__cdecl*)();
// Raises WebMessageReceived from a document at `source`: a string message when `as_string`, else
// `message` is the JSON of an object. False when no handler listens.
using StandInPostFn = BOOL(__cdecl*)(const wchar_t* source, const wchar_t* message, BOOL as_string);
// The start script of that index, or null.
using StandInScriptFn = const wchar_t*(__cdecl*)(int index);
