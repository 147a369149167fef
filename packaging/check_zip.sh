#!/usr/bin/env bash
# Builds the Windows zip from a Windows build directory (cmake --preset
# windows), unpacks it into a scratch folder and checks what a user would
# get: its name, its exact file list (the same as `cmake --install` lays
# out), every program a 64-bit Windows console program that needs no DLL
# beyond Windows' own, every manual page text, README.md as in the tree.
#
#   packaging/check_zip.sh [BUILD_DIR]      (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build-windows}")
tools=(d88fat d88fat384 d88flat unlzss rv7d lzss d88)
# lzss and d88 are built by the targets lzss_program and d88_program: the
# names lzss and d88 belong to their libraries. man_text renders the pages.
targets=(man_text)
for t in "${tools[@]}"; do
  case $t in
    lzss | d88) targets+=("${t}_program") ;;
    *) targets+=("$t") ;;
  esac
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [[ -z $version ]] || ! grep -q 'CPACK_SYSTEM_NAME "win64"' "$build/CPackConfig.cmake" 2>/dev/null; then
  echo "check_zip: $build is not a configured Windows build (cmake --preset windows)" >&2
  exit 1
fi
cmake --build "$build" --parallel 2 --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
zips=("$scratch"/out/*.zip)
name=d88tools-$version-win64
if ((${#zips[@]} != 1)) || [[ ${zips[0]} != "$scratch/out/$name.zip" ]]; then
  echo "check_zip: expected $name.zip, found: ${zips[*]}" >&2
  exit 1
fi
zip=${zips[0]}
root=$scratch/root
unzip -q "$zip" -d "$root"

fail=0
complain() {
  echo "check_zip: $*" >&2
  fail=1
}

# Exactly the programs, README.md, the licence where the tree has one, and
# the pages, in one folder named as the zip.
licences=$(cd "$source_dir" && ls -d LICENSE* LICENCE* COPYING* 2>/dev/null || true)
expected=$(
  for t in "${tools[@]}"; do
    echo "$name/$t.exe"
    echo "$name/doc/$t.txt"
  done
  echo "$name/README.md"
  for l in $licences; do echo "$name/$l"; done
)
expected=$(sort <<<"$expected")
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
if [[ $actual != "$expected" ]]; then
  complain "file list differs:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

# The zip holds what `cmake --install` lays out.
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
installed=$(cd "$scratch/installed" && find . ! -type d | sed "s|^\./|$name/|" | sort)
[[ $installed == "$actual" ]] || complain "the zip is not what cmake --install lays out"

dir=$root/$name
for t in "${tools[@]}"; do
  program=$dir/$t.exe
  page=$dir/doc/$t.txt
  if [[ -f $program ]]; then
    kind=$(file -b "$program")
    [[ $kind == "PE32+ executable (console) x86-64"* ]] || complain "$t.exe: $kind"
    # Linked statically: only Windows' own DLLs, none of MinGW's runtime.
    dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\tDLL Name: //p')
    shipped=$(grep -i -E '^lib|mingw|winpthread' <<<"$dlls" || true)
    [[ -z $shipped ]] || complain "$t.exe needs DLLs that Windows lacks: $shipped"
  fi
  if [[ -f $page ]]; then
    # The page as text: its header names the program, it has its sections,
    # and nothing of a terminal's emphasis is left in it.
    upper=$(tr '[:lower:]' '[:upper:]' <<<"$t")
    [[ $(head -n 1 "$page") == "$upper(1)"*"$upper(1)" ]] || complain "$t.txt: header '$(head -n 1 "$page")'"
    for section in NAME SYNOPSIS DESCRIPTION; do
      grep -q "^$section\$" "$page" || complain "$t.txt: no $section"
    done
    ! grep -q $'[\b\e]' "$page" || complain "$t.txt: overstrikes or escape sequences left"
    (($(wc -l <"$page") > 20)) || complain "$t.txt: only $(wc -l <"$page") lines"
  fi
done
cmp -s "$dir/README.md" README.md || complain "README.md differs from the tree's"
for l in $licences; do
  cmp -s "$dir/$l" "$l" || complain "$l differs from the tree's"
done

if ((fail)); then
  exit 1
fi
echo "check_zip: $name.zip is sound: ${#tools[@]} programs, ${#tools[@]} pages, README.md$(
  [[ -n $licences ]] && echo ", $licences" || echo ", no licence in the tree")"
