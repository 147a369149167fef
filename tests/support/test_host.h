// What the tests ask of the system that Linux and Windows give differently:
// posix/test_host.cpp and windows/test_host.cpp, one of which CMake builds.
// Paths are UTF-8 on both, as the programs take them.
#pragma once

#include "run_tool.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

// Linux's numbers of the signals that the tests send through strace, which
// Windows' signal.h leaves out; those tests skip there.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif

// setenv(3) with overwrite, and tzset() after a change of TZ.
void setEnvironment(const std::string& name, const std::string& value);

// The exit status of a command from what std::system returned; -1 when it
// did not exit.
int exitStatusOf(int systemResult);

// timegm(3) and gmtime_r(3): broken-down UTC and seconds since 1970.
std::int64_t utcSeconds(const std::tm& fields);
std::tm utcFields(std::int64_t seconds);

// The bytes fill writes to a stream (open_memstream on Linux, a temporary
// file on Windows).
Bytes writtenToStream(const std::function<void(std::FILE*)>& fill);

// pwrite(2): all of bytes at offset of the open file fd; false when not.
bool writeAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset);

// Symbolic links and FIFOs as an ordinary user makes them. Windows gives an
// ordinary user neither: hostHasLinks says so, with the reason for the tests
// that skip, and the calls return false there.
bool hostHasLinks(std::string& why);
bool makeSymlink(const std::string& target, const std::string& path);
bool makeFifo(const std::string& path);
// Hard links, which an ordinary user makes on Windows too (CreateHardLinkW,
// on NTFS); hostHasHardLinks is false, with the reason, where the host or
// its file system has none.
bool hostHasHardLinks(std::string& why);
bool makeHardLink(const std::string& existing, const std::string& path);
// Whether path is a symbolic link, and where it points (empty when not).
bool isSymlink(const std::string& path);
std::string linkTarget(const std::string& path);
// Whether path names a FIFO.
bool isFifo(const std::string& path);

// Whether the host takes a name from a disk as it is (Linux: any bytes but
// '/' and NUL); false where host::safeFileName changes the names the host
// forbids (Windows).
bool hostTakesAnyName();

// Whether the host's C runtime takes TZ as a zoneinfo name (Europe/Berlin):
// Linux's does; Windows' reads only "XXX-1YYY"-style TZ values and takes
// daylight saving from the system, as why says.
bool hostTakesZoneNames(std::string& why);

// Whether the host has the Linux devices a test can write to (/dev/full,
// /dev/null as a path), and signals to end a run with; why says what is
// missing.
bool hostHasLinuxDevices(std::string& why);

// Whether a file keeps the permission bits it is given (Linux); a Windows
// file keeps only a read-only attribute. why says so where not.
bool hostHasPermissionBits(std::string& why);

// Whether strace can be run to inject a system call's failure or hold a
// program in one; why says what is missing (on Windows there is none: it
// traces Linux programs).
bool haveStrace(std::string& why);

// Whether the host runs POSIX shell scripts (/bin/sh: the demo's script,
// README's sh examples, a pipeline of commands); why says what is missing.
bool hostHasPosixShell(std::string& why);
