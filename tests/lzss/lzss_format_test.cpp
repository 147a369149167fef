// The format library in memory: the window's prefill, the decoder over the
// table of decoder cases, loading, the stored copy, the file helpers, and the
// test encoder decoded by the library.
#include "decoder_cases.h"
#include "host_system.h"
#include "lzss_encoder.h"
#include "lzss_files.h"
#include "lzss_format.h"
#include "lzss_load.h"
#include "test_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

// Runs fill into a memory stream and returns what was written.
template <typename Fill> Bytes writtenBy(Fill fill) {
    return writtenToStream(fill);
}

// Lays a file out as the decoder expects it: the fill gives zeros behind a short file, and the min
// stops a long one at InputBufferSize, so a 70000-byte case loses its tail here instead of
// overrunning the buffer.
std::unique_ptr<InputBuffer> bufferOf(const Bytes& file) {
    auto buffer = std::make_unique<InputBuffer>();
    std::fill(std::begin(buffer->bytes), std::end(buffer->bytes), 0);
    std::copy_n(file.begin(), std::min<std::size_t>(file.size(), InputBufferSize), buffer->bytes);
    return buffer;
}

// Only the header's original size reaches the decoder; the compressed size is read but not passed
// on. An empty file yields a header of zeros, hence an original size of 0 and no output.
Bytes decode(const Bytes& file) {
    auto buffer = bufferOf(file);
    LzssHeader header = readLzssHeader(*buffer);
    return writtenBy([&](std::FILE* out) { expandLzss(*buffer, header.originalSize, out); });
}

TEST(RingBufferTest, PrefillFollowsTheWindowTable) {
    // The braces zero the whole ring first. prefill does not write the last 18 bytes, so without
    // them the comparison and the rows for 4078 and 4095 would read indeterminate values.
    RingBuffer ring{};
    ring.prefill();
    Bytes window(ring.bytes, ring.bytes + RingSize);
    EXPECT_EQ(window, lzssStartWindow());
    // The rows sit on the borders between regions. Each value fills 13 bytes at the start, so 0x06
    // ends at 6 * 13 + 12 = 90, 0x07 begins at 7 * 13 = 91 and 0xFF ends at 255 * 13 + 12 = 3327.
    // Written out by hand, they would also catch a mistake that prefill and lzssStartWindow share.
    struct Row {
        int position;
        int value;
    } rows[] = {
        {0, 0x00},    {12, 0x00},   {13, 0x01},   {90, 0x06},   {91, 0x07},   {3327, 0xFF},
        {3328, 0x00}, {3345, 0x11}, {3583, 0xFF}, {3584, 0xFF}, {3839, 0x00}, {3840, 0x00},
        {3967, 0x00}, {3968, 0x20}, {4077, 0x20}, {4078, 0x00}, {4095, 0x00},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ring.bytes[row.position], row.value) << "position " << row.position;
    }
}

TEST(RingBufferTest, PrefillLeavesTheLast18BytesAsTheyWere) {
    RingBuffer ring;
    // 0xEE differs from the 0x00 that a cleared tail would show, so a prefill that zeroed these
    // bytes would fail here although the test above accepts it.
    std::fill(std::begin(ring.bytes), std::end(ring.bytes), 0xEE);
    ring.prefill();
    for (int p = RingStart; p < RingSize; ++p) {
        EXPECT_EQ(ring.bytes[p], 0xEE) << "position " << p;
    }
}

TEST(ExpandLzssTest, DecoderCases) {
    for (const DecoderCase& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.file), c.expected);
    }
}

TEST(ExpandLzssTest, OriginalSizeAloneEndsDecoding) {
    // A zero stream: every group is eight references 00 00, three bytes of
    // window position 0 to 2 each; the output has exactly 65535 bytes.
    Bytes out = decode(lzssHeader(0, 65535));
    // 65535 bytes are 21845 whole references: 2730 full groups and five references of the next.
    // They take 46421 stream bytes, which with the header stay inside the input buffer, so it is
    // the size and not the end of the input that stops the loop.
    EXPECT_EQ(out, Bytes(65535, 0x00));
}

TEST(LzssHeaderTest, SizesAreLittleEndian) {
    // Bytes 2, 3, 6 and 7 are set to nonzero values to show that they do not enter the sizes. The
    // bytes of each size differ from each other, so a swapped order would give 0x3412 and not
    // 0x1234.
    auto buffer = bufferOf(bytesOf({0x34, 0x12, 0xAA, 0xBB, 0xFF, 0xFE, 0xCC, 0xDD}));
    LzssHeader header = readLzssHeader(*buffer);
    EXPECT_EQ(header.compressedSize, 0x1234u);
    EXPECT_EQ(header.originalSize, 0xFEFFu);
}

TEST(CopyStoredTest, CopiesAndPadsWithZeros) {
    // The third row has 8 header bytes and 50 of data for a size of 100, so 50 zeros follow. In
    // the last, a 70000-byte file is cut to 65536, which leaves 65528 data bytes after the header
    // and 7 zeros to make up 65535.
    struct Row {
        const char* name;
        Bytes file;
        Bytes expected;
    } rows[] = {
        {"ThreeBytes", storedLzssFile(textBytes("abc")), textBytes("abc")},
        {"SizeZero", storedLzssFile({}), {}},
        {"Size100In58ByteFile", concat({lzssHeader(100, 100), ascending(1, 50)}),
         concat({ascending(1, 50), repeated(50, 0x00)})},
        {"Size65535PastTheBuffer", concat({lzssHeader(65535, 65535), repeated(69992, 0x77)}),
         concat({repeated(65528, 0x77), repeated(7, 0x00)})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto buffer = bufferOf(row.file);
        unsigned size = readLzssHeader(*buffer).originalSize;
        EXPECT_EQ(writtenBy([&](std::FILE* out) { copyStored(*buffer, size, out); }), row.expected);
    }
}

TEST(LoadCompressedFileTest, ReadsTheFirst65536BytesAndZeroFillsTheRest) {
    TempDir dir;
    struct Row {
        const char* name;
        std::size_t size;
    } rows[] = {{"Empty", 0}, {"Short", 11}, {"Exactly65536", 65536}, {"Longer", 70000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file(row.size);
        for (std::size_t i = 0; i < row.size; ++i) {
            // The step of 7 is odd, so the values repeat only after 256 bytes and data loaded a
            // few bytes out of place would not compare equal.
            file[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        writeBytes(dir / row.name, file);
        std::unique_ptr<InputBuffer> buffer;
        FileId id;
        ASSERT_EQ(loadCompressedFile((dir / row.name).c_str(), buffer, id), LoadResult::Loaded);
        ASSERT_TRUE(buffer);
        // One resize builds the expected buffer for each row: it cuts the 70000-byte file to its
        // first 65536 bytes and pads the shorter ones with zeros.
        file.resize(InputBufferSize, 0);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer->bytes));
        // The id has to identify the file just loaded, since createOutputSparingInput is given
        // such an id to recognise the input under another name.
        EXPECT_TRUE(isSameFile((dir / row.name).c_str(), id));
    }
}

TEST(LoadCompressedFileTest, FilesThatCannotBeOpenedOrRead) {
    TempDir dir;
    ASSERT_EQ(host::makeDirectory((dir / "DIR").c_str(), 0755), 0);
    std::string noFifo;
    const bool fifos = hostHasLinks(noFifo);
    if (fifos) {
        ASSERT_TRUE(makeFifo((dir / "FIFO").c_str()));
    }
    struct Row {
        const char* name;
        LoadResult result;
        bool fifo;
    } rows[] = {
        {"MISSING", LoadResult::CannotOpen, false},
        {"DIR", LoadResult::CannotOpen, false},  // opens on Linux, but read() fails
        {"FIFO", LoadResult::Loaded, true},      // no writer: read as empty, no wait
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fifo && !fifos) {
            // The row is passed over here and the skip reported after the loop, because GTEST_SKIP
            // returns from the test and would leave later rows untried.
            continue;
        }
        std::unique_ptr<InputBuffer> buffer;
        FileId id;
        EXPECT_EQ(loadCompressedFile((dir / row.name).c_str(), buffer, id), row.result);
        // The buffer is set exactly when the result is Loaded; a failed load leaves the pointer
        // null, also for a directory that could be opened but not read.
        EXPECT_EQ(static_cast<bool>(buffer), row.result == LoadResult::Loaded);
    }
    if (!fifos) {
        GTEST_SKIP() << "the FIFO was not tried: " << noFifo;
    }
}

// --- Renames that never replace ----------------------------------------------

using RenameFunction = bool (*)(const char*, const char*);

// Runs one rename function through a taken target, a free one and a source that does not exist.
// Both implementations must pass the same checks, so a caller can rely on either.
void checkRenameNeverReplaces(RenameFunction renameFn) {
    TempDir dir;
    writeBytes(dir / "FROM", textBytes("from"));
    writeBytes(dir / "TAKEN", textBytes("taken"));
    // Cleared first, so that the EEXIST checked below can only come from this call.
    errno = 0;
    EXPECT_FALSE(renameFn((dir / "FROM").c_str(), (dir / "TAKEN").c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readBytes(dir / "FROM"), textBytes("from"));
    EXPECT_EQ(readBytes(dir / "TAKEN"), textBytes("taken"));

    EXPECT_TRUE(renameFn((dir / "FROM").c_str(), (dir / "FREE").c_str()));
    // The listing also shows that FROM is gone: a rename made of a link and an unlink would
    // otherwise pass while leaving the file under both names.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"FREE", "TAKEN"}));
    EXPECT_EQ(readBytes(dir / "FREE"), textBytes("from"));

    EXPECT_FALSE(renameFn((dir / "GONE").c_str(), (dir / "OTHER").c_str()));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"FREE", "TAKEN"}));
}

TEST(RenameTest, RenameNoReplaceFailsOnAnExistingName) {
    checkRenameNeverReplaces(renameNoReplace);
}

TEST(RenameTest, LinkFallbackFailsOnAnExistingName) {
    // Called directly, so this function is tested whatever renameNoReplace does on the host.
    checkRenameNeverReplaces(renameByLink);
}

// --- Output files ---------------------------------------------------------------

TEST(OutputFileTest, FreshFileReplacesOnlyTheLeftoverName) {
    TempDir dir;
    writeBytes(dir / "VICTIM", textBytes("keep me"));
    std::string noSymlink;
    std::string noHardLink;
    const bool symlinks = hostHasLinks(noSymlink);
    const bool hardLinks = hostHasHardLinks(noHardLink);
    // make puts the leftover in place under name, and possible tells whether the host can create
    // it. The lambdas capture nothing because they must convert to plain function pointers.
    struct Row {
        const char* leftover;
        bool (*make)(const std::string& victim, const std::string& name);
        bool possible;
    } rows[] = {
        {"NONE", [](const std::string&, const std::string&) { return true; }, true},
        {"PLAIN",
         [](const std::string&, const std::string& n) {
             writeBytes(n, textBytes("old leftover, longer than the new one"));
             return true;
         },
         true},
        {"SYMLINK",
         [](const std::string& v, const std::string& n) {
             return makeSymlink(v.c_str(), n.c_str());
         },
         symlinks},
        {"HARDLINK",
         [](const std::string& v, const std::string& n) {
             return makeHardLink(v.c_str(), n.c_str());
         },
         hardLinks},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.leftover);
        if (!row.possible) {
            continue;
        }
        std::string name = dir / (std::string(row.leftover) + ".$$$");
        ASSERT_TRUE(row.make(dir / "VICTIM", name));
        std::FILE* f = createFreshFile(name.c_str());
        ASSERT_NE(f, nullptr);
        std::fputs("new", f);
        // The stream is finished before the file is read back, as fputs may have put the text only
        // in the stdio buffer.
        EXPECT_TRUE(finishOutput(f));
        EXPECT_EQ(readBytes(name), textBytes("new"));
        // With a link as the leftover, opening the name and truncating it would write through to
        // VICTIM, so the old name has to be removed and not reused.
        EXPECT_EQ(readBytes(dir / "VICTIM"), textBytes("keep me"));
    }
    if (!symlinks || !hardLinks) {
        GTEST_SKIP() << "not every leftover was tried: " << (symlinks ? noHardLink : noSymlink);
    }
}

TEST(OutputFileTest, FreshFileCannotReplaceADirectory) {
    TempDir dir;
    ASSERT_EQ(host::makeDirectory((dir / "D.$$$").c_str(), 0755), 0);
    // A directory with something in it cannot be removed as an empty one, so the name stays
    // occupied and creation has to fail.
    writeBytes(dir / "D.$$$/inside", textBytes("x"));
    EXPECT_EQ(createFreshFile((dir / "D.$$$").c_str()), nullptr);
    EXPECT_TRUE(isDirectory(dir / "D.$$$"));
}

TEST(OutputFileTest, OutputFileRefusesToEmptyTheInput) {
    TempDir dir;
    writeBytes(dir / "IN.CMP", textBytes("compressed"));
    std::string why;
    if (!hostHasHardLinks(why)) {
        GTEST_SKIP() << why;
    }
    // The two names differ but lead to one file, so comparing paths would not notice the clash;
    // only the file's identity does.
    ASSERT_TRUE(makeHardLink((dir / "IN.CMP").c_str(), (dir / "IN.DAT").c_str()));
    struct stat st;
    ASSERT_EQ(host::statPath((dir / "IN.CMP").c_str(), &st), 0);
    const FileId input = host::fileIdOf(st, (dir / "IN.CMP").c_str());
    bool isInput = false;
    EXPECT_EQ(createOutputSparingInput((dir / "IN.DAT").c_str(), input, isInput), nullptr);
    EXPECT_TRUE(isInput);
    // A null result is not enough: an open that truncates before the identity is compared would
    // also return null, with the input already emptied.
    EXPECT_EQ(readBytes(dir / "IN.CMP"), textBytes("compressed"));
}

// Whatever the umask, nobody else reads a file while it is written; it takes
// the permissions asked for only when finished. Where files keep no
// permission bits the files are made and finished all the same.
TEST(OutputFileTest, TemporaryFilesArePrivateUntilFinished) {
    std::string noBits;
    const bool bits = hostHasPermissionBits(noBits);
    TempDir dir;
    // With no mask, the mode seen below is the one the functions ask for; a mask such as 077 would
    // hide a request that is too wide. The mask belongs to the whole process, so it is put back
    // before the first ASSERT, which could leave the test early.
    mode_t mask = umask(0);
    std::string tempName;
    std::FILE* beside = createTempBeside((dir / "OUT.DAT").c_str(), "short", tempName);
    std::FILE* fresh = createFreshFile((dir / "OUT.CMP.$$$").c_str());
    umask(mask);
    ASSERT_NE(beside, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(tempName.rfind(dir / "OUT.DAT.", 0), 0u) << tempName;
    struct stat st;
    ASSERT_EQ(host::statPath(tempName.c_str(), &st), 0);
    EXPECT_TRUE(!bits || (st.st_mode & 07777) == 0600u) << std::oct << st.st_mode;
    ASSERT_EQ(host::statPath((dir / "OUT.CMP.$$$").c_str(), &st), 0);
    EXPECT_TRUE(!bits || (st.st_mode & 07777) == 0600u) << std::oct << st.st_mode;
    // The normal mask is back by now and must not trim the mode asked for. The second file ends as
    // 0444, without write permission, which does not hinder the stream that is already open.
    EXPECT_TRUE(finishForRename(beside, 0640));
    EXPECT_TRUE(finishForRename(fresh, 0444));
    ASSERT_EQ(host::statPath(tempName.c_str(), &st), 0);
    EXPECT_TRUE(!bits || (st.st_mode & 07777) == 0640u) << std::oct << st.st_mode;
    ASSERT_EQ(host::statPath((dir / "OUT.CMP.$$$").c_str(), &st), 0);
    EXPECT_TRUE(!bits || (st.st_mode & 07777) == 0444u) << std::oct << st.st_mode;
    if (!bits) {
        GTEST_SKIP() << "the permissions were not checked: " << noBits;
    }
}

// A name that leaves no room for the suffix gets a short one in the same
// directory; a failure names the pattern that could not be made.
TEST(OutputFileTest, TempBesideALongName) {
    TempDir dir;
    ASSERT_EQ(host::makeDirectory((dir / "sub").c_str(), 0755), 0);
    // The suffix is a dot and six characters, and 255 is the longest name tried to fit. 249 + 7 =
    // 256 is one too many, so the given short name replaces the long one.
    struct Row {
        std::size_t length;  // of the last part of the name
        std::string prefix;  // of the temporary file's name
    } rows[] = {
        {248, "sub/" + std::string(248, 'L') + "."},  // 248 + 7 = 255 fits
        {249, "sub/short."},
        {255, "sub/short."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        std::string name = dir / ("sub/" + std::string(row.length, 'L'));
        std::string tempName;
        std::FILE* f = createTempBeside(name.c_str(), "short", tempName);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(finishOutput(f));
        EXPECT_EQ(tempName.rfind(dir / row.prefix, 0), 0u) << tempName;
        // The prefix already ends in the dot, which leaves the six characters that stand for the
        // X's.
        EXPECT_EQ(tempName.size(), (dir / row.prefix).size() + 6);
        // The removal also proves that tempName is the name of the file really created.
        EXPECT_TRUE(std::filesystem::remove(std::filesystem::u8path(tempName))) << tempName;
    }
    std::string tempName;
    EXPECT_EQ(createTempBeside((dir / "missing/OUT.DAT").c_str(), "short", tempName), nullptr);
    EXPECT_EQ(tempName, dir / "missing/OUT.DAT.XXXXXX");
}

// --- The test encoder, decoded by the library -----------------------------------

TEST(LzssEncoderTest, ReachesTheCornersOfTheFormat) {
    // Spaces, a ramp and runs of 13 are found in the prefilled window; a run
    // overlaps its own output; 5000 bytes carry the write position around.
    Bytes data = concat({textBytes("    "), ascending(0x20, 18), repeated(13, 0x07),
                         repeated(40, 'z'), textBytes("abcabcabcabc")});
    // The filler repeats every 251 bytes, well within the window, so it can be coded as
    // references. The write position starts 18 bytes before the window's end and passes it after
    // 18 bytes and again after 4114, which 5000 bytes reach.
    while (data.size() < 5000) {
        data.push_back(static_cast<std::uint8_t>((data.size() * 37) % 251));
    }
    LzssEncodeStats stats;
    Bytes file = encodeLzss(data, &stats);
    EXPECT_EQ(decode(file), data);
    // The round trip alone would also succeed with an encoder that wrote nothing but literals; the
    // counts show that each kind of item was produced.
    EXPECT_GT(stats.prefillReferences, 0);
    EXPECT_GT(stats.overlappingReferences, 0);
    EXPECT_GT(stats.wrappingReferences, 0);
    EXPECT_GT(stats.literals, 0);
}

TEST(LzssEncoderTest, RandomRoundTripsThroughTheDecoder) {
    // A fixed seed and plain remainders give the same rounds on every standard library, which the
    // library's distributions would not promise, so the round number in a failure is enough to
    // repeat it.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 300; ++round) {
        std::size_t size = rng() % 700;
        unsigned alphabet = 1 + rng() % 256;  // small alphabets make references
        Bytes data(size);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng() % alphabet);
        }
        Bytes file = encodeLzss(data);
        ASSERT_EQ(decode(file), data)
            << "round " << round << " size " << size << " alphabet " << alphabet;
        if (!data.empty()) {
            // Equal sizes in the header mark a stored file, so a compressed one must not have
            // them. Three zeros show how it can happen: one flag byte and one two-byte reference
            // make a stream of 3, as long as the data.
            EXPECT_NE(file[0] | (file[1] << 8), static_cast<int>(size)) << "round " << round;
        }
    }
}

}  // namespace
