#!/usr/bin/env bash
# Configures and builds the project into $NORVAK_BUILD_DIR (default: build).
# Extra CMake arguments come from $NORVAK_CMAKE_ARGS (split on spaces) and from this
# script's own arguments (kept whole). Compiles through ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${NORVAK_BUILD_DIR:-build}
LAUNCHER=()
if command -v ccache >/dev/null; then
  # Paths relative to the checkout, so every build folder and clone shares the cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython3_EXECUTABLE=/usr/bin/python3 -DPYTHON_EXECUTABLE=/usr/bin/python3 \
  "${LAUNCHER[@]}" ${NORVAK_CMAKE_ARGS:-} "$@"
cmake --build "$BUILD" -j "${NORVAK_JOBS:-$(nproc)}"
