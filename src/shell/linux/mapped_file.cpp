/*
 * Maps a file read-only so a callback can make one sequential pass over its bytes, and reads bytes
 * at an offset with pread.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "shell/update_platform.h"

namespace kuv {

bool with_mapped_file(int fd, std::size_t size, const std::function<void(std::string_view)>& use) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // On failure the callback never runs; a zero size also fails here, since mmap refuses empty
  // mappings.
  if (map == MAP_FAILED) return false;
  // One pass over it: pages already read may go.
  ::madvise(map, size, MADV_SEQUENTIAL);
  use({static_cast<const char*>(map), size});
  ::munmap(map, size);
  return true;
}

std::int64_t read_file_at(int fd, unsigned char* out, std::size_t size, std::int64_t offset) {
  // Returns pread's byte count, or -1 on error.
  return ::pread(fd, out, size, offset);
}

}  // namespace kuv
