// Helper program of the Windows shell tests.
//   win_probe <id> hold <record>   first instance: appends each hand-over to <record> as a JSON
//                                  line; a hand-over with the argument --probe-quit ends it
//   win_probe <id> launch [args]   prints its role; a second instance hands over first
//   win_probe - backdrop           prints the build number and the page's start script
//   win_probe - edges              shows the restored main window with a stand-in for the web
//                                  view where the shell puts it; prints "window L T R B" once
//                                  shown, "size W H" at every resize and "sized" when a sizing
//                                  loop ends; ends when its standard input closes

#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/windows/backdrop.h"
#include "shell/windows/main_window.h"
#include "shell/windows/single_instance.h"
#include "shell/windows/wide.h"

using kuv::win::SingleInstance;

namespace {

int backdrop() {
  auto build = kuv::win::windows_build_number();
  if (!build) {
    std::fprintf(stderr, "%s\n", build.error().c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(*build),
              kuv::win::mica_start_script(kuv::win::mica_backdrop_on(*build)).c_str());
  return 0;
}

const char* role_name(SingleInstance::Role role) {
  switch (role) {
    case SingleInstance::Role::First:
      return "first";
    case SingleInstance::Role::Second:
      return "second";
    case SingleInstance::Role::Ordinary:
      return "ordinary";
  }
  return "?";
}

int hold(SingleInstance& instance, const std::string& record) {
  if (instance.role() != SingleInstance::Role::First) {
    std::printf("%s\n", role_name(instance.role()));
    return 3;
  }
  auto listening = instance.listen([&](std::vector<std::string> arguments, std::string dir) {
    if (FILE* f = _wfopen(kuv::win::widen(record).c_str(), L"ab")) {
      const std::string line = nlohmann::json{{"wd", dir}, {"args", arguments}}.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
    for (const auto& a : arguments)
      if (a == "--probe-quit") PostQuitMessage(0);
  });
  if (!listening) {
    std::fprintf(stderr, "%s\n", listening.error().c_str());
    return 4;
  }
  std::printf("first\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  instance.release();
  return 0;
}

}  // namespace

WNDPROC main_window_proc = nullptr;

// Says when the system's sizing loop ends, so that the test closes the window only after it.
LRESULT CALLBACK sizing_told(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_EXITSIZEMOVE) {
    std::printf("sized\n");
    std::fflush(stdout);
  }
  return CallWindowProcW(main_window_proc, window, message, wparam, lparam);
}

int edges() {
  kuv::win::make_process_dpi_aware();
  kuv::win::MainWindow window;
  kuv::win::MainWindowOptions o;
  o.title = L"edges";
  o.width = 1000;
  o.height = 700;
  o.min_width = 960;
  o.min_height = 640;
  o.dark = true;
  HWND view = nullptr;
  kuv::win::MainWindow::Events events;
  events.resized = [&](int w, int h) {
    if (view) {
      const RECT page = window.content_bounds();
      MoveWindow(view, page.left, page.top, page.right - page.left, page.bottom - page.top, TRUE);
    }
    std::printf("size %d %d\n", w, h);
    std::fflush(stdout);
  };
  events.destroyed = [] { PostQuitMessage(0); };
  if (auto r = window.create(o, std::move(events)); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const RECT page = window.content_bounds();
  view = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, page.left, page.top,
                         page.right - page.left, page.bottom - page.top, window.handle(), nullptr,
                         nullptr, nullptr);
  main_window_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window.handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&sizing_told)));
  window.show();
  SetWindowPos(window.handle(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT r{};
  GetWindowRect(window.handle(), &r);
  std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
  std::fflush(stdout);
  // The test ends it by closing our input.
  const HWND handle = window.handle();
  std::thread input([handle] {
    char buf[64];
    while (std::fgets(buf, sizeof buf, stdin)) {
    }
    PostMessageW(handle, WM_CLOSE, 0, 0);
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  input.join();
  return 0;
}

int main() {
  const auto args = kuv::win::own_arguments();
  if (args.size() < 3) return 2;
  if (args[2] == "backdrop") return backdrop();
  if (args[2] == "edges") return edges();
  auto instance = SingleInstance::acquire(args[1]);
  if (args[2] == "hold" && args.size() == 4) return hold(instance, args[3]);
  if (args[2] != "launch") return 2;
  if (instance.role() == SingleInstance::Role::Second) {
    if (auto sent = instance.forward(kuv::win::own_hand_over_text()); !sent) {
      std::fprintf(stderr, "%s\n", sent.error().c_str());
      return 4;
    }
  }
  std::printf("%s\n", role_name(instance.role()));
  return 0;
}
