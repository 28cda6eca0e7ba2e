#!/usr/bin/env bash
# Installs the packages, builds, and runs the demo: the simulated robot controller in a
# child process, and a client that connects to it, prints the robot information and a
# few states, all inside a private loopback-only network namespace.
# Set NORVAK_SKIP_INSTALL=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NORVAK_SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
BUILD=${NORVAK_BUILD_DIR:-build}
export NORVAK_BUILD_DIR=$BUILD
bash scripts/build.sh
scripts/netns-run "$BUILD/examples/client/client_states_example" --sim "$BUILD/sim/norvak_sim_robot"
