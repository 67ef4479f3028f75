#pragma once

// Child processes for the Windows tests: started with a quoted command line, their standard
// output read through a pipe. A child still running at the end of its test is ended there.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/windows/wide.h"

namespace kuv::win::testing {

class Child {
 public:
  // arguments[0] is looked up as CreateProcessW does when given only a command line.
  explicit Child(const std::vector<std::wstring>& arguments, const std::wstring& cwd = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = command_line(arguments);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    CloseHandle(write_end);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 10000);
    }
    if (process_) CloseHandle(process_);
    if (read_) CloseHandle(read_);
  }

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return process_ ? GetProcessId(process_) : 0; }

  // One line without its end, or what is left when the child closes its output.
  std::string read_line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(read_, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::string read_all() {
    std::string out;
    char buf[512];
    DWORD got = 0;
    while (ReadFile(read_, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    return out;
  }

  // The exit code, or STILL_ACTIVE when the child has not ended within `ms`.
  DWORD wait(DWORD ms = 120000) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
};

struct Ran {
  DWORD exit_code = STILL_ACTIVE;
  std::string out;
};

inline Ran run(const std::vector<std::wstring>& arguments, const std::wstring& cwd = {}) {
  Child child(arguments, cwd);
  if (!child.started()) return {};
  Ran r;
  // Text-mode output ends its lines with "\r\n".
  for (char c : child.read_all())
    if (c != '\r') r.out += c;
  r.exit_code = child.wait();
  return r;
}

// A program built beside the running test.
inline std::wstring sibling(const std::wstring& name) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

// The whole of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// A new directory under the temporary directory, named after `name` and this process; removed
// with what it holds at the end of the test.
class TempDir {
 public:
  explicit TempDir(const std::wstring& name) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    path_ = std::wstring(base, n) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") DeleteFileW((path_ + L"\\" + n).c_str());
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace kuv::win::testing
