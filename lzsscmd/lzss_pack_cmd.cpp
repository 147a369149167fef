// lzss pack: a file into the compressed format, FILE.lzs unless told.
#include "lzss_cmd.h"
#include "lzss_pack.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The suffix is appended to the whole input name and replaces nothing: "a.bin" becomes
// "a.bin.lzs".
constexpr const char* PackedSuffix = ".lzs";

// The values start at 256, above every character code, so an option with a long form alone cannot
// be mistaken for 'o', 'c', 'f' or for the ':' and '?' that getopt_long returns on errors.
enum Option { LevelOption = 256, StoredOption, HelpOpt };

const struct option LongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"stdout", no_argument, nullptr, 'c'},
    {"force", no_argument, nullptr, 'f'},
    {"level", required_argument, nullptr, LevelOption},
    {"stored", no_argument, nullptr, StoredOption},
    {"help", no_argument, nullptr, HelpOpt},
    {nullptr, 0, nullptr, 0},
};

// The two pointers refer to the words of argv and own nothing. levelGiven is kept apart from level
// because the default is itself a valid choice: without it, "--stored --level optimal" would look
// the same as "--stored".
struct PackOptions {
    const char* output = nullptr;
    bool toStdout = false;
    bool force = false;
    bool stored = false;
    bool levelGiven = false;
    PackLevel level = PackLevel::Optimal;
    const char* file = nullptr;
};

// The match is exact, case included. On an unknown word level keeps its old value.
bool parseLevel(const char* word, PackLevel& level) {
    const struct {
        const char* name;
        PackLevel level;
    } levels[] = {
        {"greedy", PackLevel::Greedy}, {"lazy", PackLevel::Lazy}, {"optimal", PackLevel::Optimal}};
    for (const auto& l : levels) {
        if (std::strcmp(word, l.name) == 0) {
            level = l.level;
            return true;
        }
    }
    return false;
}

// -1 when the command line is good, else the status to end with.
int parseOptions(int argc, char** argv, PackOptions& o) {
    opterr = 0;  // the messages are ours
    // getopt_long keeps its position in this global. Scanning starts at 1 because argv[0] is the
    // command word "pack", which main's dispatch leaves in front.
    optind = 1;
    int c;
    // The leading ':' in the option string makes a missing value come back as ':' instead of '?',
    // which gives it a message of its own.
    while ((c = getopt_long(argc, argv, ":o:cf", LongOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            o.output = optarg;
            break;
        case 'c':
            o.toStdout = true;
            break;
        case 'f':
            o.force = true;
            break;
        case LevelOption:
            if (!parseLevel(optarg, o.level)) {
                return usageError("pack: unknown level '%s': greedy, lazy or optimal", optarg);
            }
            o.levelGiven = true;
            break;
        case StoredOption:
            o.stored = true;
            break;
        case HelpOpt:
            std::fputs(UsageText, stdout);
            return StatusOk;
        case ':':
            // A value can be missing only after the last word, and optind has already moved past
            // that word.
            return usageError("pack: option '%s' needs a value", argv[optind - 1]);
        default:
            return usageError("pack: unknown option '%s'", argv[optind - 1]);
        }
    }
    // Exactly one word must remain after the options; optind equal to argc means that none does.
    if (optind + 1 != argc) {
        return usageError(optind == argc ? "pack: no file to pack" : "pack: one file at a time");
    }
    o.file = argv[optind];
    if (o.output != nullptr && o.toStdout) {
        return usageError("pack: -o and -c exclude each other");
    }
    if (o.stored && o.levelGiven) {
        return usageError("pack: --stored and --level exclude each other");
    }
    return -1;
}

}  // namespace

int runPack(int argc, char** argv) {
    PackOptions o;
    int status = parseOptions(argc, argv, o);
    // Help ends here too: it returns StatusOk, and only -1 lets the command go on.
    if (status >= 0) {
        return status;
    }
    InputFile input;
    // One byte past the largest input: enough to tell a file that is too large.
    if (!readInputFile(o.file, MaxOriginalSize + 1, input)) {
        report("%s: cannot read: %s", o.file, std::strerror(errno));
        return StatusFailed;
    }
    // Past this check the size is within the limit. Inside the branch the size is the larger
    // number, so the unsigned difference in the message cannot wrap.
    if (input.size > MaxOriginalSize) {
        report("%s: %s is over the %zu bytes that the original size field holds, by %s", o.file,
               byteCount(input.size).c_str(), MaxOriginalSize,
               byteCount(input.size - MaxOriginalSize).c_str());
        return StatusFailed;
    }
    PackResult packed = o.stored ? packStored(input.head.data(), input.head.size())
                                 : packLzss(input.head.data(), input.head.size(), o.level);
    // Any status other than Packed is worded as a file that is too large, so a new kind of failure
    // would need its own branch before this one.
    if (packed.status != PackStatus::Packed) {
        report("%s: the %s file would be %s, over the %zu bytes that unlzss and rv7d read, by %s",
               o.file, o.stored ? "stored" : "packed", byteCount(packed.fileSize).c_str(),
               MaxPackedFileSize, byteCount(packed.fileSize - MaxPackedFileSize).c_str());
        return StatusFailed;
    }
    if (o.toStdout) {
        // No result is checked here: standardOutputUsed stays true, so main's flush and close turn
        // a failed write into StatusFailed.
        writeStandardOutput(packed.file);
        return StatusOk;
    }
    std::string target = o.output != nullptr ? o.output : std::string(o.file) + PackedSuffix;
    // From here on the result goes to a named file, so main skips its check of standard output and
    // the status of writeOutputFile stands alone.
    leaveStandardOutputUnused();
    return writeOutputFile(target, packed.file, o.force, input.id) ? StatusOk : StatusFailed;
}
