// d88's subcommands and what they share: option values, opening an image
// with a worded message, and the exit statuses.
#pragma once

#include "image_disks.h"
#include "image_file.h"
#include "printf_format.h"
#include "writer_lock.h"

#include <optional>
#include <string>
#include <vector>

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Each takes the arguments from the command's name on (argv[0] = "info").
int commandInfo(int argc, char** argv);
int commandConvert(int argc, char** argv);
int commandSplit(int argc, char** argv);
int commandMerge(int argc, char** argv);
int commandSet(int argc, char** argv);
int commandLs(int argc, char** argv);
int commandGet(int argc, char** argv);
int commandCat(int argc, char** argv);
int commandPut(int argc, char** argv);
int commandRm(int argc, char** argv);
int commandMkdir(int argc, char** argv);
int commandNew(int argc, char** argv);

// A command's --help text, or null for a name that is no command.
const char* commandHelp(const std::string& name);

// Message helpers: "d88: " + text, on standard error.
void complain(const char* fmt, ...) __attribute__((format(PRINTF_FORMAT, 1, 2)));
// A usage error of the command: the message and "Try 'd88 CMD --help'.";
// returns ExitUsage.
int usageError(const char* command, const char* fmt, ...)
    __attribute__((format(PRINTF_FORMAT, 2, 3)));
// getopt_long's errors, worded: returns ExitUsage.
int badOption(const char* command, int optopt, char** argv, int optindAfter);

// Option values; false when the text is not one.
bool parseGeometry(const std::string& text, image::Geometry& g);
bool parseMedia(const std::string& text, std::uint8_t& media);
bool parseByte(const std::string& text, std::uint8_t& value);
bool parseIndex(const std::string& text, int& value);
bool parseContainer(const std::string& text, image::Container& c);

// What a command's option loop does with an option a helper knows.
enum class SharedOptionResult { NotShared, Taken, UsageError };
// --format (-F) and --geometry (-g), which every command that opens an image
// takes; a usage error is worded here.
SharedOptionResult takeOpenOption(const char* command, int ch, const char* arg,
                                  image::OpenOptions& open);

// The whole option loop of a command that takes only --format, --geometry,
// -f (--force) and --help (split, merge). std::nullopt to go on with the
// arguments from optind; else the exit status to end with.
std::optional<int> parseOpenAndForceOptions(const char* command, int argc, char** argv,
                                            image::OpenOptions& open, bool& force);

// True when path stands for standard input as an image: "-", or a name of
// standard input itself (/dev/stdin) when that is a pipe, which cannot be
// read by offset. Such an image is read whole into memory.
bool namesStandardInput(const std::string& path);
// A usage error (status 2) when path, the image a command changes or
// names its outputs after, is standard input, which cannot be written back
// and has no name (why says what the command needs): the status to end
// with, or std::nullopt to go on.
std::optional<int> refuseStandardInput(const char* command, const std::string& path,
                                       const char* why);
// A usage error when path, an image the command writes (named what), is
// "-": images are written to files, through a temporary file renamed into
// place, never to standard output.
std::optional<int> refuseStandardOutput(const char* command, const std::string& path,
                                        const char* what);
// A usage error when standard input is given as an image more than once: it
// can be read only once.
std::optional<int> refuseStandardInputTwice(const char* command,
                                            const std::vector<std::string>& images);

// Opens an image; on failure says why ("d88: NAME: ...", NAME being shown,
// the path as typed, where that is given) and returns false.
bool openImage(image::ImageReader& reader, const std::string& path,
               const image::OpenOptions& options, const std::string& shown = std::string());
// When a read of the image has failed, says so ("d88: NAME: cannot read:
// ...") and returns true. A command that stopped early asks this before it
// takes what it read for the whole image.
bool readFailed(const image::ImageReader& reader, const std::string& path);

// The same for an image opened for one disk at a time; messages name it as
// shown (the path as typed) where that is given.
bool openDisks(image::ImageDisks& disks, const std::string& path, const image::OpenOptions& options,
               const std::string& shown = std::string());
// The names --fs takes, "fat12, flat".
std::string fileSystemNames();

// A change to an image is written as a new file renamed over it, one writer
// at a time (see writer_lock.h). lockImage takes the lock on the image at
// path (shown as shown) before it is read; when another d88 holds it, says
// so and waits. False, with the message out, when the image cannot be
// opened; an image that does not exist is left for the open to name.
bool lockImage(WriterLock& lock, const std::string& path, const std::string& shown);
// Asked just before the rename: true when path still names the image as it
// was locked (same file, size and modification time); else says that
// another program changed it and returns false, for the change is then made
// to bytes the image no longer holds.
bool imageUnchanged(const WriterLock& lock, const std::string& path, const std::string& shown);

// Says of each hidden temporary file in dir that a killed run left there
// (see abandonedTempFiles) that it may be removed: where the file system
// cannot make temporary files unnamed, a run killed by SIGKILL leaves one as
// large as its output, and this is how the user learns of it.
void sayLeftTemporaries(const std::string& dir);

// True when path and other name the same file.
bool sameFile(const std::string& path, const std::string& other);
bool fileExists(const std::string& path);
