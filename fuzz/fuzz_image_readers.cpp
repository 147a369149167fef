// The container readers over arbitrary bytes: the input read as each
// container in turn (and as whatever it is recognised as), every disk
// analysed and encoded into every container, with --lossy.
#include "disk_analysis.h"
#include "image_file.h"
#include "raw_container.h"
#include "registry.h"

#include <cstdint>

namespace {
constexpr int MaxDisksPerInput = 8;  // enough to cross disk boundaries, bounded per run
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using image::Container;
    const std::optional<Container> formats[] = {std::nullopt,   Container::D88, Container::Raw,
                                                Container::Fdi, Container::Dim, Container::Nfd};
    for (const std::optional<Container>& format : formats) {
        image::OpenOptions options;
        options.format = format;
        if (format == Container::Raw) {
            options.geometry = image::Geometry{2, 2, 4, 1};
        }
        image::ImageReader reader;
        if (reader.openMemory(data, size, options, "input.d88") != image::OpenResult::Ok) {
            continue;
        }
        if (reader.countDisks() < 0) {
            __builtin_trap();
        }
        image::DiskRead d;
        for (int n = 0; n < MaxDisksPerInput && reader.next(d); ++n) {
            std::vector<image::Problem> problems;
            image::findAnomalies(d.disk, problems);
            fs::describe(d.disk);
            image::summarise(d.disk);
            image::EncodeOptions lossy;
            lossy.lossy = true;
            for (Container to :
                 {Container::D88, Container::Raw, Container::Fdi, Container::Dim, Container::Nfd}) {
                image::Bytes out;
                std::vector<image::Problem> drops;
                if (image::encodeDisk(to, d.disk, lossy, out, drops) != image::EncodeResult::Ok) {
                    continue;
                }
                // What we wrote reads back as one disk.
                image::OpenOptions again;
                again.format = to;
                image::ImageReader back;
                image::Geometry g;
                std::vector<image::Problem> misfits;
                if (to == Container::Raw && image::regularGeometry(d.disk, g, misfits, true)) {
                    again.geometry = g;
                }
                if (back.openMemory(out.data(), out.size(), again) == image::OpenResult::Ok) {
                    image::DiskRead b;
                    if (!back.next(b)) {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    return 0;
}
