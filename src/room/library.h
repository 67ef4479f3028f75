#pragma once

// The per-platform part of loading LiveKit's FFI library: its file name, where the executable
// lives, and opening the library and its symbols.

#include <string>

#include "base/result.h"

namespace kuv::room::library {

// "liblivekit_ffi.so" on Linux, "livekit_ffi.dll" on Windows.
extern const char* const kFileName;

// The path of a file in the executable's folder; empty when the system does not say where that is.
std::string beside_executable(const char* file_name);
bool exists(const std::string& path);

// The library opened with its dependencies resolved now; the error is the system's text.
Result<void*> open(const std::string& path);
void* symbol(void* library, const char* name);
void close(void* library);

// Sets an environment variable unless the user has set it already.
void set_env_default(const char* name, const char* value);

}  // namespace kuv::room::library
