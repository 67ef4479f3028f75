#pragma once

// The program a Linux process runs, as game detection and the supervisor's re-find know it.
// /proc/<pid>/exe names the file the kernel started, which for a game run through a dynamic
// loader (ld-linux-*.so.*, ld.so) or through Wine/Proton is that shared loader: every such game
// would look the same. So:
// - exe is a dynamic loader: the program is the loader's first non-option argument in
//   /proc/<pid>/cmdline, relative to the process's working directory;
// - exe is a Wine binary (wine, wine64, wine-preloader, wine64-preloader): the program is the
//   first argument that is not a Wine binary, as Wine leaves it in the command line: a Windows
//   path ("C:\Games\game.exe", "Z:\home\...", "\\?\C:\..."), mapped to its file through the
//   prefix's dosdevices (WINEPREFIX of the process, else $HOME/.wine) and matched without
//   regard to ASCII case, as Wine does; or a Unix path, absolute or relative to the working
//   directory.
// The program must be an existing regular file. A loader or Wine process whose program cannot
// be resolved has no image path, so it is never listed nor taken for another game.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kuv::capture {

// `proc` is the proc file system's mount point (tests give a fake one).
std::optional<std::string> program_image_path(std::uint32_t pid,
                                              const std::filesystem::path& proc = "/proc");

}  // namespace kuv::capture
