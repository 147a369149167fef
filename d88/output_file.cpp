#include "output_file.h"

void replaceSlashes(char* name) {
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '_';
        }
    }
}

std::FILE* createOutputFile(const D88Image& image, const char* name) {
    bool isImage = false;
    return createOutputFile(name, image.fileId(), isImage);
}
