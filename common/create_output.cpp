#include "create_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t NewFileMode = 0666;  // less the umask, as for any new file

}  // namespace

std::FILE* createOutputSparingInput(const char* name, const FileId& input, bool& isInput) {
    isInput = false;
    int fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, NewFileMode);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (st.st_dev == input.device && st.st_ino == input.inode) {
        isInput = true;
        close(fd);
        return nullptr;
    }
    // Writes block again once the file is open. Only a file that holds bytes
    // is cut: truncating a file that is already empty changes nothing, yet
    // ext4 takes it for a file being rewritten from size 0 and starts writing
    // it to the disk the moment it is closed, a disk write for every file.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}
