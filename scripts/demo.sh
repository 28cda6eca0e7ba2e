#!/usr/bin/env bash
# Installs the packages, builds, and runs the demo: the simulated robot controller in a
# child process, and a program that constructs a Robot for it and prints the robot
# information, states and status, then one that streams real-time joint commands to a fresh
# simulated robot and shows a joint follow them, all inside a private loopback-only network
# namespace.
# Set NORVAK_SKIP_INSTALL=1 to skip the package installation.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NORVAK_SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
BUILD=${NORVAK_BUILD_DIR:-build}
export NORVAK_BUILD_DIR=$BUILD
bash scripts/build.sh
scripts/netns-run "$BUILD/examples/api/robot_states_example" --sim "$BUILD/sim/norvak_sim_robot"
# Then stream joint commands to a fresh simulated robot and watch one joint follow a sine.
scripts/netns-run "$BUILD/examples/api/rt_joint_position_example" --sim "$BUILD/sim/norvak_sim_robot" \
  --seconds 3
