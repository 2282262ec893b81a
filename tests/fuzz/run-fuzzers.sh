#!/usr/bin/env bash
# A bounded fuzz session: every target at the same time (one per processor),
# each for SECONDS, from the seed clips and the corpus of earlier sessions.
# Fails when a target found a crash, a sanitizer error or a hang; the input
# that did it is kept in WORK/findings.
#
# usage: run-fuzzers.sh WORK SEED-MAKER SECONDS FUZZER...
# KESTROVA_FUZZ_SECONDS overrides SECONDS.
set -uo pipefail

work=$1 seed_maker=$2 seconds=${KESTROVA_FUZZ_SECONDS:-$3}
shift 3
mkdir -p "$work/findings"
if [ ! -d "$work/seeds" ]; then
  "$seed_maker" "$work/seeds.new" >/dev/null 2>"$work/seeds.log" || { cat "$work/seeds.log"; exit 1; }
  mv "$work/seeds.new" "$work/seeds"
fi

pids=() names=()
for fuzzer in "$@"; do
  name=$(basename "$fuzzer")
  mkdir -p "$work/corpus-$name"
  # A run longer than -timeout seconds counts as a hang. Library lines are
  # off in the targets; the log keeps libFuzzer's own report.
  "$fuzzer" "$work/corpus-$name" "$work/seeds" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix="$work/findings/$name-" -print_final_stats=1 \
    >"$work/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$')
    echo "$name: ${runs:-?} executions, nothing found"
  else
    status=1
    echo "$name: FOUND A FAULT (log $work/$name.log)"
    # The verdict, the first frames past the fuzzer's and the C library's
    # own, and where the input was kept.
    grep -E '^==[0-9]+== ?ERROR|^SUMMARY|ALARM|Broken promise' "$work/$name.log" | head -4
    grep -E '^ +#[0-9]+ 0x' "$work/$name.log" |
      grep -vE 'fuzzer::|__sanitizer_|/libc\.so|nptl/|stdlib/abort|signal/.*raise' |
      sed -E 's/ \(BuildId: [0-9a-f]+\)//' | cut -c1-200 | head -12
    grep -E 'Test unit written' "$work/$name.log"
  fi
done
exit $status
