// The FAT root-directory walk over an arbitrary image, every disk in turn,
// in memory: no file is written. Built twice, with 192 and 384 root entries.
// Every input starts from the state a run starts with. The replay build
// prints the events, so that a test can compare an input run alone with the
// same input run after another.
#include "d88_image.h"
#include "fat_walk.h"
#include "fuzz_input_file.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int MaxFuzzDisks = 4;

// Checks what a sink may rely on: extents lie inside the disk buffer and
// belong to a file. The replay build also keeps the events, to print them;
// the fuzzer does not spend its time on text.
class CheckingSink : public FatSink {
  public:
    FatEventLog log;

    bool entry(const FatEntry& e) override {
        inFile_ = e.isFile();
        return keep() ? log.entry(e) : true;
    }
    bool extent(std::int64_t offset, std::int64_t length) override {
        if (!inFile_ || offset < 0 || length < 0 || offset + length > DiskBytes) {
            __builtin_trap();
        }
        return keep() ? log.extent(offset, length) : true;
    }
    void damagedChain() override {
        if (keep()) {
            log.damagedChain();
        }
    }
    void cutAtDiskEnd() override {
        if (keep()) {
            log.cutAtDiskEnd();
        }
    }
    void lineEnd() override {
        if (keep()) {
            log.lineEnd();
        }
    }
    bool fileEnd() override {
        inFile_ = false;
        return keep() ? log.fileEnd() : true;
    }

  private:
    static bool keep() {
#ifdef FUZZ_REPLAY
        return true;
#else
        return false;
#endif
    }
    bool inFile_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FatState* state = new FatState;
    static D88Image* image = new D88Image;  // its read window is large
    state->reset();
    std::string path = writeInputFile(data, size);
    if (!image->open(path.c_str())) {
        return 0;
    }
    CheckingSink sink;
    // A few disks show every way state passes from one disk to the next; the
    // 64 an image may hold would cost the fuzzer most of its speed.
    int disks = image->diskCount() < MaxFuzzDisks ? image->diskCount() : MaxFuzzDisks;
    for (int disk = 0; disk < disks; ++disk) {
        image->selectDisk(disk);
        loadFatVolume(*image, *state);
        if (image->readFailed()) {
            break;
        }
        walkFatRoot(*state, sink);
    }
    image->close();
#ifdef FUZZ_REPLAY
    for (const std::string& e : sink.log.events) {
        std::printf("%s\n", e.c_str());
    }
#endif
    return 0;
}
