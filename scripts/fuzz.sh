#!/usr/bin/env bash
# Builds the fuzz targets of the message decoders and the URDF parser with clang-14,
# libFuzzer, ASan and UBSan in their own build directory, then runs them all at once, each for
# $NORVAK_FUZZ_SECONDS seconds (default 20). Fails on any crash, leak or sanitizer report.
# The targets open no DDS participant, so they run outside the network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${NORVAK_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${NORVAK_FUZZ_SECONDS:-20}
TARGETS="realtime_states operation_reply data_query_reply event_log stream_data urdf"

LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DNORVAK_ONLY='msgs;dynamics' -DNORVAK_SANITIZE=address -DNORVAK_BUILD_FUZZERS=ON \
  -DNORVAK_BUILD_BENCHMARKS=OFF -DNORVAK_BUILD_EXAMPLES=OFF -DNORVAK_BUILD_PYTHON=OFF >/dev/null
cmake --build "$BUILD" -j "${NORVAK_JOBS:-4}" --target norvak_fuzzers

CORPUS="$BUILD/corpus"
for t in $TARGETS; do mkdir -p "$CORPUS/$t"; done
"$BUILD/tests/fuzz/fuzz_seeds" "$CORPUS"
# The URDF parser starts from the simulator's robot and the engine tests' arms and trees.
cp sim/data/robot.urdf tests/fuzz/seeds/urdf/*.urdf "$CORPUS/urdf/"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_target() {  # run_target <name>: fuzzes one target, then checks its log
  local t=$1 log="$BUILD/fuzz_$1.log"
  if ! "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=16384 \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$BUILD/" "$CORPUS/$t" >"$log" 2>&1; then
    echo "fuzz_$t FAILED (see $log)"; tail -n 40 "$log"; return 1
  fi
  if grep -qE "runtime error|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$log"; then
    echo "fuzz_$t: sanitizer report (see $log)"; grep -m5 -E "runtime error|ERROR:" "$log"; return 1
  fi
  echo "fuzz_$t: $(grep -E "stat::number_of_executed_units" "$log" || true)"
}
# Each target runs on one thread: all of them at once, for the same time each.
echo "fuzz: ${SECONDS_PER_TARGET} s, all targets at once"
pids=()
for t in $TARGETS; do
  run_target "$t" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
if [ "$failed" -ne 0 ]; then echo "fuzz: $failed target(s) failed"; exit 1; fi
echo "fuzz: all targets clean"
