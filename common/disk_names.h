// Names taken from a disk become host file names.
#pragma once

// Names are taken from the disk byte for byte. A "/" would reach outside the
// disk's output directory (a leading one even makes an absolute path), so
// each is replaced by "_". Every other byte stays untranslated.
inline void replaceSlashes(char* name) {
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '_';
        }
    }
}
