/*
 * Finds the program file a Linux process really runs by reading /proc: the exe link, and when that
 * names a dynamic loader or a Wine binary, also the command line, environment and working
 * directory. program_image_path returns the exe target directly unless it is a loader or Wine.
 * Otherwise launched_program follows a loader's first program argument, recursing through nested
 * loaders up to kMaxLaunchDepth. It hands Wine launches to wine_program, which maps a drive-letter
 * path through the prefix's dosdevices and resolves it with lookup_ci. Process bundles the
 * /proc/<pid> directory with the parsed arguments, so these helpers share one view of the process.
 */
#include "capture/linux/process_image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace kuv::capture {
namespace {

namespace fs = std::filesystem;

// Cap on bytes read from a /proc list file. It is checked before each 4096-byte chunk, so the text
// kept may run up to one chunk past it.
constexpr std::size_t kMaxProcFileBytes = 1u << 20;
// A loader may run Wine, which may be named through another loader; more is no real launch.
constexpr int kMaxLaunchDepth = 4;

// readlink neither adds a NUL nor reports truncation, so a result that fills the whole buffer is
// treated as possibly cut. The buffer then doubles from 1024 and the read is retried, giving up
// once it has reached 65536 bytes. Example: a 1500-byte target fills 1024 bytes, then fits in 2048
// and is trimmed to 1500.
std::optional<std::string> read_link(const fs::path& link) {
  std::string buf(1024, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// A NUL-separated /proc list (cmdline, environ); a missing last NUL is tolerated.
std::vector<std::string> read_nul_list(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  char buf[4096];
  while (in && bytes.size() < kMaxProcFileBytes) {
    in.read(buf, sizeof buf);
    // gcount covers the short final read, which also puts the stream in a failed state and ends
    // the loop.
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each NUL ends one entry. An empty entry between two NULs is kept, and a trailing NUL adds
  // nothing because start then equals the size. Example: "a\0\0b" gives "a", "" and "b".
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    out.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return out;
}

// Everything after the last slash, or the whole text when it has none.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Accepts the bare ld.so, or a name starting with ld- or ld64. that contains ".so" anywhere, such
// as ld-linux-x86-64.so.2.
bool is_dynamic_loader(std::string_view name) {
  return name == "ld.so" || ((name.starts_with("ld-") || name.starts_with("ld64.")) &&
                             name.find(".so") != std::string_view::npos);
}

bool is_wine_binary(std::string_view name) {
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader";
}

// Only ASCII letters are folded, so comparisons of Windows names do not depend on locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Succeeds only for an existing regular file; a symlink to one also counts, since is_regular_file
// follows links. The path comes back with "." and ".." collapsed lexically, without resolving
// links.
std::optional<fs::path> regular_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path.lexically_normal();
}

// One process's /proc directory plus its command line; cwd and env read /proc again on every call.
struct Process {
  fs::path dir;  // /proc/<pid>
  std::vector<std::string> args;

  std::optional<fs::path> cwd() const {
    auto link = read_link(dir / "cwd");
    // An empty or relative link target is refused, so relative program paths are only ever joined
    // to an absolute directory.
    if (!link || link->empty() || link->front() != '/') return std::nullopt;
    return fs::path(*link);
  }

  std::optional<std::string> env(std::string_view name) const {
    for (const auto& entry : read_nul_list(dir / "environ")) {
      // The name must be followed directly by "=", so HOME does not match HOMEDIR=...; the first
      // match wins, and "HOME=" yields an empty value.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }

  // A Unix path as the process would open it.
  std::optional<fs::path> unix_path(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    if (text.front() == '/') return regular_file(fs::path(text));
    auto dir = cwd();
    if (!dir) return std::nullopt;
    // Relative text is resolved against the target process's working directory, not this
    // process's.
    return regular_file(*dir / fs::path(text));
  }
};

// The first argument after the loader's own options (glibc's ld.so: those listed take a value).
std::optional<std::size_t> loader_program_index(std::span<const std::string> args) {
  static constexpr std::array<std::string_view, 7> kWithValue = {
      "--library-path",         "--preload",          "--audit", "--argv0", "--inhibit-rpath",
      "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask"};
  // Starts at 1 because index 0 is the loader itself. Every argument starting with "--" is
  // skipped, and the listed ones also skip the value after them. Example: "ld.so --library-path /x
  // game" gives 3; a list of nothing but options gives no index.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) return i;
    if (std::find(kWithValue.begin(), kWithValue.end(), a) != kWithValue.end()) ++i;
  }
  return std::nullopt;
}

// `rest` under `base`, each component matched without regard to ASCII case where the exact
// spelling is missing.
std::optional<fs::path> lookup_ci(fs::path base, std::string_view rest) {
  // Splits at both slash kinds so a Windows tail such as Games\Game.EXE works. Empty and "." parts
  // are skipped, and ".." steps up lexically. The bound start <= size lets the last part be read;
  // after it, start passes the size.
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      base = base.parent_path();
      continue;
    }
    std::error_code ec;
    fs::path exact = base / fs::path(part);
    // The exact spelling is tried first; only when it is missing is the directory scanned.
    // Example: Game.EXE is absent, so an entry named game.exe is taken.
    if (fs::exists(exact, ec)) {
      base = std::move(exact);
      continue;
    }
    std::optional<fs::path> found;
    // A directory error ends the scan like a missing entry does. The first case-insensitive match
    // in directory order wins.
    for (fs::directory_iterator it(base, ec), end_it; !ec && it != end_it; it.increment(ec)) {
      if (equal_ascii_ci(it->path().filename().native(), part)) {
        found = it->path();
        break;
      }
    }
    if (!found) return std::nullopt;
    base = std::move(*found);
  }
  // The final path must be a regular file, so a tail that ends at a directory fails.
  return regular_file(base);
}

std::optional<fs::path> wine_program(const Process& process, std::span<const std::string> args) {
  // Skips every leading argument whose file name is a Wine binary. Example: "wine64-preloader
  // /usr/bin/wine64 C:\game.exe" yields the .exe.
  auto it = std::find_if(args.begin(), args.end(),
                         [](const std::string& a) { return !is_wine_binary(file_name(a)); });
  if (it == args.end()) return std::nullopt;
  std::string_view program = *it;
  // Both NT device prefixes are stripped in turn, leaving a plain drive path.
  for (std::string_view device_prefix : {"\\\\?\\", "\\??\\"}) {
    if (program.starts_with(device_prefix)) program.remove_prefix(device_prefix.size());
  }
  // A drive path is a letter, a colon and a slash of either kind, as in "Z:\home\x\game.exe".
  // Anything else is treated as a Unix path with backslashes turned to slashes.
  const bool drive =
      program.size() >= 3 &&
      ((program[0] >= 'A' && program[0] <= 'Z') || (program[0] >= 'a' && program[0] <= 'z')) &&
      program[1] == ':' && (program[2] == '\\' || program[2] == '/');
  if (!drive) {
    std::string unix(program);
    std::replace(unix.begin(), unix.end(), '\\', '/');
    return process.unix_path(unix);
  }
  fs::path prefix;
  // WINEPREFIX from the game's own environment wins over $HOME/.wine; without either, the drive
  // cannot be mapped.
  if (auto p = process.env("WINEPREFIX"); p && !p->empty()) {
    prefix = *p;
  } else if (auto home = process.env("HOME"); home && !home->empty()) {
    prefix = fs::path(*home) / ".wine";
  } else {
    return std::nullopt;
  }
  // A relative prefix is taken from the game's working directory, as the game process itself would
  // take it.
  if (prefix.is_relative()) {
    auto dir = process.cwd();
    if (!dir) return std::nullopt;
    prefix = *dir / prefix;
  }
  // The drive link is looked up lower-cased, as in dosdevices/z:, and canonicalised so that its
  // target is followed. A missing link fails the lookup.
  const std::string device{ascii_lower(program[0]), ':'};
  std::error_code ec;
  const fs::path root = fs::canonical(prefix / "dosdevices" / device, ec);
  if (ec) return std::nullopt;
  // substr(3) drops the "X:\" head, leaving the path inside the drive.
  return lookup_ci(root, program.substr(3));
}

// A Wine binary hands off to wine_program, and a plain program ends the walk. A loader names the
// next program, and args is shortened so that it starts at that program. depth counts the loaders
// passed, so at most four nested loaders are followed before the result is nothing.
std::optional<fs::path> launched_program(const Process& process, fs::path exe,
                                         std::span<const std::string> args, int depth) {
  const std::string name(file_name(exe.native()));
  if (is_wine_binary(name)) return wine_program(process, args);
  if (!is_dynamic_loader(name)) return exe;
  if (depth >= kMaxLaunchDepth) return std::nullopt;
  auto index = loader_program_index(args);
  if (!index) return std::nullopt;
  auto program = process.unix_path(args[*index]);
  if (!program) return std::nullopt;
  // What the loaded program sees as its arguments starts with its own path.
  return launched_program(process, std::move(*program), args.subspan(*index), depth + 1);
}

}  // namespace

std::optional<std::string> program_image_path(std::uint32_t pid, const fs::path& proc) {
  // pid 0 is refused before /proc is touched.
  if (pid == 0) return std::nullopt;
  Process process{proc / std::to_string(pid), {}};
  auto exe = read_link(process.dir / "exe");
  if (!exe || exe->empty()) return std::nullopt;
  const std::string_view name = file_name(*exe);
  // The common case costs one readlink, and the exe target is returned as the kernel reports it.
  // The command line is read only for loaders and Wine.
  if (!is_dynamic_loader(name) && !is_wine_binary(name)) return exe;
  process.args = read_nul_list(process.dir / "cmdline");
  auto program = launched_program(process, fs::path(*exe), process.args, 0);
  if (!program) return std::nullopt;
  // A resolved program comes back lexically normalised by regular_file, so its text may differ
  // from how cmdline spelled it.
  return program->string();
}

}  // namespace kuv::capture
