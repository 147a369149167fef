// Micro-benchmarks of the two inner loops that decide the tools' speed:
// reading a whole disk through readSectors, and expanding LZSS streams with
// expandLzss beside a plain decoder written here as a yardstick.
//
// Figures are bytes per second of the data read or produced. On a machine
// that other work shares, run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true and read the medians: the
// interleaving spreads a busy spell over all the cases instead of one. Run
// it with --benchmark_min_time=0.01 for a quick check that it still works.
#include "d88_builder.h"
#include "d88_image.h"
#include "fat_builder.h"
#include "lzss_encoder.h"
#include "lzss_format.h"
#include "run_tool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// --- readSectors ----------------------------------------------------------------

// One standard disk of random bytes in a file, opened once for all runs.
struct DiskFixture {
    TempDir dir;
    std::string path = dir / "disk.d88";
    Bytes volume = patternBytes(RawDiskBytes, 7);
    DiskFixture() { writeBytes(path, buildImage({standardDisk("BENCH", volume)})); }
};

DiskFixture& diskFixture() {
    static DiskFixture fixture;
    return fixture;
}

// The image and the disk buffer are large: kept out of the stack.
D88Image Image;
std::uint8_t Disk[DiskBytes];

bool openDisk(benchmark::State& state) {
    if (!Image.open(diskFixture().path.c_str()) || !Image.selectDisk(0)) {
        state.SkipWithError("cannot open the disk image");
        return false;
    }
    Image.setSectorRange(1, SectorsPerTrack);
    return true;
}

bool diskMatches(benchmark::State& state) {
    if (std::memcmp(Disk, diskFixture().volume.data(), DiskBytes) != 0) {
        state.SkipWithError("the disk read back differs from the volume");
        return false;
    }
    return true;
}

// As the disk tools read a disk: 154 runs of one track each.
void ReadSectorsTrackByTrack(benchmark::State& state) {
    if (!openDisk(state)) {
        return;
    }
    for (auto _ : state) {
        int total = 0;
        for (int t = 0; t < TrackCount; ++t) {
            total += Image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024,
                                       Disk + t * TrackSize, TrackSize);
        }
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    if (diskMatches(state)) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DiskBytes);
    }
    Image.close();
}
BENCHMARK(ReadSectorsTrackByTrack)->Unit(benchmark::kMillisecond);

// One run over the whole disk, crossing from each track to the next.
void ReadSectorsOneRun(benchmark::State& state) {
    if (!openDisk(state)) {
        return;
    }
    for (auto _ : state) {
        int total = Image.readSectors(0, 0, 0, 1, SizeCode1024, Disk, DiskBytes);
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    if (diskMatches(state)) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DiskBytes);
    }
    Image.close();
}
BENCHMARK(ReadSectorsOneRun)->Unit(benchmark::kMillisecond);

// --- LZSS -------------------------------------------------------------------------

// The expanded size is a 16-bit field, and the compressed file must fit the
// 65536-byte input buffer: random data grows by one flag bit a byte, so its
// streams hold less than the others.
constexpr std::size_t LargestExpansion = 65535;
constexpr std::size_t RandomExpansion = 58000;
static_assert(HeaderSize + RandomExpansion * 9 / 8 + 1 <= InputBufferSize);

Bytes textData(std::size_t size) {
    static const char* const Words[] = {
        "the",  "disk",   "sector", "track", "file", "of",     "and",     "to",
        "a",    "record", "head",   "in",    "data", "window", "is",      "copy",
        "byte", "name",   "table",  "for",   "with", "each",   "cluster", "time",
    };
    constexpr int WordCount = sizeof Words / sizeof Words[0];
    Bytes random = patternBytes(size, 11);
    Bytes out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        const char* word = Words[random[i % size] % WordCount];
        out.insert(out.end(), word, word + std::strlen(word));
        out.push_back(random[(i + 1) % size] % 12 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes repetitiveData(std::size_t size) {
    static const char Phrase[] = "ABABABABCDCDCDCD";
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(Phrase[i % (sizeof Phrase - 1)]);
    }
    return out;
}

struct LzssCase {
    Bytes data;
    std::unique_ptr<InputBuffer> input = std::make_unique<InputBuffer>();
    explicit LzssCase(Bytes expanded) : data(std::move(expanded)) {
        Bytes file = encodeLzss(data);
        std::memcpy(input->bytes, file.data(), std::min<std::size_t>(file.size(), InputBufferSize));
    }
};

enum CaseKind { Text, Random, Repetitive };

// Encoding searches the whole window at every byte: done once per case.
const LzssCase& lzssCase(int kind) {
    static LzssCase text(textData(LargestExpansion));
    static LzssCase random(patternBytes(RandomExpansion, 13));
    static LzssCase repetitive(repetitiveData(LargestExpansion));
    return kind == Text ? text : kind == Random ? random : repetitive;
}

// The textbook decoder: flag bits taken from a word with a sentinel in its
// high byte, the window indexed with a mask, every byte written with putc.
// Like expandLzss it makes its window afresh for every stream.
void referenceDecode(const std::uint8_t* in, std::size_t inSize, unsigned outSize, std::FILE* out) {
    std::uint8_t ring[RingSize] = {};
    for (int p = 0; p < RingStart; ++p) {
        if (p < PrefillRunsEnd) {
            ring[p] = static_cast<std::uint8_t>(p / PrefillRunLength);
        } else if (p < PrefillAscendingEnd) {
            ring[p] = static_cast<std::uint8_t>(p - PrefillRunsEnd);
        } else if (p < PrefillDescendingEnd) {
            ring[p] = static_cast<std::uint8_t>(PrefillDescendingEnd - 1 - p);
        } else if (p >= PrefillZerosEnd) {
            ring[p] = PrefillSpace;
        }
    }
    std::size_t i = StreamOffset;
    unsigned r = RingStart;
    unsigned flags = 0;
    unsigned produced = 0;
    auto get = [&]() -> unsigned { return i < inSize ? in[i++] : (++i, 0u); };
    while (produced < outSize) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            flags = get() | 0xFF00;
        }
        if (flags & 1) {
            unsigned c = get();
            putc_unlocked(static_cast<int>(c), out);
            ring[r] = static_cast<std::uint8_t>(c);
            r = (r + 1) & RingMask;
            ++produced;
            continue;
        }
        unsigned b0 = get();
        unsigned b1 = get();
        unsigned source = b0 | ((b1 & 0xF0) << 4);
        unsigned length = (b1 & 0x0F) + MinMatch;
        for (unsigned k = 0; k < length && produced < outSize; ++k) {
            unsigned c = ring[(source + k) & RingMask];
            putc_unlocked(static_cast<int>(c), out);
            ring[r] = static_cast<std::uint8_t>(c);
            r = (r + 1) & RingMask;
            ++produced;
        }
    }
}

// Both decoders write into the same kind of stream: a buffered stream over
// memory, so that the figures are the decoders' and not a file system's.
struct MemoryOutput {
    std::uint8_t bytes[InputBufferSize + 1];
    std::FILE* file = fmemopen(bytes, sizeof bytes, "wb");
    ~MemoryOutput() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

MemoryOutput Output;

template <typename Decode> void runDecoder(benchmark::State& state, Decode decode) {
    const LzssCase& c = lzssCase(static_cast<int>(state.range(0)));
    unsigned size = static_cast<unsigned>(c.data.size());
    if (Output.file == nullptr) {
        state.SkipWithError("cannot open a memory stream");
        return;
    }
    for (auto _ : state) {
        std::rewind(Output.file);
        decode(*c.input, size, Output.file);
        std::fflush(Output.file);
        benchmark::ClobberMemory();
    }
    if (std::memcmp(Output.bytes, c.data.data(), size) != 0) {
        state.SkipWithError("the expansion differs from the data");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.SetLabel(state.range(0) == Text     ? "text"
                   : state.range(0) == Random ? "random"
                                              : "repetitive");
}

void ExpandLzss(benchmark::State& state) {
    runDecoder(state, [](const InputBuffer& input, unsigned size, std::FILE* out) {
        expandLzss(input, size, out);
    });
}
BENCHMARK(ExpandLzss)->Arg(Text)->Arg(Random)->Arg(Repetitive)->Unit(benchmark::kMicrosecond);

void ReferenceDecoder(benchmark::State& state) {
    runDecoder(state, [](const InputBuffer& input, unsigned size, std::FILE* out) {
        referenceDecode(input.bytes, InputBufferSize, size, out);
    });
}
BENCHMARK(ReferenceDecoder)->Arg(Text)->Arg(Random)->Arg(Repetitive)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
