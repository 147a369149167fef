// d88: inspect, convert, split and merge floppy disk images, and list, get,
// put and remove the files on them. One binary,
// one source file per command; this file dispatches and holds the help.
#include "commands.h"
#include "host_system.h"
#include "registry.h"
#include "version.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fills the one string that VersionLine takes when --version is given. The help texts and the "Try
// 'd88 --help'" lines in this file spell d88 out themselves, so changing this constant alters the
// version line and leaves those as they are.
constexpr const char* ProgramName = "d88";
// 64 << 20 is 64 * 1,048,576 = 67,108,864 bytes. The shift is done in int, so with a 32-bit int
// the left number can go no higher than 2047; 2048 << 20 would overflow.
constexpr int MallocKeepBytes = 64 << 20;  // blocks below this come from the heap

// The text stops at a heading, so it is complete only once printMainHelp has added the list that
// belongs under it. The command lines are typed by hand and not built from Commands: a command
// added or renamed there has to be changed here as well. Descriptions start at column 22, counted
// from 0, and the list added later keeps to that column.
constexpr const char* MainHelp =
    "Usage: d88 COMMAND [OPTIONS] ARGS\n"
    "Inspect, convert, split and merge floppy disk images (D88, raw, FDI, DIM, NFD r0),\n"
    "and list, get, put and remove the files on them.\n"
    "\n"
    "Commands:\n"
    "  info IMAGE...       describe every disk of images\n"
    "  convert IN OUT      convert an image to another container\n"
    "  split IMAGE [DIR]   write each disk of an image to a D88 file of its own\n"
    "  merge OUT IN...     join the disks of several images into one D88 file\n"
    "  set IMAGE           change a D88 disk's name, write protection or media type\n"
    "  ls IMAGE [PATH]     list the files of a disk (ls IMAGE...: of several images)\n"
    "  get IMAGE PATH... DEST\n"
    "                      copy files (with -r whole trees) out of a disk\n"
    "  cat IMAGE PATH...   write files of a disk to standard output\n"
    "  put IMAGE FILE... [DEST]\n"
    "                      copy host files (with -r whole trees) into a disk\n"
    "  rm IMAGE PATH...    remove files (with -r directories) from a disk\n"
    "  mkdir IMAGE PATH... make directories on a disk\n"
    "  new IMAGE --type T  make a blank disk image, with --fat a FAT12 volume on it\n"
    "  help [COMMAND]      show this help, or a command's\n"
    "\n"
    "Run 'd88 COMMAND --help' for a command's options. --version shows the version.\n"
    "\n"
    "File systems (--fs NAME):\n";

// The main help, with the file systems as the registry lists them.
void printMainHelp(FILE* out) {
    // Written with fputs and not as a printf format, so a percent sign in the help would come out
    // as it stands. This has to go out before the loop, because its last line is the heading for
    // what the loop prints.
    std::fputs(MainHelp, out);
    // Asking the registry at run time means a file system added there shows up in the help with no
    // edit here. The entries are followed without a null test, so the registry must hold no null
    // pointer.
    for (const fs::FileSystemType* t : fs::fileSystems()) {
        // Two spaces, a name padded to 18 and two more spaces put the description at column 22, in
        // line with the commands above. A five-letter name gets 13 spaces of padding. A name
        // longer than 18 characters is not cut; it pushes its own description to the right.
        std::fprintf(out, "  %-18s  %s\n", t->name, t->description);
    }
}

// One row of the dispatch table: main finds it by name and calls run, while commandHelp hands out
// help. Rows are filled by position, so the order of the fields has to match the initialisers in
// Commands. The strings are literals, and pointers to them stay good for the whole run.
struct Command {
    const char* name;
    // Takes the arguments with the command's own name as argv[0] and returns the exit status,
    // which main passes through finish.
    int (*run)(int, char**);
    const char* help;
};

// The search takes the first row whose name matches, so names must be unique; apart from that the
// order of rows has no effect. A row named help, --help, -h or --version would not be reached,
// because main tests for those words before it searches. For the same reason "d88 help help" finds
// no row and is a usage error. Options that several commands share, such as --fs and --format, are
// spelled out in each text, so rewording one means editing the rows that show it.
const Command Commands[] = {
    {"info", commandInfo,
     "Usage: d88 info [OPTIONS] IMAGE...\n"
     "Describe every disk of IMAGE: name, media type, write protection, size, tracks,\n"
     "sectors, every anomaly found, and what the disk holds. Several images are\n"
     "described one after another, in JSON as an array of their documents. An\n"
     "IMAGE of '-' is read from standard input.\n"
     "\n"
     "  -s, --sectors            list each track's sectors in stored order\n"
     "  -j, --json               print one JSON document\n"
     "      --raw-names          print disk names as stored (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"convert", commandConvert,
     "Usage: d88 convert [OPTIONS] IN OUT\n"
     "Convert IN to the container OUT's extension (or --to) names. An IN of '-' is\n"
     "read from standard input.\n"
     "\n"
     "  -t, --to FORMAT          write OUT as d88, raw, fdi, dim or nfd\n"
     "  -d, --disk N             the disk of a multi-disk D88 to take (from 0)\n"
     "      --lossy              write what fits, fill the rest, list each drop\n"
     "      --fill BYTE          byte for what --lossy fills (default 0xE5)\n"
     "  -m, --media TYPE         media type of a D88 written: 2D, 2DD, 2HD, 1D, 1DD or a byte\n"
     "      --density fm|mfm     recording of 128-byte sectors read from a raw image\n"
     "  -F, --format FORMAT      read IN as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw IN (N: size code or bytes)\n"
     "  -f, --force              replace OUT if it exists\n"
     "  -h, --help               show this help\n"},
    {"split", commandSplit,
     "Usage: d88 split [OPTIONS] IMAGE [DIR]\n"
     "Write each disk of IMAGE to DIR (default: the current directory; made when\n"
     "missing) as NAME_000.d88, NAME_001.d88, ..., NAME being IMAGE's base name.\n"
     "\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw IMAGE\n"
     "  -f, --force              replace files that exist\n"
     "  -h, --help               show this help\n"},
    {"merge", commandMerge,
     "Usage: d88 merge [OPTIONS] OUT IN...\n"
     "Join the disks of every IN, in order, into the D88 file OUT. An IN of '-' is\n"
     "read from standard input.\n"
     "\n"
     "  -F, --format FORMAT      read every IN as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of raw inputs\n"
     "  -f, --force              replace OUT if it exists\n"
     "  -h, --help               show this help\n"},
    {"set", commandSet,
     "Usage: d88 set [OPTIONS] IMAGE\n"
     "Change header fields of a disk of the D88 file IMAGE, in place.\n"
     "\n"
     "  -d, --disk N             the disk to change (needed when IMAGE has several)\n"
     "  -n, --name TEXT          the disk's name (at most 16 bytes in Shift_JIS)\n"
     "      --raw-names          take TEXT as bytes, not in the terminal's encoding\n"
     "  -p, --protect            set write protection\n"
     "  -P, --no-protect         clear write protection\n"
     "  -m, --media TYPE         2D, 2DD, 2HD, 1D, 1DD or a byte\n"
     "  -h, --help               show this help\n"},
    {"ls", commandLs,
     "Usage: d88 ls [OPTIONS] IMAGE [PATH]\n"
     "       d88 ls [OPTIONS] IMAGE IMAGE...\n"
     "List the files of a disk's file system (FAT12 or a flat table): size, date and\n"
     "name, then the free space. Without --disk every disk of IMAGE is listed.\n"
     "Several images are listed each under a line with its name, in JSON as an\n"
     "array of their documents (a second argument that opens as an image is one).\n"
     "An IMAGE of '-' is read from standard input.\n"
     "\n"
     "  -R, --recursive          list subdirectories too, by their paths\n"
     "  -l, --long               attributes, seconds and first cluster as well\n"
     "  -j, --json               print one JSON document\n"
     "  -d, --disk N|all|LIST    the disk of a multi-disk image (from 0), every disk,\n"
     "                           or numbers and ranges such as 2-5,7\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"get", commandGet,
     "Usage: d88 get [OPTIONS] IMAGE PATH... DEST\n"
     "       d88 get -r [OPTIONS] IMAGE [PATH...] DEST\n"
     "Copy files out of a disk into the directory DEST, with the date and time of\n"
     "each as local time. With one PATH, a DEST that is no directory is the name\n"
     "to copy it to, and '-' writes the file to standard output. Several PATHs\n"
     "need DEST to be a directory; a DEST ending in '/' is made when missing, as\n"
     "is DEST of a whole disk copied with -r. With several disks (--disk all,\n"
     "--disk 2-5,7) each is copied into DEST/000/, DEST/001/, ... by its number.\n"
     "An IMAGE of '-' is read from standard input.\n"
     "\n"
     "  -r, --recursive          copy directories with everything in them\n"
     "  -f, --force              replace host files that exist\n"
     "      --bare               a machine-code program without its file system's wrapping\n"
     "  -d, --disk N|all|LIST    the disk of a multi-disk image (from 0), every disk,\n"
     "                           or numbers and ranges such as 2-5,7\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"cat", commandCat,
     "Usage: d88 cat [OPTIONS] IMAGE PATH...\n"
     "Write files of a disk to standard output, one after another. An IMAGE of '-'\n"
     "is read from standard input.\n"
     "\n"
     "      --bare               a machine-code program without its file system's wrapping\n"
     "  -d, --disk N             the disk of a multi-disk image (from 0)\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"put", commandPut,
     "Usage: d88 put [OPTIONS] IMAGE FILE... [DEST]\n"
     "       d88 put --to DIR [OPTIONS] IMAGE FILE...\n"
     "       d88 put -r [OPTIONS] IMAGE HOSTDIR... [DEST]\n"
     "Copy host files into a disk, under 8.3 names, with their modification time.\n"
     "DEST as cp takes it: a directory on the disk (or '/', or ending in '/') takes\n"
     "the files; with one FILE, any other DEST is its name on the disk. Without\n"
     "DEST the files go into the root.\n"
     "\n"
     "  -t, --to DIR             the directory on the disk; every argument is a FILE\n"
     "  -r, --recursive          put host directories with everything in them\n"
     "  -f, --force              replace files of the same name\n"
     "      --rename             store a name that does not fit 8.3 as NAME~1.EXT\n"
     "      --type bin|bas|asc   the file's type, where the file system keeps one\n"
     "                           (default: asc for .txt and .asc, else bin)\n"
     "      --load ADDR, --exec ADDR  a program's addresses in hexadecimal (3000, 0x3000)\n"
     "      --boot               the disk's boot program, where the file system has one\n"
     "  -d, --disk N             the disk of a multi-disk image (from 0)\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"rm", commandRm,
     "Usage: d88 rm [OPTIONS] IMAGE PATH...\n"
     "Remove files from a disk.\n"
     "\n"
     "  -r, --recursive          remove directories with everything in them\n"
     "  -d, --disk N             the disk of a multi-disk image (from 0)\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"mkdir", commandMkdir,
     "Usage: d88 mkdir [OPTIONS] IMAGE PATH...\n"
     "Make directories on a disk; each one's parent must exist.\n"
     "\n"
     "  -d, --disk N             the disk of a multi-disk image (from 0)\n"
     "      --root-entries 192|384  read the fixed 77 x 2 x 8 x 1024 layout with this root\n"
     "      --fs NAME            read the disk as this file system, no probing (d88 --help\n"
     "                           lists them)\n"
     "      --cpm-format NAME    read the disk as CP/M of this disk definition (pc88-2d, ...)\n"
     "      --raw-names          names as stored on the disk (Shift_JIS bytes)\n"
     "  -F, --format FORMAT      read IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -g, --geometry C,H,S,N   geometry of a raw image (N: size code or bytes)\n"
     "  -h, --help               show this help\n"},
    {"new", commandNew,
     "Usage: d88 new [OPTIONS] IMAGE --type TYPE\n"
     "Write a blank disk image: the container IMAGE's extension (or --to) names.\n"
     "\n"
     "  -T, --type TYPE          2hd (77 x 2 x 8 x 1024), 2hd-1.44, 2hd-1.2, 2dd-720,\n"
     "                           2dd-640 or 2d (40 x 2 x 16 x 256)\n"
     "      --fs NAME            an empty file system on it (fat12: with a BPB;\n"
     "                           msxdos: an MSX data disk, 2dd-720 or 2dd-640; cpm:\n"
     "                           TYPE is a CP/M disk definition, such as pc88-2d)\n"
     "      --fat                the same as --fs fat12\n"
     "  -n, --name TEXT          the D88 disk name (at most 16 bytes in Shift_JIS)\n"
     "      --raw-names          take TEXT as bytes, not in the terminal's encoding\n"
     "  -t, --to FORMAT          write IMAGE as d88, raw, fdi, dim or nfd\n"
     "  -f, --force              replace IMAGE if it exists\n"
     "  -h, --help               show this help\n"},
};

// Compares whole names, case included: "ls" is found, while "LS" and "l" give null. The result
// points into Commands, so it stays valid for the whole run and is not the caller's to free.
const Command* findCommand(const std::string& name) {
    // The loop variable must be a reference, since its address is returned. With a copy, the
    // pointer would outlive the row it points to.
    for (const Command& c : Commands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// Standard output must have taken everything: a full disk or a closed pipe
// turns success into failure.
int finish(int status) {
    // Output may sit in stdio's buffer until this flush, so a short help text sent to a full disk
    // can seem written and fail only here. The flush alone is not enough: an earlier write may
    // have failed while the last one worked, and ferror still remembers that. The flush comes
    // first so that its own error counts too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write to standard output");
        // Replaces whatever status came in, so a command that ended with ExitUsage (2) also exits
        // with 1 when its output was lost.
        return ExitFailure;
    }
    return status;
}

}  // namespace

// Stands outside the unnamed namespace because commands.h declares it for the command sources,
// while the table itself stays private to this file. The text returned is a string literal:
// callers must not free or change it.
const char* commandHelp(const std::string& name) {
    const Command* c = findCommand(name);
    return c ? c->help : nullptr;
}

// Prepares the process first, then lets the first argument decide: a global option, help, or a row
// of Commands. Paths that write to standard output return through finish; those that write only to
// standard error return ExitUsage directly, as there is no output to check.
int main(int argc, char** argv) {
    // A disk is held as a few buffers of a megabyte or so, made and freed in
    // turn: kept in the heap, a freed one is reused instead of being mapped
    // anew and faulted in page by page.
    host::keepFreedMemory(MallocKeepBytes);
    // Replaces argv before anything reads it, so the comparisons below and the command that is run
    // all work on the strings this call returns.
    argv = host::utf8Arguments(argc, argv);
    host::showUtf8OnConsole();
    // A program starts in the "C" locale and stays there until setlocale is called, so this comes
    // before the first output and before a command runs. LC_ALL takes in LC_NUMERIC: the decimal
    // point that printf and strtod use follows the locale set here.
    std::setlocale(LC_ALL, "");
    // Has to come before argv[1] is read: with argc 1 that element is null, and a std::string
    // cannot be built from null. The help goes to standard error with status 2, since no command
    // was given.
    if (argc < 2) {
        printMainHelp(stderr);
        return ExitUsage;
    }
    std::string first = argv[1];
    // Looked for in the first argument only. In "d88 ls --help" the first argument is "ls", so the
    // option is left to the command. Here the help was asked for, so it goes to standard output
    // with status 0.
    if (first == "--help" || first == "-h") {
        printMainHelp(stdout);
        return finish(ExitOk);
    }
    if (first == "--version") {
        // VersionLine is itself the printf format, so it must take exactly one string, and a
        // literal percent sign in it has to be doubled.
        std::printf(VersionLine, ProgramName);
        return finish(ExitOk);
    }
    if (first == "help") {
        // Settles the case without a name before argv[2] is used. Below this block argc is at
        // least 3, so argv[2] exists.
        if (argc == 2) {
            printMainHelp(stdout);
            return finish(ExitOk);
        }
        const char* help = commandHelp(argv[2]);
        // One name is accepted, and it must be a known one. A null help or a further argument ends
        // in a usage error, with nothing written to standard output.
        if (help == nullptr || argc > 3) {
            complain("help: no such command: %s", argv[argc > 3 ? 3 : 2]);
            std::fputs("Try 'd88 --help'.\n", stderr);
            return ExitUsage;
        }
        std::fputs(help, stdout);
        return finish(ExitOk);
    }
    // Reached by words that none of the tests above took, so a mistyped option such as "--hlep" is
    // also looked up as a command and reported as one that does not exist.
    const Command* command = findCommand(first);
    if (command == nullptr) {
        complain("no such command: %s", first.c_str());
        std::fputs("Try 'd88 --help'.\n", stderr);
        return ExitUsage;
    }
    // Drops the program's name from both count and array. For "d88 ls a.d88", argc is 3 and the
    // command gets 2, with argv[0] "ls" and argv[1] "a.d88"; getopt_long skips argv[0], so it
    // starts at the right place. Wrapping the call in finish checks the output of all commands in
    // one spot, but a command that called exit itself would bypass it.
    return finish(command->run(argc - 1, argv + 1));
}
