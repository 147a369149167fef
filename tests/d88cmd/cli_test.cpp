// d88's command line as a newcomer and an mtools user meet it: put's last
// argument as cp takes it, trees put with -r, patterns matched inside the
// image, piped images. The built binary in a fresh folder, with the exact
// messages, statuses and what is left on the disk.
#include "fat12_image.h"
#include "host_system.h"
#include "run_tool.h"
#include "sha256.h"
#include "test_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fixes the time zone and locale of the test process itself, so that dates and names come out the
// same on a developer's machine and elsewhere. The binary under test is told its zone separately,
// by the argument d88() passes to runTool.
class D88Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        setEnvironment("LC_ALL", "C.UTF-8");
        // The C library keeps the zone it read earlier, so this has to follow the change of TZ.
        tzset();
    }
};

// Runs the built binary with dir as its folder, which is why the tests pass bare names such as
// v.d88 and can expect exactly those names in the messages. The status, standard output and
// standard error come back apart, so a test can pin each one.
ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

// Makes one shell word of s, for the command lines given to shell(). A single quote inside s would
// end the word early, so s must hold none.
std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// Takes seconds since 1970 and serves folders as well as files; PutTreeKeepsTimes dates its
// directories with it.
void setMtime(const std::string& path, std::int64_t t) {
    host::setFileTimes(path.c_str(), static_cast<std::time_t>(t), true);
}

// 1995-01-01 03:04:06 UTC: an even second, as a DOS time holds.
constexpr std::int64_t HostTime = 788929446;

// The time is set after the write, since writing gives the file the present time. The text goes in
// as bytes, with no newline conversion: "aa\n" is 3 bytes on any host, which the listings' sizes
// rely on.
void writeDated(const TempDir& dir, const std::string& name, const std::string& text) {
    writeBytes(dir / name, Bytes(text.begin(), text.end()));
    setMtime(dir / name, HostTime);
}

// One command and what it must give. Both texts are compared whole, so an empty out or err states
// that nothing may be printed there.
struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Serves the failure traces only. Arguments are joined by single spaces with no quoting, so the
// line is for reading and need not work when pasted into a shell.
std::string commandLine(const std::vector<std::string>& args) {
    std::string line = "d88";
    for (const std::string& a : args) {
        line += " " + a;
    }
    return line;
}

// Runs the rows in order in the same folder, so a row sees the image as the rows before it left
// it: moving or dropping one can change what later rows expect. A mismatch is reported and the run
// goes on, with the trace naming the command that failed.
void runRows(const TempDir& dir, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(commandLine(row.args));
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

// A fresh 2HD FAT12 image v.d88 and host files A.TXT, B.TXT (dated
// HostTime) in dir.
void freshVolume(const TempDir& dir) {
    // ASSERT_EQ needs a function that returns void and leaves just this helper when it fails; the
    // calling test carries on.
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    // These are host files only. A test that wants them on the disk has to put them there itself.
    writeDated(dir, "A.TXT", "aa\n");
    writeDated(dir, "B.TXT", "b\n");
}

// ---------------------------------------------------------------------------
// put's last argument as cp takes it.

TEST_F(D88Cli, PutTargetAsCp) {
    TempDir dir;
    freshVolume(dir);
    // The rows build on one another. SCRIPT.CMP is first a copy of A.TXT (3 bytes), then refused
    // without -f, then replaced by B.TXT (2 bytes) through its lower-case name. SUB has to exist
    // before several files can go into it, and the last A.TXT put to / is refused because the --to
    // row already stored one.
    const std::vector<Row> rows = {
        // Once put took every argument as a FILE: a host file last is refused, not renamed.
        {{"put", "v.d88", "A.TXT", "B.TXT"},
         2,
         "",
         "d88: put: B.TXT is a host file, but the last argument names the place on the disk: "
         "--to / puts several files (d88 put --to / IMAGE FILE...); a disk path such as /B.TXT "
         "names the one file\nTry 'd88 put --help'.\n"},
        {{"put", "--to", "/", "v.d88", "A.TXT", "B.TXT"}, 0, "", ""},
        {{"put", "v.d88", "A.TXT", "SCRIPT.CMP"}, 0, "", ""},
        {{"put", "v.d88", "B.TXT", "/SCRIPT.CMP"},
         1,
         "",
         "d88: v.d88: SCRIPT.CMP: already exists (-f replaces it)\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "-f", "v.d88", "B.TXT", "/script.cmp"}, 0, "", ""},
        {{"mkdir", "v.d88", "SUB"}, 0, "", ""},
        {{"put", "v.d88", "A.TXT", "B.TXT", "sub"}, 0, "", ""},
        {{"put", "v.d88", "A.TXT", "SUB/NEW.TXT"}, 0, "", ""},
        {{"put", "v.d88", "A.TXT", "B.TXT", "NOPE"},
         1,
         "",
         "d88: v.d88: NOPE: no such directory; several FILEs are put into a directory\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "v.d88", "A.TXT", "B.TXT", "SCRIPT.CMP"},
         1,
         "",
         "d88: v.d88: SCRIPT.CMP: not a directory; several FILEs are put into a directory\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "v.d88", "A.TXT", "NOPE/"},
         1,
         "",
         "d88: v.d88: NOPE/: no such file or directory\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "v.d88", "A.TXT", "NOPE/X.TXT"},
         1,
         "",
         "d88: v.d88: NOPE: no such file or directory\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "v.d88", "A.TXT", "/"},
         1,
         "",
         "d88: v.d88: A.TXT: already exists (-f replaces it)\n"
         "d88: v.d88: the image is unchanged\n"},
        {{"put", "v.d88", "dir"},
         1,
         "",
         "d88: dir: is a directory; -r puts it\nd88: v.d88: the image is unchanged\n"},
    };
    // The last row puts this host directory without -r, so it must exist before the rows run;
    // otherwise the refusal would be about a missing file.
    makeDirectories(dir / "dir");
    runRows(dir, rows);
    ToolResult r = d88(dir, {"ls", "-R", "v.d88"});
    EXPECT_EQ(r.err, "");
    // SUB was made by mkdir during the test, so its line carries today's date. The comparison
    // stops at its <DIR>, and the five spaces left at the end are that line's indent. SCRIPT.CMP
    // shows 2 bytes, which proves that -f replaced the 3-byte content and kept a single entry.
    EXPECT_EQ(r.out.substr(0, r.out.find("<DIR>")), "         3  1995-01-01 03:04  A.TXT\n"
                                                    "         2  1995-01-01 03:04  B.TXT\n"
                                                    "         2  1995-01-01 03:04  SCRIPT.CMP\n"
                                                    "     ");
    // Picks the listing up again at SUB's name, just past its changing date. The total is 3 + 2 +
    // 2 in the root and 3 + 2 + 3 in SUB, 15 bytes. Six files and SUB itself take seven clusters
    // of 1024 bytes, so 1250304 free bytes on an empty volume become 1243136.
    EXPECT_EQ(r.out.substr(r.out.find("SUB/\n")), "SUB/\n"
                                                  "         3  1995-01-01 03:04  SUB/A.TXT\n"
                                                  "         2  1995-01-01 03:04  SUB/B.TXT\n"
                                                  "         3  1995-01-01 03:04  SUB/NEW.TXT\n"
                                                  "6 files, 15 bytes; 1243136 bytes free\n");
}

// Every path under root (root itself as "."), with its size, time and, for
// a file, its bytes' SHA-256: one line each, sorted, as find and stat show
// a tree.
std::string describeTree(const std::string& root) {
    std::vector<std::string> lines;
    // Held in a std::function because the lambda calls itself by name. rel is the path below root
    // and becomes the line's text, so two trees under different roots can give equal descriptions.
    const std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string full = rel == "." ? root : root + "/" + rel;
        // A directory's line ends after its time; a file's goes on with size and hash. Directory
        // times are therefore compared too, that of root included.
        std::string line = rel + " " + std::to_string(fileMtime(full));
        if (isDirectory(full)) {
            for (const std::string& name : listDir(full)) {
                walk(rel == "." ? name : rel + "/" + name);
            }
        } else {
            const Bytes bytes = readBytes(full);
            line += " " + std::to_string(bytes.size()) + " " + sha256Hex(bytes);
        }
        lines.push_back(line);
    };
    walk(".");
    // A directory's line is added after those of its content, and listDir sets the order within
    // it. Sorting takes both out of the comparison.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// put -r: a host tree with its directories made as needed and every time
// kept; get -r gives the same tree back. A tree that does not go in whole
// leaves the image as it was.
TEST_F(D88Cli, PutTreeKeepsTimes) {
    TempDir dir;
    freshVolume(dir);
    makeDirectories(dir / "tree/MSG/DEEP");
    makeDirectories(dir / "tree/EMPTY");
    // Files are made before any directory is dated, because creating an entry gives its parent
    // directory a new modification time.
    writeDated(dir, "tree/START.EXE", "start");
    writeDated(dir, "tree/MSG/TEXT01.DAT", "0123456789");
    writeDated(dir, "tree/MSG/DEEP/X.BIN", "x");
    // Each step adds a whole day, so the listing shows which time landed where: X.BIN gets January
    // 2nd, DEEP the 3rd, MSG the 4th, EMPTY the 5th and tree the 6th. Adding 86400 also keeps the
    // seconds even, so a DOS time holds them without rounding.
    setMtime(dir / "tree/MSG/DEEP/X.BIN", HostTime + 86400);
    setMtime(dir / "tree/MSG/DEEP", HostTime + 2 * 86400);
    setMtime(dir / "tree/MSG", HostTime + 3 * 86400);
    setMtime(dir / "tree/EMPTY", HostTime + 4 * 86400);
    setMtime(dir / "tree", HostTime + 5 * 86400);
    // The target decides where the tree lands. With none it becomes TREE in the root; GAME does
    // not exist at first, so the tree takes that name; the second time GAME is there, and the tree
    // goes in as GAME/TREE. The last row aims at a file and has to leave the image alone.
    const std::vector<Row> rows = {
        {{"put", "-r", "v.d88", "tree"}, 0, "", ""},
        {{"put", "-r", "v.d88", "tree", "GAME"}, 0, "", ""},
        {{"put", "-r", "v.d88", "tree", "GAME"}, 0, "", ""},  // into GAME, as cp -r does
        {{"put", "v.d88", "A.TXT"}, 0, "", ""},
        {{"put", "-r", "v.d88", "tree/MSG", "/A.TXT"},
         1,
         "",
         "d88: v.d88: A.TXT: is a file on the disk, not a directory\n"
         "d88: v.d88: the image is unchanged\n"},
    };
    runRows(dir, rows);
    ToolResult r = d88(dir, {"ls", "-R", "v.d88", "GAME"});
    EXPECT_EQ(r.err, "");
    // Holds the tree twice, directly in GAME and again in GAME/TREE: 2 x (1 + 10 + 5) = 32 bytes.
    // One copy takes seven clusters, four for directories and three for files. Three copies on the
    // disk and A.TXT make 22 clusters, and 1250304 - 22 x 1024 = 1227776.
    EXPECT_EQ(r.out, "     <DIR>  1995-01-05 03:04  EMPTY/\n"
                     "     <DIR>  1995-01-04 03:04  MSG/\n"
                     "     <DIR>  1995-01-03 03:04  MSG/DEEP/\n"
                     "         1  1995-01-02 03:04  MSG/DEEP/X.BIN\n"
                     "        10  1995-01-01 03:04  MSG/TEXT01.DAT\n"
                     "         5  1995-01-01 03:04  START.EXE\n"
                     "     <DIR>  1995-01-06 03:04  TREE/\n"
                     "     <DIR>  1995-01-05 03:04  TREE/EMPTY/\n"
                     "     <DIR>  1995-01-04 03:04  TREE/MSG/\n"
                     "     <DIR>  1995-01-03 03:04  TREE/MSG/DEEP/\n"
                     "         1  1995-01-02 03:04  TREE/MSG/DEEP/X.BIN\n"
                     "        10  1995-01-01 03:04  TREE/MSG/TEXT01.DAT\n"
                     "         5  1995-01-01 03:04  TREE/START.EXE\n"
                     "6 files, 32 bytes; 1227776 bytes free\n");
    ASSERT_EQ(d88(dir, {"get", "-r", "v.d88", "TREE", "back"}).status, 0);
    // back did not exist, so it stands for TREE itself and its own time is compared as well. The
    // match is exact to the second, which a directory passes only if its time is set after its
    // content has been written.
    EXPECT_EQ(describeTree(dir / "back"), describeTree(dir / "tree"));

    // A name no 8.3 holds, deep in the tree: nothing of the tree goes in.
    writeDated(dir, "tree/MSG/DEEP/much-too-long-name.text", "z");
    // Taken after the earlier puts, so the check below covers the whole image, FAT and directories
    // included. The bad name sits three levels down beside good files; a put that stored entries
    // as it met them would already have changed these bytes.
    const Bytes before = readBytes(dir / "v.d88");
    r = d88(dir, {"put", "-r", "v.d88", "tree", "OTHER"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: v.d88: 'much-too-long-name.text' is no DOS 8.3 name (more than 8 "
                     "bytes before the dot); --rename stores it as NAME~1.EXT\n"
                     "d88: v.d88: the image is unchanged\n");
    EXPECT_TRUE(readBytes(dir / "v.d88") == before);
}

}  // namespace

namespace {

// README's round trip of a translator, as written there: the lines that
// carry today's date (MSG made now, TEXT01.DAT edited now) by their shape.
TEST_F(D88Cli, ReadmeRoundTrip) {
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "game.d88", "--type", "2hd", "--fat"}).status, 0);
    makeDirectories(dir / "src");
    // The files get a fixed time in the past, so a listing line with today's date can only come
    // from something made or edited during the test.
    for (const auto& [name, text] :
         std::vector<std::pair<std::string, std::string>>{{"TEXT01.DAT", "0123456789"},
                                                          {"TEXT02.DAT", "ab"},
                                                          {"START.EXE", "start"},
                                                          {"タイトル.DAT", "abc"}}) {
        writeText(dir / ("src/" + name), text);
        setMtime(dir / ("src/" + name), 733665600);  // 1993-04-01 12:00 UTC
    }
    // MSG comes first, because several files can be put only into a directory that exists. The
    // order also fixes the clusters: MSG takes 2, START.EXE 3, タイトル.DAT 4, TEXT01.DAT 5 and
    // TEXT02.DAT 6, which the ls -l check below relies on.
    const std::vector<Row> setup = {
        {{"mkdir", "game.d88", "MSG"}, 0, "", ""},
        {{"put", "game.d88", "src/START.EXE", "src/タイトル.DAT", "/"}, 0, "", ""},
        {{"put", "game.d88", "src/TEXT01.DAT", "src/TEXT02.DAT", "MSG"}, 0, "", ""},
    };
    runRows(dir, setup);
    ToolResult r = d88(dir, {"ls", "-R", "game.d88"});
    EXPECT_EQ(r.status, 0);
    // Starts at MSG's name to leave out its date, which is today's. Five clusters are in use, one
    // for MSG and four for the files: 1250304 - 5120 = 1245184.
    EXPECT_EQ(r.out.substr(r.out.find("  MSG/\n")), "  MSG/\n"
                                                    "        10  1993-04-01 12:00  MSG/TEXT01.DAT\n"
                                                    "         2  1993-04-01 12:00  MSG/TEXT02.DAT\n"
                                                    "         5  1993-04-01 12:00  START.EXE\n"
                                                    "         3  1993-04-01 12:00  タイトル.DAT\n"
                                                    "4 files, 20 bytes; 1245184 bytes free\n");
    ASSERT_EQ(d88(dir, {"get", "-r", "game.d88", "work"}).status, 0);
    EXPECT_EQ(fileMtime(dir / "work/MSG/TEXT02.DAT"), 733665600);  // 1993-04-01 12:00 UTC
    // The translator's edit: 8 bytes in place of 10, written without setting a time, so the file
    // now carries the present one. The first put below must refuse it and the second, with -f,
    // must take it.
    writeBytes(dir / "work/MSG/TEXT01.DAT", Bytes(8, 'x'));
    const std::vector<Row> rows = {
        {{"put", "game.d88", "work/MSG/TEXT01.DAT", "MSG"},
         1,
         "",
         "d88: game.d88: MSG/TEXT01.DAT: already exists (-f replaces it)\n"
         "d88: game.d88: the image is unchanged\n"},
        {{"put", "-f", "game.d88", "work/MSG/TEXT01.DAT", "MSG"}, 0, "", ""},
    };
    runRows(dir, rows);
    r = d88(dir, {"ls", "-l", "game.d88", "MSG"});
    EXPECT_EQ(r.status, 0);
    // The first line holds the edited file's time, which cannot be known beforehand. firstEnd is
    // the offset just past that line, so the checks can take its first 18 characters and its last
    // 27 and leave the date between them out.
    const std::size_t firstEnd = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.substr(0, 18), "A-----          8 ");
    // TEXT01.DAT is at cluster 5 again after being replaced, and the free space is what it was
    // before the edit, as 8 bytes need one cluster just as 10 did. A replacement that failed to
    // release the old cluster would show up here.
    EXPECT_EQ(r.out.substr(firstEnd - 27), "  cluster    5  TEXT01.DAT\n"
                                           "A-----          2  1993-04-01 12:00:00  cluster    6  "
                                           "TEXT02.DAT\n"
                                           "2 files, 10 bytes; 1245184 bytes free\n");
    // The searched texts begin with a newline, so they match only at the start of a line, and the
    // second one ends with one, so that "none" has to be the whole value.
    r = d88(dir, {"info", "game.d88"});
    EXPECT_NE(r.out.find("\n  holds:          FAT12 volume of the fixed 77 x 2 x 8 x 1024 layout "
                         "(BPB: "),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  problems:       none\n"), std::string::npos);
    // Under another name, and the whole edited tree back over MSG.
    const std::vector<Row> more = {
        {{"put", "game.d88", "work/MSG/TEXT01.DAT", "MSG/TEXT03.DAT"}, 0, "", ""},
        {{"put", "-r", "-f", "game.d88", "work/MSG", "/"}, 0, "", ""},
        {{"cat", "game.d88", "MSG/TEXT03.DAT"}, 0, "xxxxxxxx", ""},
    };
    // work/MSG holds no TEXT03.DAT. That cat still prints it after the put of the tree shows that
    // -r -f merges into the existing MSG, replacing files of the same name and leaving the others.
    runRows(dir, more);
}

}  // namespace

namespace {

// Patterns inside the image, matched by d88 (FAT names in any case): get,
// cat, ls and rm; one that matches nothing is named, and the other
// arguments are taken as each command takes a missing file.
TEST_F(D88Cli, PatternsInsideTheImage) {
    TempDir dir;
    freshVolume(dir);
    writeDated(dir, "ONE.DAT", "1");
    writeDated(dir, "TWO.DAT", "22");
    const std::vector<Row> setup = {
        {{"mkdir", "v.d88", "SAVE"}, 0, "", ""},
        {{"put", "--to", "/", "v.d88", "A.TXT", "B.TXT"}, 0, "", ""},
        {{"put", "v.d88", "ONE.DAT", "TWO.DAT", "SAVE"}, 0, "", ""},
        {{"put", "v.d88", "A.TXT", "SAVE/"}, 0, "", ""},
    };
    runRows(dir, setup);
    // Reading commands handle the arguments that match and still end with status 1: cat prints
    // "1", "22", "aa" and "b" although *.ZIP finds nothing. rm works all or nothing, so the same
    // unmatched pattern keeps SAVE's files, and the next row can still remove them. That frees two
    // clusters: 1244160 + 2048 = 1246208.
    const std::vector<Row> rows = {
        {{"ls", "v.d88", "*.txt"},
         0,
         "         3  1995-01-01 03:04  A.TXT\n"
         "         2  1995-01-01 03:04  B.TXT\n"
         "2 files, 5 bytes; 1244160 bytes free\n",
         ""},
        {{"ls", "v.d88", "SAVE/*"},
         0,
         "         1  1995-01-01 03:04  SAVE/ONE.DAT\n"
         "         2  1995-01-01 03:04  SAVE/TWO.DAT\n"
         "         3  1995-01-01 03:04  SAVE/A.TXT\n"
         "3 files, 6 bytes; 1244160 bytes free\n",
         ""},
        {{"ls", "v.d88", "S*/?W?.*"},
         0,
         "         2  1995-01-01 03:04  SAVE/TWO.DAT\n"
         "1 file, 2 bytes; 1244160 bytes free\n",
         ""},
        {{"ls", "v.d88", "*.ZIP"}, 1, "", "d88: v.d88: *.ZIP: nothing matches\n"},
        {{"cat", "v.d88", "*/*.DAT", "*.ZIP", "[AB].TXT"},
         1,
         "122aa\nb\n",
         "d88: v.d88: *.ZIP: nothing matches\n"},
        {{"get", "v.d88", "*.TXT", "out/"}, 0, "", ""},
        {{"get", "v.d88", "SAVE/T*", "second.dat"}, 0, "", ""},
        {{"get", "v.d88", "*.ZIP", "SAVE/O*", "more/"},
         1,
         "",
         "d88: v.d88: *.ZIP: nothing matches\n"},
        {{"get", "v.d88", "*.ZIP", "none/"}, 1, "", "d88: v.d88: *.ZIP: nothing matches\n"},
        {{"rm", "v.d88", "SAVE/*.DAT", "*.ZIP"},
         1,
         "",
         "d88: v.d88: *.ZIP: nothing matches\nd88: v.d88: the image is unchanged\n"},
        {{"rm", "v.d88", "SAVE/*.DAT"}, 0, "", ""},
        {{"ls", "v.d88", "SAVE"},
         0,
         "         3  1995-01-01 03:04  A.TXT\n"
         "1 file, 3 bytes; 1246208 bytes free\n",
         ""},
    };
    runRows(dir, rows);
    EXPECT_EQ(listDir(dir / "out"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // The unmatched *.ZIP did not stop SAVE/O* from being fetched in the same command.
    EXPECT_EQ(listDir(dir / "more"), (std::vector<std::string>{"ONE.DAT"}));
    // The target folder is not made when no pattern finds a file.
    EXPECT_FALSE(pathExists(dir / "none"));
    // SAVE/T* found a single file, so a target with no slash at the end is taken as the name of
    // the copy, not as a folder.
    EXPECT_TRUE(readBytes(dir / "second.dat") == (Bytes{'2', '2'}));
}

}  // namespace

namespace {

// Messages name the image as the user typed it, never the path it resolves to.
TEST_F(D88Cli, ImageNamedAsTyped) {
    TempDir dir;
    makeDirectories(dir / "sub");
    writeText(dir / "sub/t.d88", "hello\n");
    // Begins at the colon, so each row puts its own spelling of the image in front. The second row
    // goes through sub/.. and would fail if the message showed a shortened path.
    const std::string refused = ": not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw "
                                "image of a usual size; --format and --geometry say what it is)\n";
    const std::vector<Row> rows = {
        {{"ls", "sub/t.d88"}, 1, "", "d88: sub/t.d88" + refused},
        {{"get", "-r", "sub/../sub/t.d88", "out"}, 1, "", "d88: sub/../sub/t.d88" + refused},
        {{"put", "sub/t.d88", "sub/t.d88"}, 1, "", "d88: sub/t.d88" + refused},
    };
    runRows(dir, rows);
}

}  // namespace

namespace {

// feed | d88 ARGS in dir: the image comes through a pipe, which cannot be
// read by offset. feed is what a shell would run: "cat FILE" (FILE in dir,
// as it is when d88 starts), "echo hello", or "true" (nothing).
ToolResult piped(const TempDir& dir, const std::string& feed,
                 const std::vector<std::string>& args) {
    const std::string cat = "cat ";
    const std::string echo = "echo ";
    // The bytes are gathered before the tool starts, so a row can read a file that an earlier row
    // wrote. "true" leaves them empty.
    Bytes input;
    if (feed.compare(0, cat.size(), cat) == 0) {
        input = readBytes(dir / feed.substr(cat.size()));
    } else if (feed.compare(0, echo.size(), echo) == 0) {
        const std::string line = feed.substr(echo.size()) + "\n";
        input.assign(line.begin(), line.end());
    } else if (feed != "true") {
        // ADD_FAILURE marks the test failed without returning, so it can be used in a function
        // with a result, where the ASSERT macros cannot. The tool then runs with empty input.
        ADD_FAILURE() << "no such feed: " << feed;
    }
    return runToolWithInput(D88_PATH, args, dir.path(), input, "d88");
}

// Whether args name standard input by a Linux device's name.
bool namesLinuxDevice(const std::vector<std::string>& args) {
    // Looks at the start of each argument only. "-" does not match, so its rows run on every host.
    return std::find_if(args.begin(), args.end(), [](const std::string& a) {
               return a.compare(0, 5, "/dev/") == 0;
           }) != args.end();
}

// The search goes on behind the inserted text, so a to that contains from is not replaced again.
// from must not be empty, because an empty text is found at every position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A Row with the feed in front. It has a loop of its own in PipedImage, because runRows gives the
// tool no input.
struct PipedRow {
    std::string feed;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// "-" and /dev/stdin as a piped image: the reading commands read it whole
// and say what they say of the file; the commands that write an image refuse
// it as a usage error and leave everything as it was.
TEST_F(D88Cli, PipedImage) {
    TempDir dir;
    freshVolume(dir);
    runRows(dir, {{{"put", "--to", "/", "v.d88", "A.TXT", "B.TXT"}, 0, "", ""}});
    // Taken once both files are on the disk. The rows that follow must leave v.d88 byte for byte
    // like this, the refused writing commands included.
    const Bytes before = readBytes(dir / "v.d88");
    const std::string listing = "         3  1995-01-01 03:04  A.TXT\n"
                                "         2  1995-01-01 03:04  B.TXT\n"
                                "2 files, 5 bytes; 1248256 bytes free\n";
    const std::string notImage =
        ": not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw image of a usual "
        "size; --format and --geometry say what it is)\n";
    // Builds the two lines of a usage error, the reason and then the hint at the command's help.
    // The rows that use it expect status 2, where an image that cannot be read gives 1.
    auto refusal = [](const std::string& command, const std::string& text) {
        return "d88: " + command + ": " + text + "\nTry 'd88 " + command + " --help'.\n";
    };
    // Quotes the name as '-'. The rm row was given /dev/stdin and spells its text out, because the
    // message repeats what was typed.
    const std::string changes = "IMAGE cannot be standard input ('-'): ";
    // The order matters: v.hdm and v.fdi are written by convert rows and piped back in by rows
    // after them. merge takes one disk from the pipe and one from the file, both the same volume,
    // for the two.d88 checked below.
    const std::vector<PipedRow> rows = {
        {"cat v.d88", {"ls", "-"}, 0, listing, ""},
        {"cat v.d88", {"ls", "/dev/stdin"}, 0, listing, ""},
        {"cat v.d88", {"ls", "-", "*.TXT"}, 0, listing, ""},
        {"cat v.d88", {"cat", "-", "A.TXT", "B.TXT"}, 0, "aa\nb\n", ""},
        {"cat v.d88", {"cat", "/dev/stdin", "B.TXT"}, 0, "b\n", ""},
        {"cat v.d88", {"get", "-", "B.TXT", "-"}, 0, "b\n", ""},
        {"cat v.d88", {"get", "-", "A.TXT", "copy.txt"}, 0, "", ""},
        {"cat v.d88", {"get", "-r", "/dev/stdin", "tree"}, 0, "", ""},
        {"cat v.d88", {"get", "-r", "-", "whole"}, 0, "", ""},
        {"cat v.d88", {"convert", "-", "v.hdm"}, 0, "", ""},
        // A raw image by its size alone, and an FDI by its header.
        {"cat v.hdm", {"ls", "-"}, 0, listing, ""},
        {"cat v.d88", {"convert", "-", "v.fdi"}, 0, "", ""},
        {"cat v.fdi", {"cat", "-", "B.TXT"}, 0, "b\n", ""},
        {"cat v.d88", {"merge", "two.d88", "-", "v.d88"}, 0, "", ""},
        // No name: the content alone says what the bytes are.
        {"echo hello", {"ls", "-"}, 1, "", "d88: -" + notImage},
        {"echo hello", {"info", "/dev/stdin"}, 1, "", "d88: /dev/stdin" + notImage},
        {"cat v.d88",
         {"info", "-", "-"},
         2,
         "",
         refusal("info", "standard input can be read as one image only")},
        {"cat v.d88",
         {"put", "-", "A.TXT"},
         2,
         "",
         refusal("put", changes + "put changes the image in its file")},
        {"cat v.d88",
         {"rm", "/dev/stdin", "A.TXT"},
         2,
         "",
         refusal(
             "rm",
             "IMAGE cannot be standard input ('/dev/stdin'): rm changes the image in its file")},
        {"cat v.d88",
         {"mkdir", "-", "SUB"},
         2,
         "",
         refusal("mkdir", changes + "mkdir changes the image in its file")},
        {"cat v.d88",
         {"set", "--protect", "-"},
         2,
         "",
         refusal("set", changes + "set changes the image in its file")},
        {"cat v.d88",
         {"split", "-", "parts"},
         2,
         "",
         refusal("split", changes + "the parts are named after IMAGE; save it to a file first")},
        {"true",
         {"new", "-", "--type", "2hd"},
         2,
         "",
         refusal("new", "IMAGE cannot be '-': d88 writes an image to a file, never to standard "
                        "output")},
        {"true",
         {"convert", "v.d88", "-"},
         2,
         "",
         refusal("convert", "OUT cannot be '-': d88 writes an image to a file, never to standard "
                            "output")},
        {"true",
         {"merge", "-", "v.d88"},
         2,
         "",
         refusal("merge", "OUT cannot be '-': d88 writes an image to a file, never to standard "
                          "output")},
    };
    // Windows has no /dev/stdin: "-" alone names standard input there.
    std::string noDevices;
    const bool devices = hostHasLinuxDevices(noDevices);
    for (const PipedRow& row : rows) {
        // Skipping a row also skips what it would have written. The only such file or folder is
        // tree, which is why the expected listing below adds it under the same condition.
        if (!devices && namesLinuxDevice(row.args)) {
            continue;
        }
        SCOPED_TRACE(row.feed + " | " + commandLine(row.args));
        ToolResult r = piped(dir, row.feed, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
    // What the reading commands wrote, and nothing else.
    EXPECT_TRUE(readBytes(dir / "v.d88") == before);
    EXPECT_TRUE(readBytes(dir / "copy.txt") == (Bytes{'a', 'a', '\n'}));
    EXPECT_EQ(listDir(dir / "whole"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // 77 x 2 x 8 x 1024 bytes: the sectors alone, without the headers a D88 file has.
    EXPECT_EQ(readBytes(dir / "v.hdm").size(), 1261568u);
    // Names the whole content of the folder, so a refused command that left something behind, such
    // as parts or a file called "-", would fail the comparison.
    std::vector<std::string> written = {"A.TXT", "B.TXT", "copy.txt", "two.d88",
                                        "v.d88", "v.fdi", "v.hdm",    "whole"};
    if (devices) {
        EXPECT_EQ(listDir(dir / "tree"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        // Position 3 lies between copy.txt and two.d88, which keeps the list in the sorted order
        // it is compared in.
        written.insert(written.begin() + 3, "tree");
    }
    EXPECT_EQ(listDir(dir.path()), written);
    // Standard input that is no pipe is read by name as before: a device stays refused.
    if (devices) {
        runRows(dir, {{{"ls", "/dev/stdin"},
                       1,
                       "",
                       "d88: /dev/stdin: cannot open: not a regular "
                       "file\n"},
                      {{"ls", "/dev/null"},
                       1,
                       "",
                       "d88: /dev/null: cannot open: not a regular "
                       "file\n"}});
    }
    ToolResult two = d88(dir, {"ls", "two.d88"});
    // The disks have no name, so their heading lines end in a space after the colon.
    EXPECT_EQ(two.out, "disk 0: \n" + listing + "\ndisk 1: \n" + listing);

    // info and ls --json say of the piped image what they say of the file,
    // under the name it was given.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, std::vector<std::string>{"info", "--json"},
          std::vector<std::string>{"ls", "-l", "--json"}}) {
        // One command runs twice, on the file and on the pipe. The file's output with the name
        // exchanged is the expected text, so nothing here has to repeat the long info or JSON
        // output.
        std::vector<std::string> fromFile = args, fromPipe = args;
        fromFile.push_back("v.d88");
        fromPipe.push_back("-");
        SCOPED_TRACE(commandLine(fromPipe));
        ToolResult file = d88(dir, fromFile);
        ToolResult pipe = piped(dir, "cat v.d88", fromPipe);
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(pipe.status, 0);
        EXPECT_EQ(pipe.out, replaced(file.out, "v.d88", "-"));
        EXPECT_EQ(pipe.err, "");
    }
}

}  // namespace

namespace {

// Every command names the image as typed, also where it works on the file a
// symbolic link resolves to (set and the file commands read the file itself).
// Where the host gives no symbolic links, the same names are the files and
// the folder themselves.
TEST_F(D88Cli, EveryCommandNamesTheImageAsTyped) {
    TempDir dir;
    makeDirectories(dir / "sub");
    writeText(dir / "sub/t.d88", "hello\n");
    ASSERT_EQ(d88(dir, {"new", "sub/v.d88", "--type", "2hd", "--fat"}).status, 0);
    std::string why;
    if (hostHasLinks(why)) {
        // A relative link target is resolved from the folder that holds the link, so sub/t.d88 is
        // right although the test itself runs elsewhere.
        ASSERT_TRUE(makeSymlink("sub/t.d88", dir / "link.d88"));
        ASSERT_TRUE(makeSymlink("sub", dir / "folder.d88"));
        ASSERT_TRUE(makeSymlink("sub/v.d88", dir / "v.d88"));
    } else {
        writeText(dir / "link.d88", "hello\n");
        makeDirectories(dir / "folder.d88");
        // A copy serves as well as a link here, since no row below changes the volume.
        writeBytes(dir / "v.d88", readBytes(dir / "sub/v.d88"));
    }
    // The link resolves to sub/t.d88. A command that reported the resolved path would differ from
    // this text in the name alone.
    const std::string refused = "d88: link.d88: not a disk image d88 can read (D88, FDI, DIM, NFD "
                                "r0, or a raw image of a usual size; --format and --geometry say "
                                "what it is)\n";
    const std::string folder = "d88: folder.d88: cannot open: Is a directory\n";
    const std::string missing = "d88: v.d88: NOPE: no such file or directory\n";
    // set has its own message for a file that is no D88, while the other commands share one
    // refusal. The v.d88 rows show the same rule on an image that can be read, and in the JSON
    // output too.
    const std::vector<Row> rows = {
        {{"ls", "link.d88"}, 1, "", refused},
        {{"ls", "--json", "link.d88"}, 1, "", refused},
        {{"info", "link.d88"}, 1, "", refused},
        {{"info", "--json", "link.d88"}, 1, "", refused},
        {{"get", "link.d88", "A", "out"}, 1, "", refused},
        {{"cat", "link.d88", "A"}, 1, "", refused},
        {{"put", "link.d88", "sub/t.d88"}, 1, "", refused},
        {{"rm", "link.d88", "A"}, 1, "", refused},
        {{"mkdir", "link.d88", "A"}, 1, "", refused},
        {{"convert", "link.d88", "o.d88"}, 1, "", refused},
        {{"split", "link.d88", "parts"}, 1, "", refused},
        {{"merge", "m.d88", "link.d88"}, 1, "", refused},
        {{"set", "--protect", "link.d88"},
         1,
         "",
         "d88: link.d88: not a D88 file; set changes D88 headers only\n"},
        {{"set", "--protect", "folder.d88"}, 1, "", folder},
        {{"ls", "folder.d88"}, 1, "", folder},
        {{"rm", "folder.d88", "A"}, 1, "", folder},
        {{"info", "folder.d88"}, 1, "", folder},
        {{"ls", "v.d88", "NOPE"}, 1, "", missing},
        {{"get", "v.d88", "NOPE", "out"}, 1, "", missing},
        {{"rm", "v.d88", "NOPE"},
         1,
         "",
         "d88: v.d88: NOPE: no such file or directory; the image is unchanged\n"},
        {{"ls", "--json", "v.d88"},
         0,
         "{\"image\": \"v.d88\", \"disks\": [\n"
         "  {\"disk\": 0, \"name\": \"\", \"file_system\": \"fat12\", \"label\": null, "
         "\"entries\": [], \"free_bytes\": 1250304}\n"
         "]}\n",
         ""},
    };
    runRows(dir, rows);
    // None of the targets named above (out, o.d88, parts, m.d88) may exist after a refusal.
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"folder.d88", "link.d88", "sub", "v.d88"}));
}

}  // namespace

namespace {

// 655,360 bytes are 80 x 2 x 8 x 512 or 80 x 2 x 16 x 256: the FAT boot
// sector's BPB says which, when it is sound and fills the image exactly.
Fat12Geometry bpb640k(unsigned sectorSize) {
    // Both variants describe the same bytes in different sectors. 256 gives 2560 sectors, 4 per
    // cluster, 8 per FAT and 16 per track; 512 gives 1280, 2, 4 and 8. A cluster is 1024 bytes, a
    // FAT 2048 and a track 4096 either way, so the two volumes have equal free space.
    Fat12Geometry g;
    g.sectorSize = sectorSize;
    g.totalSectors = 655360 / sectorSize;
    g.sectorsPerCluster = 1024 / sectorSize;
    g.sectorsPerFat = 1024 / sectorSize * 2;  // 640 clusters of 1.5 bytes
    g.rootEntries = 112;
    g.media = 0xFB;
    g.sectorsPerTrack = 4096 / sectorSize;
    g.heads = 2;
    return g;
}

// A volume of geometry g holding HELLO.TXT, as code writes it.
Bytes helloVolume(const Fat12Geometry& g) {
    Fat12Image image(g);
    const std::string text = "hello, 640K\n";
    // The chain and the directory entry have to agree: the entry below names the same first
    // cluster, 2, where a FAT volume's data area begins, and the length of the same text.
    image.addChain(2, Bytes(text.begin(), text.end()));
    Fat12Entry e;
    // Stored as on the disk: eight bytes of name filled up with spaces, three of extension, and no
    // dot.
    e.name = "HELLO   TXT";
    e.date = 0x1E21;  // 1995-01-01
    e.time = 0x1863;  // 03:03:06
    e.cluster = 2;
    e.size = static_cast<std::uint32_t>(text.size());
    image.setRootEntry(0, e);
    return image.bytes();
}

// Two volumes of the same size are told apart by their boot sectors. Four more images each break
// one condition for trusting the BPB and must bring the request for --geometry instead of a guess.
TEST_F(D88Cli, Raw640KGeometryFromTheBootSector) {
    TempDir dir;
    writeBytes(dir / "s256.img", helloVolume(bpb640k(256)));
    writeBytes(dir / "s512.img", helloVolume(bpb640k(512)));
    Bytes noJump = helloVolume(bpb640k(256));
    // Clears the first byte of the boot sector's jump instruction. The BPB behind it stays whole,
    // so the image can still be read once --geometry is given.
    noJump[0] = 0;
    writeBytes(dir / "nojump.img", noJump);
    // Sound, and filling the image, but 40 x 2 x 16 x 512: no usual geometry of the size.
    Fat12Geometry forty = bpb640k(512);
    // 16 sectors of 512 bytes on 2 heads are 16384 bytes a cylinder, and 655360 / 16384 = 40
    // cylinders.
    forty.sectorsPerTrack = 16;
    writeBytes(dir / "forty.img", helloVolume(forty));
    Fat12Geometry short256 = bpb640k(256);
    short256.totalSectors -= 16;  // a track fewer than the image holds
    Bytes shortVolume = helloVolume(short256);
    // The BPB now counts 2544 sectors, 651264 bytes. The file is still given the full 655360, so
    // it reaches the choice between the two geometries and differs in its sector count alone.
    shortVolume.resize(655360);
    writeBytes(dir / "short.img", shortVolume);
    writeBytes(dir / "zero.img", Bytes(655360, 0));

    // Left open at the free space, which the rows add. The volume has 632 clusters for data, and
    // HELLO.TXT takes one: 631 x 1024 = 646144.
    const std::string listing = "        12  1995-01-01 03:03  HELLO.TXT\n"
                                "1 file, 12 bytes; ";
    auto ambiguous = [](const std::string& name) {
        return "d88: " + name +
               ": a raw image of 655360 bytes may be 80 x 2 x 8 x 512 or 80 x 2 x 16 x 256: give "
               "--geometry\n";
    };
    // With nojump.img a given geometry overrides the ambiguity both ways. 80,2,8,512 is accepted
    // as the disk's shape and then clashes with a BPB of 256-byte sectors, while 80,2,16,256 fits
    // and lists the file. The convert row makes the s256.d88 that the info loop below needs.
    const std::vector<Row> rows = {
        {{"ls", "s256.img"}, 0, listing + "646144 bytes free\n", ""},
        {{"ls", "s512.img"}, 0, listing + "646144 bytes free\n", ""},
        {{"cat", "s256.img", "HELLO.TXT"}, 0, "hello, 640K\n", ""},
        {{"convert", "s256.img", "s256.d88"}, 0, "", ""},
        {{"ls", "nojump.img"}, 1, "", ambiguous("nojump.img")},
        {{"ls", "forty.img"}, 1, "", ambiguous("forty.img")},
        {{"ls", "short.img"}, 1, "", ambiguous("short.img")},
        {{"info", "zero.img"}, 1, "", ambiguous("zero.img")},
        // --geometry still decides where it is given.
        {{"ls", "-g", "80,2,8,512", "nojump.img"},
         1,
         "",
         "d88: nojump.img: disk 0 holds no file system that d88 reads (d88 info sees: FAT "
         "volume with a BPB of another layout (BPB: 256-byte sectors, 4 per cluster, 1 reserved, "
         "2 FATs of 8 sectors, 112 root entries, 2560 sectors, 16 per track, 2 heads, media "
         "0xFB); d88 get extracts it; its BPB does not fit: bytes per sector not the disk's "
         "sector size)\n"},
        {{"ls", "-g", "80,2,16,256", "nojump.img"}, 0, listing + "646144 bytes free\n", ""},
    };
    runRows(dir, rows);
    // Shows that the chosen geometry is the one reported, 80 x 2 x 16 = 2560 or 80 x 2 x 8 = 1280
    // sectors, and that the conversion to D88 kept it.
    for (const auto& [name, line] : std::vector<std::pair<std::string, std::string>>{
             {"s256.img", "  sectors:        16 per track, 256 bytes each (2560 in all)\n"},
             {"s512.img", "  sectors:        8 per track, 512 bytes each (1280 in all)\n"},
             {"s256.d88", "  sectors:        16 per track, 256 bytes each (2560 in all)\n"}}) {
        SCOPED_TRACE(name);
        ToolResult r = d88(dir, {"info", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// The same of a volume mkfs.fat made, and changed by d88 in place.
TEST_F(D88Cli, Raw640KGeometryFromMkfsFat) {
    if (!haveProgram("mkfs.fat")) {
        GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
    }
    TempDir dir;
    // Makes a file of 640 blocks of 1024 bytes, 655360 in all, with the 512-byte layout of
    // bpb640k. The folder is quoted because this line goes through a shell.
    ASSERT_TRUE(shell("cd " + quote(dir.path()) +
                      " && mkfs.fat -C disk.img 640 -S 512 -s 2 -g 2/8 -f 2 -r 112 -i 12345678 "
                      ">/dev/null"));
    writeDated(dir, "A.TXT", "aa\n");
    // The empty volume has 649216 bytes, 634 clusters, two more than bpb640k's 632, because the
    // FAT size is left to mkfs.fat here. A.TXT takes one cluster, which leaves 648192.
    const std::vector<Row> rows = {
        {{"ls", "disk.img"}, 0, "0 files, 0 bytes; 649216 bytes free\n", ""},
        {{"put", "disk.img", "A.TXT"}, 0, "", ""},
        {{"ls", "disk.img"},
         0,
         "         3  1995-01-01 03:04  A.TXT\n1 file, 3 bytes; 648192 bytes free\n",
         ""},
        {{"cat", "disk.img", "a.txt"}, 0, "aa\n", ""},
    };
    runRows(dir, rows);
    ToolResult info = d88(dir, {"info", "disk.img"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("  sectors:        8 per track, 512 bytes each (1280 in all)\n"),
              std::string::npos)
        << info.out;
    // put wrote into the raw image without changing its length or turning it into another format.
    EXPECT_EQ(readBytes(dir / "disk.img").size(), 655360u);
}

}  // namespace
