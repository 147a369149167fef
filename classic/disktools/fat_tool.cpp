#include "fat_tool.h"

#include "fat_messages.h"
#include "fat_walk.h"
#include "host_system.h"
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace {

// Attribute letters in the order they are printed; read-only has no space.
struct AttributeLetter {
    std::uint8_t bit;
    const char* letter;
};
constexpr AttributeLetter AttributeLetters[] = {
    {AttrArchive, "A "}, {AttrDirectory, "D "}, {AttrVolumeLabel, "V "},
    {AttrSystem, "S "},  {AttrHidden, "H "},    {AttrReadOnly, "R"},
};

void printListingStart(const FatEntry& e) {
    // The size is printed as a signed 32-bit number, as the listing always
    // has; only a damaged or long-name entry holds a size of 2^31 or more.
    const EntryTime& t = e.time;
    std::printf("%-12s %8d %04d/%02d/%02d %02d:%02d:%02d ", e.name,
                static_cast<std::int32_t>(e.size), t.year, t.month, t.day, t.hour, t.minute,
                t.second);
    for (const AttributeLetter& a : AttributeLetters) {
        if (e.attributes & a.bit) {
            std::fputs(a.letter, stdout);
        }
    }
    std::fputs("   ", stdout);
}

// Messages go to standard error; the listing line they interrupt is flushed
// first so that a console shows both in the order they happened.
void printError(const char* message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
}

// The entry's date and time, taken as local time by the zone's own rules
// (daylight saving included); out-of-range fields carry into the next unit.
// A time that cannot be represented or set leaves the file's times alone.
void setFileTimes(const char* name, const EntryTime& t) {
    std::tm local = {};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    std::time_t instant = std::mktime(&local);
    if (instant == static_cast<std::time_t>(-1)) {
        return;
    }
    host::setFileTimes(host::safeFileName(name, true).c_str(), instant,
                       true);  // a failure leaves the times as they are
}

// Prints the listing and writes each file from the disk buffer.
class ListAndWrite : public FatSink {
  public:
    ListAndWrite(const D88Image& image, const FatState& state) : image_(image), state_(state) {}

    bool entry(const FatEntry& e) override {
        printListingStart(e);
        current_ = e;
        lineEnded_ = false;
        if (!e.isFile()) {
            return true;
        }
        if (!file_.create(image_, e.name)) {
            printError(MsgCannotWrite);
            return false;
        }
        return true;
    }

    // After the line's end only the last piece and the file's end follow,
    // with nothing printed between: the last piece goes out with what the
    // buffer holds, in the one write the close would have made.
    bool extent(std::int64_t offset, std::int64_t length) override {
        std::size_t n = static_cast<std::size_t>(length);
        const std::uint8_t* data = state_.diskBuffer + offset;
        if (!(lineEnded_ ? file_.writeLast(data, n) : file_.write(data, n))) {
            printError(MsgCannotWrite);
            return false;
        }
        return true;
    }

    void damagedChain() override { printError(MsgDamagedCluster); }

    // The last piece is cut silently: the file simply ends with the disk.
    void cutAtDiskEnd() override {}

    void lineEnd() override {
        std::fputs("\n", stdout);
        lineEnded_ = true;
    }

    bool fileEnd() override {
        if (!file_.close()) {
            printError(MsgCannotWrite);
            return false;
        }
        if (current_.size != 0) {
            setFileTimes(current_.name, current_.time);  // a file of size 0 keeps its creation time
        }
        return true;
    }

  private:
    const D88Image& image_;
    const FatState& state_;
    FatEntry current_ = {};
    bool lineEnded_ = false;
    DiskOutputFile file_;
};

}  // namespace

FatTool::FatTool() : state_(std::make_unique<FatState>()) {
    state_->reset();
}

DiskOutcome FatTool::workOnDisk(D88Image& image) {
    loadFatVolume(image, *state_);
    if (image.readFailed()) {
        return DiskOutcome::Stop;
    }
    ListAndWrite sink(image, *state_);
    return walkFatRoot(*state_, sink) ? DiskOutcome::Continue : DiskOutcome::Stop;
}
