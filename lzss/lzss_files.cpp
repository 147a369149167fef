#include "lzss_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr unsigned RenameNoReplaceFlag = 1;  // RENAME_NOREPLACE of <linux/fs.h>
constexpr mode_t NewFileMode = 0666;         // less the umask, as for any new file

int renameat2NoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RenameNoReplaceFlag));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// fdopen, closing the descriptor when no stream can be made of it.
std::FILE* streamFor(int fd) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

bool renameNoReplace(const char* from, const char* to) {
    if (renameat2NoReplace(from, to) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;  // EEXIST among them: both names are as they were
    }
    return renameByLink(from, to);
}

bool renameByLink(const char* from, const char* to) {
    if (link(from, to) != 0) {
        return false;
    }
    // The file now has both names; losing the old one is all that is left.
    if (unlink(from) != 0) {
        // Both names stay on the file: the move is done in all but the old name.
    }
    return true;
}

bool isSameFile(const char* name, const FileId& id) {
    struct stat st;
    return stat(name, &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

std::FILE* createFreshFile(const char* name) {
    // A failed unlink (no such file) is answered by the exclusive create below.
    unlink(name);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
    if (fd < 0) {
        return nullptr;
    }
    return streamFor(fd);
}

std::FILE* createTempBeside(const char* name, std::string& tempName) {
    std::string pattern = std::string(name) + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    tempName = path.data();
    mode_t mask = umask(0);  // read the umask: it can only be read by setting it
    umask(mask);
    if (fchmod(fd, NewFileMode & ~mask) != 0) {
        // The file keeps mkstemp's 0600: private, still correct.
    }
    std::FILE* file = streamFor(fd);
    if (file == nullptr) {
        unlink(tempName.c_str());
    }
    return file;
}

bool finishOutput(std::FILE* file) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0) {
        ok = false;
    }
    return ok;
}

bool regularFileId(std::FILE* file, FileId& id) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return true;
}

void discardOutput(const char* name, const FileId& id) {
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == id.device &&
        st.st_ino == id.inode) {
        unlink(name);
    }
}
