# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# the standard library's threads need). The program is linked statically, so the .exe
# needs no runtime DLLs next to it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config sees only packages built for the target, never the build machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${triple}/lib/pkgconfig:/usr/${triple}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Libraries built for the target outside the mingw root (scripts/win-deps.sh) are found
# through SWIPEHOST_WIN_DEPS: the root confinement above would hide them otherwise. They
# are static, so OpenSSL's own system libraries (ws2_32, crypt32) come with its targets.
# The compiler checks read this file again in the same process, and the environment is
# the process's: they must see the folder too, or they would take it out of the search.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SWIPEHOST_WIN_DEPS)
if(SWIPEHOST_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SWIPEHOST_WIN_DEPS})
  set(OPENSSL_ROOT_DIR ${SWIPEHOST_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${SWIPEHOST_WIN_DEPS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
