// d88flat's per-disk work over an arbitrary image, every disk in turn, in a
// scratch directory. Listings go to standard output (run the fuzzer with
// -close_fd_mask=1 to keep them off the console).
#include "d88_image.h"
#include "flat_extract.h"
#include "fuzz_input_file.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = writeInputFile(data, size);
    D88Image image;
    if (!image.open(path.c_str())) {
        return 0;
    }
    for (int disk = 0; disk < image.diskCount(); ++disk) {
        image.selectDisk(disk);
        extractFlatDisk(image);
    }
    image.close();
    return 0;
}
