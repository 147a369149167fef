// rv7d: expands a compressed file into a file of the same name with the
// extension ".DAT", or copies it when it is stored (both sizes equal).
#include "host_system.h"
#include "lzss_files.h"
#include "lzss_format.h"
#include "lzss_load.h"
#include "lzss_messages.h"
#include "version.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int ExpectedArgs = 2;  // program name and the compressed file
constexpr const char* OutputExtension = ".DAT";
constexpr const char* ProgramName = "rv7d";  // for --version
// The temporary file's name when the output name leaves no room for a suffix.
constexpr const char* ShortTempName = "rv7d";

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

// The status of the run, or 1 when its output line did not reach standard
// output.
int endRun(int status) {
    if (!closeStandardOutput()) {
        std::fputs(MsgCannotWriteStdout, stderr);
        return 1;
    }
    return status;
}

// The output name leads to the input (DATA.DAT, or a link to it): the
// expansion goes to a temporary file beside it, which takes the name only
// when complete, so a failed write leaves the compressed file as it was.
int replaceInput(const InputBuffer& input, const LzssHeader& header, const std::string& outName,
                 mode_t permissions) {
    std::string tempName;
    std::FILE* temp = nullptr;
    FileId tempId;
    {
        InterruptsHeld held;
        temp = createTempBeside(outName.c_str(), ShortTempName, tempName);
        if (temp == nullptr) {
            std::fprintf(stderr, MsgCannotCreate, tempName.c_str());
            return 1;
        }
        regularFileId(temp, tempId);
        armInterruptCleanup(tempName.c_str(), tempId);
    }
    writeExpansion(input, header, temp);
    bool written = finishForRename(temp, permissions);

    InterruptsHeld held;
    disarmInterruptCleanup();
    if (!written) {
        discardOutput(tempName.c_str(), tempId);
        std::fprintf(stderr, MsgCannotWrite, outName.c_str());
        return 1;
    }
    // Replacing the compressed file is what this name asks for.
    if (!renameReplacing(tempName.c_str(), outName.c_str())) {
        discardOutput(tempName.c_str(), tempId);
        std::fprintf(stderr, MsgCannotReplace, outName.c_str());
        return 1;
    }
    syncDirectoryOf(outName);
    return 0;
}

int writeOutput(const InputBuffer& input, const LzssHeader& header, const char* name,
                const std::string& outName, const InputFile& in) {
    if (outName == name || isSameFile(outName.c_str(), in.id)) {
        return replaceInput(input, header, outName, in.permissions);
    }
    bool isInput = false;
    std::FILE* out = nullptr;
    FileId outId;
    bool regular = false;
    {
        InterruptsHeld held;
        out = createOutputSparingInput(outName.c_str(), in.id, isInput);
        regular = out != nullptr && regularFileId(out, outId);
        if (regular) {  // a device or a FIFO is never removed
            armInterruptCleanup(outName.c_str(), outId);
        }
    }
    if (isInput) {  // became the input since the test above
        return replaceInput(input, header, outName, in.permissions);
    }
    if (out == nullptr) {
        std::fprintf(stderr, MsgCannotCreate, outName.c_str());
        return 1;
    }
    writeExpansion(input, header, out);
    bool written = finishOutput(out);
    disarmInterruptCleanup();
    if (!written) {
        if (regular) {
            discardOutput(outName.c_str(), outId);  // no incomplete file under the name
        }
        std::fprintf(stderr, MsgCannotWrite, outName.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    argv = host::classicArguments(argc, argv);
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
    removeOutputOnInterrupt();

    std::unique_ptr<InputBuffer> input = newInputBuffer();
    if (!input) {
        std::fputs(MsgNoMemory, stderr);
        return 1;
    }
    InputFile in;
    bool loaded = openInputFile(name, false, in) == LoadResult::Loaded;
    if (loaded) {
        loaded = readInputFile(in.fd, *input);
        close(in.fd);  // read whole: the output may take the input's own name
    }
    if (!loaded) {
        std::fputs(MsgCannotOpen, stderr);
        return 1;
    }
    LzssHeader header = readLzssHeader(*input);
    const std::string outName = outputNameFor(name);
    std::printf(Rv7dOutputLine, outName.c_str());
    std::fflush(stdout);  // the output line comes before anything on standard error

    return endRun(writeOutput(*input, header, name, outName, in));
}
