#pragma once

// The per-platform part of loading LiveKit's FFI library: its file name and opening the library and
// its symbols.

#include <string>

#include "base/result.h"

namespace kuv::room::library {

// "liblivekit_ffi.so" on Linux, "livekit_ffi.dll" on Windows.
extern const char* const kFileName;

bool exists(const std::string& path);

// The library opened with its dependencies resolved now; the error is the system's text.
Result<void*> open(const std::string& path);
void* symbol(void* library, const char* name);
void close(void* library);

// Sets an environment variable unless the user has set it already.
void set_env_default(const char* name, const char* value);

}  // namespace kuv::room::library
