#include "registry.h"

#include "fat12_type.h"
#include "flat_type.h"

namespace fs {

// The one list. A file system is registered by its line here.
const std::vector<const FileSystemType*>& fileSystems() {
    static const std::vector<const FileSystemType*> List = {
        &fat12::Type,
        &flat::Type,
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

Choice choose(const image::Disk* disk, const SectorView* regular, const MountOptions& options,
              const FileSystemType* forced) {
    Choice c;
    bool viewTried = false;
    for (const FileSystemType* t : fileSystems()) {
        if ((forced != nullptr && t != forced) ||
            (options.rootEntries != 0 && !t->caps.rootEntries)) {
            continue;
        }
        SectorView own;
        const SectorView* view = nullptr;
        if (regular != nullptr && t->view == &regularView) {
            view = regular;
        } else if (disk != nullptr) {
            image::Problem why{};
            if (t->view(*disk, own, why)) {
                view = &own;
            } else if (!viewTried) {
                c.irregular = true;
                c.viewProblem = why;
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
        // The sectors read straight from the image stay the caller's: only a
        // view made here is kept for mount.
        c.view = view == &own ? std::move(own) : SectorView();
    }
    if (c.type != nullptr || !c.tied.empty()) {
        c.irregular = false;
        c.whyNot.clear();
    }
    return c;
}

ProbeResult describe(const image::Disk& disk) {
    ProbeResult best;
    bool found = false;
    for (const FileSystemType* t : fileSystems()) {
        SectorView view;
        image::Problem why{};
        bool inOrder = t->view(disk, view, why);
        ProbeResult p = t->probe(&disk, inOrder ? &view : nullptr, MountOptions());
        if (p.text.empty()) {
            continue;
        }
        if (!found || p.score > best.score) {
            best = p;
            found = true;
        }
    }
    if (!found) {
        best.text = "unknown";
        best.tag = "unknown";
    }
    return best;
}

void carry(const image::Disk& disk, std::vector<std::string>& state) {
    const auto& list = fileSystems();
    state.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->carry != nullptr) {
            state[i] = list[i]->carry(disk, state[i]);
        }
    }
}

}  // namespace fs
