#!/usr/bin/env bash
# Installs the packages, builds, and runs the main example.
# Set NORVAK_SKIP_INSTALL=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NORVAK_SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
BUILD=${NORVAK_BUILD_DIR:-build}
export NORVAK_BUILD_DIR=$BUILD
bash scripts/build.sh
scripts/netns-run "$BUILD/examples/base/frame_example"
