# Toolchain for the product build: 32-bit Windows DLLs and test programs with MinGW-w64.
# The -posix compilers give std::thread and std::mutex, which GoogleTest and plivox.exe need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A dropped-in DLL must need nothing but the system's own DLLs, and the PE header says the
# oldest Windows it runs on: XP SP3 (5.1); tests/exports checks every import against XP's.
set(plivox_pe_versions
  "-Wl,--major-os-version,5,--minor-os-version,1,--major-subsystem-version,5,--minor-subsystem-version,1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${plivox_pe_versions}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${plivox_pe_versions}")
# The shipped plug-ins are compiled and linked by the -win32 thread-model compiler instead
# (cmake/plugin.cmake, through this launcher), so that no POSIX-thread runtime is inside them.
set(PLIVOX_WIN32_THREADS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/win32-thread-model)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
