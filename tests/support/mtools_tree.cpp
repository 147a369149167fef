#include "mtools_tree.h"

#include <sstream>

namespace {

std::string shellQuote(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace

std::string fillTreeScript(const std::string& src) {
    std::ostringstream s;
    s << "set -e; cd " << shellQuote(src) << "; mkdir -p DIR1/SUB2/SUB3 'ÉEÄÜ' EMPTYDIR"
      << "; head -c 100 /dev/urandom > README.TXT; head -c 200000 /dev/urandom > BIG.BIN"
      << "; : > ZERO.DAT; head -c 1023 /dev/urandom > DIR1/A.TXT"
      << "; head -c 3000 /dev/urandom > DIR1/SUB2/B.BIN; head -c 1025 /dev/urandom > "
         "DIR1/SUB2/SUB3/C.DAT"
      << "; head -c 7 /dev/urandom > 'ÉEÄÜ/ÅAÖA.ÜØ'; head -c 2048 /dev/urandom > 'Â┼.TXT'"
      << "; head -c 5 /dev/urandom > 'ÕR.TXT'"
      << "; touch -d '1995-01-01 12:34:56' README.TXT; touch -d '2010-06-30 06:30:30' BIG.BIN"
      << "; touch -d '1980-01-01 00:00:00' ZERO.DAT; touch -d '2000-02-29 12:00:00' DIR1/A.TXT"
      << "; touch -d '2038-01-19 03:14:08' DIR1/SUB2/B.BIN"
      << "; touch -d '2099-12-31 23:59:58' DIR1/SUB2/SUB3/C.DAT"
      << "; touch -d '1999-12-31 23:59:58' 'ÉEÄÜ/ÅAÖA.ÜØ'; touch -d '1987-07-07 07:07:08' 'Â┼.TXT'"
      << "; touch -d '2024-02-29 23:00:02' 'ÕR.TXT'";
    return s.str();
}
