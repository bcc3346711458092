# Cross-build for Windows x86-64 with Debian's MinGW-w64 toolchain (posix
# threads), against the libraries scripts/build-windows-deps puts in its
# prefix. Pass the prefix as -DMORVANE_WIN64_PREFIX=... (make windows does).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_WIN64_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_WIN64_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_WIN64_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_WIN64_HOST}-windres)

if(NOT MORVANE_WIN64_PREFIX AND DEFINED ENV{MORVANE_WIN64_PREFIX})
  set(MORVANE_WIN64_PREFIX "$ENV{MORVANE_WIN64_PREFIX}")
endif()
if(NOT MORVANE_WIN64_PREFIX)
  message(FATAL_ERROR "Set MORVANE_WIN64_PREFIX to the prefix of scripts/build-windows-deps (its --prefix)")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANE_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${MORVANE_WIN64_PREFIX} /usr/${MORVANE_WIN64_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${MORVANE_WIN64_PREFIX}/lib/pkgconfig:/usr/${MORVANE_WIN64_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The programs run under Wine: tests, test discovery, anything CMake runs.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run")
