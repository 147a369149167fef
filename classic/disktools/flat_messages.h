// Messages of d88flat, as Shift_JIS bytes.
#pragma once

// "Usage: %s [d88file]\n", the first usage line
constexpr const char* FlatUsageLine = "Usage: %s [d88file]\n";

// ファイルを書き込めません: %s\n  (the output file cannot be created, written or closed)
constexpr const char* MsgCannotWriteFile =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc"
    "\x82\xb9\x82\xf1\x3a\x20%s\n";

// ディスクの終わりで切り詰めました: %s\n  (the file's sectors run past the disk's end)
constexpr const char* MsgCutAtDiskEnd =
    "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xcc\x8f\x49\x82\xed\x82\xe8\x82\xc5\x90\xd8"
    "\x82\xe8\x8b\x6c\x82\xdf\x82\xdc\x82\xb5\x82\xbd\x3a\x20%s\n";
