#include "registry.h"

#include "cpm_type.h"
#include "fat12_type.h"
#include "fbasic_type.h"
#include "flat_type.h"
#include "hubasic_type.h"
#include "msxdos_type.h"
#include "n88basic_type.h"

#include <cstdint>

namespace fs {

// The one list. A file system is registered by its line here.
const std::vector<const FileSystemType*>& fileSystems() {
    static const std::vector<const FileSystemType*> List = {
        &fat12::Type,     // PC-98, FM TOWNS, X68000 and DOS disks
        &flat::Type,      // the flat directory tables of PC-98 games
        &hubasic::Type,   // Sharp X1
        &fbasic::Type,    // Fujitsu FM-7
        &n88basic::Type,  // NEC PC-8801, PC-8001, PC-6001, PC-98
        &msxdos::Type,    // MSX
        &cpm::Type,       // CP/M 2.2 of the machines above
    };
    return List;
}

const FileSystemType* findFileSystem(const std::string& name) {
    for (const FileSystemType* t : fileSystems()) {
        if (name == t->name) {
            return t;
        }
    }
    return nullptr;
}

std::string fileSystemList() {
    const auto& list = fileSystems();
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += i + 1 == list.size() ? " or " : ", ";
        }
        out += list[i]->description;
    }
    return out;
}

namespace {

using ViewFunction = bool (*)(const image::Disk&, SectorView&, image::Problem&);

// The views of one disk, each made once for every file system that reads
// the same order.
struct Views {
    struct Made {
        ViewFunction fn = nullptr;
        bool ok = false;
        SectorView view;
        image::Problem why{};
    };
    std::vector<Made> made;

    std::size_t get(const image::Disk& disk, ViewFunction fn) {
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (made[i].fn == fn) {
                return i;
            }
        }
        made.emplace_back();
        made.back().fn = fn;
        made.back().ok = fn(disk, made.back().view, made.back().why);
        return made.size() - 1;
    }
};

}  // namespace

Choice choose(const image::Disk* disk, const SectorView* regular, const MountOptions& options,
              const FileSystemType* forced) {
    Choice c;
    Views views;
    std::size_t winner = SIZE_MAX;  // the winner's view among views, when made here
    bool viewTried = false;
    for (const FileSystemType* t : fileSystems()) {
        if ((forced != nullptr && t != forced) ||
            (options.rootEntries != 0 && !t->caps.rootEntries) ||
            (!options.cpmFormat.empty() && t != &cpm::Type)) {
            continue;
        }
        const SectorView* view = nullptr;
        std::size_t made = SIZE_MAX;
        // With no disk the regular sectors are all there is: a file system
        // of an order of its own reads a regular disk in the regular order.
        if (regular != nullptr && (t->view == &regularView || disk == nullptr)) {
            view = regular;
        } else if (disk != nullptr) {
            made = views.get(*disk, t->view);
            if (views.made[made].ok) {
                view = &views.made[made].view;
            } else if (!viewTried) {
                c.irregular = true;
                c.viewProblem = views.made[made].why;
            }
            viewTried = true;
        } else {
            continue;
        }
        ProbeResult p = t->probe(disk, view, options);
        if (p.score <= 0) {
            if (c.whyNot.empty()) {
                c.whyNot = p.whyNot;
            }
            continue;
        }
        if (p.score < c.probe.score) {
            continue;
        }
        if (p.score == c.probe.score) {
            if (c.tied.empty()) {
                c.tied.push_back(c.type);
            }
            c.tied.push_back(t);
            c.type = nullptr;
            continue;
        }
        c.tied.clear();
        c.type = t;
        c.probe = p;
        winner = made;
    }
    if (c.type != nullptr || !c.tied.empty()) {
        c.irregular = false;
        c.whyNot.clear();
    }
    // The sectors read straight from the image stay the caller's: only a
    // view made here is handed on for mount.
    if (c.type != nullptr && winner != SIZE_MAX) {
        c.view = std::move(views.made[winner].view);
    }
    return c;
}

ProbeResult describe(const image::Disk& disk) {
    ProbeResult best;
    bool found = false;
    Views views;
    for (const FileSystemType* t : fileSystems()) {
        const Views::Made& m = views.made[views.get(disk, t->view)];
        ProbeResult p = t->probe(&disk, m.ok ? &m.view : nullptr, MountOptions());
        if (p.text.empty()) {
            continue;
        }
        if (!found || p.score > best.score) {
            best = p;
            found = true;
        }
    }
    if (!found) {
        best.text = "no file system";
        best.tag = "unknown";
    }
    return best;
}

}  // namespace fs
