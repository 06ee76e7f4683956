#!/usr/bin/env bash
# Fuzzes every target in tests/fuzz for SECONDS (default 60) each, all at once, one process per
# target, at the lowest priority. Builds them with clang (libFuzzer, ASan, UBSan) in build-fuzz.
# Each target's corpus grows in build-fuzz/fuzz-corpus/<target> (kept between runs, started from
# the seeds that make-export writes); a finding stops every target, its input is kept as
# build-fuzz/fuzz-findings/<target>/crash-* (or leak-*, timeout-*, oom-*), and the script fails
# (slow-unit-* there are inputs that ran long but ended: no finding).
# Move a finding into tests/fuzz/regressions/<target>/ with its fix: ./test.sh replays it.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(vqx camera wave decode filter)
build=${FUZZ_BUILD_DIR:-build-fuzz}

scripts/install-deps.sh --fuzz
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVISTRANA_FUZZ=ON -DVISTRANA_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# The plug-in writes into TEMP; the wave target may start the sound output.
export TEMP=${TMPDIR:-/tmp} SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t findings=$build/fuzz-findings/$t
  mkdir -p "$corpus" "$findings"
  dict=()
  [[ -f tests/fuzz/$t.dict ]] && dict=(-dict=tests/fuzz/$t.dict)
  regressions=()
  [[ -d tests/fuzz/regressions/$t ]] && regressions=(tests/fuzz/regressions/$t)
  nice -n 19 "$build/bin/fuzz_$t" "$corpus" "$build/fuzz-seeds/$t" "${regressions[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=1048576 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
  echo "fuzz: $t (pid $!) for $seconds s, log $build/fuzz-$t.log"
done

# The first target to end with a finding stops the others.
status=0
remaining=${#pids[@]}
while ((remaining > 0)); do
  if wait -n "${pids[@]}"; then
    :
  else
    status=1
    echo "fuzz: a target found a failing input; stopping the others"
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  fi
  remaining=$((remaining - 1))
done
for t in "${targets[@]}"; do
  echo "== $t: $(grep -E '^(#[0-9]+.*(DONE|pulse|NEW|REDUCE)|stat::number_of_executed_units)' "$build/fuzz-$t.log" | tail -1)"
  ls "$build/fuzz-findings/$t" 2>/dev/null | { grep -v "^slow-unit-" || true; } | sed "s|^|   finding: $build/fuzz-findings/$t/|"
done
exit $status
