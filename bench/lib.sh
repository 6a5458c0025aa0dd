# shellcheck shell=sh
# The variables read and set here are the interface with the sourcing script.
# shellcheck disable=SC2034,SC2154
# Helpers for the benchmark scripts; source it after `set -eu`, then call
# bench_start.

# release_or_dev_build ROOT prints the build directory to use when none is
# given: the release build when it holds the development service (built only
# with the tests, which the release preset leaves out), else the dev build.
release_or_dev_build() {
  if [ -x "$1/build/release/tools/devservice/quorvel-devservice" ]; then
    echo "$1/build/release"
  else
    echo "$1/build/dev"
  fi
}

# bench_start BUILD [TOOL...] checks that BUILD holds quorvel and the
# development service (nothing is built here) and that hyperfine, curl, jq,
# GNU time and the TOOLs are installed; sets quorvel, service, hyperfine and
# work, a scratch directory removed at exit with every service started here
# stopped. Neither quorvel's libcurl nor curl may send loopback requests
# through a proxy named in the environment.
bench_start() {
  quorvel="$1/src/cli/quorvel"
  service="$1/tools/devservice/quorvel-devservice"
  shift
  for program in "$quorvel" "$service"; do
    [ -x "$program" ] || { echo "missing $program; build it first" >&2; exit 1; }
  done
  for tool in hyperfine curl jq "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (Debian package $tool)" >&2; exit 1; }
  done
  hyperfine=$(command -v hyperfine)
  # Only GNU time reports the peak resident set with -f %M.
  [ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
  work=$(mktemp -d)
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  export no_proxy='*'
}

bench_cleanup() {
  stop_devservices
  rm -rf "$work"
}

# Every service started here, so that one trap can stop them all.
service_pids=

# start_devservice NAME [OPTION...] starts the development service on a free
# loopback port with the given options, waits until it has printed its demo
# account and sets service_url, service_email and service_password. Its log
# is $work/NAME.log. Generating many nodes takes a moment before the
# service answers, hence the wait on the last line of its banner rather
# than on the first.
start_devservice() {
  log="$work/$1.log"
  shift
  "$service" --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  started_pid=$!
  service_pids="$service_pids $started_pid"
  tries=0
  until grep -q '^demo password: ' "$log"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 400 ] || ! kill -0 "$started_pid" 2>/dev/null; then
      echo "quorvel-devservice $* did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
  service_url=$(sed -n 's/^listening on //p' "$log")
  service_email=$(sed -n 's/^demo account: //p' "$log")
  service_password=$(sed -n 's/^demo password: //p' "$log")
}

stop_devservices() {
  for pid in $service_pids; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  service_pids=
}

# peak_rss_kb SEARCH_PATH COMMAND [ARG...] prints the median over
# $rss_runs runs of the command's peak resident set in KiB, as GNU time
# reports it. The command runs with PATH set to SEARCH_PATH; env hands over
# to time, which measures only its own child, so env itself is not counted.
# The median keeps one run disturbed by the other core's work out of the
# figure.
peak_rss_kb() {
  search_path=$1
  shift
  runs=${rss_runs:-3}
  : >"$work/rss.all"
  i=0
  while [ "$i" -lt "$runs" ]; do
    if ! env PATH="$search_path" /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/rss.err"; then
      echo "failed: $*" >&2
      cat "$work/rss.err" >&2
      exit 1
    fi
    tail -n 1 "$work/rss" >>"$work/rss.all"
    i=$((i + 1))
  done
  sort -n "$work/rss.all" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# sign_in DIR signs quorvel in to the service started last, with DIR under
# $work as its state directory, and prints the token it stored, so that curl
# can present the same one.
sign_in() {
  XDG_CONFIG_HOME="$work/$1" "$quorvel" signin --server "$service_url" \
    --email "$service_email" --password "$service_password" >&2
  cat "$work/$1/Quorvel/secrets/YXV0aF90b2tlbg.secret"
}

# timed NAME SEARCH_PATH HYPERFINE-ARGS... runs hyperfine with PATH set to
# SEARCH_PATH and milliseconds throughout, and keeps both its Markdown table
# and its JSON, from which the ratios to the baseline are computed:
# hyperfine 1.15 relates every row to the fastest one, not to a chosen
# baseline.
timed() {
  name=$1
  search_path=$2
  shift 2
  PATH="$search_path" "$hyperfine" --time-unit millisecond --style basic \
    --export-markdown "$work/$name.md" --export-json "$work/$name.json" "$@" >&2
}

# result_ms NAME COMMAND FIELD prints FIELD ("mean", "median", "user", ...)
# of COMMAND in timing NAME, in milliseconds.
result_ms() {
  jq -r --arg cmd "$2" --arg field "$3" \
    '.results[] | select(.command == $cmd) | .[$field] * 1000' "$work/$1.json"
}

mean_ms() {
  result_ms "$1" "$2" mean
}

# ratio_rows NAME BASELINE prints one Markdown row per command of timing NAME:
# median and mean wall time, CPU time of the measured processes (the
# services are not among them), and each as a ratio to the command named
# BASELINE. The ratio of the means carries the spread of both.
ratio_rows() {
  jq -r --arg base "$2" '
    (.results[] | select(.command == $base)) as $b
    | .results[]
    | [.command, .median * 1000, .mean * 1000, (.user + .system) * 1000,
       .median / $b.median,
       .mean / $b.mean,
       (.mean / $b.mean) * ((pow(.stddev / .mean; 2) + pow($b.stddev / $b.mean; 2)) | sqrt),
       (.user + .system) / ($b.user + $b.system)]
    | @tsv' "$work/$1.json" |
    awk -F '\t' '{
      gsub(/\|/, "\\|", $1)
      printf "| %s | %.1f | %.1f | %.1f | %.2f | %.2f ± %.2f | %.2f |\n", $1, $2, $3, $4, $5, $6, $7, $8
    }'
}

ratio_table() {
  echo "| Command | Median wall [ms] | Mean wall [ms] | CPU user+sys [ms] | Median ÷ baseline | Mean ÷ baseline | CPU ÷ baseline |"
  echo "|:---|---:|---:|---:|---:|---:|---:|"
  ratio_rows "$1" "$2"
}

# memory_row WHAT QUORVEL_KB BASELINE_KB BASELINE_NAME prints one Markdown
# row of peak memory in MiB and the ratio of the two.
memory_row() {
  awk -v what="$1" -v q="$2" -v b="$3" -v base="$4" \
    'BEGIN { printf "| %s | %.1f | %s | %.1f | %.2f |\n", what, q / 1024, base, b / 1024, q / b }'
}
