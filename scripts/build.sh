#!/usr/bin/env bash
# Configures and builds the project into $NORVAK_BUILD_DIR (default: build).
# Extra CMake arguments come from $NORVAK_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${NORVAK_BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython3_EXECUTABLE=/usr/bin/python3 -DPYTHON_EXECUTABLE=/usr/bin/python3 \
  ${NORVAK_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "${NORVAK_JOBS:-$(nproc)}"
