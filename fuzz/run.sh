#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS (default 30)
# from a copy of its committed seed corpus, so the run never changes the
# repository.  Exits nonzero when any target reports a crash, a leak, a
# timeout or a sanitizer finding; the findings are then kept and named.
#
#   fuzz/run.sh [SECONDS]
set -euo pipefail
seconds=${1:-30}
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
cd "$fuzz_dir/.."

cmake --preset fuzz
cmake --build --preset fuzz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnel-fuzz-run-XXXXXX")
failed=()
for target in fuzz_file fuzz_line fuzz_wildcard fuzz_values fuzz_quote; do
  work="$scratch/$target"
  mkdir -p "$work/corpus"
  cp "$fuzz_dir/corpus/$target/"* "$work/corpus/"
  echo "== $target: $seconds s"
  status=0
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$fuzz_dir/varnel.dict" -artifact_prefix="$work/" -print_final_stats=1 \
    "$work/corpus" >"$work/log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" || true
  grep -E '^stat::number_of_executed_units' "$work/log" || true
  # A sanitizer report that did not end the run still fails it.
  if ((status != 0)) || grep -qE '^==[0-9]+==ERROR|runtime error:|^SUMMARY: ' "$work/log"; then
    echo "-- $target failed (exit $status); the end of its log:"
    tail -n 60 "$work/log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "== fuzzing found faults in: ${failed[*]}; logs and inputs kept in $scratch"
  exit 1
fi
rm -rf "$scratch"
echo "== fuzzing found nothing"
