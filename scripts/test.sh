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
# Environment: NORVAK_SKIP_INSTALL=1 skips the package installation, NORVAK_BUILD_DIR names
# the plain build folder (default build), NORVAK_JOBS the parallel jobs (default: all
# cores; CTest runs twice as many tests at once, as many of them spend minutes waiting for
# replies that the simulated robot holds back), NORVAK_SUITES picks suites (default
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

# Inside `if`, bash ignores `set -e` in called functions: every step checks itself.
plain() {
  NORVAK_BUILD_DIR=$BUILD bash scripts/build.sh || return 1
  local rc=0
  (cd "$BUILD" && ctest --output-on-failure -j "$TESTS_AT_ONCE") || rc=1
  if compgen -G "tests/python/test_*.py" >/dev/null; then
    PYTHONPATH="$PWD/$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" \
      scripts/netns-run /usr/bin/python3 -m pytest -q tests/python || rc=1
  fi
  return $rc
}

sanitized() {  # sanitized <address|thread> <build folder>
  NORVAK_BUILD_DIR=$2 bash scripts/build.sh -DNORVAK_SANITIZE="$1" "${SANITIZER_ARGS[@]}" || return 1
  (cd "$2" && ctest --output-on-failure -j "$TESTS_AT_ONCE")
}

for suite in $SUITES; do
  case $suite in
    plain) stage "plain suite" plain ;;
    fuzz) stage "fuzzing" env NORVAK_FUZZ_SECONDS="${NORVAK_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh ;;
    address) stage "ASan+UBSan suite" sanitized address "$BUILD-asan" ;;
    thread) stage "TSan suite" sanitized thread "$BUILD-tsan" ;;
    *) echo "unknown suite [$suite]"; exit 2 ;;
  esac
done
echo "==== all checks: $SECONDS s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all checks passed"
