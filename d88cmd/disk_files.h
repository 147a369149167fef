// What the file commands (ls, get, put, rm, mkdir) share: the options that
// pick an image's disk and its file system, mounting that disk through the
// file systems' probes, host names for disk names and back, and writing a
// changed disk into its image so that only the sectors whose bytes changed
// are touched and a failure leaves the file as it was.
#pragma once

#include "commands.h"
#include "filesystem.h"
#include "image_disks.h"
#include "registry.h"

#include <getopt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// --disk all, or numbers and ranges ("2-5,7"): several disks of one image,
// worked on in image order.
struct DiskSelection {
    std::string text;  // as given, for messages
    bool all = false;
    std::vector<std::pair<int, int>> ranges;  // first and last, both included
};
// False when text is neither "all" nor numbers and ranges ("2-5,7", each
// range rising).
bool parseDiskSelection(const std::string& text, DiskSelection& out);

struct FileCommandOptions {
    image::OpenOptions open;
    std::optional<int> disk;             // --disk N
    std::optional<DiskSelection> disks;  // --disk all, --disk 2-5,7
    unsigned rootEntries = 0;            // --root-entries: 192 or 384 takes the fixed 2HD layout
    bool rawNames = false;               // names as stored bytes, no conversion
    const fs::FileSystemType* fileSystem = nullptr;  // --fs NAME: no probing
    bool bare = false;      // get, cat --bare: a program without its file system's wrapping
    std::string cpmFormat;  // --cpm-format NAME: that CP/M disk definition, no probing
};

// getopt_long values of the shared options; each command lists them in its
// table with FILE_COMMAND_OPTIONS and passes every value to takeSharedOption.
enum : int {
    OptionRootEntries = 300,
    OptionRawNames,
    OptionFileSystem,
    OptionBare,
    OptionCpmFormat,
};
#define FILE_COMMAND_OPTIONS                                                                       \
    {"disk", required_argument, nullptr, 'd'}, {"format", required_argument, nullptr, 'F'},        \
        {"geometry", required_argument, nullptr, 'g'},                                             \
        {"root-entries", required_argument, nullptr, OptionRootEntries},                           \
        {"raw-names", no_argument, nullptr, OptionRawNames},                                       \
        {"fs", required_argument, nullptr, OptionFileSystem},                                      \
        {"cpm-format", required_argument, nullptr, OptionCpmFormat}, {                             \
        "help", no_argument, nullptr, 'h'                                                          \
    }
constexpr const char* FileCommandShortOptions = "d:F:g:h";

// Takes one of the shared options (its argument in arg); a usage error is
// worded here.
SharedOptionResult takeSharedOption(const char* command, int ch, const char* arg,
                                    FileCommandOptions& options);

// One disk of an image with its file system mounted.
struct MountedDisk {
    int index = 0;
    const fs::FileSystemType* type = nullptr;
    std::unique_ptr<fs::Volume> volume;
    // The disk as decoded, for writing a change back; empty when the disk
    // was mounted from its sectors read straight from the image.
    image::DiskRead read;
    // Where the volume's sectors lie on the disk (the view without its bytes).
    fs::SectorView order;
};

// An image opened for the file commands.
class FileImage {
  public:
    // Opens the file; on failure says why and returns false. forChange
    // (put, rm, mkdir) first takes the image's writer lock, held until this
    // object goes, so that save replaces only the image that was read.
    bool open(const std::string& path, const FileCommandOptions& options, bool forChange = false);
    int diskCount() const { return disks_.diskCount(); }
    const std::string& shown() const { return shown_; }

    // The disk --disk names, or the only one; says why not and returns false
    // when a multi-disk image has no --disk or N is past its end, or --disk
    // names several.
    bool chooseDisk(int& index) const;
    // The disks --disk names (all of them without --disk), in image order;
    // says why not and returns false when a number is past the image's end.
    bool chooseDisks(std::vector<int>& indexes) const;
    // Reads disk index and mounts the file system its probes choose (or
    // --fs names). False, with the message out, when none fits. With
    // forReading the disk is only read from: its sectors are then read
    // straight from the image where the container allows, and out.read is
    // left empty.
    // reuse, when given, is memory to read the sectors into (what the
    // volume of the disk before gave up); taken, or left as it was.
    bool mount(int index, MountedDisk& out, bool forReading = false, fs::Bytes* reuse = nullptr);
    // Reads disk index alone (for a disk's name when its file system
    // fails). False when the image has no such disk.
    bool readDisk(int index, image::DiskRead& out);

    // Writes the volume's changed sectors into the image: a new file beside
    // it, every byte as it was except the sectors whose data changed, read
    // back and checked, then renamed into place. False with the message out
    // (ending "the image is unchanged") on any failure, or when another
    // program changed the image since it was read.
    bool save(const MountedDisk& disk);

  private:
    // False, saying so, when the image opened holds no disk.
    bool holdsDisks() const;
    bool mountChosen(int index, fs::Choice& choice, MountedDisk& out);
    void sayNoFileSystem(int index, const image::Disk& disk, const fs::Choice& choice);

    FileCommandOptions options_;
    std::string shown_;  // the path as the user gave it
    std::string path_;   // the file itself (symbolic links resolved)
    image::ImageDisks disks_;
    // What the disks before carriedUpTo_ left for a file system of carriedType_.
    const fs::FileSystemType* carriedType_ = nullptr;
    int carriedUpTo_ = 0;
    std::string carried_;
    WriterLock lock_;
    bool forChange_ = false;
};

// Writes the files at paths (disk bytes) of the chosen disk to standard
// output one after another (d88 cat, d88 get to "-"), a pattern's matches in
// its place. A path that is no file is said and skipped; the status to end
// with.
int catFiles(const std::string& imagePath, const FileCommandOptions& files,
             std::vector<std::string> paths);

// Host names for disk names and back. A disk name that does not convert is
// refused (false) by toHostName; escapedForTerminal shows it with \xNN.
bool toHostName(const std::string& diskName, bool raw, std::string& host);
std::string shownName(const std::string& diskName, bool raw);
bool fromHostName(const std::string& host, bool raw, std::string& diskName);
// A path typed by the user ("games/save.dat") as disk bytes; false when it
// does not convert.
bool diskPath(const std::string& typed, bool raw, std::string& path);

// "2024-01-31 12:34:56" of a date and time as the disk stores it.
std::string dateTimeText(const fs::DateTime& d, bool seconds);

// A file system's words for an error: its own where it has them.
std::string errorWords(const fs::Result& r);
