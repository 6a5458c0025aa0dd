#!/bin/sh
# Installs the packages, builds everything with warnings as errors and runs
# every test through ctest.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"
