#!/bin/sh
# The demo of README's Quick start: writes the sample image into DIR, runs
# d88fat on it there, shows what it left and the image's tree through d88,
# and says where each program was built.
# Usage: demo.sh DIR MAKE_SAMPLE_IMAGE PROGRAM...
set -e
dir=$1
make_sample=$2
shift 2
d88fat=
d88=
for program; do
  case ${program##*/} in
    d88fat) d88fat=$program ;;
    d88) d88=$program ;;
  esac
done
rm -rf "$dir"
mkdir -p "$dir"
"$make_sample" "$dir/sample.d88"
(cd "$dir" && "$d88fat" sample.d88)
ls -lR --time-style=long-iso "$dir"
echo
echo "$ d88 ls -R sample.d88"
(cd "$dir" && "$d88" ls -R sample.d88)
echo
echo "The seven programs, built:"
for program; do
  printf '  %-10s %s\n' "${program##*/}" "$program"
done
