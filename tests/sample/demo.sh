#!/bin/sh
# The demo of README's Quick start: writes the sample image into DIR, runs
# d88fat on it there, shows what it left and the image's tree through d88,
# lays out the inputs of README's d88 examples beside it, and says where
# each program was built.
# Usage: demo.sh DIR MAKE_SAMPLE_IMAGE PROGRAM...
set -e
corpus=$(cd "$(dirname "$0")/../corpus/d88" && pwd)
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
"$make_sample" "$dir/sample.d88" "$dir/game.d88"
(cd "$dir" && "$d88fat" sample.d88)
(cd "$dir" && ls -lR --time-style=long-iso 000 001)
echo
echo "$ d88 ls -R sample.d88"
(cd "$dir" && "$d88" ls -R sample.d88)
# What README's d88 examples, run in DIR, start from: two real images of
# tests/corpus, the translator's game (made with the sample) and the X1
# developer's host files.
gzip -dc "$corpus/mixed_fat_then_2d.d88.gz" > "$dir/mixed_fat_then_2d.d88"
gzip -dc "$corpus/fm77av_demo_2d.d77.gz" > "$dir/demo.d77"
head -c 6144 /dev/zero > "$dir/game.bin"
printf 'Hello, X1 world!\n' > "$dir/hello.txt"
touch -d '2024-03-05 14:07' "$dir/game.bin"
touch -d '2024-03-05 14:09' "$dir/hello.txt"
echo
echo "The seven programs, built:"
for program; do
  printf '  %-10s %s\n' "${program##*/}" "$program"
done
