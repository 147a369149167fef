# Cross-building the Windows programs on Linux with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The posix-threads compiler gives std::thread and
# std::mutex, which the tests use. Every program is linked statically: one
# .exe each, no DLL to ship beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 64-bit file offsets and sizes (off_t, struct stat) as on Linux; the
# Windows 10 API (a rename with POSIX semantics replaces an open file).
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_WIN32_WINNT=0x0A00")
# binmode.o opens every file in binary mode (standard input, output and
# error are set so by common/windows/host_system.cpp): the tools write the
# same bytes as on Linux, with no carriage return put before a line feed. CRT_noglob.o leaves the arguments
# as given: a pattern such as *.BAS is matched inside the image, never
# expanded against the host's folder.
set(MINGW_LIB /usr/${MINGW_TRIPLET}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ ${MINGW_LIB}/binmode.o ${MINGW_LIB}/CRT_noglob.o")

# The programs and the tests run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
