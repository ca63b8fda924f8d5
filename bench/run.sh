#!/bin/sh
# Builds the benchmarks and runs them all:
#   1. the comparison with an fgets loop and inih at 10^5 lines and, twice,
#      at 10^6 lines (ns per line, median per-round ratios, peak RSS);
#   2. the instructions per line under valgrind --tool=callgrind: 10^5 lines
#      minus an empty file;
#   3. the Google Benchmark microbenchmarks (the pieces of a line, Include
#      over 10^2, 10^3 and 10^4 files, here-documents up to 10^7 bytes).
# Usage: bench/run.sh [BUILD_DIR]   (default: build/bench, the bench preset's)
# Installs libinih-dev, libbenchmark-dev, valgrind and pkg-config where
# missing (Debian).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/bench}

missing=""
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkg-config"
pkg-config --exists inih 2>/dev/null || missing="$missing libinih-dev"
[ -f /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
if [ -n "$missing" ]; then
    echo "installing:$missing"
    sudo_if_needed=""
    [ "$(id -u)" -eq 0 ] || sudo_if_needed=sudo
    $sudo_if_needed apt-get update -qq
    $sudo_if_needed apt-get install -y $missing
fi

cd "$source_dir"
cmake --preset bench -B "$build_dir"
cmake --build "$build_dir" --target varnel-bench-generate varnel-bench-compare varnel-bench-micro

bench="$build_dir/bench"
data="$build_dir/data"
mkdir -p "$data"
for lines in 100000 1000000; do
    "$bench/varnel-bench-generate" "$lines" "$data/$lines.conf" "$data/$lines.ini"
done
: >"$data/empty.conf"

echo
echo "== Comparison, 10^5 lines"
"$bench/varnel-bench-compare" --rounds 21 "$data/100000.conf" "$data/100000.ini"
for run in 1 2; do
    echo
    echo "== Comparison, 10^6 lines, run $run"
    "$bench/varnel-bench-compare" --rounds 11 "$data/1000000.conf" "$data/1000000.ini"
done

# Total instructions of one parse, from callgrind's own summary.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$data/callgrind.out" \
        "$bench/varnel-bench-compare" --once varnel "$1" >/dev/null 2>&1
    sed -n 's/^summary: *//p' "$data/callgrind.out"
}
echo
echo "== Instructions per line (callgrind, 10^5 lines minus an empty file)"
full=$(instructions "$data/100000.conf")
empty=$(instructions "$data/empty.conf")
echo "10^5 lines: $full, empty file: $empty, per line: $(( (full - empty) / 100000 ))"

echo
echo "== Microbenchmarks"
"$bench/varnel-bench-micro"
