#include <windows.h>
#include <io.h>

#include <cstdio>

#include "shell/update_platform.h"

namespace kuv {

bool with_mapped_file(int fd, std::size_t size, const std::function<void(std::string_view)>& use) {
  const HANDLE mapping = CreateFileMappingW(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr,
                                            PAGE_READONLY, 0, 0, nullptr);
  const void* map = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
  if (mapping) CloseHandle(mapping);
  if (!map) return false;
  use({static_cast<const char*>(map), size});
  UnmapViewOfFile(map);
  return true;
}

// Seek and read stand in for pread: the file is its reader's alone while it reads.
std::int64_t read_file_at(int fd, unsigned char* out, std::size_t size, std::int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  return _read(fd, out, static_cast<unsigned>(size));
}

}  // namespace kuv
