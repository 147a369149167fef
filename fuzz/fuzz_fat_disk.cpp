// d88fat's whole per-disk work over an arbitrary image, every disk in turn,
// writing its files into a scratch directory: the file-writing path. Every
// input starts from a fresh tool and an empty directory. Listings go to
// standard output (run the fuzzer with -close_fd_mask=1 to keep them off the
// console).
#include "d88_image.h"
#include "fat_tool.h"
#include "fuzz_input_file.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static D88Image* image = new D88Image;  // its read window is large
    std::string path = writeInputFile(data, size);
    emptyScratchDirectory();
    if (!image->open(path.c_str())) {
        return 0;
    }
    FatTool tool;
    for (int disk = 0; disk < image->diskCount(); ++disk) {
        image->selectDisk(disk);
        if (tool.workOnDisk(*image) == DiskOutcome::Stop) {
            break;
        }
    }
    image->close();
    std::fflush(stdout);
    return 0;
}
