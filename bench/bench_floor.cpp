// The floor an extractor is measured against: the least work any program
// must do to lay down a tree of files from packed bytes.
//
//   bench_floor pack TREE PACK     every regular file under TREE into PACK
//   bench_floor unpack PACK DEST   the same tree under DEST
//
// unpack reads PACK once, front to back, through one buffer, and for each
// file: open, one write of the bytes in the buffer (two where a file spans
// the buffer's end), set the times, close. The pack is a plain sequence of
// records: u32 length of the path, the path, u64 size, i64 mtime seconds and
// nanoseconds, the bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BufferSize = 1 << 20;

int pack(const std::string& tree, const std::string& packPath) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree)) {
        if (e.is_regular_file()) {
            files.push_back(e.path());
        }
    }
    std::ofstream out(packPath, std::ios::binary | std::ios::trunc);
    for (const fs::path& p : files) {
        std::string rel = fs::relative(p, tree).string();
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            return 1;
        }
        std::uint32_t length = static_cast<std::uint32_t>(rel.size());
        std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        std::int64_t mtime = st.st_mtim.tv_sec;
        std::int64_t mtimeNs = st.st_mtim.tv_nsec;
        out.write(reinterpret_cast<const char*>(&length), sizeof length);
        out.write(rel.data(), static_cast<std::streamsize>(rel.size()));
        out.write(reinterpret_cast<const char*>(&size), sizeof size);
        out.write(reinterpret_cast<const char*>(&mtime), sizeof mtime);
        out.write(reinterpret_cast<const char*>(&mtimeNs), sizeof mtimeNs);
        std::ifstream in(p, std::ios::binary);
        out << in.rdbuf();
    }
    return out ? 0 : 1;
}

// Reads the pack through one buffer; take() hands out the next n bytes,
// refilling when they are not all there (a piece at a time for file data).
class PackReader {
  public:
    explicit PackReader(int fd) : fd_(fd), buffer_(BufferSize) {}

    bool field(void* dest, std::size_t n) {
        auto* d = static_cast<std::uint8_t*>(dest);
        while (n > 0) {
            if (pos_ == end_ && !refill()) {
                return false;
            }
            std::size_t k = std::min(n, end_ - pos_);
            std::memcpy(d, buffer_.data() + pos_, k);
            pos_ += k;
            d += k;
            n -= k;
        }
        return true;
    }

    // Writes the next n bytes to out, straight from the buffer.
    bool copyTo(int out, std::uint64_t n) {
        while (n > 0) {
            if (pos_ == end_ && !refill()) {
                return false;
            }
            std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
            if (write(out, buffer_.data() + pos_, k) != static_cast<ssize_t>(k)) {
                return false;
            }
            pos_ += k;
            n -= k;
        }
        return true;
    }

    bool atEnd() { return pos_ == end_ && !refill(); }

  private:
    bool refill() {
        ssize_t got = read(fd_, buffer_.data(), buffer_.size());
        pos_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return end_ > 0;
    }

    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

int unpack(const std::string& packPath, const std::string& dest) {
    int fd = open(packPath.c_str(), O_RDONLY);
    if (fd < 0) {
        return 1;
    }
    PackReader reader(fd);
    std::string made;  // the last directory made: the tree is packed in order
    while (!reader.atEnd()) {
        std::uint32_t length = 0;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::int64_t mtimeNs = 0;
        std::string rel;
        if (!reader.field(&length, sizeof length)) {
            return 1;
        }
        rel.resize(length);
        if (!reader.field(rel.data(), length) || !reader.field(&size, sizeof size) ||
            !reader.field(&mtime, sizeof mtime) || !reader.field(&mtimeNs, sizeof mtimeNs)) {
            return 1;
        }
        std::string path = dest + "/" + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        if (dir != made) {
            fs::create_directories(dir);
            made = dir;
        }
        int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || !reader.copyTo(out, size)) {
            return 1;
        }
        struct timespec times[2] = {{mtime, mtimeNs}, {mtime, mtimeNs}};
        futimens(out, times);
        close(out);
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0) {
        return pack(argv[2], argv[3]);
    }
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) {
        return unpack(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s pack TREE PACK | unpack PACK DEST\n", argv[0]);
    return 2;
}
