// rv7d: expands a compressed file into a file of the same name with the
// extension ".DAT", or copies it when it is stored (both sizes equal).
#include "lzss_files.h"
#include "lzss_format.h"
#include "lzss_messages.h"
#include "version.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int ExpectedArgs = 2;  // program name and the compressed file
constexpr const char* OutputExtension = ".DAT";
constexpr const char* ProgramName = "rv7d";  // for --version

// Cut at the last "." of the whole argument, wherever it lies (old.dir/DATA
// gives old.DAT), then ".DAT". A name without a "." keeps all of itself.
std::string outputNameFor(const char* name) {
    const char* dot = std::strrchr(name, '.');
    std::string out = dot ? std::string(name, static_cast<std::size_t>(dot - name)) : name;
    return out + OutputExtension;
}

void writeExpansion(const InputBuffer& input, const LzssHeader& header, std::FILE* out) {
    if (header.compressedSize == header.originalSize) {
        copyStored(input, header.originalSize, out);
    } else {
        expandLzss(input, header.originalSize, out);
    }
}

// The output name leads to the input (DATA.DAT, or a link to it): the
// expansion goes to a temporary file beside it, which takes the name only
// when complete, so a failed write leaves the compressed file as it was.
int replaceInput(const InputBuffer& input, const LzssHeader& header, const std::string& outName) {
    std::string tempName;
    std::FILE* temp = createTempBeside(outName.c_str(), tempName);
    if (temp == nullptr) {
        std::fprintf(stderr, MsgCannotCreate, outName.c_str());
        return 1;
    }
    writeExpansion(input, header, temp);
    if (!finishOutput(temp)) {
        std::remove(tempName.c_str());
        std::fprintf(stderr, MsgCannotWrite, outName.c_str());
        return 1;
    }
    // Replacing the compressed file is what this name asks for.
    if (std::rename(tempName.c_str(), outName.c_str()) != 0) {
        std::remove(tempName.c_str());
        std::fprintf(stderr, MsgCannotReplace, outName.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (isSoleArgument(argc, argv, HelpOption)) {
        std::fputs(Rv7dUsage, stdout);
        return infoExitStatus();
    }
    if (isSoleArgument(argc, argv, VersionOption)) {
        std::printf(VersionLine, ProgramName);
        return infoExitStatus();
    }
    if (argc != ExpectedArgs) {
        std::fputs(Rv7dUsage, stderr);
        return 1;
    }
    const char* name = argv[1];

    std::unique_ptr<InputBuffer> input;
    FileId inputId;
    LoadResult loaded = loadCompressedFile(name, input, inputId);
    if (loaded != LoadResult::Loaded) {
        std::fputs(loadFailureMessage(loaded), stderr);
        return 1;
    }
    LzssHeader header = readLzssHeader(*input);
    const std::string outName = outputNameFor(name);
    std::printf(Rv7dOutputLine, outName.c_str());
    std::fflush(stdout);  // the output line comes before anything on standard error

    if (outName == name || isSameFile(outName.c_str(), inputId)) {
        return replaceInput(*input, header, outName);
    }
    bool isInput = false;
    std::FILE* out = createOutputSparingInput(outName.c_str(), inputId, isInput);
    if (isInput) {  // became the input since the test above
        return replaceInput(*input, header, outName);
    }
    if (out == nullptr) {
        std::fprintf(stderr, MsgCannotCreate, outName.c_str());
        return 1;
    }
    FileId outId;
    bool regular = regularFileId(out, outId);
    writeExpansion(*input, header, out);
    if (!finishOutput(out)) {
        if (regular) {
            discardOutput(outName.c_str(), outId);  // no incomplete file under the name
        }
        std::fprintf(stderr, MsgCannotWrite, outName.c_str());
        return 1;
    }
    return 0;
}
