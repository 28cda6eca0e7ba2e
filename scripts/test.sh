#!/usr/bin/env bash
# Installs the packages, builds, and runs every check, each test inside a private
# loopback-only network namespace:
#   plain    the C++ tests (CTest, with the 60 s soak run) and the Python tests (pytest)
#   fuzz     every network decoder and the URDF parser under libFuzzer, a short while each
#   address  the whole CTest suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   thread   the whole CTest suite under ThreadSanitizer
# The sanitizer suites build in folders of their own ($NORVAK_BUILD_DIR-asan, -tsan) without
# benchmarks and Python module, at -O1 -g1, and run with the settings every test gets from
# cmake/NorvakTargets.cmake; their soak run is shorter and has no memory bound.
# Most plain and ASan tests spend their time waiting for replies that the simulated robot holds
# back, so the sanitizer builds are compiled in the background, pytest runs beside CTest, the
# fuzzers beside the plain build, and the ASan+UBSan suite starts as soon as its build is done,
# beside the plain suite; the TSan suite, which keeps the machine busy by itself, runs alone
# after them. Each suite shows its build's output first.
# Environment: NORVAK_SKIP_INSTALL=1 skips the package installation, NORVAK_BUILD_DIR names
# the plain build folder (default build), NORVAK_JOBS the parallel jobs (default: all
# cores; CTest runs twice as many tests at once), NORVAK_SUITES picks suites (default
# "plain fuzz address thread").
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NORVAK_SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
BUILD=${NORVAK_BUILD_DIR:-build}
JOBS=${NORVAK_JOBS:-$(nproc)}
TESTS_AT_ONCE=$((JOBS * 2))
SUITES=${NORVAK_SUITES:-plain fuzz address thread}
SANITIZER_ARGS=(-DNORVAK_BUILD_BENCHMARKS=OFF -DNORVAK_BUILD_PYTHON=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
for suite in $SUITES; do
  case $suite in
    plain | fuzz | address | thread) ;;
    *) echo "unknown suite [$suite]"; exit 2 ;;
  esac
done
wants() { [[ " $SUITES " == *" $1 "* ]]; }

LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

failed=()
stage() {  # stage <name> <command...>: runs it, times it, notes a failure and goes on
  local name=$1 start=$SECONDS
  shift
  echo "==== $name"
  if "$@"; then
    echo "==== $name: passed in $((SECONDS - start)) s"
  else
    echo "==== $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

# Runs a command with its output and exit status kept in $LOGS under a name, for a job in the
# background whose result a suite waits for (finished).
logged() {  # logged <name> <command...>
  local name=$1 status=0
  shift
  "$@" >"$LOGS/$name.log" 2>&1 || status=1
  echo "$status" >"$LOGS/$name.status"
}

# The sanitizer builds, one after the other, in the background: the ASan one at normal priority
# on half the cores, so that its suite joins the plain suite early (niced, it took three times
# as long beside the plain tests), the TSan one, needed last, at the lowest priority.
background_builds() {
  local kind folder run
  for kind in address thread; do
    wants "$kind" || continue
    folder=$BUILD-asan
    run=(env NORVAK_JOBS=$(((JOBS + 1) / 2)))
    if [ "$kind" = thread ]; then
      folder=$BUILD-tsan
      run=(nice -n 19)
    fi
    logged "build-$kind" "${run[@]}" env NORVAK_BUILD_DIR="$folder" bash scripts/build.sh \
      -DNORVAK_SANITIZE="$kind" "${SANITIZER_ARGS[@]}"
  done
}

# Waits for a background job's status (or for the job to end without one: a failure) and
# shows its output.
finished() {  # finished <name> <job pid>
  while [ ! -f "$LOGS/$1.status" ] && kill -0 "$2" 2>/dev/null; do sleep 2; done
  cat "$LOGS/$1.log" 2>/dev/null
  [ "$(cat "$LOGS/$1.status" 2>/dev/null)" = 0 ]
}

# Inside `if`, bash ignores `set -e` in called functions: every step checks itself.
plain() {
  local rc=0 pytest_pid=""
  if compgen -G "tests/python/test_*.py" >/dev/null; then
    PYTHONPATH="$PWD/$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" \
      scripts/netns-run /usr/bin/python3 -m pytest -q tests/python >"$LOGS/pytest.log" 2>&1 &
    pytest_pid=$!
  fi
  (cd "$BUILD" && ctest --output-on-failure -j "$TESTS_AT_ONCE") || rc=1
  if [ -n "$pytest_pid" ]; then
    echo "---- pytest"
    wait "$pytest_pid" || rc=1
    cat "$LOGS/pytest.log"
  fi
  return $rc
}

sanitized() {  # sanitized <address|thread> <build folder>
  finished "build-$1" "$builds_pid" || return 1
  echo "---- $1 suite: CTest started $SECONDS s into the checks"
  (cd "$2" && ctest --output-on-failure -j "$TESTS_AT_ONCE")
}

# The fuzzers (their own small build, then all targets at once for a short while) run beside
# the plain build.
if wants fuzz; then
  logged fuzz env NORVAK_FUZZ_SECONDS="${NORVAK_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh &
  fuzz_pid=$!
fi
# Started once the plain build is done: three builds at once could run short of memory.
if wants plain; then stage "plain build" env NORVAK_BUILD_DIR="$BUILD" bash scripts/build.sh; fi
background_builds &
builds_pid=$!
if wants address; then
  logged suite-address sanitized address "$BUILD-asan" &
  address_pid=$!
fi
if wants plain; then
  if [[ " ${failed[*]} " != *" plain build "* ]]; then
    stage "plain suite" plain
  else
    failed+=("plain suite")
  fi
fi
if wants fuzz; then stage "fuzzing" finished fuzz "$fuzz_pid"; fi
if wants address; then stage "ASan+UBSan suite" finished suite-address "$address_pid"; fi
if wants thread; then stage "TSan suite" sanitized thread "$BUILD-tsan"; fi
wait "$builds_pid" || true
echo "==== all checks: $SECONDS s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all checks passed"
