// lzss info: what each compressed file holds and how the expanders will read
// it: sizes, ratio, whether rv7d takes it as stored, whether decoding stays
// within the 65536 bytes they read and within the file, whether the
// expansion ends exactly with the stream's last item, and whether the header
// agrees with the file at all (so that a file that is no compressed file is
// told before an expander replaces it).
#include "lzss_cmd.h"
#include "lzss_pack.h"

#include "le_bytes.h"

#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Option { JsonOption = 256, HelpOpt };

const struct option LongOptions[] = {
    {"json", no_argument, nullptr, JsonOption},
    {"help", no_argument, nullptr, HelpOpt},
    {nullptr, 0, nullptr, 0},
};

// One file as the expanders see it.
struct FileInfo {
    std::uint64_t fileSize = 0;
    unsigned compressedSize = 0;
    unsigned originalSize = 0;
    bool stored = false;          // rv7d copies the data after the header
    DecodeReport stream;          // the stream as unlzss decodes it, and rv7d when not stored
    std::uint64_t storedEnd = 0;  // offset one past a stored file's data
    std::uint64_t streamBytes() const { return stream.streamEnd - StreamOffset; }
    std::uint64_t afterStream() const {
        return fileSize > stream.streamEnd ? fileSize - stream.streamEnd : 0;
    }
    // The packer's one byte after a stream as long as the data.
    bool padded() const {
        return afterStream() == 1 && streamBytes() == originalSize &&
               compressedSize == streamBytes() + 1;
    }
};

// What in the header disagrees with the file; none for a file as the packer
// and the original tools write it.
std::vector<std::string> inconsistencies(const FileInfo& f) {
    std::vector<std::string> out;
    if (f.fileSize < static_cast<std::uint64_t>(HeaderSize)) {
        out.push_back("the file is shorter than its " + std::to_string(HeaderSize) +
                      "-byte header");
        return out;
    }
    const std::uint64_t after = f.fileSize - HeaderSize;
    if (f.compressedSize != after) {
        out.push_back("compressed size " + std::to_string(f.compressedSize) + " is not the " +
                      byteCount(after) + " after the header");
    }
    if (!f.stored) {
        if (f.stream.cutShort != 0) {
            out.push_back("the stream does not end at the original size");
        }
        if (f.stream.streamEnd > f.fileSize) {
            out.push_back("the stream reads past the end of the file");
        }
    }
    return out;
}

FileInfo examine(const InputFile& input) {
    FileInfo info;
    info.fileSize = input.size;
    std::vector<std::uint8_t> buffer(InputBufferSize, 0);
    std::copy(input.head.begin(), input.head.end(), buffer.begin());
    info.compressedSize = readU16le(buffer.data() + CompressedSizeOffset);
    info.originalSize = readU16le(buffer.data() + OriginalSizeOffset);
    info.stored = info.compressedSize == info.originalSize;
    info.storedEnd = StreamOffset + static_cast<std::uint64_t>(info.originalSize);
    std::vector<std::uint8_t> expansion(info.originalSize);
    decodeLzss(buffer.data(), buffer.size(), info.originalSize, expansion.data(), info.stream);
    return info;
}

// Where the bytes decoding reads end, against the buffer and the file.
std::string reach(std::uint64_t end, std::uint64_t fileSize) {
    if (end > static_cast<std::uint64_t>(InputBufferSize)) {
        return "does not fit: reads " + byteCount(end) + ", " +
               std::to_string(end - InputBufferSize) + " past the " +
               std::to_string(InputBufferSize) + " that the expanders read, which read as 0";
    }
    std::string text = "fits: reads " + std::to_string(end) + " of the " +
                       std::to_string(InputBufferSize) + " bytes that the expanders read";
    if (end > fileSize) {
        text += ", " + std::to_string(end - fileSize) + " of them past the end of the file, as 0";
    }
    return text;
}

void printText(const char* name, const FileInfo& f) {
    std::printf("%s:\n", name);
    std::printf("  file size: %" PRIu64 " bytes\n", f.fileSize);
    std::printf("  compressed size: %u\n", f.compressedSize);
    std::printf("  original size: %u\n", f.originalSize);
    if (f.originalSize == 0) {
        std::printf("  ratio: none, nothing to expand\n");
    } else {
        std::printf("  ratio: %.1f%%\n", 100.0 * static_cast<double>(f.fileSize) / f.originalSize);
    }
    if (f.stored) {
        std::printf("  rv7d: stored, copies the data after the header; %s\n",
                    reach(f.storedEnd, f.fileSize).c_str());
        std::printf("  unlzss: decodes it as a stream\n");
    } else {
        std::printf("  rv7d: a stream, the sizes differ\n");
    }
    std::printf("  stream: %s, %s, %s\n", byteCount(f.streamBytes()).c_str(),
                countOf(f.stream.literals, "literal").c_str(),
                countOf(f.stream.references, "reference").c_str());
    std::printf("  input buffer: %s\n", reach(f.stream.streamEnd, f.fileSize).c_str());
    if (f.stream.cutShort == 0) {
        std::printf("  end: exact, the last item ends at the original size\n");
    } else {
        std::printf("  end: the last reference reaches %s past the original size\n",
                    byteCount(f.stream.cutShort).c_str());
    }
    if (f.padded()) {
        std::printf("  after the stream: 1 byte, which keeps the sizes apart so that rv7d does "
                    "not take the file as stored\n");
    } else {
        std::printf("  after the stream: %s\n", byteCount(f.afterStream()).c_str());
    }
    const std::vector<std::string> wrong = inconsistencies(f);
    if (wrong.empty()) {
        std::printf("  header: consistent with the file\n");
    } else {
        std::string reasons;
        for (const std::string& w : wrong) {
            reasons += (reasons.empty() ? "" : "; ") + w;
        }
        std::printf("  header: not consistent with the file (%s): perhaps no compressed file\n",
                    reasons.c_str());
    }
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (a name on disk is bytes, not always UTF-8).
std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* jsonBool(bool value) {
    return value ? "true" : "false";
}

void printJson(const char* name, const FileInfo& f) {
    const std::uint64_t end = f.stream.streamEnd;
    std::printf("{\"file\": %s, \"fileSize\": %" PRIu64 ", \"compressedSize\": %u, "
                "\"originalSize\": %u, ",
                jsonString(name).c_str(), f.fileSize, f.compressedSize, f.originalSize);
    if (f.originalSize == 0) {
        std::printf("\"ratio\": null, ");
    } else {
        std::printf("\"ratio\": %.4f, ", static_cast<double>(f.fileSize) / f.originalSize);
    }
    std::printf("\"rv7dStored\": %s, ", jsonBool(f.stored));
    if (f.stored) {
        std::printf("\"storedDataEnd\": %" PRIu64 ", \"storedFitsInputBuffer\": %s, "
                    "\"storedWithinFile\": %s, ",
                    f.storedEnd, jsonBool(f.storedEnd <= InputBufferSize),
                    jsonBool(f.storedEnd <= f.fileSize));
    }
    std::printf("\"streamBytes\": %" PRIu64 ", \"literals\": %u, \"references\": %u, "
                "\"streamEnd\": %" PRIu64 ", \"fitsInputBuffer\": %s, \"withinFile\": %s, "
                "\"endsExactly\": %s, \"pastOriginalSize\": %u, \"bytesAfterStream\": %" PRIu64
                ", \"padded\": %s, ",
                f.streamBytes(), f.stream.literals, f.stream.references, end,
                jsonBool(end <= InputBufferSize), jsonBool(end <= f.fileSize),
                jsonBool(f.stream.cutShort == 0), f.stream.cutShort, f.afterStream(),
                jsonBool(f.padded()));
    const std::vector<std::string> wrong = inconsistencies(f);
    std::printf("\"consistent\": %s, \"inconsistencies\": [", jsonBool(wrong.empty()));
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        std::printf("%s%s", i == 0 ? "" : ", ", jsonString(wrong[i].c_str()).c_str());
    }
    std::printf("]}");
}

}  // namespace

int runInfo(int argc, char** argv) {
    opterr = 0;
    optind = 1;
    bool json = false;
    int c;
    while ((c = getopt_long(argc, argv, ":", LongOptions, nullptr)) != -1) {
        switch (c) {
        case JsonOption:
            json = true;
            break;
        case HelpOpt:
            std::fputs(UsageText, stdout);
            return StatusOk;
        default:
            return usageError("info: unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind == argc) {
        return usageError("info: no file to look at");
    }
    int status = StatusOk;
    bool first = true;
    if (json) {
        std::printf("[");
    }
    for (int i = optind; i < argc; ++i) {
        const char* name = argv[i];
        InputFile input;
        if (!readInputFile(name, InputBufferSize, input)) {
            int error = errno;
            std::fflush(stdout);  // what came before, before the message
            report("%s: cannot read: %s", name, std::strerror(error));
            if (json) {
                std::printf("%s\n{\"file\": %s, \"error\": %s}", first ? "" : ",",
                            jsonString(name).c_str(), jsonString(std::strerror(error)).c_str());
                first = false;
            }
            status = StatusFailed;
            continue;
        }
        FileInfo info = examine(input);
        if (json) {
            std::printf("%s\n", first ? "" : ",");
            printJson(name, info);
        } else {
            printText(name, info);
        }
        first = false;
    }
    if (json) {
        std::printf("\n]\n");
    }
    return status;
}
