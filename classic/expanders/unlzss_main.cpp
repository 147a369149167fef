// unlzss: replaces a compressed file by its expansion and keeps the
// compressed file under NAME.BAK. The expansion is written to NAME.$$$ first
// and moved into place only after it has been written, synced and closed in
// full, by two renames that never replace an existing file. The input stays
// locked for the whole run, so two runs on one name never share NAME.$$$.
#include "host_system.h"
#include "lzss_files.h"
#include "lzss_format.h"
#include "lzss_load.h"
#include "lzss_messages.h"
#include "version.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr int ExpectedArgs = 2;  // program name and NAME; "-2" is offered but refused
constexpr const char* TempSuffix = ".$$$";
constexpr const char* BackupSuffix = ".BAK";
constexpr const char* ProgramName = "unlzss";  // for --version, and when there is no argv[0]

// The run's status, or 1 when its size line did not reach standard output.
int endRun(int status) {
    if (!closeStandardOutput()) {
        std::fputs(MsgCannotWriteStdout, stderr);
        return 1;
    }
    return status;
}

// NAME to NAME.BAK, then NAME.$$$ to NAME, each only while NAME.$$$ is still
// the file this run wrote.
int moveIntoPlace(const char* name, const std::string& tempName, const std::string& backupName,
                  const FileId& tempId) {
    if (!isStillOurFile(tempName.c_str(), tempId)) {
        std::fprintf(stderr, MsgTempReplaced, tempName.c_str());
        return 1;
    }
    // Both renames are tried, as the format's tools always have: when the
    // first fails NAME still exists, so the second fails too and changes
    // nothing. Only a missing NAME (removed meanwhile) lets the second go on.
    bool backedUp = renameNoReplace(name, backupName.c_str());
    int backupErrno = errno;
    if (!isStillOurFile(tempName.c_str(), tempId)) {
        if (backedUp) {
            renameNoReplace(backupName.c_str(), name);  // the compressed file back under NAME
            syncDirectoryOf(name);
        }
        std::fprintf(stderr, MsgTempReplaced, tempName.c_str());
        return 1;
    }
    bool replaced = renameNoReplace(tempName.c_str(), name);
    if (backedUp || replaced) {
        syncDirectoryOf(name);
    }
    if (replaced) {
        return 0;
    }
    if (!backedUp && backupErrno == EEXIST) {
        // NAME stays compressed, the earlier backup stays as it was.
        std::fprintf(stderr, MsgBackupExists, backupName.c_str(), tempName.c_str());
    } else if (!backedUp) {
        std::fprintf(stderr, MsgCannotMove, name, backupName.c_str(), tempName.c_str());
    } else {
        // NAME went to the backup, yet its name could not be taken: the
        // compressed file is safe under the backup name.
        std::fprintf(stderr, MsgCannotMove, tempName.c_str(), name, tempName.c_str());
    }
    return 1;
}

int expandInPlace(const char* name, std::unique_ptr<InputBuffer> input, const LzssHeader& header,
                  mode_t permissions) {
    const std::string tempName = std::string(name) + TempSuffix;
    const std::string backupName = std::string(name) + BackupSuffix;

    // A leftover temporary file is replaced; NAME has not been touched.
    std::FILE* temp = nullptr;
    FileId tempId;
    {
        InterruptsHeld held;
        temp = createFreshFile(tempName.c_str());
        if (temp == nullptr) {
            std::fprintf(stderr, MsgCannotCreate, tempName.c_str());
            return 1;
        }
        regularFileId(temp, tempId);
        armInterruptCleanup(tempName.c_str(), tempId);
    }
    expandLzss(*input, header.originalSize, temp);
    bool written = finishForRename(temp, permissions);
    input.reset();

    InterruptsHeld held;  // the renames go through whole, or not at all
    disarmInterruptCleanup();
    if (!written) {
        // An incomplete expansion must never take NAME's place.
        discardOutput(tempName.c_str(), tempId);
        std::fprintf(stderr, MsgCannotWrite, tempName.c_str());
        return 1;
    }
    return moveIntoPlace(name, tempName, backupName, tempId);
}

}  // namespace

int main(int argc, char** argv) {
    argv = host::classicArguments(argc, argv);
    if (isSoleArgument(argc, argv, HelpOption)) {
        std::printf(UnlzssUsage, argv[0]);
        return infoExitStatus();
    }
    if (isSoleArgument(argc, argv, VersionOption)) {
        std::printf(VersionLine, ProgramName);
        return infoExitStatus();
    }
    if (argc != ExpectedArgs) {
        std::fprintf(stderr, UnlzssUsage, argc > 0 && argv[0] ? argv[0] : ProgramName);
        return 1;
    }
    const char* name = argv[1];
    removeOutputOnInterrupt();

    std::unique_ptr<InputBuffer> input = newInputBuffer();
    if (!input) {
        std::fputs(MsgNoMemory, stderr);
        return 1;
    }
    // The input stays open, and locked, until the run ends.
    InputFile in;
    LoadResult opened = openInputFile(name, true, in);
    if (opened == LoadResult::Busy) {
        std::fprintf(stderr, MsgBusy, name);
        return 1;
    }
    if (opened != LoadResult::Loaded || !readInputFile(in.fd, *input)) {
        std::fputs(MsgCannotOpen, stderr);
        return 1;
    }
    LzssHeader header = readLzssHeader(*input);
    std::printf(UnlzssSizeLine, static_cast<int>(header.compressedSize),
                static_cast<int>(header.originalSize));
    std::fflush(stdout);  // the size line comes before anything on standard error

    return endRun(expandInPlace(name, std::move(input), header, in.permissions));
}
