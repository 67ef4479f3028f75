/*
 * A shared table of link clicks, each with whether it should leave the web view. The cases fit
 * this rule: a click opens externally when it uses button 0, without Alt or Meta, and either asks
 * for a new window or holds Ctrl or Shift. Its URL must also start with the http, https, mailto or
 * tel scheme, in any letter case. A scheme that appears only later in the text, as in the last
 * case, does not count.
 */
#pragma once

// Link clicks and whether each leaves the web view: one table for the rule itself and for each
// platform's road to it.

#include "shell/link_click.h"

namespace kuv::testing {

// name labels failures, click is the input, and opens is the expected answer.
struct LinkClickCase {
  const char* name;
  LinkClick click;
  bool opens;
};

// Being inline, the array has one definition shared by every file that includes this header.
inline const LinkClickCase kLinkClickCases[] = {
    {"new window, https", {.new_window = true, .url = "https://example.com/a?b#c"}, true},
    {"new window, http", {.new_window = true, .url = "http://example.com/"}, true},
    {"new window, mailto", {.new_window = true, .url = "mailto:team@example.com"}, true},
    {"new window, tel", {.new_window = true, .url = "tel:+31201234567"}, true},
    {"scheme in capitals", {.new_window = true, .url = "HTTPS://example.com/"}, true},
    {"same window, Ctrl", {.ctrl = true, .url = "https://example.com/"}, true},
    {"same window, Shift", {.shift = true, .url = "https://example.com/"}, true},
    {"new window, Ctrl and Shift",
     {.ctrl = true, .shift = true, .new_window = true, .url = "https://example.com/"},
     true},
    {"same window, plain", {.url = "https://example.com/"}, false},
    {"new window, Alt", {.alt = true, .new_window = true, .url = "https://example.com/"}, false},
    {"new window, Meta", {.meta = true, .new_window = true, .url = "https://example.com/"}, false},
    {"Ctrl with Alt", {.ctrl = true, .alt = true, .url = "https://example.com/"}, false},
    {"middle button", {.button = 1, .new_window = true, .url = "https://example.com/"}, false},
    {"secondary button", {.button = 2, .new_window = true, .url = "https://example.com/"}, false},
    {"middle button with Ctrl", {.button = 1, .ctrl = true, .url = "https://example.com/"}, false},
    {"new window, ftp", {.new_window = true, .url = "ftp://example.com/f"}, false},
    {"new window, file", {.new_window = true, .url = "file:///C:/Windows/win.ini"}, false},
    {"new window, javascript", {.new_window = true, .url = "javascript:alert(1)"}, false},
    {"new window, own scheme", {.new_window = true, .url = "vedozi://auth?token=1"}, false},
    {"no scheme", {.new_window = true, .url = "example.com/https:"}, false},
};

}  // namespace kuv::testing
