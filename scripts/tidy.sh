#!/bin/sh
# Runs clang-tidy with the repository's check set (.clang-tidy) over the
# program's sources, tests left out. The compile commands come from the
# sanitize build, which is configured here when it is not yet.
set -eu
cd "$(dirname "$0")/.."

build=build/sanitize
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset sanitize >/dev/null
fi
# The sources' headers are checked through HeaderFilterRegex.
run-clang-tidy-16 -quiet -p "$build" -j "$(nproc)" '/src/(?!.*_test(_support|_util)?\.cpp$).*\.cpp$'
