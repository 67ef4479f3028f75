/*
 * The Linux side of loading the FFI library, through dlopen and dlsym.
 */
#include "room/library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

namespace kuv::room::library {

const char* const kFileName = "liblivekit_ffi.so";

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

Result<void*> open(const std::string& path) {
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here; RTLD_LOCAL
  // keeps the library's symbols out of the global namespace.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library) return library;
  const char* why = dlerror();
  return error(why ? why : path);
}

void* symbol(void* library, const char* name) {
  return dlsym(library, name);
}

void close(void* library) {
  dlclose(library);
}

void set_env_default(const char* name, const char* value) {
  // An overwrite flag of 0 leaves alone a value the user already set.
  setenv(name, value, 0);
}

}  // namespace kuv::room::library
