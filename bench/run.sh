#!/bin/sh
# Builds the benchmarks and runs them all:
#   1. the comparison with an fgets loop and inih at 10^5 lines and, twice,
#      at 10^6 lines (ns per line, median per-round ratios, peak RSS);
#   2. the instructions per line under valgrind --tool=callgrind: 10^5 lines
#      minus an empty file, in a fixed environment of HOME and PATH alone;
#   3. the workload shapes, each counted the same way (instructions a line,
#      a file or a byte, and the ratio to inih's and the fgets loop's):
#      short K v lines, 1 KB values, 80% comment lines, dense quotes and
#      escapes, ten ${VAR} a line in a 10- and a 200-variable environment,
#      the four-argument line with 20,000 option names, with 30 tables and
#      under VARNEL_IGNORE_CASE (each against the 20 options of one table),
#      Include conf.d/*.conf over 10^2 to 10^4 empty files (with the system
#      calls a file costs beyond its reads, counted by strace), and a 10 MB
#      here-document;
#   4. the Google Benchmark microbenchmarks (the pieces of a line, Include
#      over 10^2, 10^3 and 10^4 files, here-documents up to 10^7 bytes).
# Usage: bench/run.sh [BUILD_DIR]   (default: build/bench, the bench preset's)
# Installs libinih-dev, libbenchmark-dev, valgrind, strace and pkg-config
# where missing (Debian).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/bench}

missing=""
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkg-config"
pkg-config --exists inih 2>/dev/null || missing="$missing libinih-dev"
[ -f /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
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

# Every count runs in a fixed, small environment, so that it does not move
# with the caller's: the library reads the environment (getenv of
# VN_INCLUDEPATH for each included file walks it), and the bench line
# substitutes ${HOME}.  VARNEL_BENCH_LIGHT and VARNEL_BENCH_LAYOUT are passed
# on where set.
counted() { # COMMAND...
    env -i HOME=/home/bench PATH=/usr/bin:/bin \
        ${VARNEL_BENCH_LIGHT:+VARNEL_BENCH_LIGHT=$VARNEL_BENCH_LIGHT} \
        ${VARNEL_BENCH_LAYOUT:+VARNEL_BENCH_LAYOUT=$VARNEL_BENCH_LAYOUT} "$@"
}

# Total instructions of one run of a driver (fgets, inih or varnel) on a
# file, from callgrind's own summary.
instructions_of() {
    counted "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="$data/callgrind.out" \
        "$bench/varnel-bench-compare" --once "$1" "$2" >/dev/null 2>&1
    sed -n 's/^summary: *//p' "$data/callgrind.out"
}
instructions() {
    instructions_of varnel "$1"
}
echo
echo "== Instructions per line (callgrind, 10^5 lines minus an empty file)"
full=$(instructions "$data/100000.conf")
empty=$(instructions "$data/empty.conf")
: >"$data/empty.ini"
echo "10^5 lines: $full, empty file: $empty, per line: $(( (full - empty) / 100000 ))"
echo "inih per line: $(( ($(instructions_of inih "$data/100000.ini") - $(instructions_of inih "$data/empty.ini")) / 100000 )), fgets per line: $(( ($(instructions_of fgets "$data/100000.conf") - $(instructions_of fgets "$data/empty.conf")) / 100000 ))"

# Instructions per unit of each driver on a shape: (FILE - empty) / UNITS,
# and varnel's ratios to inih and to the fgets loop.
shape_lines=20000
per_unit() { # DRIVER FILE UNITS
    awk -v full="$(instructions_of "$1" "$2")" -v empty="$(instructions_of "$1" "$data/empty.${2##*.}")" \
        -v units="$3" 'BEGIN { printf "%.1f", (full - empty) / units }'
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
shape_row() { # NAME UNIT CONF INI UNITS
    v=$(per_unit varnel "$3" "$5")
    f=$(per_unit fgets "$3" "$5")
    if [ -n "$4" ]; then
        i=$(per_unit inih "$4" "$5")
        printf "%-22s %-5s %10s %10s %10s %8s %8s\n" "$1" "$2" "$v" "$i" "$f" "$(ratio "$v" "$i")" "$(ratio "$v" "$f")"
    else
        printf "%-22s %-5s %10s %10s %10s %8s %8s\n" "$1" "$2" "$v" "-" "$f" "-" "$(ratio "$v" "$f")"
    fi
}
# varnel's instructions on FILE in an environment of COUNT variables alone,
# the ten the ${VAR} shape refers to last (not counted(): its size is the
# point).
instructions_in_environment() { # COUNT FILE
    variables=""
    k=0
    while [ "$k" -lt $(($1 - 10)) ]; do
        variables="$variables VARNEL_BENCH_FILLER_$k=filler$k"
        k=$((k + 1))
    done
    k=0
    while [ "$k" -lt 10 ]; do
        variables="$variables VARNEL_BENCH_$k=value$k"
        k=$((k + 1))
    done
    # shellcheck disable=SC2086
    env -i $variables VARNEL_BENCH_LIGHT=1 "$(command -v valgrind)" --tool=callgrind \
        --callgrind-out-file="$data/callgrind.out" \
        "$bench/varnel-bench-compare" --once varnel "$2" >/dev/null 2>&1
    sed -n 's/^summary: *//p' "$data/callgrind.out"
}

echo
echo "== Workload shapes (callgrind: instructions per unit; the handlers count"
echo "   each value's bytes with strlen instead of reading them one by one)"
VARNEL_BENCH_LIGHT=1
export VARNEL_BENCH_LIGHT
printf "%-22s %-5s %10s %10s %10s %8s %8s\n" shape unit varnel inih fgets "v/inih" "v/fgets"
for shape in short long comments quotes references; do
    "$bench/varnel-bench-generate" --shape "$shape" "$shape_lines" \
        "$data/$shape.conf" "$data/$shape.ini"
done
for shape in short comments quotes; do
    shape_row "$shape" line "$data/$shape.conf" "$data/$shape.ini" "$shape_lines"
done
# inih reads lines of at most 200 characters: no INI counterpart.
shape_row "long (1 KB values)" line "$data/long.conf" "" "$shape_lines"
shape_row "long, per value byte" byte "$data/long.conf" "" $((shape_lines * 1024))
for count in 10 200; do
    v=$(awk -v full="$(instructions_in_environment "$count" "$data/references.conf")" \
            -v empty="$(instructions_in_environment "$count" "$data/empty.conf")" \
            -v units="$shape_lines" 'BEGIN { printf "%.1f", (full - empty) / units }')
    i=$(per_unit inih "$data/references.ini" "$shape_lines")
    f=$(per_unit fgets "$data/references.conf" "$shape_lines")
    printf "%-22s %-5s %10s %10s %10s %8s %8s\n" "10 \${VAR}, $count vars" line "$v" "$i" "$f" \
        "$(ratio "$v" "$i")" "$(ratio "$v" "$f")"
done

# The four-argument line of the comparison under each option layout of
# content.hpp, less its first line alone (which makes the tables and what
# the parser builds of them), and its ratio to the standard layout's line.
layout_instructions() { # LAYOUT FILE
    (VARNEL_BENCH_LAYOUT=$1 && instructions "$2")
}
layout_line() { # LAYOUT
    "$bench/varnel-bench-generate" --layout "$1" "$shape_lines" "$data/$1.conf" "$data/$1.ini"
    head -n 1 "$data/$1.conf" >"$data/$1-first.conf"
    awk -v full="$(layout_instructions "$1" "$data/$1.conf")" \
        -v first="$(layout_instructions "$1" "$data/$1-first.conf")" \
        -v units="$((shape_lines - 1))" 'BEGIN { printf "%.1f", (full - first) / units }'
}
standard_line=$(layout_line standard)
printf "%-22s %-5s %10s %12s\n" "option layout" unit varnel "x 20 options"
printf "%-22s %-5s %10s %12s\n" "4 args, 20 options" line "$standard_line" 1.00
for layout in many-names many-tables ignore-case; do
    v=$(layout_line "$layout")
    case $layout in
    many-names) title="4 args, 20000 names" ;;
    many-tables) title="4 args, 30 tables" ;;
    *) title="4 args, ignore case" ;;
    esac
    printf "%-22s %-5s %10s %12s\n" "$title" line "$v" "$(ratio "$v" "$standard_line")"
done

# Include conf.d/*.conf over empty files: instructions and system calls
# (beyond the reads) per file, from the difference of two counts.
include_tree() { # FILES
    tree="$data/include-$1"
    if [ ! -d "$tree/conf.d" ]; then
        mkdir -p "$tree/conf.d"
        k=0
        while [ "$k" -lt "$1" ]; do
            : >"$tree/conf.d/file$k.conf"
            k=$((k + 1))
        done
        echo "Include conf.d/*.conf" >"$tree/app.conf"
    fi
    echo "$tree/app.conf"
}
system_calls() { # FILE: system calls of one parse but its reads
    strace -f -c -o "$data/strace.out" "$bench/varnel-bench-compare" --once varnel "$1" >/dev/null 2>&1
    awk '$4 ~ /^[0-9]+$/ && $NF != "read" && $NF != "total" { calls += $4 }
         END { print calls }' "$data/strace.out"
}
base=$(include_tree 100)
for files in 1000 10000; do
    tree=$(include_tree "$files")
    per_file=$(( ($(instructions "$tree") - $(instructions "$base")) / (files - 100) ))
    calls=$(( ($(system_calls "$tree") - $(system_calls "$base")) / (files - 100) ))
    printf "%-22s %-5s %10s   system calls a file beyond its reads: %s\n" \
        "Include, 10^2..$files" file "$per_file" "$calls"
done

# One here-document of 10^7 bytes in lines of 100 characters.
here="$data/here.conf"
if [ ! -f "$here" ]; then
    {
        echo "Text <<EOF"
        yes hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh |
            head -n 100000
        echo "EOF"
    } >"$here"
fi
shape_row "here-document, 10 MB" byte "$here" "" 10000000
unset VARNEL_BENCH_LIGHT

echo
echo "== Microbenchmarks"
"$bench/varnel-bench-micro"
