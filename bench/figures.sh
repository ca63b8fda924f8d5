#!/bin/sh
# Writes bench/figures.md: what each speed trick of the library earns, counted
# with valgrind --tool=callgrind on builds of the bench preset with each trick
# switched off in turn:
#   as built                      every trick on
#   -DVARNEL_PLAIN_HOT_PATH=ON     no inlining attributes on the hot path
#   -DVARNEL_NO_VECTORS=ON         the scalar twins of the SSE2 scans
#   -DVARNEL_PORTABLE_READ=ON      every byte through getc, not glibc's buffer
# and, for each, instructions a line of the bench's four-argument line, a
# ${VAR} reference over a plain argument of its value, and an included file.
# Every count runs in an environment of HOME and PATH alone (as bench/run.sh).
# Usage: bench/figures.sh   (builds under build/figures-*)
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
data=$source_dir/build/figures-data
mkdir -p "$data"

count() { # BENCH_DIR FILE [VARIABLE=VALUE...]: instructions of one parse
    bench=$1
    file=$2
    shift 2
    env -i HOME=/home/bench PATH=/usr/bin:/bin "$@" "$(command -v valgrind)" --tool=callgrind \
        --callgrind-out-file="$data/callgrind.out" \
        "$bench/varnel-bench-compare" --once varnel "$file" >/dev/null 2>&1
    sed -n 's/^summary: *//p' "$data/callgrind.out"
}
per() { # FULL EMPTY UNITS
    awk -v full="$1" -v empty="$2" -v units="$3" 'BEGIN { printf "%.0f", (full - empty) / units }'
}

# The inputs, made once by the first build's generator.
inputs() { # BENCH_DIR
    [ -f "$data/lines.conf" ] && return
    "$1/varnel-bench-generate" 100000 "$data/lines.conf" "$data/lines.ini"
    "$1/varnel-bench-generate" --shape references 20000 "$data/references.conf" "$data/references.ini"
    sed 's/\${VARNEL_BENCH_\([0-9]\)}/value\1/g' "$data/references.conf" >"$data/plain.conf"
    : >"$data/empty.conf"
    for files in 100 1000; do
        mkdir -p "$data/include-$files/conf.d"
        k=0
        while [ "$k" -lt "$files" ]; do
            : >"$data/include-$files/conf.d/file$k.conf"
            k=$((k + 1))
        done
        echo "Include conf.d/*.conf" >"$data/include-$files/app.conf"
    done
}

row() { # NAME CMAKE_OPTION...
    name=$1
    shift
    build=$source_dir/build/figures-$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-')
    cmake --preset bench -B "$build" "$@" >/dev/null
    cmake --build "$build" --target varnel-bench-generate varnel-bench-compare >/dev/null
    bench=$build/bench
    inputs "$bench"
    line=$(per "$(count "$bench" "$data/lines.conf")" "$(count "$bench" "$data/empty.conf")" 100000)
    variables="VARNEL_BENCH_LIGHT=1"
    k=0
    while [ "$k" -lt 10 ]; do
        variables="$variables VARNEL_BENCH_$k=value$k"
        k=$((k + 1))
    done
    # shellcheck disable=SC2086
    reference=$(per "$(count "$bench" "$data/references.conf" $variables)" \
        "$(count "$bench" "$data/plain.conf" $variables)" 200000)
    file=$(per "$(count "$bench" "$data/include-1000/app.conf")" \
        "$(count "$bench" "$data/include-100/app.conf")" 900)
    printf '| %s | %s | %s | %s |\n' "$name" "$line" "$reference" "$file"
}

{
    echo "# What the speed tricks earn"
    echo
    echo "Written by bench/figures.sh; instructions counted by callgrind on the"
    echo "bench preset (RelWithDebInfo), in an environment of HOME and PATH alone."
    echo "A line: the bench's four-argument line with its handler (10^5 lines"
    echo "minus an empty file). A reference: a \`\${VAR}\` over a plain argument of"
    echo "its value (ten a line). An included file: \`Include conf.d/*.conf\` over"
    echo "10^3 empty files minus 10^2."
    echo
    echo "| build | line | \`\${VAR}\` | included file |"
    echo "|---|---|---|---|"
    row "as built"
    row "no hot-path attributes" -DVARNEL_PLAIN_HOT_PATH=ON
    row "scalar scans" -DVARNEL_NO_VECTORS=ON
    row "getc for every byte" -DVARNEL_PORTABLE_READ=ON
} >"$data/figures.md"
mv "$data/figures.md" "$source_dir/bench/figures.md"
cat "$source_dir/bench/figures.md"
