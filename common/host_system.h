// What Linux and Windows do differently, as the few calls the tools need:
// common/posix/host_system.cpp makes the system calls the tools always made,
// common/windows/host_system.cpp does the same through the Win32 API. CMake
// builds one of the two; no other source asks which system it runs on.
//
// Paths are UTF-8 on both. Windows takes them through its wide-character
// calls, so a Japanese name works whatever the console's code page is.
#pragma once

#include "file_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Flags of open(2) that the Windows C runtime has no use for: its files are
// opened without being inherited (openFile sees to that), no open waits for
// a FIFO's writer or takes a terminal, and a directory is never opened.
// Zero there, so the call sites pass them as on Linux.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

namespace host {

// open(2) of a UTF-8 path. On Windows the file is opened in binary mode and
// is not inherited; a mode gives only the owner's write permission.
int openFile(const char* path, int flags, mode_t mode = 0);

// Makes reads and writes on fd wait again after an open with O_NONBLOCK
// (nothing to do where no open waits). False when it cannot.
bool clearNonBlocking(int fd);

// pread(2): up to length bytes at offset, the file position left alone.
ssize_t readAt(int fd, void* dest, std::size_t length, std::uint64_t offset);

// stat(2) and lstat(2) of a UTF-8 path (Windows has no symbolic links to
// look at apart from their target here: both follow).
int statPath(const char* path, struct stat* st);
int statLink(const char* path, struct stat* st);

// mkdir(2) of a UTF-8 path; mode is ignored where files have no Unix
// permissions.
int makeDirectory(const char* path, mode_t mode);

// Sets both the access and the modification time of path to t (whole
// seconds). With followLink false a symbolic link gets the times, not its
// target. False (errno set) when they cannot be set.
bool setFileTimes(const char* path, std::time_t t, bool followLink);

// localtime_r: t as the local time of the host's time zone.
bool localTime(std::time_t t, std::tm& out);

// The folder that holds path's file: "." for a bare name, "/" (on Windows
// the one slash) for a file at the root. Windows takes either slash as a
// separator, Linux only '/'.
std::string directoryOf(const std::string& path);

// realpath(3): the absolute path of an existing file, links resolved.
// False (errno set) when path names no file.
bool fullPath(const char* path, std::string& out);

// The identity of the file st describes, opened as fd or named by path:
// on Linux its device and inode from st; Windows keeps neither in a stat,
// and asks the open file for its volume and file index.
FileId fileIdOf(const struct stat& st, int fd);
FileId fileIdOf(const struct stat& st, const char* path);

enum class Lock {
    Taken,   // fd's file is locked by this process
    Busy,    // another process holds the lock
    NoLocks  // the file system has none: the run goes on without
};
// An exclusive lock on fd's whole file, without waiting (flock LOCK_EX |
// LOCK_NB; LockFileEx on Windows). Released when the file is closed.
Lock tryLockExclusive(int fd);

// A name read from a disk as the host can hold it as one file name. Linux
// takes every byte but '/' and NUL, which the readers have replaced already:
// there the name is returned as it is. Windows forbids more, and there
//  - each of < > : " / \ | ? * and the control characters becomes '_';
//  - so does a dot or space at the end of the name;
//  - a name Windows takes for a device (CON, PRN, AUX, NUL, COM1 to COM9,
//    LPT1 to LPT9, in any case, alone or before a dot) gets '_' after that
//    part: CON becomes CON_, aux.txt becomes aux_.txt.
//  - with shiftJis (the classic tools' names, Shift_JIS bytes from a disk)
//    a character's second byte is part of it, never one of the above, and
//    each byte that makes no character (a lone lead byte, a pair code page
//    932 leaves empty, a byte from 0x80 up that is no half-width kana)
//    becomes '_' too. Otherwise the name is UTF-8.
std::string safeFileName(const std::string& name, bool shiftJis);

// The file's preferred block size for writes (st_blksize); 0 where the
// host does not tell.
std::size_t blockSize(const struct stat& st);

// writev(2) of two pieces: the bytes written (fewer on a short write), -1
// when nothing could be written.
ssize_t writeTwo(int fd, const void* a, std::size_t aSize, const void* b, std::size_t bSize);

// Whether path names this process's standard input and that is a pipe
// (or a socket), which cannot be read by offset: "/dev/stdin" or a
// /proc/self/fd link on Linux. Windows has no such names: false there.
bool namesStandardInputPipe(const char* path);

// The current directory, held open so that a run can come back to it
// whatever is renamed meanwhile: -1 when it cannot be held.
int holdCurrentDirectory();
bool returnToDirectory(int held);
void releaseDirectory(int held);

// A number that differs from run to run and from one process to another
// started at the same moment: the clock and the process id. It starts the
// sequence of temporary names (hostio/temp_names.h), which need only
// differ, not be secret.
std::uint64_t runSeed();

// Asks the kernel for the memory of a fresh buffer in one call instead of a
// fault per page. Only a hint: nothing happens where it is not had.
void populateMemory(std::uint8_t* data, std::size_t size);

// Keeps freed blocks of up to keepBytes in the heap for the next allocation
// instead of giving them back to the kernel (where the allocator allows).
void keepFreedMemory(std::size_t keepBytes);

// The arguments of d88 and lzss, in UTF-8 as they take every name. Linux
// gives argv as it is. Windows' C runtime gives argv in the ANSI code page,
// where a name the code page lacks is already lost: there the command line
// is read in UTF-16 and converted. The array lasts as long as the run.
char** utf8Arguments(int argc, char** argv);

// The arguments of the classic tools, which write the names they are given
// among Shift_JIS messages. Linux gives argv as it is, byte for byte.
// Windows gives each argument in Shift_JIS (code page 932, what those tools
// are given on a Japanese Windows) where it holds the whole name and reads
// back as the same name, and in UTF-8 otherwise: either opens the file it
// names.
char** classicArguments(int argc, char** argv);

// Makes a console that standard output or error shows take the UTF-8 text
// d88 and lzss write, until the run ends. Nothing on Linux, nor on Windows
// when both streams go to files or pipes, which get the bytes as they are.
void showUtf8OnConsole();

// The whole of the regular file at path, and its stat. False (errno set;
// EISDIR for a directory, EINVAL for anything else that is no regular file)
// when it cannot be read.
bool readWholeFile(const char* path, std::vector<std::uint8_t>& data, struct stat& st);

// The names in the directory at path, "." and ".." left out, in no
// particular order. False (errno set) when it cannot be read.
bool listDirectory(const char* path, std::vector<std::string>& names);

}  // namespace host
