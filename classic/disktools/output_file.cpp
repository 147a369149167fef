#include "output_file.h"

#include "create_output.h"

std::FILE* createDiskOutputFile(const D88Image& image, const char* name) {
    bool isImage = false;
    return createOutputSparingInput(name, image.fileId(), isImage);
}

bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data,
                    std::int64_t count) {
    std::FILE* file = createDiskOutputFile(image, name);
    if (file == nullptr) {
        return false;
    }
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    bool written = std::fwrite(data, 1, n, file) == n;
    bool closed = std::fclose(file) == 0;
    return written && closed;
}
