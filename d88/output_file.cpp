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
    // single byte of it is changed. Opened without blocking, so that a FIFO
    // with no reader fails here (ENXIO) as a file that cannot be created
    // instead of holding the run for good; writes block again after.
    int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || image.isImageFile(st) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    // Only a file that holds bytes is cut. Truncating a file that is already
    // empty changes nothing, yet ext4 takes it for a file being rewritten
    // from size 0 and starts writing it to the disk the moment it is closed:
    // a close that costs a disk write for every file extracted.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}
