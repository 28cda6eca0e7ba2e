#!/usr/bin/env bash
# Installs every package the project builds, tests and benchmarks with, from Debian 12.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format ccache
  libfastrtps-dev libfastcdr-dev
  libspdlog-dev libfmt-dev libeigen3-dev libtinyxml2-dev libyaml-cpp-dev zlib1g-dev
  libssl-dev
  python3-dev python3-numpy python3-pytest pybind11-dev
  libgtest-dev libgmock-dev libbenchmark-dev liborocos-kdl-dev
  clang-14 libclang-rt-14-dev
  iproute2 util-linux
  gdb
)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y "${PACKAGES[@]}"
