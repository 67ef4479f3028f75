# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread and
# std::mutex work) and run the results under Wine. Everything links statically: Wine has no
# copies of mingw's runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kuv_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kuv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kuv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kuv_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_kuv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through Wine; cmake/wine-run picks the prefix (see there).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
