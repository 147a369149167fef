#!/usr/bin/env bash
# Runs every program of a Linux build and of a Windows build (under Wine) on
# the same inputs, each command in a fresh folder of its own, and compares
# what each prints (standard output and error, byte for byte), its exit
# status, and the files it leaves (names, bytes, modification times).
#
#   tests/windows/compare_with_linux.sh LINUXBUILD WINBUILD [WORKDIR]
#
# LINUXBUILD is a build of the default preset (its programs, and
# bench/make_bench_images for the benchmark's images), WINBUILD one of the
# windows preset; WORKDIR (default: a new folder under /tmp) keeps the inputs
# and both runs of every case for a look afterwards. Exit status 0 when every
# case agrees, 1 when one differs, 77 when Wine or a build is missing (the
# reason on standard error).
#
# The inputs: the corpus images, two of the benchmark's images (four disks
# each), a file packed by lzss and host files with Japanese names. Then the
# failure paths: an existing file is not replaced without -f; a put that
# cannot fit leaves the image byte for byte as it was; two d88 put at once
# on one image both land.
#
# What differs on purpose, and is taken out before comparing: the program's
# own name in a usage line (Windows gives its whole path) and the time of a
# file the run makes without setting one (a folder, an empty file).
set -uo pipefail

if (($# < 2 || $# > 3)); then
  echo "usage: $0 LINUXBUILD WINBUILD [WORKDIR]" >&2
  exit 2
fi
linux=$(cd "$1" && pwd) || exit 2
windows=$(cd "$2" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${3:-$(mktemp -d /tmp/compare-with-linux.XXXXXX)}
mkdir -p "$work" && work=$(cd "$work" && pwd)

skip() {
  echo "skipped: $*" >&2
  exit 77
}

# FAT times are local times: one zone for both builds. Wine says nothing of
# its own on standard error.
export TZ=UTC LC_ALL=C.UTF-8 WINEDEBUG=-all
command -v wine >/dev/null 2>&1 || skip "wine is not installed"

declare -A program_path=(
  [d88fat]=classic/disktools/d88fat [d88fat384]=classic/disktools/d88fat384
  [d88flat]=classic/disktools/d88flat [unlzss]=classic/expanders/unlzss
  [rv7d]=classic/expanders/rv7d [d88]=d88cmd/d88 [lzss]=lzsscmd/lzss)
for p in "${!program_path[@]}"; do
  [[ -x $linux/${program_path[$p]} ]] || skip "$linux has no ${program_path[$p]}"
  [[ -f $windows/${program_path[$p]}.exe ]] || skip "$windows has no ${program_path[$p]}.exe"
done
make_images=$linux/bench/make_bench_images
[[ -x $make_images ]] || skip "$linux has no bench/make_bench_images"

started=$(date +%s)

# --- Inputs -------------------------------------------------------------------
inputs=$work/inputs
rm -rf "$inputs" "$work/linux" "$work/windows"
mkdir -p "$inputs" "$work/linux" "$work/windows"
images=()
for gz in "$root"/tests/corpus/d88/*.gz; do
  name=$(basename "$gz" .gz)
  gzip -dc "$gz" >"$inputs/$name"
  images+=("$name")
done
"$make_images" fat-volumes "$inputs/volumes" 4 >/dev/null
"$make_images" wrap "$inputs/bench_fat.d88" "$inputs"/volumes/*.img >/dev/null
"$make_images" flat "$inputs/bench_flat.d88" 4 >/dev/null
rm -rf "$inputs/volumes"
images+=(bench_fat.d88 bench_flat.d88)

# Host files for put, lzss and the expanders, dated so that their times can
# be compared.
printf 'hello from the host\r\n' >"$inputs/hello.txt"
head -c 3000 "$inputs/bench_fat.d88" | tail -c 2000 >"$inputs/game.bin"
mkdir -p "$inputs/tree/sub"
printf 'one\n' >"$inputs/tree/ONE.TXT"
printf 'two\n' >"$inputs/tree/sub/TWO.TXT"
printf 'kana\n' >"$inputs/カナ.TXT"
head -c 700000 "$inputs/bench_fat.d88" >"$inputs/big.bin"
seq 1 4000 >"$inputs/text.txt"
"$linux/lzsscmd/lzss" pack -o "$inputs/TEXT.LZS" "$inputs/text.txt"
"$linux/lzsscmd/lzss" pack --stored -o "$inputs/STORED.LZS" "$inputs/game.bin"
cp "$inputs/TEXT.LZS" "$inputs/テキスト.LZS"
find "$inputs" -exec touch -h -d '2001-02-03 04:05:06' {} +

# --- Running one case on both builds -------------------------------------------

failures=0
cases=0

# The bytes a program printed, with its own path put back to its name: Linux
# is run by its name, and Windows gives argv[0] as the whole path.
normalise() {
  sed -E 's#[A-Za-z]:\\([^ :\\]*\\)*([A-Za-z0-9]+)\.exe#\2#g'
}

# Whether the two runs of case $1 left the same files: names as Windows
# holds them, sizes, bytes and times (tree_listing.py says how); the lines
# that differ are kept in $work/files-$1.
# With SHIFT_JIS_NAMES=1 the names are a classic disk tool's, from a disk.
same_files() {
  local names=()
  ((${SHIFT_JIS_NAMES:-0})) && names=(--shift-jis)
  python3 "$root/tests/windows/tree_listing.py" "${names[@]}" --compare "$work/linux/$1" \
    "$work/windows/$1" "$started" >"$work/files-$1"
}

# run_in DIR SIDE PROGRAM ARGS...: the program of SIDE's build in DIR, its
# output and status kept beside what it writes.
run_in() {
  local dir=$1 side=$2 program=$3
  shift 3
  if [[ $side == linux ]]; then
    (cd "$dir" && exec -a "$program" "$linux/${program_path[$program]}" "$@") \
      </dev/null >"$dir/.out" 2>"$dir/.err"
  else
    (cd "$dir" && exec wine "$windows/${program_path[$program]}.exe" "$@") \
      </dev/null >"$dir/.out" 2>"$dir/.err"
  fi
  echo $? >"$dir/.status"
}

# compare NAME: the two runs of case NAME agree, or the difference is shown.
# With SHIFT_JIS_ARGUMENTS=1 the case printed an argument of a classic tool,
# which Windows gives in Shift_JIS: its standard output is read as Shift_JIS
# first.
compare() {
  local name=$1 l=$work/linux/$1 w=$work/windows/$1 what=()
  local windows_out=(cat)
  ((${SHIFT_JIS_ARGUMENTS:-0})) && windows_out=(iconv -f CP932 -t UTF-8)
  cmp -s "$l/.status" "$w/.status" || what+=("exit status $(cat "$l/.status") / $(cat "$w/.status")")
  cmp -s <(normalise <"$l/.out") <("${windows_out[@]}" <"$w/.out" | normalise) || what+=("standard output")
  cmp -s <(normalise <"$l/.err") <(normalise <"$w/.err") || what+=("standard error")
  same_files "$name" || what+=("files")
  cases=$((cases + 1))
  if ((${#what[@]})); then
    failures=$((failures + 1))
    echo "DIFFERS $name: ${what[*]}"
    diff <(normalise <"$l/.err") <(normalise <"$w/.err") | head -6 | sed 's/^/    /'
    head -6 "$work/files-$name" | sed 's/^/    /'
  elif [[ -s $work/files-$name ]]; then
    echo "agrees $name, but" && head -3 "$work/files-$name"
  fi
}

# case NAME 'SETUP' PROGRAM ARGS...: a fresh folder per build with SETUP run
# in it (copies of the inputs), then the program, then the comparison.
case_() {
  local name=$1 setup=$2
  shift 2
  for side in linux windows; do
    local dir=$work/$side/$name
    mkdir -p "$dir"
    (cd "$dir" && eval "$setup")
    run_in "$dir" "$side" "$@"
  done
  compare "$name"
}

# then NAME PROGRAM ARGS...: one more command in case NAME's folders, after
# the last; its output replaces the last one's.
then_() {
  local name=$1
  shift
  for side in linux windows; do
    run_in "$work/$side/$name" "$side" "$@"
  done
  compare "$name"
}

# unchanged NAME FILE: FILE in both of case NAME's folders is the input's,
# byte for byte.
unchanged() {
  local name=$1 file=$2
  cases=$((cases + 1))
  for side in linux windows; do
    if ! cmp -s "$inputs/$file" "$work/$side/$name/$file"; then
      failures=$((failures + 1))
      echo "DIFFERS $name: $side changed $file"
    fi
  done
}

# holds NAME FILE TEXT: FILE in both of case NAME's folders still holds the
# line TEXT it was made with.
holds() {
  local name=$1 file=$2 text=$3
  cases=$((cases + 1))
  for side in linux windows; do
    if [[ $(cat "$work/$side/$name/$file") != "$text" ]]; then
      failures=$((failures + 1))
      echo "DIFFERS $name: $side replaced $file"
    fi
  done
}

copy() {  # copy FILE...: inputs into the current folder, times kept
  local f
  for f; do cp -pr "$inputs/$f" .; done
}

# --- The classic tools ------------------------------------------------------------

for image in "${images[@]}"; do
  for tool in d88fat d88fat384 d88flat; do
    SHIFT_JIS_NAMES=1 case_ "$tool-$image" "copy $image" "$tool" "$image"
  done
done
case_ d88fat-missing "" d88fat missing.d88
case_ d88fat-usage "" d88fat
case_ d88fat-help "" d88fat --help
SHIFT_JIS_NAMES=1 case_ d88fat-japanese-name "copy fat12_mtools.d88; mv fat12_mtools.d88 ディスク.d88" d88fat ディスク.d88
for tool in unlzss rv7d; do
  for file in TEXT.LZS STORED.LZS テキスト.LZS; do
    SHIFT_JIS_ARGUMENTS=1 case_ "$tool-$file" "copy $file" "$tool" "$file"
  done
  case_ "$tool-not-lzss" "copy hello.txt" "$tool" hello.txt
  case_ "$tool-missing" "" "$tool" missing.lzs
  case_ "$tool-usage" "" "$tool"
done

# --- d88 --------------------------------------------------------------------------

for image in "${images[@]}"; do
  case_ "d88-info-$image" "copy $image" d88 info "$image"
  case_ "d88-ls-$image" "copy $image" d88 ls "$image"
  case_ "d88-ls-R-$image" "copy $image" d88 ls -R "$image"
  case_ "d88-ls-json-$image" "copy $image" d88 ls --json -R "$image"
  case_ "d88-get-r-$image" "copy $image" d88 get -r --disk all "$image" out
  case_ "d88-cat-$image" "copy $image" d88 cat --disk 0 "$image" '*'
  case_ "d88-convert-$image" "copy $image" d88 convert "$image" out.d88
done
# Changes, on a FAT12 disk and on a Hu-BASIC one.
fat=fat12_mtools.d88
case_ d88-put "copy $fat hello.txt game.bin" d88 put --disk 3 "$fat" hello.txt game.bin
then_ d88-put d88 ls --disk 3 "$fat"
case_ d88-put-r "copy $fat tree" d88 put --disk 3 -r "$fat" tree
then_ d88-put-r d88 ls -R --disk 3 "$fat"
case_ d88-put-japanese "copy $fat カナ.TXT" d88 put --disk 3 "$fat" カナ.TXT
then_ d88-put-japanese d88 ls --disk 3 "$fat"
then_ d88-put-japanese d88 get --disk 3 "$fat" カナ.TXT out.txt
case_ d88-put-hubasic "copy x1_hubasic_2d.d88 hello.txt" d88 put x1_hubasic_2d.d88 hello.txt
then_ d88-put-hubasic d88 ls x1_hubasic_2d.d88
case_ d88-mkdir "copy $fat" d88 mkdir --disk 3 "$fat" NEWDIR
then_ d88-mkdir d88 ls --disk 3 "$fat"
case_ d88-rm "copy bench_fat.d88" d88 rm bench_fat.d88 '*'
then_ d88-rm d88 ls bench_fat.d88
case_ d88-get-japanese-image "copy $fat; mv $fat ディスク.d88" d88 get -r --disk all ディスク.d88 out
case_ d88-missing "" d88 ls missing.d88
case_ d88-usage "" d88
case_ d88-help "" d88 --help

# --- lzss -------------------------------------------------------------------------

case_ lzss-pack "copy text.txt" lzss pack -o OUT.LZS text.txt
case_ lzss-pack-stored "copy game.bin" lzss pack --stored -o OUT.LZS game.bin
case_ lzss-pack-japanese "copy カナ.TXT" lzss pack -o カナ.LZS カナ.TXT
case_ lzss-unpack "copy TEXT.LZS" lzss unpack -o text.out TEXT.LZS
case_ lzss-unpack-japanese "copy テキスト.LZS" lzss unpack -o テキスト.OUT テキスト.LZS
case_ lzss-info "copy TEXT.LZS STORED.LZS テキスト.LZS" lzss info TEXT.LZS STORED.LZS テキスト.LZS
case_ lzss-info-json "copy TEXT.LZS STORED.LZS" lzss info --json TEXT.LZS STORED.LZS missing
case_ lzss-usage "" lzss

# --- Failure paths ----------------------------------------------------------------

# An existing file is not replaced without -f, and is with it.
case_ no-replace-get "copy $fat; echo old >out.txt" d88 get --disk 1 "$fat" SMALL1.TXT out.txt
holds no-replace-get out.txt old
case_ no-replace-convert "copy $fat; echo old >out.d88" d88 convert "$fat" out.d88
holds no-replace-convert out.d88 old
then_ no-replace-convert d88 convert -f "$fat" out.d88
case_ no-replace-lzss-pack "copy text.txt; echo old >OUT.LZS" lzss pack -o OUT.LZS text.txt
holds no-replace-lzss-pack OUT.LZS old
then_ no-replace-lzss-pack lzss pack -f -o OUT.LZS text.txt
case_ no-replace-lzss-unpack "copy TEXT.LZS; echo old >text.out" lzss unpack -o text.out TEXT.LZS
holds no-replace-lzss-unpack text.out old
# A put that cannot fit, and a put of a name the disk cannot hold, change
# nothing.
case_ put-too-big "copy x1_hubasic_2d.d88 big.bin" d88 put x1_hubasic_2d.d88 big.bin
unchanged put-too-big x1_hubasic_2d.d88
case_ put-too-big-fat "copy bench_fat.d88 big.bin" d88 put bench_fat.d88 big.bin
unchanged put-too-big-fat bench_fat.d88
# Two writers at once on one image: both files are on it after. Which
# writer waited for the other (and said so), and so the order of the two
# files on the disk, is the machine's choice: the listings are compared in
# name order.
for side in linux windows; do
  dir=$work/$side/two-writers
  mkdir -p "$dir/a" "$dir/b"
  (cd "$dir" && cp -p "$inputs/$fat" . && cp -p "$inputs/hello.txt" a/FIRST.TXT && cp -p "$inputs/game.bin" b/SECOND.BIN)
  run_in "$dir/a" "$side" d88 put --disk 3 "../$fat" FIRST.TXT &
  run_in "$dir/b" "$side" d88 put --disk 3 "../$fat" SECOND.BIN &
  wait
  run_in "$dir" "$side" d88 ls --disk 3 "$fat"
  cases=$((cases + 1))
  if [[ $(cat "$dir/a/.status" "$dir/b/.status") != $'0\n0' ]] ||
    ! grep -q ' FIRST.TXT$' "$dir/.out" || ! grep -q ' SECOND.BIN$' "$dir/.out"; then
    failures=$((failures + 1))
    echo "DIFFERS two-writers: $side lost a change"
  fi
done
cases=$((cases + 1))
if ! cmp -s <(sort "$work/linux/two-writers/.out") <(sort "$work/windows/two-writers/.out"); then
  failures=$((failures + 1))
  echo "DIFFERS two-writers: the listings after"
fi

echo "$cases comparisons, $failures differ; $(($(date +%s) - started)) s; the runs are in $work"
((failures == 0))
