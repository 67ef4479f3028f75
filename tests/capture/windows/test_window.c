// A stand-in game window for the Windows capture tests under Wine: one top-level window that
// draws the test game's pattern (8 vertical gray bars 0, 36, 73, 109, 146, 182, 219, 255, left
// to right) over its client area.
//
//   test_window [--size WxH] [--title T] [--minimized] [--borderless] [--tool] [--owned]
//
// Prints "ready <hwnd>" once shown; exits when the window is closed.

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static const unsigned char kBarLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};

static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    for (int i = 0; i < 8; ++i) {
      // Both edges are computed from i with integer division, so the bars leave no gaps and the
      // last one ends at the right edge. At a width of 639 the edges are 0, 79, 159, …, 639.
      RECT bar = {client.right * i / 8, 0, client.right * (i + 1) / 8, client.bottom};
      // A brush is created for each bar and deleted once that bar is filled.
      HBRUSH brush = CreateSolidBrush(RGB(kBarLevels[i], kBarLevels[i], kBarLevels[i]));
      FillRect(dc, &bar, brush);
      DeleteObject(brush);
    }
    EndPaint(window, &ps);
    return 0;
  }
  if (message == WM_DESTROY) {
    // Posting the quit message ends the loop in wWinMain, so closing the window ends the process.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

static void usage(void) {
  fprintf(stderr,
          "usage: test_window [--size WxH] [--title T] [--minimized] [--borderless] [--tool] "
          "[--owned]\n");
  // Any argument that is not understood ends the process with exit code 2.
  exit(2);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)previous;
  (void)command_line;
  (void)show;
  int argc = 0;
  // argv[0] is the program's own path, so the option loop starts at index 1.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  unsigned width = 800, height = 600;
  const wchar_t* title = L"Kuv Test Window";
  int minimized = 0, borderless = 0, tool = 0, owned = 0;
  for (int i = 1; i < argc; ++i) {
    // --size and --title take the next argument only when one exists; given last with no value,
    // they fall through to usage.
    if (wcscmp(argv[i], L"--size") == 0 && i + 1 < argc) {
      // A size that does not parse as WxH, or that has a zero side, is rejected.
      if (swscanf(argv[++i], L"%ux%u", &width, &height) != 2 || !width || !height) usage();
    } else if (wcscmp(argv[i], L"--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (wcscmp(argv[i], L"--minimized") == 0) {
      minimized = 1;
    } else if (wcscmp(argv[i], L"--borderless") == 0) {
      borderless = 1;
    } else if (wcscmp(argv[i], L"--tool") == 0) {
      tool = 1;
    } else if (wcscmp(argv[i], L"--owned") == 0) {
      owned = 1;
    } else {
      usage();
    }
  }

  WNDCLASSW cls = {0};
  cls.lpfnWndProc = on_message;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  cls.lpszClassName = L"KuvTestWindow";
  if (!RegisterClassW(&cls)) return 1;

  // WS_POPUP has no frame. AdjustWindowRectEx grows the rectangle so that the client area, not the
  // outer window, is exactly width x height.
  DWORD style = borderless ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  DWORD ex_style = tool ? WS_EX_TOOLWINDOW : 0;
  RECT rect = {0, 0, (LONG)width, (LONG)height};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  HWND owner = NULL;
  if (owned) {
    // The owner is never shown; it exists only so that the test window has an owner.
    owner = CreateWindowW(L"KuvTestWindow", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL,
                          NULL, instance, NULL);
    if (!owner) return 1;
  }
  HWND window =
      CreateWindowExW(ex_style, L"KuvTestWindow", title, style, 40, 40, rect.right - rect.left,
                      rect.bottom - rect.top, owner, NULL, instance, NULL);
  if (!window) return 1;
  // SW_SHOWMINNOACTIVE minimizes the window without taking focus.
  ShowWindow(window, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  UpdateWindow(window);
  // The handle is printed in decimal; TestWindow reads it back with stoll after "ready ".
  printf("ready %lld\n", (long long)(INT_PTR)window);
  // Flushing pushes the line to the pipe at once, so the reader does not wait on buffered output.
  fflush(stdout);

  MSG msg;
  // GetMessageW returns 0 on quit and -1 on error, and the loop ends on both.
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
