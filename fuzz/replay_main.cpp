// Replays saved inputs through a fuzz target without libFuzzer: every file
// named on the command line, and every file in every directory named there.
// Exit status 0 when all ran to their end.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    // What the input prints follows its own marker line, so that a test can
    // compare one input's output across runs.
    std::printf("== %s\n", path.c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::fflush(stdout);
    return 1;
}

int replay(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return 0;  // a regression folder that holds nothing yet
    }
    if (!S_ISDIR(st.st_mode)) {
        return replayFile(path);
    }
    int count = 0;
    DIR* dir = opendir(path.c_str());
    while (dir != nullptr) {
        struct dirent* e = readdir(dir);
        if (e == nullptr) {
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != ".." && name[0] != '.') {
            count += replay(path + "/" + name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        count += replay(argv[i]);
    }
    std::fprintf(stderr, "%d inputs replayed\n", count);
    return 0;
}
