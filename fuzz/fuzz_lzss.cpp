// The LZSS load and decode over an arbitrary file: the input is loaded as a
// compressed file, decoded, and copied as a stored file, into a stream that
// only counts. Each must give exactly originalSize bytes.
#include "fuzz_input_file.h"
#include "lzss_format.h"
#include "lzss_load.h"

#include <cstdint>
#include <cstdio>

namespace {

std::size_t Written = 0;

ssize_t countBytes(void*, const char*, size_t size) {
    Written += size;
    return static_cast<ssize_t>(size);
}

std::FILE* countingStream() {
    cookie_io_functions_t functions = {};
    functions.write = countBytes;
    return fopencookie(nullptr, "w", functions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = countingStream();
    std::string path = writeInputFile(data, size);
    std::unique_ptr<InputBuffer> input;
    FileId id;
    if (loadCompressedFile(path.c_str(), input, id) != LoadResult::Loaded) {
        __builtin_trap();  // a file that can be read always loads
    }
    LzssHeader header = readLzssHeader(*input);
    Written = 0;
    expandLzss(*input, header.originalSize, sink);
    std::fflush(sink);
    if (Written != header.originalSize) {
        __builtin_trap();
    }
    Written = 0;
    copyStored(*input, header.originalSize, sink);
    std::fflush(sink);
    if (Written != header.originalSize) {
        __builtin_trap();
    }
    return 0;
}
