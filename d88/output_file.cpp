#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void replaceSlashes(char* name) {
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '_';
        }
    }
}

std::FILE* createOutputFile(const D88Image& image, const char* name) {
    // Opened without O_TRUNC: the file is compared with the image before a
    // single byte of it is changed.
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || image.isImageFile(st)) {
        close(fd);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}
