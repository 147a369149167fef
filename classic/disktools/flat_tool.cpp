#include "flat_tool.h"

#include "flat_messages.h"
#include "output_file.h"

#include <cstdio>

namespace {

// Messages go to standard error; the listing so far is flushed first so that
// a console shows both in the order they happened.
void printError(const char* format, const char* name) {
    std::fflush(stdout);
    std::fprintf(stderr, format, name);
}

// Prints the listing and writes each file from the disk buffer.
class ListAndWrite : public FlatSink {
  public:
    ListAndWrite(const D88Image& image, const FlatState& state) : image_(image), state_(state) {}

    bool anyFailed = false;

    void header(const char* title, int kind) override {
        std::printf("[ %-12s ] type=%d\n", title, kind);
    }

    void entry(const FlatEntry& e) override {
        std::printf("%-2s  START:%04x  SIZE:%04x\n", e.name, e.start, e.length * SectorSize);
    }

    bool file(const FlatEntry& e, std::int64_t offset, std::int64_t count) override {
        if (!writeWholeFile(image_, e.name, state_.diskBuffer + offset, count)) {
            printError(MsgCannotWriteFile, e.name);
            anyFailed = true;
            return false;
        }
        return true;
    }

    void cutAtDiskEnd(const FlatEntry& e) override { printError(MsgCutAtDiskEnd, e.name); }

  private:
    const D88Image& image_;
    const FlatState& state_;
};

}  // namespace

FlatTool::FlatTool() : state_(std::make_unique<FlatState>()) {
    state_->reset();
}

DiskOutcome FlatTool::workOnDisk(D88Image& image) {
    loadFlatDisk(image, *state_);
    if (image.readFailed()) {
        return DiskOutcome::Stop;
    }
    ListAndWrite sink(image, *state_);
    walkFlatTable(*state_, sink);
    return sink.anyFailed ? DiskOutcome::ContinueFailed : DiskOutcome::Continue;
}
