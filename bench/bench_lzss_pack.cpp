// The packer's figures: on a corpus of the kinds of files found on game and
// application disks, each level's total packed size against a greedy
// longest-match parse written here (every window position tried at every
// byte); the time of packing 64 KiB at each level; and the one decoder, in
// memory as lzss unpack runs it and through a stream as the expanders run it
// (expandLzss: the same decoding and one write). Prints figures and the goals
// they meet; judges nothing by its status but a wrong result.
//
//   bench_lzss_pack [--smoke] [--runs N]
//
// --smoke: a small corpus and one run of each, to show that it still works.
#include "lzss_corpus.h"
#include "lzss_encoder.h"
#include "lzss_format.h"
#include "lzss_pack.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Block = 65535;  // the largest file the format holds: "64 KiB"
constexpr double OptimalGoalMs = 50.0;

// --- The greedy reference -------------------------------------------------------

// A greedy parse by exhaustive search: at every byte, every one of the 4096
// window positions, read as the decoder reads them (the prefill, the bytes
// not yet written, a run over the write position); the longest match of 3 or
// more is taken, else a literal. Its file size, pad byte included.
std::size_t greedyReferenceSize(const Bytes& data) {
    Bytes window = lzssStartWindow();
    unsigned w = RingStart;
    std::size_t items = 0;
    std::size_t payload = 0;
    for (std::size_t i = 0; i < data.size();) {
        unsigned limit = static_cast<unsigned>(std::min<std::size_t>(MaxMatch, data.size() - i));
        unsigned best = 0;
        for (unsigned source = 0; source < RingSize && best < limit; ++source) {
            unsigned k = 0;
            while (k < limit) {
                unsigned pos = (source + k) & RingMask;
                unsigned d = (pos - w) & RingMask;
                if ((d < k ? data[i + d] : window[pos]) != data[i + k]) {
                    break;
                }
                ++k;
            }
            best = std::max(best, k);
        }
        unsigned step = best >= static_cast<unsigned>(MinMatch) ? best : 1;
        payload += step == 1 ? 1 : ReferenceBytes;
        ++items;
        for (unsigned k = 0; k < step; ++k) {
            window[w] = data[i + k];
            w = (w + 1) & RingMask;
        }
        i += step;
    }
    std::size_t stream = payload + (items + ItemsPerGroup - 1) / ItemsPerGroup;
    return HeaderSize + stream + (stream == data.size() ? 1 : 0);
}

// --- Timing ---------------------------------------------------------------------

double cpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median processor time of runs calls, in milliseconds; each call repeated
// until it has taken 10 ms, so that short ones are measured with some grain.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        int count = 0;
        double start = cpuSeconds();
        double elapsed = 0;
        do {
            work();
            ++count;
            elapsed = cpuSeconds() - start;
        } while (elapsed < 0.01);
        times.push_back(elapsed * 1000.0 / count);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

const char* levelName(PackLevel level) {
    return level == PackLevel::Greedy ? "greedy" : level == PackLevel::Lazy ? "lazy" : "optimal";
}

struct Entry {
    const char* kind;
    Bytes data;
};

std::vector<Entry> corpus(bool smoke) {
    std::size_t scale = smoke ? 8 : 1;
    return {
        {"text", corpusText(48000 / scale, 101)},
        {"script", corpusScript(32000 / scale, 102)},
        {"x86", corpusX86Code(40000 / scale, 103)},
        {"bitmap", corpusBitmap(64000 / scale, 104)},
        {"records", corpusRecords(16000 / scale, 105)},
        {"random", corpusRandom(8000 / scale, 106)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
            runs = 1;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--smoke] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    bool sound = true;

    // --- Sizes ------------------------------------------------------------------
    std::printf("Packed sizes in bytes, header included (reference: exhaustive greedy parse)\n");
    std::printf("  %-8s %8s %10s %8s %8s %8s %9s\n", "kind", "original", "reference", "greedy",
                "lazy", "optimal", "opt/ref");
    const PackLevel levels[] = {PackLevel::Greedy, PackLevel::Lazy, PackLevel::Optimal};
    std::size_t totalOriginal = 0, totalReference = 0, total[3] = {0, 0, 0};
    for (const Entry& e : corpus(smoke)) {
        std::size_t reference = greedyReferenceSize(e.data);
        std::size_t sizes[3];
        for (int l = 0; l < 3; ++l) {
            PackResult r = packLzss(e.data.data(), e.data.size(), levels[l]);
            sizes[l] = r.fileSize;
            // Each file must give back its data: a figure of a wrong packer is no figure.
            Bytes out(e.data.size());
            DecodeReport report;
            decodeLzss(r.file.data(), r.file.size(), static_cast<unsigned>(e.data.size()),
                       out.data(), report);
            if (r.status != PackStatus::Packed || out != e.data) {
                std::printf("  %s, %s: the packed file does not give back the data\n", e.kind,
                            levelName(levels[l]));
                sound = false;
            }
            total[l] += sizes[l];
        }
        if (sizes[2] > reference) {
            sound = false;
        }
        totalOriginal += e.data.size();
        totalReference += reference;
        std::printf("  %-8s %8zu %10zu %8zu %8zu %8zu %8.2f%%\n", e.kind, e.data.size(), reference,
                    sizes[0], sizes[1], sizes[2], 100.0 * sizes[2] / reference);
    }
    std::printf("  %-8s %8zu %10zu %8zu %8zu %8zu %8.2f%%\n", "total", totalOriginal,
                totalReference, total[0], total[1], total[2], 100.0 * total[2] / totalReference);
    for (int l = 0; l < 3; ++l) {
        std::printf("  %-7s total %zu bytes: %+.2f%% against the reference\n", levelName(levels[l]),
                    total[l],
                    100.0 * (static_cast<double>(total[l]) - static_cast<double>(totalReference)) /
                        static_cast<double>(totalReference));
    }
    std::printf("  optimal never larger than the reference, file by file: %s\n\n", verdict(sound));

    // --- Packing time -------------------------------------------------------------
    std::printf("Packing %zu bytes, median processor time of %d run(s)\n", Block, runs);
    const Entry blocks[] = {{"text", corpusText(Block, 201)},
                            {"x86", corpusX86Code(Block, 202)},
                            {"bitmap", corpusBitmap(Block, 203)},
                            {"zeros", Bytes(Block, 0)}};
    double worstOptimal = 0;
    for (const Entry& b : blocks) {
        std::printf("  %-8s", b.kind);
        for (PackLevel level : levels) {
            double ms = medianMs(runs, [&] {
                PackResult r = packLzss(b.data.data(), b.data.size(), level);
                if (r.fileSize == 0) {
                    std::abort();
                }
            });
            std::printf("  %s %6.2f ms", levelName(level), ms);
            if (level == PackLevel::Optimal) {
                worstOptimal = std::max(worstOptimal, ms);
            }
        }
        std::printf("\n");
    }
    std::printf("  pack --level optimal of 64 KiB: %.2f ms at most (goal < %.0f ms: %s)\n\n",
                worstOptimal, OptimalGoalMs, verdict(worstOptimal < OptimalGoalMs));

    // --- Unpacking speed ------------------------------------------------------------
    std::printf("Unpacking 64 KiB, MB of output per second of processor time\n");
    auto input = std::make_unique<InputBuffer>();
    Bytes expansion(Block);
    std::vector<std::uint8_t> sink(InputBufferSize + 1);
    for (const Entry& b : blocks) {
        PackResult r = packLzss(b.data.data(), b.data.size(), PackLevel::Optimal);
        std::memset(input->bytes, 0, sizeof input->bytes);
        std::memcpy(input->bytes, r.file.data(), r.file.size());
        DecodeReport report;
        double decodeMs = medianMs(runs, [&] {
            decodeLzss(input->bytes, InputBufferSize, Block, expansion.data(), report);
        });
        std::FILE* out = fmemopen(sink.data(), sink.size(), "wb");
        double expandMs = medianMs(runs, [&] {
            std::rewind(out);
            expandLzss(*input, Block, out);
            std::fflush(out);
        });
        std::fclose(out);
        if (expansion != b.data || !std::equal(b.data.begin(), b.data.end(), sink.begin())) {
            std::printf("  %s: a decoder does not give back the data\n", b.kind);
            sound = false;
        }
        double decodeRate = Block / decodeMs / 1000.0;
        double expandRate = Block / expandMs / 1000.0;
        std::printf("  %-8s decodeLzss (unpack) %7.0f MB/s   expandLzss %7.0f MB/s   %.2fx\n",
                    b.kind, decodeRate, expandRate, decodeRate / expandRate);
    }
    std::printf("  one decoder: expandLzss is decodeLzss and one write of the expansion\n");
    if (smoke) {
        std::printf("\nSmoke run: one run each; the times above say nothing about speed.\n");
    }
    return sound ? 0 : 1;
}
