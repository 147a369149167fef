#include "create_output.h"

#include "host_system.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr mode_t NewFileMode = 0666;  // less the umask, as for any new file

}  // namespace

int openOutputSparingInput(const char* name, const FileId& input, bool& isInput, struct stat& st) {
    isInput = false;
    int fd = host::openFile(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, NewFileMode);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (host::fileIdOf(st, fd) == input) {
        isInput = true;
        close(fd);
        return -1;
    }
    // Writes to anything but a regular file block again once it is open (a
    // regular file's writes never wait, and O_NONBLOCK changes nothing for
    // them: left as it is, two system calls a file saved). Only a file that
    // holds bytes is cut: truncating a file that is already empty changes
    // nothing, yet ext4 takes it for a file being rewritten from size 0 and
    // starts writing it to the disk the moment it is closed, a disk write
    // for every file.
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > 0 && ftruncate(fd, 0) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    if (!host::clearNonBlocking(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* createOutputSparingInput(const char* name, const FileId& input, bool& isInput) {
    struct stat st;
    int fd = openOutputSparingInput(name, input, isInput, st);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}
