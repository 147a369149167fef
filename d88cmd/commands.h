// d88's subcommands and what they share: option values, opening an image
// with a worded message, and the exit statuses.
#pragma once

#include "image_disks.h"
#include "image_file.h"

#include <optional>
#include <string>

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
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A usage error of the command: the message and "Try 'd88 CMD --help'.";
// returns ExitUsage.
int usageError(const char* command, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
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

// Opens an image; on failure says why ("d88: NAME: ...") and returns false.
bool openImage(image::ImageReader& reader, const std::string& path,
               const image::OpenOptions& options);
// When a read of the image has failed, says so ("d88: NAME: cannot read:
// ...") and returns true. A command that stopped early asks this before it
// takes what it read for the whole image.
bool readFailed(const image::ImageReader& reader, const std::string& path);

// The same for an image opened for one disk at a time.
bool openDisks(image::ImageDisks& disks, const std::string& path,
               const image::OpenOptions& options);
// The names --fs takes, "fat12, flat".
std::string fileSystemNames();

// True when path and other name the same file.
bool sameFile(const std::string& path, const std::string& other);
bool fileExists(const std::string& path);
