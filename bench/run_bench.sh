#!/usr/bin/env bash
# Times d88fat and d88flat on 64-disk images against two floors (reading
# the image with cat and writing the same tree with cp -a; and bench_floor,
# which lays down the same tree from one packed file with the least work any
# extractor must do: the bytes read once through one buffer, per file open,
# one write, set times, close) and against mcopy
# extracting the same files from the raw volumes; prints medians, ratios and
# the peak memory of each; then runs the micro-benchmarks and the LZSS
# packer's benchmark (sizes against a greedy reference, packing and unpacking).
#
#   bench/run_bench.sh [--smoke] [--disks N] [--runs N] [--cpu N]
#                      [--build-dir DIR] [--work-dir DIR] [--no-build]
#
# --smoke: two disks, one run of each command, as a check that all of it
# still works. Every timed command runs on one processor, --cpu (default 0),
# so that the commands compared meet the same neighbours. The inputs (about
# 600 MB) stay in the work folder, build/bench-work unless given.
#
# Needs hyperfine and GNU time (/usr/bin/time) for the figures, mkfs.fat and
# mcopy for the real volumes and the mcopy column; without them it falls back
# to plain timings, the project's own builders, and no such column.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
work=
disks=64
runs=5
cpu=0
warmup=1
smoke=0
do_build=1
# Many short repetitions in random order, medians: a busy spell on a shared
# machine is spread over all the cases instead of falling on one.
micro_args=(--benchmark_repetitions=15 --benchmark_min_time=0.1
            --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true)

while (($#)); do
  case $1 in
    --smoke) smoke=1; disks=2; runs=1; warmup=0; micro_args=(--benchmark_min_time=0.01) ;;
    --disks) disks=$2; shift ;;
    --runs) runs=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --work-dir) work=$2; shift ;;
    --no-build) do_build=0 ;;
    *) echo "usage: $0 [--smoke] [--disks N] [--runs N] [--cpu N] [--build-dir DIR] [--work-dir DIR] [--no-build]" >&2
       exit 2 ;;
  esac
  shift
done
work=${work:-$build/bench-work}
build=$(mkdir -p "$build" && cd "$build" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

# FAT times are local times: one zone for the tools, mcopy and the checks.
export TZ=UTC LC_ALL=C

have() { command -v "$1" >/dev/null 2>&1; }

# --- Build --------------------------------------------------------------------
if ((do_build)); then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  targets=(d88fat d88flat make_bench_images bench_floor bench_lzss_pack d88_program)
  if grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt"; then
    targets+=(bench_d88tools)
  fi
  cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
fi
d88fat=$build/classic/disktools/d88fat
d88flat=$build/classic/disktools/d88flat
make_images=$build/bench/make_bench_images
floor=$build/bench/bench_floor
micro=$build/bench/bench_d88tools
for tool in "$d88fat" "$d88flat" "$make_images" "$floor"; do
  [[ -x $tool ]] || { echo "$tool is not built" >&2; exit 1; }
done

have_mtools=0
if have mkfs.fat && have mcopy; then have_mtools=1; fi
have_time=0
if [[ -x /usr/bin/time ]]; then have_time=1; fi
pin=()
if have taskset && taskset -c "$cpu" true 2>/dev/null; then pin=(taskset -c "$cpu"); fi
if ! have hyperfine; then
  echo "hyperfine is not installed: plain timings of $runs run(s) each" >&2
fi

names=()
for ((d = 0; d < disks; ++d)); do names+=("$(printf %03d "$d")"); done

# --- Inputs -------------------------------------------------------------------
echo "Making the inputs in $work ($disks disks each) ..."
rm -rf "$work/src" "$work/raw-fat" "$work/raw-flat" "$work/ref-fat" "$work/ref-flat" \
       "$work/mcopy-fat" "$work/out"
mkdir -p "$work/raw-fat" "$work/raw-flat" "$work/ref-fat" "$work/ref-flat" "$work/mcopy-fat"

# The fixed layout: 1024-byte sectors, one reserved sector, two FATs of two
# sectors, 192 root entries, one-sector clusters, 1232 sectors.
make_volume() {  # make_volume VOLUME SOURCE_DIR
  mkfs.fat -C -S 1024 -s 1 -f 2 -R 1 -r 192 -F 12 -M 0xFE "$1" 1232 >/dev/null
  mcopy -m -i "$1" "$2"/* ::/
}

if ((have_mtools)); then
  "$make_images" fat-files "$work/src" "$disks"
  for n in "${names[@]}"; do make_volume "$work/raw-fat/$n.img" "$work/src/$n"; done
else
  echo "mkfs.fat or mcopy is not installed: volumes made by the test builders, no mcopy column" >&2
  "$make_images" fat-volumes "$work/raw-fat" "$disks"
fi
volumes=()
for n in "${names[@]}"; do volumes+=("$work/raw-fat/$n.img"); done
"$make_images" wrap "$work/fat.d88" "${volumes[@]}"
"$make_images" flat "$work/flat.d88" "$disks"

# The trees the floor copies, and a check that the tools and mcopy agree.
(cd "$work/ref-fat" && "$d88fat" "$work/fat.d88" >/dev/null)
(cd "$work/ref-flat" && "$d88flat" "$work/flat.d88" >/dev/null)

tree_listing() {  # name, size and modification time of every file, sorted
  (cd "$1" && find . -type f -printf '%P %s %T@\n' | sort)
}

if ((have_mtools)); then
  for n in "${names[@]}"; do
    mkdir "$work/mcopy-fat/$n"
    mcopy -n -m -i "$work/raw-fat/$n.img" '::*' "$work/mcopy-fat/$n/"
  done
  if ! diff -r -q "$work/ref-fat" "$work/mcopy-fat" >/dev/null ||
     ! diff -q <(tree_listing "$work/ref-fat") <(tree_listing "$work/mcopy-fat") >/dev/null; then
    echo "d88fat and mcopy extract different files from the same disks" >&2
    exit 1
  fi
  # The flat disks' files on FAT volumes, for mcopy to extract.
  for n in "${names[@]}"; do make_volume "$work/raw-flat/$n.img" "$work/ref-flat/$n"; done
fi

count_files() { find "$1" -type f | wc -l; }
tree_megabytes() { du -s -B1 --apparent-size "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }

# --- Timings ------------------------------------------------------------------
out=$work/out
results=$work/results.csv
: >"$results"

# measure NAME COMMAND [settle]: median seconds of the runs, into $results.
# Every run starts from an empty output folder; with settle, from a file
# system that has already put the last run's removal on the disk, so that a
# command that syncs does not pay for it.
measure() {
  local name=$1 command=$2 prepare="rm -rf '$out' && mkdir '$out'"
  if [[ ${3:-} == settle ]]; then prepare+=" && sync -f '$out'"; fi
  if have hyperfine; then
    "${pin[@]}" hyperfine --style basic --runs "$runs" --warmup "$warmup" --prepare "$prepare" \
      --export-csv "$work/one.csv" -n "$name" "$command" >/dev/null
    tail -n 1 "$work/one.csv" | awk -F, -v name="$name" '{ print name "," $4 }' >>"$results"
  else
    local times=()
    for ((i = 0; i < runs; ++i)); do
      bash -c "$prepare"
      local start end
      start=$(date +%s%N)
      "${pin[@]}" bash -c "$command"
      end=$(date +%s%N)
      times+=("$(((end - start) / 1000))")
    done
    printf '%s\n' "${times[@]}" | sort -n |
      awk -v name="$name" '{ t[NR] = $1 }
        END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
              print name "," m / 1e6 }' >>"$results"
  fi
}

# peak NAME COMMAND...: the largest resident set of the command and the
# processes it waited for, in KiB, into $results; run in the empty $out.
peak() {
  local name=$1
  shift
  rm -rf "$out" && mkdir "$out"
  if ((have_time)); then
    (cd "$out" && /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null)
    awk -F': ' -v name="$name" '/Maximum resident set size/ { print name "-peak," $2 }' \
      "$work/time.txt" >>"$results"
  fi
}

mcopy_loop() {  # the command that extracts every raw volume of a kind
  printf 'cd %q && mkdir %s && for n in %s; do mcopy -n -m -i %q/$n.img "::*" $n/ || exit 1; done' \
    "$out" "${names[*]}" "${names[*]}" "$1"
}

for kind in fat flat; do
  tool=$d88fat
  [[ $kind == flat ]] && tool=$d88flat
  image=$work/$kind.d88
  echo "Timing $kind: $runs run(s) each ..."
  measure "$kind-tool" "cd '$out' && '$tool' '$image' >/dev/null"
  measure "$kind-floor" "cat '$image' >/dev/null && cp -a '$work/ref-$kind/.' '$out/'"
  "$floor" pack "$work/ref-$kind" "$work/$kind.pack"
  rm -rf "$work/floor-check" && mkdir "$work/floor-check"
  "$floor" unpack "$work/$kind.pack" "$work/floor-check"
  if ! diff -r -q "$work/ref-$kind" "$work/floor-check" >/dev/null ||
     ! diff -q <(tree_listing "$work/ref-$kind") <(tree_listing "$work/floor-check") >/dev/null; then
    echo "bench_floor does not lay down the same tree as $kind's tool" >&2
    exit 1
  fi
  rm -rf "$work/floor-check"
  measure "$kind-floor2" "'$floor' unpack '$work/$kind.pack' '$out'"
  peak "$kind-tool" "$tool" "$image"
  peak "$kind-cat" cat "$image"
  peak "$kind-cp" cp -a "$work/ref-$kind/." "$out/"
  if ((have_mtools)); then
    measure "$kind-mcopy" "$(mcopy_loop "$work/raw-$kind")"
    peak "$kind-mcopy" bash -c "$(mcopy_loop "$work/raw-$kind")"
  fi
done
# d88 on the 64-disk FAT image: convert and split against two floors, copying
# the file, and copying it and syncing the copy (d88 puts every output on the
# disk before renaming it into place, so the second floor pays what it pays);
# info --json alone.
d88=$build/d88cmd/d88
if [[ -x $d88 ]]; then
  image=$work/fat.d88
  echo "Timing d88: $runs run(s) each ..."
  measure d88-convert "'$d88' convert '$image' '$out/x.d88'" settle
  measure d88-split "'$d88' split '$image' '$out'" settle
  measure d88-floor "cat '$image' > '$out/x.d88'" settle
  measure d88-floor-sync "cat '$image' > '$out/x.d88' && sync '$out/x.d88'" settle
  measure d88-info "'$d88' info --json '$image' >/dev/null"
  peak d88-convert "$d88" convert "$image" "$out/x.d88"
  peak d88-split "$d88" split "$image" "$out"
  peak d88-info "$d88" info --json "$image"
  peak d88-cat cat "$image"

  # d88 get -r --disk N over every disk of the FAT image, in sum, against the
  # floor of laying down the same tree (bench_floor, when it is built) and
  # mcopy -s over the same volumes. Names as stored, as d88fat writes them.
  get_loop=$(printf 'cd %q && for n in %s; do %q get -r --raw-names --disk $((1$n - 1000)) %q $n >/dev/null || exit 1; done' \
    "$out" "${names[*]}" "$d88" "$image")
  rm -rf "$out" && mkdir "$out" && bash -c "$get_loop"
  if ! diff -r -q "$work/ref-fat" "$out" >/dev/null ||
     ! diff -q <(tree_listing "$work/ref-fat") <(tree_listing "$out") >/dev/null; then
    echo "d88 get and d88fat extract different files from the same disks" >&2
    exit 1
  fi
  measure d88-get "$get_loop"
  # Every disk in one run, into 000/, 001/, ... as d88fat lays them down.
  get_all=$(printf 'cd %q && %q get -r --raw-names --disk all %q . >/dev/null' "$out" "$d88" "$image")
  rm -rf "$out" && mkdir "$out" && bash -c "$get_all"
  if ! diff -r -q "$work/ref-fat" "$out" >/dev/null ||
     ! diff -q <(tree_listing "$work/ref-fat") <(tree_listing "$out") >/dev/null; then
    echo "d88 get --disk all and d88fat extract different files from the same disks" >&2
    exit 1
  fi
  measure d88-get-all "$get_all"
  peak d88-get-all "$d88" get -r --raw-names --disk all "$image" "$out/x"
  peak d88-get "$d88" get -r --raw-names --disk 0 "$image" "$out/x"
  # The floor twice: in one run, and in one run per disk as d88 get is
  # started here (a pack per disk), which pays as many process starts.
  get_floor=$build/bench/bench_floor
  if [[ -x $get_floor ]]; then
    "$get_floor" pack "$work/ref-fat" "$work/get.pack"
    measure d88-get-floor "'$get_floor' unpack '$work/get.pack' '$out'"
    rm -rf "$work/get-packs" && mkdir "$work/get-packs"
    for n in "${names[@]}"; do "$get_floor" pack "$work/ref-fat/$n" "$work/get-packs/$n.pack"; done
    measure d88-get-floor-runs "$(printf 'cd %q && mkdir %s && for n in %s; do %q unpack %q/$n.pack $n || exit 1; done' \
      "$out" "${names[*]}" "${names[*]}" "$get_floor" "$work/get-packs")"
  fi
  if ((have_mtools)); then
    measure d88-get-mcopy "$(printf 'cd %q && mkdir %s && for n in %s; do mcopy -s -n -m -i %q/$n.img ::/ $n/ || exit 1; done' \
      "$out" "${names[*]}" "${names[*]}" "$work/raw-fat")"
  fi
fi
rm -rf "$out"

# --- Report -------------------------------------------------------------------
value() { awk -F, -v name="$1" '$1 == name { print $2 }' "$results"; }
mib() { [[ -n $1 ]] && awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }' || echo "n/a"; }
larger() { awk -v a="${1:-0}" -v b="${2:-0}" 'BEGIN { print (a > b ? a : b) }'; }
verdict() { awk -v v="$1" -v op="$2" -v goal="$3" \
  'BEGIN { ok = op == "<=" ? v <= goal : v >= goal; print (ok ? "met" : "MISSED") }'; }

echo
if ((smoke)); then
  echo "Smoke run: $disks disks, one run each; the figures below say nothing about speed."
  echo
fi
for kind in fat flat; do
  tool=d88$kind
  tool_s=$(value "$kind-tool")
  floor_s=$(value "$kind-floor")
  tool_peak=$(value "$kind-tool-peak")
  floor_peak=$(larger "$(value "$kind-cat-peak")" "$(value "$kind-cp-peak")")
  echo "$tool: $disks disks, $(count_files "$work/ref-$kind") files, $(tree_megabytes "$work/ref-$kind") MB written"
  printf '  %-32s %10s %12s\n' "command" "median" "peak memory"
  printf '  %-32s %9.3fs %12s\n' "$tool IMAGE" "$tool_s" "$(mib "$tool_peak")"
  printf '  %-32s %9.3fs %12s\n' "floor: cat IMAGE; cp -a TREE" "$floor_s" "$(mib "$floor_peak")"
  if ((have_mtools)); then
    mcopy_s=$(value "$kind-mcopy")
    printf '  %-32s %9.3fs %12s\n' "mcopy -n -m, $disks volumes" "$mcopy_s" "$(mib "$(value "$kind-mcopy-peak")")"
  fi
  floor2_s=$(value "$kind-floor2")
  printf '  %-32s %9.3fs\n' "floor: bench_floor unpack PACK" "$floor2_s"
  ratio=$(awk -v a="$tool_s" -v b="$floor_s" 'BEGIN { printf "%.2f", a / b }')
  echo "  $tool / floor = ${ratio}x (goal <= 1.3x: $(verdict "$ratio" "<=" 1.3))"
  ratio2=$(awk -v a="$tool_s" -v b="$floor2_s" 'BEGIN { printf "%.2f", a / b }')
  echo "  $tool / bench_floor = ${ratio2}x (goal <= 1.15x: $(verdict "$ratio2" "<=" 1.15))"
  if ((have_mtools)); then
    speedup=$(awk -v a="$mcopy_s" -v b="$tool_s" 'BEGIN { printf "%.2f", a / b }')
    echo "  mcopy / $tool = ${speedup}x (goal >= 2x: $(verdict "$speedup" ">=" 2))"
  fi
  if [[ -n $tool_peak ]]; then
    echo "  $tool peak memory $(mib "$tool_peak") (goal <= 8 MiB: $(verdict "$tool_peak" "<=" 8192))"
  fi
  echo
done

if [[ -x $d88 ]]; then
  floor_s=$(value d88-floor)
  echo "d88: the $disks-disk FAT image ($(du -B1 --apparent-size "$work/fat.d88" | awk '{ printf "%.1f", $1 / 1e6 }') MB)"
  printf '  %-32s %10s %12s\n' "command" "median" "peak memory"
  for c in convert split info; do
    printf '  %-32s %9.3fs %12s\n' "d88 $c" "$(value "d88-$c")" "$(mib "$(value "d88-$c-peak")")"
  done
  floor_sync_s=$(value d88-floor-sync)
  printf '  %-32s %9.3fs %12s\n' "floor: cat IMAGE > OUT" "$floor_s" "$(mib "$(value d88-cat-peak)")"
  printf '  %-32s %9.3fs\n' "floor: cat IMAGE > OUT; sync OUT" "$floor_sync_s"
  for c in convert split; do
    ratio=$(awk -v a="$(value "d88-$c")" -v b="$floor_s" 'BEGIN { printf "%.2f", a / b }')
    echo "  d88 $c / floor = ${ratio}x (goal <= 2x: $(verdict "$ratio" "<=" 2))"
    ratio=$(awk -v a="$(value "d88-$c")" -v b="$floor_sync_s" 'BEGIN { printf "%.2f", a / b }')
    echo "  d88 $c / floor with sync = ${ratio}x (goal <= 2x: $(verdict "$ratio" "<=" 2))"
  done
  echo "  d88 info --json: $(value d88-info) s (goal < 0.2 s: $(verdict "$(value d88-info)" "<=" 0.2))"
  echo
  get_s=$(value d88-get)
  echo "d88 get -r --disk N: every disk of the $disks-disk FAT image in turn, times summed"
  printf '  %-32s %10s %12s\n' "command" "median" "peak memory"
  printf '  %-32s %9.3fs %12s\n' "d88 get -r, $disks runs" "$get_s" "$(mib "$(value d88-get-peak)")"
  if [[ -n $(value d88-get-floor) ]]; then
    printf '  %-32s %9.3fs\n' "floor: bench_floor unpack PACK" "$(value d88-get-floor)"
    ratio=$(awk -v a="$get_s" -v b="$(value d88-get-floor)" 'BEGIN { printf "%.2f", a / b }')
    echo "  d88 get / bench_floor = ${ratio}x (goal <= 1.3x: $(verdict "$ratio" "<=" 1.3))"
    printf '  %-32s %9.3fs\n' "floor: bench_floor, $disks runs" "$(value d88-get-floor-runs)"
    ratio=$(awk -v a="$get_s" -v b="$(value d88-get-floor-runs)" 'BEGIN { printf "%.2f", a / b }')
    echo "  d88 get / bench_floor in as many runs = ${ratio}x"
  else
    echo "  bench_floor is not built: no floor figure"
  fi
  if [[ -n $(value d88-get-mcopy) ]]; then
    printf '  %-32s %9.3fs\n' "mcopy -s -n -m, $disks volumes" "$(value d88-get-mcopy)"
    speedup=$(awk -v a="$(value d88-get-mcopy)" -v b="$get_s" 'BEGIN { printf "%.2f", a / b }')
    echo "  mcopy -s / d88 get = ${speedup}x (goal >= 2x: $(verdict "$speedup" ">=" 2))"
  fi
  echo
  all_s=$(value d88-get-all)
  echo "d88 get -r --disk all: every disk of the $disks-disk FAT image in one run"
  printf '  %-32s %10s %12s\n' "command" "median" "peak memory"
  printf '  %-32s %9.3fs %12s\n' "d88 get -r --disk all" "$all_s" "$(mib "$(value d88-get-all-peak)")"
  if [[ -n $(value d88-get-floor) ]]; then
    printf '  %-32s %9.3fs\n' "floor: bench_floor unpack PACK" "$(value d88-get-floor)"
    ratio=$(awk -v a="$all_s" -v b="$(value d88-get-floor)" 'BEGIN { printf "%.2f", a / b }')
    echo "  d88 get --disk all / bench_floor = ${ratio}x (goal <= 1.3x: $(verdict "$ratio" "<=" 1.3))"
  fi
  if [[ -n $(value d88-get-mcopy) ]]; then
    printf '  %-32s %9.3fs\n' "mcopy -s -n -m, $disks volumes" "$(value d88-get-mcopy)"
    speedup=$(awk -v a="$(value d88-get-mcopy)" -v b="$all_s" 'BEGIN { printf "%.2f", a / b }')
    echo "  mcopy -s / d88 get --disk all = ${speedup}x (goal >= 2x: $(verdict "$speedup" ">=" 2))"
  fi
  echo
fi

# --- Micro-benchmarks ---------------------------------------------------------
if [[ -x $micro ]]; then
  echo "Micro-benchmarks: data read or produced per second of processor time, medians"
  "${pin[@]}" "$micro" "${micro_args[@]}" --benchmark_out="$work/micro.csv" \
    --benchmark_out_format=csv >/dev/null 2>"$work/micro.log" ||
    { cat "$work/micro.log" >&2; exit 1; }
  # Rows "name",iterations,real,cpu,unit,bytes_per_second,items,"label": the
  # medians, or the single runs of a smoke run.
  awk -F, '/^"/ && !/_(mean|stddev|cv)"/ {
      name = $1; gsub(/"|_median/, "", name); label = $8; gsub(/"/, "", label)
      printf "  %-28s %-11s %8.0f MB/s\n", name, label, $6 / 1e6
      split(name, part, "/"); rate[part[1], part[2]] = $6; kind[part[2]] = label }
    END { for (k in kind) if (rate["ExpandLzss", k] && rate["ReferenceDecoder", k]) {
      ratio = rate["ExpandLzss", k] / rate["ReferenceDecoder", k]
      printf "  expandLzss / reference decoder, %s: %.2fx (goal >= 1x: %s)\n",
             kind[k], ratio, (ratio >= 1 ? "met" : "MISSED") } }' "$work/micro.csv" | sort
else
  echo "bench_d88tools is not built (Google Benchmark, Debian package libbenchmark-dev, not found)"
fi

# --- The LZSS packer ------------------------------------------------------------
pack_bench=$build/bench/bench_lzss_pack
if [[ -x $pack_bench ]]; then
  echo
  pack_args=()
  ((smoke)) && pack_args=(--smoke)
  "${pin[@]}" "$pack_bench" "${pack_args[@]}"
else
  echo "bench_lzss_pack is not built"
fi
