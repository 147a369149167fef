// The gzip files of tests/corpus, unpacked in the test's own process (zlib),
// so that no shell or gzip program is needed on any system.
#pragma once

#include "run_tool.h"

#include <string>

// The bytes packed in the gzip file at path; throws when it is no gzip file
// or cannot be read.
Bytes gunzipFile(const std::string& path);
