// Messages of unlzss and rv7d, as Shift_JIS bytes. The first two are those of
// loading the compressed file; the others tell what became of the files when
// an input is taken or an output cannot be made, written or moved into place.
#pragma once

// "Usage: %s (File) [-2]\n", unlzss; %s is the program name as invoked
constexpr const char* UnlzssUsage = "Usage: %s (File) [-2]\n";
// "Usage: rv7d (RV7 File)\n", rv7d; a fixed text
constexpr const char* Rv7dUsage = "Usage: rv7d (RV7 File)\n";
// unlzss's size line on standard output
constexpr const char* UnlzssSizeLine = "compressed = %d -> original = %d\n";
// rv7d's output line on standard output
constexpr const char* Rv7dOutputLine = "output file : %s\n";

// メモリの割り当てができません.\n  (memory for the input buffer cannot be obtained)
constexpr const char* MsgNoMemory =
    "\x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x84\x82\xe8\x93\x96\x82\xc4\x82\xaa\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1.\n";

// ファイルが開けません.\n  (the input file cannot be opened or read)
constexpr const char* MsgCannotOpen =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1.\n";

// ファイルを作成できません: %s\n  (a temporary or output file cannot be created)
constexpr const char* MsgCannotCreate =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9"
    "\x82\xf1: %s\n";

// ファイルを書き込めません: %s\n  (a temporary or output file cannot be written or closed)
constexpr const char* MsgCannotWrite =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9"
    "\x82\xf1: %s\n";

// %s が既にあります. 展開結果は %s に残しました.\n
//   (the backup name is taken; the expansion stays in the temporary file)
constexpr const char* MsgBackupExists =
    "%s \x82\xaa\x8a\xf9\x82\xc9\x82\xa0\x82\xe8\x82\xdc\x82\xb7. \x93\x57\x8a\x4a\x8c\x8b"
    "\x89\xca\x82\xcd %s \x82\xc9\x8e\x63\x82\xb5\x82\xdc\x82\xb5\x82\xbd.\n";

// %s を %s に移せません. 展開結果は %s に残しました.\n
//   (a rename failed; the expansion stays in the temporary file)
constexpr const char* MsgCannotMove =
    "%s \x82\xf0 %s \x82\xc9\x88\xda\x82\xb9\x82\xdc\x82\xb9\x82\xf1. \x93\x57\x8a\x4a\x8c\x8b"
    "\x89\xca\x82\xcd %s \x82\xc9\x8e\x63\x82\xb5\x82\xdc\x82\xb5\x82\xbd.\n";

// ファイルを置き換えられません: %s\n  (the finished expansion cannot take the input's own name)
constexpr const char* MsgCannotReplace =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x92\x75\x82\xab\x8a\xb7\x82\xa6\x82\xe7\x82\xea"
    "\x82\xdc\x82\xb9\x82\xf1: %s\n";

// 他の unlzss が %s を処理中です.\n  (another run holds the input's lock; nothing is touched)
constexpr const char* MsgBusy =
    "\x91\xbc\x82\xcc unlzss \x82\xaa %s \x82\xf0\x8f\x88\x97\x9d\x92\x86"
    "\x82\xc5\x82\xb7.\n";

// %s が他のファイルに置き換えられました.\n
//   (the temporary file was replaced by another while this run wrote it; nothing is moved)
constexpr const char* MsgTempReplaced =
    "%s \x82\xaa\x91\xbc\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x92\x75\x82\xab"
    "\x8a\xb7\x82\xa6\x82\xe7\x82\xea\x82\xdc\x82\xb5\x82\xbd.\n";

// 標準出力に書き込めません.\n  (what went to standard output was lost)
constexpr const char* MsgCannotWriteStdout =
    "\x95\x57\x8f\x80\x8f\x6f\x97\xcd\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9"
    "\x82\xf1.\n";
