#include "shell/linux/url_scheme.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "shell/theme_icons.h"

namespace kuv {
namespace {

namespace fs = std::filesystem;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Result<void> make_dirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error("cannot create " + dir + ": " + ec.message());
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Escapes a plain string value (Name, Icon): backslash and the characters a line cannot hold.
std::string escape_string_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Renames `tmp` over `target`; a failed rename takes `tmp` away.
Result<void> rename_into_place(const std::string& tmp, const std::string& target) {
  if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
  const int saved = errno;
  ::unlink(tmp.c_str());
  errno = saved;
  return error(errno_text("cannot replace " + target));
}

// Taken as it is by every reader of an Exec line.
bool plain_exec_word(std::string_view s) {
  if (s.empty() || utf8_lossy(s) != s) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && u < 0x80 &&
        std::string_view("/._-+,:@").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// Where the link to the program goes: <data home>/<identifier>, or the default data home under
// $HOME when only that one is a plain path; empty when neither is (a "%", a blank or bytes that
// are not UTF-8 in both).
std::string plain_link_dir(const UrlSchemeRegistration& reg) {
  if (std::string dir = reg.data_home + "/" + reg.identifier; plain_exec_word(dir + "/kuv-desktop"))
    return dir;
  if (reg.home.empty() || reg.home[0] != '/') return {};
  if (std::string usual = reg.home + "/.local/share/" + reg.identifier;
      plain_exec_word(usual + "/kuv-desktop"))
    return usual;
  return {};
}

// Points <dir>/kuv-desktop at the program, replacing what was there.
Result<std::string> link_program(const UrlSchemeRegistration& reg, const std::string& dir) {
  if (auto r = make_dirs(dir); !r) return error(r.error());
  const std::string link = dir + "/kuv-desktop";
  const std::string tmp = dir + "/.kuv-desktop." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(reg.program_path.c_str(), tmp.c_str()) != 0)
    return error(errno_text("cannot link the program in " + dir));
  if (auto r = rename_into_place(tmp, link); !r) return error(r.error());
  return link;
}

}  // namespace

Result<std::string> desktop_exec_through_shell(std::string_view program) {
  for (char c : program) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return error("the program path holds a control character");
  }
  // The script, for sh: exec "$(echo "$0"|base64 -d)" "$@" with $0 the path in base64, so the
  // line holds no "%", no blank inside a word and nothing but ASCII. Each quote is written \\"
  // (a string-level backslash before it): GLib unescapes and then unquotes it, xdg-open's reader
  // (read without -r) drops the backslashes, and neither splits a word without blanks; both hand
  // sh the same script.
  return std::string(
             R"(/bin/sh -c exec${IFS}\\"$(echo${IFS}\\"$0\\"|base64${IFS}-d)\\"${IFS}\\"$@\\" )") +
         encode_base64(program);
}

Result<std::string> desktop_exec_argument(std::string_view arg) {
  if (utf8_lossy(arg) != arg) return error("the program path is not valid UTF-8");
  // Unquoted where it can be: xdg-open's fallback would take quotes as part of the name.
  if (plain_exec_word(arg)) return std::string(arg);
  // Quoting level: inside double quotes, ", `, $ and \ take a backslash; % is doubled because
  // Exec expands field codes everywhere.
  std::string quoted = "\"";
  for (char c : arg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return error("the program path holds a control character");
    if (u == 0x7F) return error("the program path holds a control character");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // String level, undone first by readers.
  return escape_string_value(quoted);
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime,
                                 std::string_view desktop_id) {
  const std::string entry = std::string(mime) + "=" + std::string(desktop_id) + ";";
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : mimeapps) {
      if (c == '\n') {
        lines.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
  }
  std::vector<std::string> out;
  bool in_defaults = false, seen_section = false, written = false;
  for (auto& line : lines) {
    const auto t = trim(line);
    if (!t.empty() && t.front() == '[') {
      if (in_defaults && !written) {
        out.push_back(entry);
        written = true;
      }
      in_defaults = t == "[Default Applications]";
      seen_section = seen_section || in_defaults;
      out.push_back(std::move(line));
      continue;
    }
    if (in_defaults) {
      const auto eq = t.find('=');
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == mime) {
        if (!written) {
          out.push_back(entry);
          written = true;
        }
        continue;  // a repeated key of ours goes
      }
    }
    out.push_back(std::move(line));
  }
  if (in_defaults && !written) {
    out.push_back(entry);
    written = true;
  }
  if (!seen_section) {
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.emplace_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string text;
  for (const auto& l : out) text += l + "\n";
  return text;
}

Result<void> write_file_atomically(const std::string& path, std::string_view content) {
  std::string target = path;
  {
    char resolved[PATH_MAX];
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::realpath(path.c_str(), resolved))
      target = resolved;
  }
  const std::string dir = fs::path(target).parent_path().string();
  std::string tmp = dir + "/." + fs::path(target).filename().string() + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return error(errno_text("cannot write in " + dir));
  auto fail = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = saved;
    return error(errno_text(what));
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + tmp);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return fail("cannot write " + tmp);
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return error(errno_text("cannot write " + tmp));
  }
  return rename_into_place(tmp, target);
}

Result<UrlSchemeRegistration> url_scheme_registration_here(std::vector<std::string> schemes,
                                                           std::string identifier,
                                                           std::string product_name,
                                                           std::string program_path) {
  UrlSchemeRegistration reg;
  reg.schemes = std::move(schemes);
  reg.identifier = std::move(identifier);
  reg.product_name = std::move(product_name);
  reg.program_path = std::move(program_path);
  const char* home = std::getenv("HOME");
  auto xdg = [&](const char* var, const char* fallback) -> Result<std::string> {
    if (const char* v = std::getenv(var); v && v[0] == '/') return std::string(v);
    if (!home || home[0] != '/') return error(std::string("neither ") + var + " nor HOME is set");
    return std::string(home) + fallback;
  };
  auto data = xdg("XDG_DATA_HOME", "/.local/share");
  if (!data) return error(data.error());
  auto config = xdg("XDG_CONFIG_HOME", "/.config");
  if (!config) return error(config.error());
  reg.data_home = *data;
  reg.config_home = *config;
  reg.icons = {{32, kThemeIcon32}, {128, kThemeIcon128}, {256, kThemeIcon256}};
  if (home && home[0] == '/') reg.home = home;
  return reg;
}

Result<void> register_url_schemes(const UrlSchemeRegistration& reg) {
  if (reg.schemes.empty()) return {};
  // A path that needs quoting, or holds a "%" (GLib looks for the program before it turns "%%"
  // back into "%"), is reached through a link of a plain path; where there is none, through sh.
  Result<std::string> exec = reg.program_path;
  if (!plain_exec_word(reg.program_path)) {
    if (const std::string dir = plain_link_dir(reg); !dir.empty()) {
      exec = link_program(reg, dir);
    } else {
      exec = desktop_exec_through_shell(reg.program_path);
    }
  }
  if (!exec) return error("URL-scheme registration: " + exec.error());
  const std::string desktop_id = reg.identifier + ".desktop";

  // The icons the entry names, before the entry itself.
  for (const auto& icon : reg.icons) {
    const std::string size = std::to_string(icon.size);
    const std::string dir = reg.data_home + "/icons/hicolor/" + size + "x" + size + "/apps";
    if (auto r = make_dirs(dir); !r) return error("URL-scheme registration: " + r.error());
    const std::string_view bytes(reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
    if (auto r = write_file_atomically(dir + "/" + reg.identifier + ".png", bytes); !r)
      return error("URL-scheme registration: " + r.error());
  }

  std::string mime_types;
  for (const auto& s : reg.schemes) mime_types += "x-scheme-handler/" + s + ";";
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << escape_string_value(reg.product_name) << "\n"
        << "Comment=URL:" << escape_string_value(reg.identifier) << " protocol\n"
        << "Exec=" << *exec << " %u\n"
        << "Icon=" << escape_string_value(reg.identifier) << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "MimeType=" << mime_types << "\n";

  const std::string apps = reg.data_home + "/applications";
  if (auto r = make_dirs(apps); !r) return error("URL-scheme registration: " + r.error());
  if (auto r = write_file_atomically(apps + "/" + desktop_id, entry.str()); !r)
    return error("URL-scheme registration: " + r.error());

  if (auto r = make_dirs(reg.config_home); !r)
    return error("URL-scheme registration: " + r.error());
  const std::string list_path = reg.config_home + "/mimeapps.list";
  std::string list;
  {
    std::ifstream in(list_path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      list = ss.str();
    } else if (fs::exists(list_path)) {
      return error("URL-scheme registration: cannot read " + list_path);
    }
  }
  for (const auto& s : reg.schemes)
    list = with_default_handler(list, "x-scheme-handler/" + s, desktop_id);
  if (auto r = write_file_atomically(list_path, list); !r)
    return error("URL-scheme registration: " + r.error());
  return {};
}

}  // namespace kuv
