# Cross-compiles the bridge for x86-64 Windows with Debian's MinGW-w64 (POSIX threads variant).
# TOLVEN_WINDOWS_DEPS names a prefix that holds the Windows builds of the libraries and an include folder
# with only the header trees the bridge needs (scripts/build-windows prepares it): the build machine's
# /usr/include must stay out, its C library headers do not fit this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVEN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVEN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVEN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVEN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TOLVEN_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVEN_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${TOLVEN_MINGW_PREFIX}-objcopy CACHE FILEPATH "")

set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVEN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVEN_MINGW_PREFIX})
if(TOLVEN_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TOLVEN_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level; lean headers; no min/max macros that break std::min and std::max.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
# One self-contained executable: the C++ runtime, libgcc and winpthreads linked in, so that only the
# system's own DLLs are imported. -mwindows: the GUI subsystem, so that starting the bridge opens no
# console window (it has none to show; its output reaches whoever redirects it).
# Subsystem and OS version 6.0, the first Windows that has every function the executable imports
# (CancelIoEx, the process-thread attribute lists, GetTickCount64, BCryptGenRandom); MinGW's default of
# 5.2 names one that lacks them. --no-insert-timestamp: no link time in the header, so that one commit
# always links to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -mwindows \
-Wl,--major-subsystem-version,6,--minor-subsystem-version,0 -Wl,--major-os-version,6,--minor-os-version,0 \
-Wl,--no-insert-timestamp")
# Sockets and I/O completion ports, AcceptEx and friends, the system random source, the interface list.
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32 -lmswsock -lbcrypt -liphlpapi" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "-lws2_32 -lmswsock -lbcrypt -liphlpapi" CACHE STRING "" FORCE)
