// Messages of d88fat and d88fat384, as Shift_JIS bytes.
#pragma once

// "Usage: %s image [-d]\n", the first usage line
constexpr const char* FatUsageLine = "Usage: %s image [-d]\n";

// ファイルを書き込めません. \n  (the file cannot be written)
constexpr const char* MsgCannotWrite =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9"
    "\x82\xf1\x2e\x20\n";

// \nクラスタが破損しています.\n  (the cluster chain is damaged)
constexpr const char* MsgDamagedCluster =
    "\n\x83\x4e\x83\x89\x83\x58\x83\x5e\x82\xaa\x94\x6a\x91\xb9\x82\xb5\x82\xc4\x82\xa2\x82\xdc"
    "\x82\xb7\x2e\n";
