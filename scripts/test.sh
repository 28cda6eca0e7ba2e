#!/usr/bin/env bash
# Installs the packages, builds, and runs the whole test suite: the C++ tests (CTest)
# and the Python tests (pytest), every one inside a private loopback-only network
# namespace. Set NORVAK_SKIP_INSTALL=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NORVAK_SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
BUILD=${NORVAK_BUILD_DIR:-build}
export NORVAK_BUILD_DIR=$BUILD
bash scripts/build.sh
# Every network decoder under libFuzzer with ASan and UBSan, a short while each.
NORVAK_FUZZ_SECONDS=${NORVAK_FUZZ_SECONDS:-20} bash scripts/fuzz.sh
(cd "$BUILD" && ctest --output-on-failure -j "${NORVAK_JOBS:-$(nproc)}")
if compgen -G "tests/python/test_*.py" >/dev/null; then
  PYTHONPATH="$PWD/$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" \
    scripts/netns-run /usr/bin/python3 -m pytest -q tests/python
fi
