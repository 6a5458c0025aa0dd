#!/bin/sh
# Builds the fuzz targets (the sanitize preset: clang 16, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one for a bounded time on a
# scratch copy of its seed corpus, so that nothing is written into fuzz/.
#
#   scripts/fuzz.sh [--seconds N] [TARGET ...]
#
# TARGET is a name under fuzz/corpus/ (records, config, ...); without one
# every target runs. The time per target is --seconds, else FUZZ_SECONDS,
# else 60. Runs go to FUZZ_OUT (default build/sanitize/fuzz-runs/<time>).
# The exit status is 1 when any target found a crash, leak, undefined
# behaviour or broken invariant; the input that did it is named in the
# summary. Put it into fuzz/corpus/<target>/ once the fault is fixed: the
# fuzz.<target> test replays that directory in every ctest run.
set -eu
cd "$(dirname "$0")/.."

all="records config base_url signin_flags quote public_key preferences"
seconds=${FUZZ_SECONDS:-60}

usage() {
  echo "usage: scripts/fuzz.sh [--seconds N] [TARGET ...]"
  echo "targets: $all"
}

while [ $# -gt 0 ]; do
  case $1 in
    --seconds)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      seconds=$2
      shift 2
      ;;
    --seconds=*)
      seconds=${1#--seconds=}
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    --)
      shift
      break
      ;;
    -*)
      echo "unknown option: $1" >&2
      usage >&2
      exit 2
      ;;
    *) break ;;
  esac
done

case $seconds in
  '' | *[!0-9]*)
    echo "--seconds needs a whole number of seconds, not '$seconds'" >&2
    exit 2
    ;;
esac

targets=${*:-$all}
build_targets=""
for target in $targets; do
  case " $all " in
    *" $target "*) build_targets="$build_targets fuzz_$target" ;;
    *)
      echo "unknown fuzz target: $target" >&2
      usage >&2
      exit 2
      ;;
  esac
done

cmake --preset sanitize >/dev/null
# shellcheck disable=SC2086 # one word per target
cmake --build --preset sanitize --target $build_targets

out=${FUZZ_OUT:-build/sanitize/fuzz-runs/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The same settings as the sanitize test preset; leaks count as findings.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS UBSAN_OPTIONS
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/bin/llvm-symbolizer-16 ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16
fi

failed=""
for target in $targets; do
  work=$out/$target
  mkdir -p "$work/corpus" "$work/findings"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  case $target in
    records | config | preferences) dict=fuzz/json.dict ;;
    base_url) dict=fuzz/url.dict ;;
    *) dict="" ;;
  esac
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/"
  if [ -n "$dict" ]; then
    set -- "$@" -dict="$dict"
  fi
  echo "fuzz_$target: ${seconds}s, log in $work/log"
  if build/sanitize/fuzz/fuzz_"$target" "$@" "$work/corpus" >"$work/log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/log" | sed 's/^/  /' || true
  else
    failed="$failed $target"
    tail -n 40 "$work/log" >&2
    for finding in "$work"/findings/*; do
      [ -e "$finding" ] || continue
      echo "fuzz_$target: finding in $finding" >&2
      echo "  reproduce: build/sanitize/fuzz/fuzz_$target $finding" >&2
    done
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (runs in $out)" >&2
  exit 1
fi
echo "no findings (runs in $out)"
