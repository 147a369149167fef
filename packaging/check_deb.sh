#!/usr/bin/env bash
# Builds the Debian package from a build directory, unpacks it with dpkg-deb
# into a scratch folder and checks what a user would get: the package's
# fields, its exact file list, every program running from there, and every
# manual page (groff's own check, and the usage text of its SYNOPSIS against
# what the installed program prints for --help).
#
#   packaging/check_deb.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tools=(d88fat d88fat384 d88flat unlzss rv7d lzss d88)
# lzss and d88 are built by the targets lzss_program and d88_program: the
# names lzss and d88 belong to their libraries.
targets=()
for t in "${tools[@]}"; do
  case $t in
    lzss | d88) targets+=("${t}_program") ;;
    *) targets+=("$t") ;;
  esac
done

cmake --build "$build" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
debs=("$scratch"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "check_deb: expected one .deb, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
root=$scratch/root
dpkg-deb -x "$deb" "$root"

fail=0
complain() {
  echo "check_deb: $*" >&2
  fail=1
}

# The package's fields; the version is the one the programs report.
version=$("$root/usr/bin/d88fat" --version | sed -n 's/^d88fat (d88tools) //p')
[[ -n $version ]] || complain "d88fat --version gives no version"
[[ $(dpkg-deb -f "$deb" Package) == d88tools ]] || complain "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || complain "package version is not $version"
[[ $(dpkg-deb -f "$deb" Maintainer) == "d88tools developers <dev@d88tools.invalid>" ]] ||
  complain "maintainer"
[[ -n $(dpkg-deb -f "$deb" Description) ]] || complain "no description"

# Exactly the programs and their pages, nothing else.
expected=$(for t in "${tools[@]}"; do
  echo "./usr/bin/$t"
  echo "./usr/share/man/man1/$t.1"
done | sort)
actual=$(cd "$root" && find . ! -type d | sort)
if [[ $actual != "$expected" ]]; then
  complain "file list differs:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

# The usage text between .EX and .EE in a page's SYNOPSIS, roff escapes undone.
page_usage() {
  awk '/^\.SH/ { if (syn) exit; syn = ($0 == ".SH SYNOPSIS"); next }
       syn && $0 == ".EX" { ex = 1; next }
       syn && $0 == ".EE" { exit }
       ex { print }' "$1" |
    sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

for t in "${tools[@]}"; do
  program=$root/usr/bin/$t
  page=$root/usr/share/man/man1/$t.1
  [[ -x $program ]] || { complain "$t: no program"; continue; }
  out=$("$program" --version) || complain "$t --version: status $?"
  [[ $out == "$t (d88tools) $version" ]] || complain "$t --version: '$out'"

  [[ -f $page ]] || { complain "$t: no manual page"; continue; }
  # The pages hold Japanese text in UTF-8: preconv (-k) and the UTF-8 device.
  warnings=$(groff -k -Tutf8 -man -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || complain "$t.1: groff: $warnings"
  # Started by its plain name, as a user types it, so that the name the usage
  # text shows is the one in the page.
  help=$(cd "$scratch" && PATH="$root/usr/bin:$PATH" "$t" --help) || complain "$t --help: status $?"
  usage=$(page_usage "$page")
  [[ -n $usage && $usage == "$help" ]] ||
    complain "$t.1: SYNOPSIS usage '$usage' is not what $t --help prints: '$help'"
done

if ((fail)); then
  exit 1
fi
echo "check_deb: $(basename "$deb") is sound: ${#tools[@]} programs, ${#tools[@]} pages"
