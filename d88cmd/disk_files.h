// What the file commands (ls, get, put, rm, mkdir) share: the options that
// pick an image's disk and its file system, opening that disk as a FAT12
// volume or a flat directory table, host names for disk names and back, and
// writing a changed disk into its image so that only the sectors whose bytes
// changed are touched and a failure leaves the file as it was.
#pragma once

#include "commands.h"
#include "disk_copy.h"
#include "fatfs.h"
#include "flat_table.h"
#include "image_file.h"

#include <getopt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FileCommandOptions {
    image::OpenOptions open;
    std::optional<int> disk;   // --disk N
    unsigned rootEntries = 0;  // --root-entries: 192 or 384 takes the fixed 2HD layout
    bool rawNames = false;     // names as stored bytes, no conversion
};

// getopt_long values of the shared options; each command lists them in its
// table with FILE_COMMAND_OPTIONS and passes every value to takeSharedOption.
enum : int {
    OptionRootEntries = 300,
    OptionRawNames,
};
#define FILE_COMMAND_OPTIONS                                                                       \
    {"disk", required_argument, nullptr, 'd'}, {"format", required_argument, nullptr, 'F'},        \
        {"geometry", required_argument, nullptr, 'g'},                                             \
        {"root-entries", required_argument, nullptr, OptionRootEntries},                           \
        {"raw-names", no_argument, nullptr, OptionRawNames}, {                                     \
        "help", no_argument, nullptr, 'h'                                                          \
    }
constexpr const char* FileCommandShortOptions = "d:F:g:h";

// Takes one of the shared options (its argument in arg); a usage error is
// worded here.
SharedOptionResult takeSharedOption(const char* command, int ch, const char* arg,
                                    FileCommandOptions& options);

// A flat table's file as the d88flat walk reports it, with where its entry
// lies so that put can change its length.
struct FlatFile {
    std::string name;  // "%03X_" and the name bytes, as d88flat writes it
    unsigned start = 0;
    unsigned length = 0;
    int slot = 0;             // 8-byte slot of the entry in the table
    std::int64_t offset = 0;  // bytes of the disk buffer that are the file
    std::int64_t count = 0;
};

struct FlatTable {
    std::unique_ptr<FlatState> state;  // the disk buffer d88flat reads from
    std::string title;
    int kind = 0;
    std::vector<FlatFile> files;
};

enum class FileSystemKind { Fat, Flat };

// One disk of an image, opened for its files.
struct OpenDisk {
    int index = 0;
    int diskCount = 1;
    image::DiskRead read;  // empty when opened for reading the plain way
    FileSystemKind kind = FileSystemKind::Fat;
    fatfs::Volume fat;
    FlatTable flat;
    // The disk's logical sectors when its geometry is regular (always for a
    // FAT volume); empty otherwise.
    std::vector<std::uint8_t> logical;
    image::Geometry geometry;
};

// An image opened for the file commands.
class FileImage {
  public:
    // Opens the file; on failure says why and returns false.
    bool open(const std::string& path, const FileCommandOptions& options);
    int diskCount() const { return diskCount_; }
    image::Container container() const { return reader_.container(); }
    const std::string& shown() const { return shown_; }

    // The disk --disk names, or the only one; says why not and returns false
    // when a multi-disk image has no --disk or N is past its end.
    bool chooseDisk(int& index) const;
    // Reads disk index and finds its file system. False, with the message
    // out, when there is none this program reads. With forReading the disk
    // is only read from: a FAT volume stored the plain way is then read
    // straight into the volume, and out.read is left empty.
    bool openDisk(int index, OpenDisk& out, bool forReading = false);
    // Reads disk index alone (for listing a disk name when its file system
    // fails). False when the image has no such disk.
    bool readDisk(int index, image::DiskRead& out);

    // Writes the changed logical sectors of disk into the image: a new file
    // beside it, every byte as it was except the sectors whose data changed,
    // read back and checked, then renamed into place. False with the message
    // out (ending "the image is unchanged") on any failure.
    bool save(const OpenDisk& disk, const std::vector<std::uint8_t>& logical);

  private:
    bool loadFlat(int index, const image::Disk& disk, const std::vector<std::uint8_t>& logical,
                  FlatTable& table);

    FileCommandOptions options_;
    std::string shown_;  // the path as the user gave it
    std::string path_;   // the file itself (symbolic links resolved)
    image::ImageReader reader_;
    std::vector<DiskRange> ranges_;  // D88: where each disk lies
    int diskCount_ = 0;
};

// Host names for disk names and back. A disk name that does not convert is
// refused (false) by toHostName; escapedForTerminal shows it with \xNN.
bool toHostName(const std::string& diskName, bool raw, std::string& host);
std::string shownName(const std::string& diskName, bool raw);
bool fromHostName(const std::string& host, bool raw, std::string& diskName);
// A path typed by the user ("games/save.dat") as disk bytes; false when it
// does not convert.
bool diskPath(const std::string& typed, bool raw, std::string& path);

// "2024-01-31 12:34:56" of a DOS date and time.
std::string dosDateTimeText(std::uint16_t date, std::uint16_t time, bool seconds);
// Attribute letters "ADVSHR", "-" for each bit that is clear.
std::string attributeText(std::uint8_t attributes);
