#!/bin/sh
# Installs the packages, then: the optimised build with warnings as errors
# and every test; the same tests built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; clang-tidy over the sources; each fuzz target
# for a bounded time (QUORVEL_FUZZ_SECONDS each, 15 by default).
# Extra arguments go to both ctest runs.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize "$@"

scripts/tidy.sh
scripts/fuzz.sh --seconds "${QUORVEL_FUZZ_SECONDS:-15}"
