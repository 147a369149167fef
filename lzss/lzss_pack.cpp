#include "lzss_pack.h"

#include <algorithm>
#include <cstring>

namespace {

// --- The match finder ---------------------------------------------------------
//
// A binary search tree of the 4096 strings of 18 bytes that start in the
// window, one tree under each first byte, ordered by their bytes. The string
// that shares the longest start with a new key lies next to it in that order,
// so on the path where the key is inserted: searching and inserting are one
// walk. A string equal to the key in all 18 bytes is replaced by the key,
// which is as good a source and leaves the window later.
//
// Every packing starts from the same window: the tree of the strings that
// lie wholly in it (all but its last 17, which run into the data) is built
// once and copied at the start of each packing, rather than built anew from
// 4079 insertions each time.

// Strings wholly inside the starting window: line indices 0 to 4078.
constexpr std::size_t WindowStrings = LineStart - MaxMatch + 1;

// The first index at which the strings of 18 bytes at a and b differ, or 18
// when they do not; their first bytes are equal (every string under a root
// starts with its byte). This is most of the packer's time: words are
// compared where the order of their bytes allows, one compare for eight
// bytes.
unsigned firstDifference(const std::uint8_t* a, const std::uint8_t* b) {
    constexpr unsigned Length = MaxMatch;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr unsigned Word = sizeof(std::uint64_t);
    for (unsigned i = 1; i + Word <= Length; i += Word) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, Word);
        std::memcpy(&y, b + i, Word);
        if (x != y) {
            // The lowest differing byte of a little-endian word comes first.
            return i + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
        }
    }
    static_assert(1 + 2 * Word == Length - 1, "two words, then the last byte");
    return a[Length - 1] != b[Length - 1] ? Length - 1 : Length;
#else
    unsigned i = 1;
    while (i < Length && a[i] == b[i]) {
        ++i;
    }
    return i;
#endif
}

class MatchTree {
  public:
    // Roots and nil lie before the nodes, so that their indices, and with
    // them the tree of the window's strings, do not depend on the line's
    // length.
    static constexpr std::size_t Roots = 1 + 256;  // nil itself, then one root per first byte
    static constexpr int Nil = -static_cast<int>(Roots);

    // An empty tree over line, its links kept in links.
    MatchTree(const std::uint8_t* line, std::size_t lineSize, MatchLinks& links) : line_(line) {
        links.left.assign(Roots + lineSize, Nil);
        links.right.assign(Roots + lineSize, Nil);
        links.parent.assign(Roots + lineSize, Nil);
        point(links);
    }
    // The tree over line holding the window's strings (taken from
    // windowLinks, the links of a tree over the same starting window).
    MatchTree(const std::uint8_t* line, std::size_t lineSize, MatchLinks& links,
              const MatchLinks& windowLinks)
        : line_(line) {
        startFrom(links.left, windowLinks.left, lineSize);
        startFrom(links.right, windowLinks.right, lineSize);
        startFrom(links.parent, windowLinks.parent, lineSize);
        point(links);
    }
    MatchTree(const MatchTree&) = delete;
    MatchTree& operator=(const MatchTree&) = delete;

    // Inserts the string at q and returns the longest match among those in
    // the tree (length 0 to 18; source valid when the length is not 0).
    unsigned insert(int q, int& source) {
        const std::uint8_t* key = line_ + q;
        int p = Nil + 1 + key[0];
        int cmp = 1;
        unsigned best = 0;
        left_[q] = right_[q] = Nil;
        for (;;) {
            int* side = cmp >= 0 ? right_ : left_;
            if (side[p] == Nil) {
                side[p] = q;
                parent_[q] = p;
                return best;
            }
            p = side[p];
            const std::uint8_t* other = line_ + p;
            const unsigned i = firstDifference(key, other);
            cmp = i < static_cast<unsigned>(MaxMatch)
                      ? static_cast<int>(key[i]) - static_cast<int>(other[i])
                      : 0;
            if (i > best) {
                best = i;
                source = p;
                if (best >= static_cast<unsigned>(MaxMatch)) {
                    break;
                }
            }
        }
        // p equals the key in all 18 bytes: q takes its place in the tree.
        parent_[q] = parent_[p];
        left_[q] = left_[p];
        right_[q] = right_[p];
        parent_[left_[p]] = q;
        parent_[right_[p]] = q;
        replaceChild(parent_[p], p, q);
        parent_[p] = Nil;
        return best;
    }

    // Takes the string at q out of the tree, if it is still there.
    void remove(int q) {
        if (parent_[q] == Nil) {
            return;  // replaced by an equal string, or never inserted
        }
        int r;
        if (right_[q] == Nil) {
            r = left_[q];
        } else if (left_[q] == Nil) {
            r = right_[q];
        } else {
            // Two children: the greatest string on the left takes q's place.
            r = left_[q];
            if (right_[r] != Nil) {
                do {
                    r = right_[r];
                } while (right_[r] != Nil);
                right_[parent_[r]] = left_[r];
                parent_[left_[r]] = parent_[r];
                left_[r] = left_[q];
                parent_[left_[q]] = r;
            }
            right_[r] = right_[q];
            parent_[right_[q]] = r;
        }
        parent_[r] = parent_[q];
        replaceChild(parent_[q], q, r);
        parent_[q] = Nil;
    }

  private:
    // The window's links, then nil for the nodes of the data's strings.
    static void startFrom(std::vector<int>& store, const std::vector<int>& window,
                          std::size_t lineSize) {
        const std::size_t count = Roots + WindowStrings;
        store.resize(Roots + lineSize);
        std::copy_n(window.begin(), count, store.begin());
        std::fill(store.begin() + static_cast<std::ptrdiff_t>(count), store.end(), Nil);
    }

    void point(MatchLinks& links) {
        left_ = links.left.data() + Roots;
        right_ = links.right.data() + Roots;
        parent_ = links.parent.data() + Roots;
    }

    void replaceChild(int parent, int child, int with) {
        if (right_[parent] == child) {
            right_[parent] = with;
        } else {
            left_[parent] = with;
        }
    }

    const std::uint8_t* line_;
    // The links (of nil, the roots and each node, from index -Roots on)
    // lie in a MatchLinks; left_, right_ and parent_ point at node 0.
    // Writes to nil's links happen and are never read.
    int* left_ = nullptr;
    int* right_ = nullptr;
    int* parent_ = nullptr;
};

// The links of the tree of the starting window's strings, built on first use.
const MatchLinks& windowTree() {
    static const std::vector<std::uint8_t> line = windowLine(nullptr, 0);
    static const MatchLinks links = [] {
        MatchLinks l;
        MatchTree t(line.data(), line.size(), l);
        int source = 0;
        for (std::size_t q = 0; q < WindowStrings; ++q) {
            t.insert(static_cast<int>(q), source);
        }
        return l;
    }();
    return links;
}

// --- Writing the stream ---------------------------------------------------------

class StreamWriter {
  public:
    explicit StreamWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void literal(std::uint8_t byte) {
        startItem(true);
        out_.push_back(byte);
    }

    void reference(unsigned source, unsigned length) {
        startItem(false);
        out_.push_back(static_cast<std::uint8_t>(source & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(((source >> 8) << 4) | (length - MinMatch)));
    }

  private:
    // A flag byte ahead of every eight items, bit 0 for the first.
    void startItem(bool isLiteral) {
        if (items_ == ItemsPerGroup) {
            flagAt_ = out_.size();
            out_.push_back(0);
            items_ = 0;
        }
        if (isLiteral) {
            out_[flagAt_] = static_cast<std::uint8_t>(out_[flagAt_] | (1u << items_));
        }
        ++items_;
    }

    std::vector<std::uint8_t>& out_;
    std::size_t flagAt_ = 0;
    int items_ = ItemsPerGroup;  // full: the first item starts a group
};

// One step of a parse: a literal (length 1) or a reference.
struct Step {
    unsigned length;
    bool isReference;
};

Step greedyStep(const MatchTable& m, std::size_t i) {
    unsigned length = m.length[i];
    return length != 0 ? Step{length, true} : Step{1, false};
}

// One step of look-ahead: when the next byte starts a longer match, this
// byte goes out as a literal so that match can be taken.
Step lazyStep(const MatchTable& m, std::size_t i) {
    unsigned length = m.length[i];
    if (length != 0 && i + 1 < m.length.size() && m.length[i + 1] > length) {
        return Step{1, false};
    }
    return greedyStep(m, i);
}

// The fewest bits from each position to the end, every item weighed with its
// flag bit. A reference can copy any length from 3 to the longest match at
// its position, since every shorter run from the same source matches too,
// and all references cost the same whatever their source: so the longest
// match at each position is all the parse needs.
std::vector<Step> optimalSteps(const MatchTable& m) {
    const std::size_t n = m.length.size();
    std::vector<std::uint32_t> cost(n + 1, 0);
    std::vector<Step> best(n);
    for (std::size_t i = n; i-- > 0;) {
        std::uint32_t fewest = cost[i + 1] + LiteralBits;
        Step step{1, false};
        const unsigned longest = m.length[i];
        for (unsigned length = MinMatch; length <= longest; ++length) {
            std::uint32_t c = cost[i + length] + ReferenceBits;
            if (c <= fewest) {  // on a tie the longer reference: fewer items
                fewest = c;
                step = Step{length, true};
            }
        }
        cost[i] = fewest;
        best[i] = step;
    }
    return best;
}

void putU16le(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Header in front of the stream; the bytes at offsets 2, 3, 6 and 7 are 0.
void finishFile(PackResult& result, std::vector<std::uint8_t>& file, std::size_t compressedSize,
                std::size_t originalSize) {
    result.fileSize = file.size();
    if (result.fileSize > MaxPackedFileSize) {
        result.status = PackStatus::OutputTooLarge;
        return;
    }
    putU16le(file, CompressedSizeOffset, compressedSize);
    putU16le(file, OriginalSizeOffset, originalSize);
    result.file = std::move(file);
}

}  // namespace

MatchTable findLongestMatches(const std::uint8_t* data, std::size_t size) {
    MatchSearch work;
    return findLongestMatches(data, size, work);
}

MatchTable findLongestMatches(const std::uint8_t* data, std::size_t size, MatchSearch& work) {
    MatchTable table;
    table.length.assign(size, 0);
    table.source.assign(size, 0);
    windowLine(data, size, work.line);
    MatchTree tree(work.line.data(), work.line.size(), work.links, windowTree());
    int source = 0;
    for (std::size_t q = WindowStrings; q < LineStart; ++q) {
        tree.insert(static_cast<int>(q), source);
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t q = LineStart + i;
        // The window holds the 4096 strings before q: the one 4097 back leaves.
        if (q > LineStart) {
            tree.remove(static_cast<int>(q - LineStart - 1));
        }
        unsigned length = tree.insert(static_cast<int>(q), source);
        length = static_cast<unsigned>(std::min<std::size_t>(length, size - i));
        if (length >= static_cast<unsigned>(MinMatch)) {
            table.length[i] = static_cast<std::uint8_t>(length);
            table.source[i] =
                static_cast<std::uint16_t>(ringPosition(static_cast<std::size_t>(source)));
        }
    }
    return table;
}

PackResult packLzss(const std::uint8_t* data, std::size_t size, PackLevel level) {
    if (size > MaxOriginalSize) {
        PackResult result;
        result.status = PackStatus::InputTooLarge;
        return result;
    }
    return packLzss(findLongestMatches(data, size), data, size, level);
}

PackResult packLzss(const MatchTable& matches, const std::uint8_t* data, std::size_t size,
                    PackLevel level) {
    PackResult result;
    if (size > MaxOriginalSize || matches.length.size() != size) {
        result.status = PackStatus::InputTooLarge;
        return result;
    }
    std::vector<Step> optimal;
    if (level == PackLevel::Optimal) {
        optimal = optimalSteps(matches);
    }

    std::vector<std::uint8_t> file(HeaderSize, 0);
    file.reserve(HeaderSize + size + size / ItemsPerGroup + 2);
    StreamWriter writer(file);
    for (std::size_t i = 0; i < size;) {
        Step step = level == PackLevel::Greedy ? greedyStep(matches, i)
                    : level == PackLevel::Lazy ? lazyStep(matches, i)
                                               : optimal[i];
        if (step.isReference) {
            writer.reference(matches.source[i], step.length);
            ++result.references;
        } else {
            writer.literal(data[i]);
            ++result.literals;
        }
        i += step.length;
    }
    result.streamSize = file.size() - HeaderSize;
    if (result.streamSize == size) {
        file.push_back(0);  // read by neither expander; keeps the two sizes apart
        result.padded = true;
    }
    finishFile(result, file, file.size() - HeaderSize, size);
    return result;
}

PackResult packStored(const std::uint8_t* data, std::size_t size) {
    PackResult result;
    if (size > MaxOriginalSize) {
        result.status = PackStatus::InputTooLarge;
        return result;
    }
    std::vector<std::uint8_t> file(HeaderSize, 0);
    file.insert(file.end(), data, data + size);
    result.streamSize = size;
    finishFile(result, file, size, size);
    return result;
}
