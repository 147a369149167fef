/*
 * Reads, changes, formats and checks disks that keep files as FAT chains of 16-sector clusters, in
 * the three sizes of the Layouts table. layoutOf or layoutNamed picks a row of that table,
 * looksLikeHuBasic tests the bytes against it, and openVolume wraps bytes and row in a HuVolume.
 * Lookups go from a path through resolve to a 16-bit-plus entry, and from its first cluster
 * through readChain to the sectors. Changes are made to a copy of the volume's bytes that is
 * swapped in as the last step, so an early return leaves the volume untouched. No offset is
 * checked against the buffer on the way, so the bytes must have the size the layout states.
 */
#include "hubasic.h"

#include "disk_names.h"
#include "host_system.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace fs::hubasic {

namespace {

// Volumes keep references to these rows and the lookups return pointers to them, so the table must
// last as long as the program. The cluster numbers tie to the geometry through the assertions
// below: a new row needs its own assertions, as none of them reads the table.
const Layout Layouts[] = {
    {"2d", "2D", 40, 2, 16, 80, 14, 1, 1, 2},
    {"2dd", "2DD", 80, 2, 16, 160, 14, 2, 1, 2},
    {"2hd", "2HD", 77, 2, 26, 250, 28, 2, 2, 3},
};
// Every cluster lies on the disk, and the FAT has a slot for each.
static_assert(80 * SectorsPerCluster == 40 * 2 * 16);
// 160 clusters of 16 sectors are 2560 sectors, exactly 80 x 2 x 16.
static_assert(160 * SectorsPerCluster == 80 * 2 * 16);
// Here the clusters do not come out even: 250 x 16 is 4000 of the disk's 4004 sectors, and the
// last 4 belong to no cluster.
static_assert(250 * SectorsPerCluster <= 77 * 2 * 26);
// The two larger layouts may spread their slots over two FAT sectors, which is why fatAt divides
// by FatSlotsPerSector.
static_assert(250 <= 2 * FatSlotsPerSector && 160 <= 2 * FatSlotsPerSector);

constexpr const char* KindBinary = "BIN";
constexpr const char* KindBasic = "BAS";
constexpr const char* KindAscii = "ASC";
constexpr const char* KindDirectory = "DIR";

// Low byte first, matching readU16le: 0x1234 is stored as 34 12. Bits above the low 16 are dropped
// without a word, so callers check the range themselves.
void writeU16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// 0x59 gives 59. A nibble above 9 is not refused, so a damaged date yields odd numbers and no
// error: 0x1F gives 25.
int fromBcd(std::uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

// Keeps the last two decimal digits: 59 gives 0x59 and 123 gives 0x23.
std::uint8_t toBcd(int v) {
    return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

// A mode of a file or directory the BASIC writes: one kind bit, no 0x08.
bool validMode(std::uint8_t mode) {
    if ((mode & ModeInvalid) != 0) {
        return false;
    }
    // Counting the kind bits catches both a mode with none and a mode with two. The read-only,
    // hidden and verify bits do not enter the count.
    int kinds = 0;
    for (std::uint8_t bit : {ModeBinary, ModeBasic, ModeAscii, ModeDirectory}) {
        kinds += (mode & bit) != 0 ? 1 : 0;
    }
    return kinds == 1;
}

// Meant for modes that passed validMode: with exactly one kind bit set the order of the tests does
// not matter, and what is left at the end can only be ASCII.
const char* kindOf(std::uint8_t mode) {
    if ((mode & ModeDirectory) != 0) {
        return KindDirectory;
    }
    if ((mode & ModeBinary) != 0) {
        return KindBinary;
    }
    return (mode & ModeBasic) != 0 ? KindBasic : KindAscii;
}

// "R" read-only, "H" hidden, "V" verify after write, "P" a password; "-"
// for each that is not set.
std::string attributeLetters(const std::uint8_t* e) {
    // The letters stand in fixed places, so a read-only file with a password gives R--P.
    std::string out;
    out += (e[EntryMode] & ModeReadOnly) != 0 ? 'R' : '-';
    out += (e[EntryMode] & ModeHidden) != 0 ? 'H' : '-';
    out += (e[EntryMode] & ModeVerify) != 0 ? 'V' : '-';
    out += e[EntryPassword] != NoPassword ? 'P' : '-';
    return out;
}

// A field's bytes without the padding after them.
std::string trimmed(const std::uint8_t* p, int n) {
    // Trims from the end only, so padding bytes inside a name survive. A field of nothing but
    // padding gives an empty string.
    while (n > 0 && (p[n - 1] == Padding || p[n - 1] == 0x00)) {
        --n;
    }
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// "NAME.EXT" of an entry, "NAME" when the extension is blank; a "/" in the
// bytes becomes "_" so that the name stays one path component.
std::string entryName(const std::uint8_t* e) {
    // Both fields are trimmed before the dot goes in, which is the form HuName::shown builds too.
    // findIn depends on the two agreeing.
    std::string name = trimmed(e + EntryName, NameBytes);
    std::string ext = trimmed(e + EntryExtension, ExtensionBytes);
    if (!ext.empty()) {
        name += "." + ext;
    }
    replaceSlashes(&name[0]);
    return name;
}

// The name split as the entry keeps it; false, with why, when it does not
// fit or would read back otherwise.
struct HuName {
    std::string base, ext;
    std::string shown() const { return ext.empty() ? base : base + "." + ext; }
};

// Splits at the last dot, so A.B.C becomes base A.B and extension C. Searching by bytes is sound
// for Shift_JIS too: the second byte of a pair starts at 0x40, above both the dot and the slash.
// On false, out may hold parts that do not fit.
bool splitName(const std::string& name, HuName& out, std::string& why) {
    std::size_t dot = name.rfind('.');
    out.base = dot == std::string::npos ? name : name.substr(0, dot);
    out.ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (out.base.empty()) {
        why = "no name before the extension";
        return false;
    }
    if (out.base.size() > static_cast<std::size_t>(NameBytes)) {
        why = "more than 13 bytes before the extension";
        return false;
    }
    if (out.ext.size() > static_cast<std::size_t>(ExtensionBytes)) {
        why = "more than 3 bytes of extension";
        return false;
    }
    // Bytes from 0x80 up pass, as Shift_JIS names need them.
    for (char c : name) {
        auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b == 0x7F || c == '/') {
            why = "a control character";
            return false;
        }
    }
    // These names would fit but come back changed: trimmed drops a trailing space, and a name
    // ending in a dot has a blank extension, so entryName would return it without the dot. A later
    // lookup by the name given would then miss the file.
    if (out.base.back() == ' ' || (!out.ext.empty() && out.ext.back() == ' ') ||
        (dot != std::string::npos && out.ext.empty())) {
        why = "a space or dot at its end, which the padding would take";
        return false;
    }
    return true;
}

// The first n bytes of s, not cutting a Shift_JIS pair.
std::string cut(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<std::uint8_t>(s[i]);
        // A lead byte counts as two, so a pair either fits whole or is left out: 12 ASCII bytes
        // followed by a pair, cut to 13, leave 12.
        std::size_t w = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
        if (i + w > n) {
            break;
        }
        i += w;
    }
    // A lead byte as the very last byte moves i one past the end of s; the minimum brings it back.
    return s.substr(0, std::min(i, s.size()));
}

// A name made to fit (put --rename): control bytes and "/" become "_",
// the parts are cut to 13 and 3 bytes, trailing spaces dropped.
HuName fittedName(const std::string& name) {
    // Cleaning comes before the split and changes no dots, so the split falls where splitName
    // would put it.
    std::string clean = name;
    for (char& c : clean) {
        auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b == 0x7F || c == '/') {
            c = '_';
        }
    }
    HuName n;
    std::size_t dot = clean.rfind('.');
    n.base = dot == std::string::npos ? clean : clean.substr(0, dot);
    n.ext = dot == std::string::npos ? std::string() : clean.substr(dot + 1);
    n.base = cut(n.base, NameBytes);
    n.ext = cut(n.ext, ExtensionBytes);
    // Spaces go after the cut, because cutting can leave a space at the end that stood inside the
    // name before.
    while (!n.base.empty() && n.base.back() == ' ') {
        n.base.pop_back();
    }
    while (!n.ext.empty() && n.ext.back() == ' ') {
        n.ext.pop_back();
    }
    // An entry needs a base: .BAS becomes _.BAS. The fitted name may equal that of a file already
    // there; put looks it up afterwards and applies its replace rule.
    if (n.base.empty()) {
        n.base = "_";
    }
    return n;
}

// Five bytes: year, month and weekday, day, hour, minute, all BCD but the second. That one has the
// month from 1 in the high nibble and the weekday from 0 for Sunday in the low one, so a Saturday
// in December is 0xC6. Seconds are not kept.
void encodeDate(std::time_t when, std::uint8_t* d) {
    std::tm tm{};
    if (!host::localTime(when, tm)) {
        // All zero means month 0, which toEntry reads as no date.
        std::fill(d, d + DateBytes, 0);
        return;
    }
    // tm_year counts from 1900, so 2005 is 105 and is stored as 0x05; toEntry gets the century
    // back from CenturyPivot.
    d[0] = toBcd(tm.tm_year % 100);
    d[1] = static_cast<std::uint8_t>((tm.tm_mon + 1) << 4 | tm.tm_wday);
    d[2] = toBcd(tm.tm_mday);
    d[3] = toBcd(tm.tm_hour);
    d[4] = toBcd(tm.tm_min);
}

// The volume's bytes and layout, read.
struct Disk {
    // Both members are references: a Disk owns nothing, is cheap to make, and must not outlive the
    // bytes it looks at. Made over a DiskChange's bytes, it sees the changes made so far.
    const Bytes& b;
    const Layout& l;

    // The low byte of a slot. Its high byte lies FatHighOffset further on, so the two halves of a
    // slot are not neighbours. Slot FatSlotsPerSector + 3 is the byte at offset 3 of the second
    // FAT sector.
    std::size_t fatAt(unsigned c) const {
        return (l.fatLba + c / FatSlotsPerSector) * SectorBytes + c % FatSlotsPerSector;
    }
    std::uint8_t low(unsigned c) const { return b[fatAt(c)]; }
    std::uint8_t high(unsigned c) const { return b[fatAt(c) + FatHighOffset]; }
    // Both halves count: a link to cluster 128 has a low byte of 0 and a high byte of 1, and
    // formatVolume frees slots by zeroing them, so the low byte alone could not tell the two
    // apart.
    bool isFree(unsigned c) const { return low(c) == FatFree && high(c) == FatFree; }
    const std::uint8_t* cluster(unsigned c) const { return b.data() + c * ClusterBytes; }
    const std::uint8_t* entry(std::size_t offset) const { return b.data() + offset; }
    std::size_t entryAt(unsigned dirCluster, unsigned i) const {
        return dirCluster * ClusterBytes + i * EntryBytes;
    }
    // Clusters below reserved hold the system and the root directory. Keeping chains out of them
    // means that no file or subdirectory can claim, and no removal can free, those clusters.
    bool inData(unsigned c) const { return c >= l.reserved && c < l.clusters; }
};

// The same bytes changed: a copy of the volume's, so that a change that
// fails half way leaves the volume as it was.
struct DiskChange : Disk {
    // The same buffer as b, but writable. Reads through the Disk part therefore see each write at
    // once, which put relies on when it allocates clusters it has just freed.
    Bytes& w;

    DiskChange(Bytes& bytes, const Layout& layout) : Disk{bytes, layout}, w(bytes) {}
    void setSlot(unsigned c, std::uint8_t lo, std::uint8_t hi) {
        w[fatAt(c)] = lo;
        w[fatAt(c) + FatHighOffset] = hi;
    }
    // Splits the number as linkTarget joins it: cluster 200 is stored as low 72 and high 1, and 1
    // x 128 + 72 is 200 again. The low byte stays under 0x80, which marks the slot as a link.
    void link(unsigned c, unsigned next) {
        setSlot(c, static_cast<std::uint8_t>(next % FatLinkLimit),
                static_cast<std::uint8_t>(next / FatLinkLimit));
    }
    // Ends the chain at c. sectorsUsed runs from 1 to 16 and is stored less 1, so a chain whose
    // last cluster uses no sector cannot be written.
    void end(unsigned c, unsigned sectorsUsed) {
        setSlot(c, static_cast<std::uint8_t>(FatLastMin + sectorsUsed - 1), 0);
    }
    // These two hide the read-only versions in Disk when called on a DiskChange that is not const.
    // The pointers stay good as long as the buffer is not resized.
    std::uint8_t* cluster(unsigned c) { return w.data() + c * ClusterBytes; }
    std::uint8_t* entry(std::size_t offset) { return w.data() + offset; }
};

// The cluster a slot below 0x80 links to.
unsigned linkTarget(std::uint8_t low, std::uint8_t high) {
    return unsigned{high} * FatLinkLimit + low;
}

// A chain read from the FAT: its clusters and the sectors its last one uses.
struct Chain {
    std::vector<unsigned> clusters;
    unsigned lastSectors = 0;
    // The room in the chain, not the file's length: whole clusters but for the last, which counts
    // its used sectors only.
    std::size_t bytes() const {
        return clusters.empty() ? 0
                                : (clusters.size() - 1) * ClusterBytes + lastSectors * SectorBytes;
    }
};

// Follows a chain from start. Every cluster is visited once at most, so the
// walk ends within the disk's cluster count.
Error readChain(const Disk& d, unsigned start, Chain& out) {
    // After an error out holds the clusters walked so far and lastSectors is 0, so callers test
    // the result before they use the chain. On success it holds at least one cluster and
    // lastSectors is at least 1.
    out = Chain();
    if (!d.inData(start)) {
        return Error::ClusterOutOfRange;
    }
    std::vector<bool> seen(d.l.clusters, false);
    unsigned c = start;
    for (unsigned steps = 0; steps < d.l.clusters; ++steps) {
        // Tested before the cluster is added, so a chain coming back on itself does not list a
        // cluster twice.
        if (seen[c]) {
            return Error::ChainLoop;
        }
        seen[c] = true;
        out.clusters.push_back(c);
        const std::uint8_t lo = d.low(c), hi = d.high(c);
        // Tested ahead of the link case, since a freed slot would otherwise read as a link to a
        // low cluster.
        if (lo == FatFree && hi == FatFree) {
            return Error::FreeInChain;
        }
        if (lo >= FatLastMin && lo <= FatLastMax) {
            out.lastSectors = (lo & FatUsedMask) + 1u;
            return Error::None;
        }
        if (lo >= FatLinkLimit) {
            return Error::ClusterOutOfRange;  // a value no slot holds
        }
        const unsigned next = linkTarget(lo, hi);
        // Checked before the next round, which indexes seen and the FAT with this number.
        if (!d.inData(next)) {
            return Error::ClusterOutOfRange;
        }
        c = next;
    }
    return Error::ChainLoop;
}

unsigned firstCluster(const std::uint8_t* e) {
    // The third byte supplies bits 16 and up. The number may lie far outside the disk; readChain
    // refuses it then.
    return static_cast<unsigned>(e[EntryClusterHigh]) << 16 | readU16le(e + EntryCluster);
}

// A file's length in bytes from its entry and chain: the size field, or for
// an ASCII file whose size field is 0, up to the first 0x1A of the last
// sector it uses.
Error fileLength(const Disk& d, const std::uint8_t* e, const Chain& chain, std::size_t& length) {
    const unsigned size = readU16le(e + EntrySize);
    // Size 0 with the ASCII bit means the length was not recorded, either because the file is
    // empty or because it is over 65535 bytes.
    if ((e[EntryMode] & ModeAscii) != 0 && size == 0) {
        // Needs a chain that readChain accepted: that has at least one used sector, so the
        // subtraction cannot wrap below zero.
        const std::size_t before = chain.bytes() - SectorBytes;
        const std::uint8_t* last =
            d.cluster(chain.clusters.back()) + (chain.lastSectors - 1) * SectorBytes;
        // Without a 0x1A in it the whole last sector counts as text. An earlier 0x1A is not looked
        // for, and a file holding it as its first byte of its only sector has length 0.
        const std::uint8_t* stop = std::find(last, last + SectorBytes, TextEnd);
        length = before + static_cast<std::size_t>(stop - last);
        return Error::None;
    }
    // A chain longer than the size needs is accepted here; checkVolume is what reports the spare
    // sectors.
    if (size > chain.bytes()) {
        return Error::ChainTooShort;
    }
    length = size;
    return Error::None;
}

// The chain an entry holds, a file's checked against its length: damage of
// either refuses any change that would free it.
Error entryChain(const Disk& d, const std::uint8_t* e, Chain& chain) {
    Error err = readChain(d, firstCluster(e), chain);
    std::size_t length = 0;
    // Directories have no length to check: makeDirectory writes 0 in their size field.
    if (err == Error::None && (e[EntryMode] & ModeDirectory) == 0) {
        err = fileLength(d, e, chain, length);
    }
    return err;
}

struct Found {
    // Offsets rather than pointers, so a result found in one buffer also fits a copy of it.
    std::size_t offset = 0;  // the entry in the volume's bytes
    std::string name;
};

// The entries of the directory in dirCluster, in order, up to the first
// never-used one; deleted and invalid entries are passed over.
std::vector<Found> directoryEntries(const Disk& d, unsigned dirCluster) {
    std::vector<Found> out;
    // A directory is one cluster, so the count of entries bounds the scan when no end mark is
    // there.
    for (unsigned i = 0; i < EntriesPerDirectory; ++i) {
        const std::size_t at = d.entryAt(dirCluster, i);
        const std::uint8_t mode = d.b[at];
        // Whatever lies past the end mark is not looked at, even if it resembles an entry.
        // freeSlot has to move the mark on for that reason.
        if (mode == ModeEnd) {
            break;
        }
        if (mode == ModeDeleted || !validMode(mode)) {
            continue;
        }
        out.push_back({at, entryName(d.entry(at))});
    }
    return out;
}

// Compares bytes exactly, upper and lower case apart. Of two entries with one name the first wins.
bool findIn(const Disk& d, unsigned dirCluster, const std::string& name, Found& out) {
    for (const Found& f : directoryEntries(d, dirCluster)) {
        if (f.name == name) {
            out = f;
            return true;
        }
    }
    return false;
}

// The components of a path; false for "." or "..".
bool splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t start = 0;
    // The test includes the end itself, where find reports nothing and the last, empty part is
    // dropped. Doubled, leading and trailing slashes vanish: /a//b/ gives a and b, and an empty
    // path gives no parts, which stands for the root.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(start, slash - start);
        if (part == "." || part == "..") {
            return false;
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return true;
}

// The cluster of the directory a subdirectory entry names, its chain one
// cluster long.
Error subdirectoryCluster(const Disk& d, const std::uint8_t* e, unsigned& cluster) {
    Chain chain;
    Error err = readChain(d, firstCluster(e), chain);
    if (err != Error::None) {
        return err;
    }
    // Only the first cluster is used, even if the chain goes on.
    cluster = chain.clusters.front();
    return Error::None;
}

// Walks parts from the root; dirCluster is the directory the last one names
// (or the root), entry the last one's entry when parts is not empty.
Result resolve(const Disk& d, const std::vector<std::string>& parts, unsigned& dirCluster,
               Found& entry, bool wantDirectory) {
    // With wantDirectory false this ends as the directory holding the last component, not the one
    // it names. With no parts it is the root, and entry is left as it was.
    dirCluster = d.l.directoryCluster;
    std::string sofar;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Collects the path so far, so an error names the component that failed: for a/b/c with b
        // missing it is a/b.
        sofar += (i == 0 ? "" : "/") + parts[i];
        if (!findIn(d, dirCluster, parts[i], entry)) {
            return {Error::NotFound, sofar};
        }
        const std::uint8_t* e = d.entry(entry.offset);
        const bool last = i + 1 == parts.size();
        if ((e[EntryMode] & ModeDirectory) == 0) {
            // A file can only be the last component, and not even that when a directory is wanted.
            if (!last || wantDirectory) {
                return {Error::NotADirectory, sofar};
            }
            return {};
        }
        if (last && !wantDirectory) {
            return {};  // the entry itself, damaged or not: its fault is in its listing
        }
        // Each component costs one step, so directories that contain each other cannot keep this
        // loop running.
        Error err = subdirectoryCluster(d, e, dirCluster);
        if (err != Error::None) {
            return {err, sofar};
        }
    }
    return {};
}

Entry toEntry(const Disk& d, const Found& f, int depth) {
    const std::uint8_t* e = d.entry(f.offset);
    Entry out;
    out.name = f.name;
    out.directory = (e[EntryMode] & ModeDirectory) != 0;
    out.kind = kindOf(e[EntryMode]);
    out.attributes = attributeLetters(e);
    const std::uint8_t* date = e + EntryDate;
    // The month's nibble alone decides; the rest of the date is not checked for range.
    out.hasTime = (date[1] >> 4) != 0;  // month 0: no date kept
    if (out.hasTime) {
        const int year = fromBcd(date[0]);
        out.time.year = year < CenturyPivot ? 2000 + year : 1900 + year;
        out.time.month = date[1] >> 4;
        out.time.day = fromBcd(date[2]);
        out.time.hour = fromBcd(date[3]);
        out.time.minute = fromBcd(date[4]);
        out.time.second = 0;
    }
    out.start = firstCluster(e);
    out.depth = depth;
    // The entry's offset in the volume's bytes, by which extents finds it again without walking
    // the path.
    out.handle = f.offset;
    Chain chain;
    out.fault = readChain(d, out.start, chain);
    if (out.fault == Error::None) {
        // Three clusters with 5 sectors used in the last are 2 x 16 + 5 = 37 sectors.
        out.sectors = static_cast<unsigned>((chain.clusters.size() - 1) * SectorsPerCluster +
                                            chain.lastSectors);
    }
    if (!out.directory) {
        out.hasAddresses = true;
        out.load = readU16le(e + EntryLoad);
        out.exec = readU16le(e + EntryExec);
        std::size_t length = 0;
        if (out.fault == Error::None) {
            out.fault = fileLength(d, e, chain, length);
        }
        // With a fault the raw size field is shown, as there is no chain to measure against.
        out.size = out.fault == Error::None ? length : readU16le(e + EntrySize);
    }
    return out;
}

// The first entry a new file may take in dirCluster: a deleted one, or the
// first never used (the one after it then ends the directory).
bool freeSlot(DiskChange& d, unsigned dirCluster, std::size_t& at) {
    for (unsigned i = 0; i < EntriesPerDirectory; ++i) {
        const std::size_t here = d.entryAt(dirCluster, i);
        const std::uint8_t mode = d.b[here];
        // Taken without touching its neighbours, since the directory goes on after it. Entries
        // with an invalid mode are neither deleted nor the end, so they are passed over and not
        // overwritten.
        if (mode == ModeDeleted) {
            at = here;
            return true;
        }
        if (mode == ModeEnd) {
            // The next entry may hold old bytes the end mark was hiding. Without a mark written
            // there they would turn into files. The last entry needs none, as the scan stops at
            // the count.
            if (i + 1 < EntriesPerDirectory) {
                d.w[d.entryAt(dirCluster, i + 1)] = ModeEnd;
            }
            at = here;
            return true;
        }
    }
    return false;
}

// n free clusters in ascending order, or n in a row (a boot program);
// false when the disk has not that many.
bool allocate(const Disk& d, unsigned n, bool contiguous, std::vector<unsigned>& out) {
    out.clear();
    // With clusters 5, 6, 8, 9 and 10 free and n = 3 this gives 5, 6, 8, or 8, 9, 10 in a row: the
    // used cluster 7 throws away the run begun at 5. Nothing is marked as used here; writeChain
    // does that. On false, out may hold a part of the clusters.
    for (unsigned c = d.l.reserved; c < d.l.clusters && out.size() < n; ++c) {
        if (!d.isFree(c)) {
            if (contiguous) {
                out.clear();
            }
            continue;
        }
        out.push_back(c);
    }
    return out.size() == n;
}

unsigned freeClusters(const Disk& d) {
    unsigned n = 0;
    for (unsigned c = d.l.reserved; c < d.l.clusters; ++c) {
        n += d.isFree(c) ? 1 : 0;
    }
    return n;
}

void freeChain(DiskChange& d, const Chain& chain) {
    // Only the FAT slots change; the data stays in the clusters until something is written over
    // it.
    for (unsigned c : chain.clusters) {
        d.setSlot(c, FatFree, FatFree);
    }
}

// Data written into a chain: each sector it uses cleared first, then filled.
void writeChain(DiskChange& d, const std::vector<unsigned>& clusters, const Bytes& data,
                unsigned sectors) {
    // Needs at least one cluster and a sector count that ends in the last of them. Clearing first
    // keeps a former file's bytes out of the tail of the last sector; sectors of the cluster past
    // the count keep their old contents.
    for (unsigned s = 0; s < sectors; ++s) {
        std::uint8_t* p =
            d.cluster(clusters[s / SectorsPerCluster]) + (s % SectorsPerCluster) * SectorBytes;
        std::fill(p, p + SectorBytes, 0);
        const std::size_t from = std::size_t{s} * SectorBytes;
        if (from < data.size()) {
            const std::size_t n = std::min(SectorBytes, data.size() - from);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n, p);
        }
    }
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) {
        d.link(clusters[i], clusters[i + 1]);
    }
    // 20 sectors in 2 clusters leave 20 - 16 = 4 for the last one.
    const unsigned last = sectors - static_cast<unsigned>(clusters.size() - 1) * SectorsPerCluster;
    d.end(clusters.back(), last);
}

void fillEntry(std::uint8_t* e, std::uint8_t mode, const HuName& name, unsigned size, unsigned load,
               unsigned exec, std::time_t when, unsigned cluster) {
    // Overwrites the whole entry, so nothing of its former owner stays. The name must fit its
    // fields already, as splitName and fittedName see to, because the copies below do not check.
    // For the boot entry the last argument is a sector number, not a cluster.
    std::fill(e, e + EntryBytes, 0);
    e[EntryMode] = mode;
    std::fill(e + EntryName, e + EntryName + NameBytes + ExtensionBytes, Padding);
    std::copy(name.base.begin(), name.base.end(), e + EntryName);
    std::copy(name.ext.begin(), name.ext.end(), e + EntryExtension);
    // Set after the clearing, since attributeLetters shows a password for any value but this one.
    e[EntryPassword] = NoPassword;
    writeU16(e + EntrySize, size);
    writeU16(e + EntryLoad, load);
    writeU16(e + EntryExec, exec);
    encodeDate(when, e + EntryDate);
    e[EntryClusterHigh] = 0;
    writeU16(e + EntryCluster, cluster);
}

// putting adds the hint about --rename, which makeDirectory does not offer.
Result badName(const std::string& path, const std::string& why, bool putting) {
    Result r{Error::BadName, path};
    r.detail = "is no Hu-BASIC name (" + why + ")";
    if (putting) {
        r.note = "names are 13 bytes, a dot and 3; --rename cuts it to fit";
    }
    return r;
}

class HuVolume : public Volume {
  public:
    // Takes over the view but only refers to the layout, which must outlive the volume.
    HuVolume(SectorView view, const Layout& layout) : view_(std::move(view)), layout_(layout) {}

    VolumeInfo info() const override {
        VolumeInfo i;
        // Whole free clusters, so a file can take up more of this than its length.
        i.freeBytes = std::uint64_t{freeClusters(disk())} * ClusterBytes;
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        std::vector<std::string> parts;
        // An empty path or a lone slash is refused: the root has no entry to return.
        if (!splitPath(path, parts) || parts.empty()) {
            return {Error::BadPath, path};
        }
        unsigned dir = 0;
        Found f;
        Result r = resolve(disk(), parts, dir, f, false);
        if (r.ok()) {
            // A damaged entry is still found, with success as the result and the damage in the
            // entry's fault.
            entry = toEntry(disk(), f, 0);
        }
        return r;
    }

    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault&) const override {
        std::vector<std::string> parts;
        if (!splitPath(dirPath, parts)) {
            return {Error::BadPath, dirPath};
        }
        unsigned dir = 0;
        Found f;
        Result r = resolve(disk(), parts, dir, f, true);
        if (!r.ok()) {
            return r;
        }
        std::string prefix;
        for (const std::string& p : parts) {
            prefix += p + "/";
        }
        std::vector<bool> seen(layout_.clusters, false);
        // Marks the starting directory, so an entry below that leads back to it is reported as a
        // loop.
        seen[dir] = true;
        // Damage belongs to an entry here: each is listed with its fault.
        walkDirectory(dir, prefix, 0, seen, onEntry);
        return {};
    }

    Result extents(const Entry& entry, const std::string& path,
                   std::vector<Extent>& out) const override {
        out.clear();
        const Disk d = disk();
        // A handle is only an offset and may date from before a change, so its range and the mode
        // byte are checked again. It is not tied to the path: an entry that has since been reused
        // is read as it is now.
        if (entry.handle + EntryBytes > d.b.size()) {
            return {Error::NotFound, path};
        }
        const std::uint8_t* e = d.entry(entry.handle);
        if (!validMode(e[EntryMode])) {
            return {Error::NotFound, path};
        }
        if ((e[EntryMode] & ModeDirectory) != 0) {
            return {Error::IsADirectory, path};
        }
        Chain chain;
        Error err = readChain(d, firstCluster(e), chain);
        std::size_t length = 0;
        if (err == Error::None) {
            err = fileLength(d, e, chain, length);
        }
        if (err != Error::None) {
            return {err, path};
        }
        for (unsigned c : chain.clusters) {
            // Stops when the length is used up, so an empty file gives no extents and spare
            // clusters at the end of a chain are left out.
            if (length == 0) {
                break;
            }
            const std::size_t n = std::min(length, ClusterBytes);
            // Points into the volume's own bytes, which a successful put, remove or makeDirectory
            // replaces.
            out.push_back({d.cluster(c), n});
            length -= n;
        }
        return {};
    }

    Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
               const PutOptions& options, std::string& stored, bool& renamed) override {
        renamed = false;
        // Everything below reads and writes this copy. Returning early drops it, with any chain
        // already freed in it.
        Bytes work = view_.bytes;
        DiskChange d(work, layout_);
        std::vector<std::string> parts;
        if (!splitPath(dirPath, parts)) {
            return {Error::BadPath, dirPath};
        }
        unsigned dir = 0;
        Found parent;
        Result r = resolve(d, parts, dir, parent, true);
        if (!r.ok()) {
            return r;
        }
        HuName n;
        std::string why;
        if (!splitName(name, n, why)) {
            if (!options.rename) {
                return badName(name, why, true);
            }
            // Replaces whatever splitName left in n; from here on the fitted name is the one
            // looked up, reported and stored.
            n = fittedName(name);
        }
        const std::string path = joined(parts, n.shown());
        std::size_t slot = 0;
        Found old;
        if (findIn(d, dir, n.shown(), old)) {
            if ((d.b[old.offset] & ModeDirectory) != 0) {
                return {Error::IsADirectory, path};
            }
            if (!options.replace) {
                return {Error::Exists, path};
            }
            Chain chain;
            // The old chain is checked before it is freed: following a damaged one could free
            // clusters that belong to other files.
            Error err = entryChain(d, d.entry(old.offset), chain);
            if (err != Error::None) {
                return {err, path};
            }
            // Freed before allocate runs, so a file can be replaced on a full disk if the new one
            // fits in the old one's room. The entry keeps its place in the directory.
            freeChain(d, chain);
            slot = old.offset;
        } else if (!freeSlot(d, dir, slot)) {
            return {dir == layout_.directoryCluster ? Error::RootFull : Error::DirectoryFull,
                    joined(parts, "")};
        }

        std::uint8_t mode = ModeBinary;
        if (options.kind == FileKind::Basic) {
            mode = ModeBasic;
        } else if (options.kind == FileKind::Ascii) {
            mode = ModeAscii;
        }
        // An ASCII file ends with 0x1A where its last sector has room, as the
        // BASIC writes it; a file too long for the size field keeps 0 there
        // and is read up to that 0x1A, so none may come before it.
        Bytes body = data;
        // Clamped only to keep the number in range; a longer file is refused below or, if ASCII,
        // gets 0 here.
        unsigned sizeField =
            static_cast<unsigned>(std::min<std::size_t>(data.size(), MaxSizeField));
        if (mode == ModeAscii) {
            // The 0x1A goes where the last sector has a byte left, so it does not cost an extra
            // sector. Data that fills its last sector goes without, and fileLength then takes that
            // sector whole. Empty data gets one so that it reads back as length 0.
            if (data.size() % SectorBytes != 0 || data.empty()) {
                body.push_back(TextEnd);
            }
            if (data.size() > MaxSizeField) {
                sizeField = 0;
                // The minus 1 makes data of exactly three sectors yield the start of the third,
                // not the end of the data.
                const std::size_t lastStart = (data.size() - 1) / SectorBytes * SectorBytes;
                if (std::find(data.begin() + static_cast<std::ptrdiff_t>(lastStart), data.end(),
                              TextEnd) != data.end()) {
                    Result t{Error::TooLarge, path};
                    t.note = "an ASCII file over 65535 bytes ends at the first 0x1A of its last "
                             "sector";
                    return t;
                }
            }
        } else if (data.size() > MaxSizeField) {
            Result t{Error::TooLarge, path};
            t.note = "a binary or BASIC file holds 65535 bytes at most";
            return t;
        }
        // At least 1, as even an empty file needs a cluster to name and a chain end cannot say
        // that no sector is used.
        const unsigned sectors = static_cast<unsigned>(
            std::max<std::size_t>(1, (body.size() + SectorBytes - 1) / SectorBytes));
        // Rounds up: 16 sectors take 1 cluster, 17 take 2.
        const unsigned clusterCount = (sectors + SectorsPerCluster - 1) / SectorsPerCluster;
        std::vector<unsigned> clusters;
        // A boot program is asked for in a row because the boot entry records where it starts and
        // how long it is, but no chain.
        if (clusterCount > layout_.clusters || !allocate(d, clusterCount, options.boot, clusters)) {
            Result full{Error::DiskFull, path};
            if (options.boot) {
                full.note = "a boot program needs its clusters in a row";
            }
            return full;
        }
        writeChain(d, clusters, body, sectors);
        const unsigned load = options.hasLoad ? options.load : 0;
        // A program with no start address given starts where it is loaded.
        const unsigned exec = options.hasExec ? options.exec : load;
        fillEntry(d.entry(slot), mode, n, sizeField, load, exec, options.mtime, clusters.front());
        if (options.boot) {
            // The boot entry is written besides the directory's and replaces any there was. It
            // counts in sectors: a program at cluster 5 is entered as 5 x 16 = 80.
            HuName boot{n.base, BootExtension};
            fillEntry(d.entry(BootEntryOffset), BootMode, boot, sizeField, load, exec,
                      options.mtime, clusters.front() * SectorsPerCluster);
        }
        // The one step that changes the volume, after the last point of failure.
        view_.bytes.swap(work);
        stored = n.shown();
        renamed = stored != name;
        return {};
    }

    Result remove(const std::string& path, bool recursive) override {
        std::vector<std::string> parts;
        if (!splitPath(path, parts) || parts.empty()) {
            return {Error::BadPath, path};
        }
        Bytes work = view_.bytes;
        DiskChange d(work, layout_);
        unsigned dir = 0;
        Found f;
        Result r = resolve(d, parts, dir, f, false);
        if (!r.ok()) {
            return r;
        }
        const bool directory = (d.b[f.offset] & ModeDirectory) != 0;
        // Applies to an empty directory as well: removing one takes recursive.
        if (directory && !recursive) {
            return {Error::IsADirectory, path};
        }
        std::vector<bool> seen(layout_.clusters, false);
        seen[layout_.directoryCluster] = true;
        // The path is rebuilt from its parts so that errors show it without stray slashes.
        r = removeEntry(d, f.offset, joined(parts, ""), seen);
        if (!r.ok()) {
            return r;
        }
        view_.bytes.swap(work);
        return {};
    }

    Result makeDirectory(const std::string& path, std::time_t when) override {
        std::vector<std::string> parts;
        if (!splitPath(path, parts) || parts.empty()) {
            return {Error::BadPath, path};
        }
        // Only the last component is created; those before it must exist.
        const std::string name = parts.back();
        parts.pop_back();
        Bytes work = view_.bytes;
        DiskChange d(work, layout_);
        unsigned dir = 0;
        Found parent;
        Result r = resolve(d, parts, dir, parent, true);
        if (!r.ok()) {
            return r;
        }
        HuName n;
        std::string why;
        if (!splitName(name, n, why)) {
            return badName(path, why, false);
        }
        Found old;
        if (findIn(d, dir, n.shown(), old)) {
            return {Error::Exists, path};
        }
        std::size_t slot = 0;
        if (!freeSlot(d, dir, slot)) {
            return {dir == layout_.directoryCluster ? Error::RootFull : Error::DirectoryFull, path};
        }
        std::vector<unsigned> clusters;
        // Both the entry and the cluster are secured before anything is filled in; freeSlot may
        // have moved the end mark by then, but only in the copy.
        if (!allocate(d, 1, false, clusters)) {
            return {Error::DiskFull, path};
        }
        std::uint8_t* c = d.cluster(clusters.front());
        // The whole cluster is filled, or a former file's bytes would be read as entries.
        std::fill(c, c + ClusterBytes, EmptyDirectory);
        // Entered as fully used, because checkDirectory reports a directory of any other length.
        d.end(clusters.front(), SectorsPerCluster);
        fillEntry(d.entry(slot), ModeDirectory, n, 0, 0, 0, when, clusters.front());
        view_.bytes.swap(work);
        return {};
    }

    const Bytes& sectors() const override { return view_.bytes; }
    // Moves the bytes out, so the volume is not to be used afterwards.
    Bytes releaseSectors() override { return std::move(view_.bytes); }

  private:
    Disk disk() const { return Disk{view_.bytes, layout_}; }

    static std::string joined(const std::vector<std::string>& parts, const std::string& last) {
        std::string out;
        for (const std::string& p : parts) {
            out += (out.empty() ? "" : "/") + p;
        }
        if (!last.empty()) {
            out += (out.empty() ? "" : "/") + last;
        }
        return out;
    }

    // Lists the directory in dirCluster and, depth first, each directory in
    // it that no walk above has entered.
    bool walkDirectory(unsigned dirCluster, const std::string& prefix, int depth,
                       std::vector<bool>& seen, const WalkEntry& onEntry) const {
        const Disk d = disk();
        for (const Found& f : directoryEntries(d, dirCluster)) {
            Entry e = toEntry(d, f, depth);
            unsigned sub = 0;
            const bool descend = e.directory && e.fault == Error::None &&
                                 subdirectoryCluster(d, d.entry(f.offset), sub) == Error::None;
            // seen is not cleared on the way back up, so a directory reachable by two entries is
            // listed once and its second entry gets this fault, even if neither lies inside the
            // other. It is set before onEntry so that the caller sees it.
            if (descend && seen[sub]) {
                e.fault = Error::DirectoryLoop;
            }
            // The directory itself is reported before its contents. A false from the callback ends
            // the whole walk, through all levels.
            if (!onEntry(prefix + f.name, e)) {
                return false;
            }
            if (descend && e.fault == Error::None) {
                seen[sub] = true;
                if (!walkDirectory(sub, prefix + f.name + "/", depth + 1, seen, onEntry)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Frees an entry's chain and marks it deleted; a directory's entries go
    // first. Any damage on the way refuses the whole removal.
    Result removeEntry(DiskChange& d, std::size_t offset, const std::string& path,
                       std::vector<bool>& seen) {
        std::uint8_t* e = d.entry(offset);
        Chain chain;
        // Read afresh from the changed copy, so if two entries in the removed tree share a
        // cluster, the second runs into a freed slot and the removal is refused.
        Error err = entryChain(d, e, chain);
        if (err != Error::None) {
            return {err, path};
        }
        if ((e[EntryMode] & ModeDirectory) != 0) {
            const unsigned sub = chain.clusters.front();
            // Keeps directories that contain each other, or lead back to the one being removed,
            // from recursing without end.
            if (seen[sub]) {
                return {Error::DirectoryLoop, path};
            }
            seen[sub] = true;
            for (const Found& f : directoryEntries(d, sub)) {
                Result r = removeEntry(d, f.offset, path + "/" + f.name, seen);
                if (!r.ok()) {
                    return r;
                }
            }
        }
        forgetBootProgram(d, chain);
        freeChain(d, chain);
        // Only the mode byte changes. Deleted rather than end, since an end mark here would hide
        // the entries after it.
        e[EntryMode] = ModeDeleted;
        return {};
    }

    // The boot entry names its program by the first sector; once those
    // clusters are free the IPL would load whatever is put there next, so
    // the entry goes with the program.
    static void forgetBootProgram(DiskChange& d, const Chain& chain) {
        if (chain.clusters.empty()) {
            return;
        }
        std::uint8_t* boot = d.entry(BootEntryOffset);
        // Matches only a live entry whose start is the first sector of this chain, cluster 5
        // against sector 80. The high byte must be 0, as fillEntry leaves it, because the
        // comparison covers just the low 16 bits.
        if (boot[EntryMode] != ModeDeleted && boot[EntryMode] != ModeEnd &&
            boot[EntryClusterHigh] == 0 &&
            readU16le(boot + EntryCluster) == chain.clusters.front() * SectorsPerCluster) {
            boot[EntryMode] = ModeDeleted;
        }
    }

    SectorView view_;
    const Layout& layout_;
};

}  // namespace

const Layout* layoutOf(const SectorView& view) {
    // Tracks or sectors that vary rule a disk out, since cluster offsets are computed as if all
    // sectors were alike.
    if (!view.regular || view.geometry.sizeCode != SizeCode) {
        return nullptr;
    }
    for (const Layout& l : Layouts) {
        // The size is compared as well as the geometry: all later reads count on every sector
        // being there. nullptr means no layout fits.
        if (view.geometry.cylinders == l.cylinders && view.geometry.heads == l.heads &&
            view.geometry.sectors == l.sectors && view.bytes.size() == view.geometry.totalBytes()) {
            return &l;
        }
    }
    return nullptr;
}

const Layout* layoutNamed(const std::string& diskType) {
    for (const Layout& l : Layouts) {
        if (diskType == l.name) {
            return &l;
        }
    }
    return nullptr;
}

bool looksLikeHuBasic(const Layout& layout, const Bytes& sectors) {
    // Tests structure only, and assumes bytes of the layout's full size, which layoutOf confirms.
    Disk d{sectors, layout};
    // The system's clusters: 0 links to 1, the rest end there.
    if (d.low(0) != FatSystemLink || d.high(0) != 0) {
        return false;
    }
    for (unsigned c = 1; c < layout.reserved; ++c) {
        if (d.low(c) != FatPastEnd) {
            return false;
        }
    }
    for (unsigned c = layout.reserved; c < layout.clusters; ++c) {
        const std::uint8_t lo = d.low(c);
        // Refuses links that leave the disk: on a 2D disk of 80 clusters, low 90 with high 0
        // fails, and so does any link with a high byte of 1 or more. Chains are not followed, so
        // loops and crossed files still pass.
        if (lo > FatLastMax ||
            (lo < FatLinkLimit && linkTarget(lo, d.high(c)) >= layout.clusters)) {
            return false;
        }
    }
    for (unsigned i = 0; i < EntriesPerDirectory; ++i) {
        const std::uint8_t mode = d.b[d.entryAt(layout.directoryCluster, i)];
        if (mode == ModeEnd) {
            break;
        }
        // Stricter than directoryEntries, which passes over an invalid mode: here one such byte
        // before the end mark means the disk is not taken for this format.
        if (mode != ModeDeleted && !validMode(mode)) {
            return false;
        }
    }
    return true;
}

bool formatVolume(const Layout& layout, Bytes& sectors) {
    // For 2D this is 40 x 2 x 16 = 1280 sectors. The size is tested before the first write, so
    // false means nothing was changed.
    const std::size_t size = std::size_t{static_cast<unsigned>(layout.cylinders)} *
                             static_cast<unsigned>(layout.heads) *
                             static_cast<unsigned>(layout.sectors) * SectorBytes;
    if (sectors.size() != size) {
        return false;
    }
    DiskChange d(sectors, layout);
    // Works on the caller's bytes directly, with no copy. Only the FAT and the root directory's
    // cluster are written; everything else keeps its contents. The clearing comes first because
    // the slots set below lie within it.
    auto fat = sectors.begin() + static_cast<std::ptrdiff_t>(layout.fatLba * SectorBytes);
    std::fill(fat, fat + static_cast<std::ptrdiff_t>(layout.fatSectors * SectorBytes), 0);
    d.setSlot(0, FatSystemLink, 0);
    for (unsigned c = 1; c < layout.reserved; ++c) {
        d.setSlot(c, FatPastEnd, 0);
    }
    // Slots past the last cluster exist because the FAT fills whole sectors. They are marked so
    // that they do not look free.
    for (unsigned c = layout.clusters; c < layout.fatSectors * FatSlotsPerSector; ++c) {
        d.setSlot(c, FatPastEnd, 0);
    }
    std::uint8_t* dir = d.cluster(layout.directoryCluster);
    std::fill(dir, dir + ClusterBytes, EmptyDirectory);
    return true;
}

std::unique_ptr<Volume> openVolume(SectorView view, const Layout& layout) {
    // The layout must outlive the volume; rows found by layoutOf or layoutNamed do.
    return std::make_unique<HuVolume>(std::move(view), layout);
}

namespace {

// owner has one element per cluster, 0 until some entry's chain has passed through it. It is
// shared by the whole recursion, so crossings between directories show up as well.
void checkDirectory(const Disk& d, unsigned dirCluster, const std::string& prefix,
                    std::vector<int>& owner, CheckReport& report) {
    for (const Found& f : directoryEntries(d, dirCluster)) {
        const std::string path = prefix + f.name;
        const std::uint8_t* e = d.entry(f.offset);
        Chain chain;
        Error err = readChain(d, firstCluster(e), chain);
        if (err != Error::None) {
            report.faults.push_back({err, path});
            continue;
        }
        bool crossed = false;
        for (unsigned c : chain.clusters) {
            // Marking goes on after a crossing is found, so the rest of the chain is not reported
            // as lost. The fault falls on the later of the two entries.
            crossed = crossed || owner[c] != 0;
            owner[c] = 1;
        }
        if (crossed) {
            report.faults.push_back({Error::CrossLinked, path});
            // A crossed directory is not entered. This also ends the recursion where a directory
            // leads back to one above it, whose cluster is marked already.
            continue;
        }
        const unsigned sectors = static_cast<unsigned>(
            (chain.clusters.size() - 1) * SectorsPerCluster + chain.lastSectors);
        if ((e[EntryMode] & ModeDirectory) != 0) {
            // A directory must be one cluster with all 16 sectors in use, as makeDirectory writes
            // it. Any other is reported and its contents are left unchecked.
            if (chain.clusters.size() != 1 || chain.lastSectors != SectorsPerCluster) {
                report.faults.push_back({Error::NoRoom, path});
                continue;
            }
            checkDirectory(d, chain.clusters.front(), path + "/", owner, report);
            continue;
        }
        const unsigned size = readU16le(e + EntrySize);
        const bool cutAtTextEnd = (e[EntryMode] & ModeAscii) != 0 && size == 0;
        // An empty file still holds one sector, which is what put gives it.
        const unsigned needed =
            std::max(1u, static_cast<unsigned>((size + SectorBytes - 1) / SectorBytes));
        // An ASCII file with size 0 has no recorded length to compare, so its chain is taken as it
        // is. The 0x1A that put adds does not upset the count for the others, as it stays within
        // the last sector.
        if (!cutAtTextEnd && sectors != needed) {
            report.faults.push_back(
                {sectors < needed ? Error::ChainTooShort : Error::NoRoom, path});
        }
    }
}

}  // namespace

CheckReport checkVolume(const Layout& layout, const Bytes& sectors) {
    CheckReport report;
    Disk d{sectors, layout};
    // The same slots looksLikeHuBasic insists on, but here a difference is noted and the check
    // goes on.
    report.systemSlotsChanged = d.low(0) != FatSystemLink || d.high(0) != 0;
    for (unsigned c = 1; c < layout.reserved; ++c) {
        report.systemSlotsChanged = report.systemSlotsChanged || d.low(c) != FatPastEnd;
    }
    std::vector<int> owner(layout.clusters, 0);
    checkDirectory(d, layout.directoryCluster, "", owner, report);
    for (unsigned c = layout.reserved; c < layout.clusters; ++c) {
        // In use by the FAT but reached by no entry. Chains that readChain refused were not
        // marked, so their clusters can appear here in addition to the entry's fault.
        if (owner[c] == 0 && !d.isFree(c)) {
            report.lost.push_back(c);
        }
    }
    return report;
}

}  // namespace fs::hubasic
