// lzss unpack: a compressed file expanded as the expanders expand it. Equal
// sizes in the header mean a stored file, as for rv7d; with --no-stored
// every file is a stream, as for unlzss.
#include "lzss_cmd.h"
#include "lzss_pack.h"

#include "le_bytes.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr const char* PackedSuffix = ".lzs";
constexpr const char* OtherSuffix = ".out";

enum Option { NoStoredOption = 256, HelpOpt };

const struct option LongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"stdout", no_argument, nullptr, 'c'},
    {"force", no_argument, nullptr, 'f'},
    {"no-stored", no_argument, nullptr, NoStoredOption},
    {"help", no_argument, nullptr, HelpOpt},
    {nullptr, 0, nullptr, 0},
};

struct UnpackOptions {
    const char* output = nullptr;
    bool toStdout = false;
    bool force = false;
    bool noStored = false;
    const char* file = nullptr;
};

int parseOptions(int argc, char** argv, UnpackOptions& o) {
    opterr = 0;
    optind = 1;
    int c;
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
        case NoStoredOption:
            o.noStored = true;
            break;
        case HelpOpt:
            std::fputs(UsageText, stdout);
            return StatusOk;
        case ':':
            return usageError("unpack: option '%s' needs a value", argv[optind - 1]);
        default:
            return usageError("unpack: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind + 1 != argc) {
        return usageError(optind == argc ? "unpack: no file to unpack"
                                         : "unpack: one file at a time");
    }
    o.file = argv[optind];
    if (o.output != nullptr && o.toStdout) {
        return usageError("unpack: -o and -c exclude each other");
    }
    return -1;
}

// FILE.lzs gives FILE; any other name, or one that would be left with no
// file name of its own (".lzs", "dir/.lzs"), gets ".out" appended.
std::string outputNameFor(const std::string& name) {
    const std::size_t suffix = std::strlen(PackedSuffix);
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, PackedSuffix) == 0) {
        std::string base = name.substr(0, name.size() - suffix);
        if (base.back() != '/') {
            return base;
        }
    }
    return name + OtherSuffix;
}

}  // namespace

int runUnpack(int argc, char** argv) {
    UnpackOptions o;
    int status = parseOptions(argc, argv, o);
    if (status >= 0) {
        return status;
    }
    // The expanders read the file's first 65536 bytes into a zero-filled
    // buffer: so does this, and a short file reads as 0 past its end.
    InputFile input;
    if (!readInputFile(o.file, InputBufferSize, input)) {
        report("%s: cannot read: %s", o.file, std::strerror(errno));
        return StatusFailed;
    }
    std::vector<std::uint8_t> buffer(InputBufferSize, 0);
    std::copy(input.head.begin(), input.head.end(), buffer.begin());
    unsigned compressedSize = readU16le(buffer.data() + CompressedSizeOffset);
    unsigned originalSize = readU16le(buffer.data() + OriginalSizeOffset);

    std::vector<std::uint8_t> expansion(originalSize);
    if (!o.noStored && compressedSize == originalSize) {
        copyStoredData(buffer.data(), buffer.size(), originalSize, expansion.data());
    } else {
        DecodeReport decoded;
        decodeLzss(buffer.data(), buffer.size(), originalSize, expansion.data(), decoded);
    }

    if (o.toStdout) {
        writeStandardOutput(expansion);
        return StatusOk;
    }
    std::string target = o.output != nullptr ? o.output : outputNameFor(o.file);
    leaveStandardOutputUnused();
    return writeOutputFile(target, expansion, o.force, input.id) ? StatusOk : StatusFailed;
}
