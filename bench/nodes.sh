#!/bin/sh
# `quorvel nodes` beside `curl | jq -r` rendering the same columns, at
# 1,000, 10,000 and 100,000 nodes, measured side by side in one run against
# local development services: median wall time, CPU time and peak memory,
# and what each further node costs.
#
#   bench/nodes.sh [BUILD_DIR] >report.md
#
# BUILD_DIR (default build/bench) must hold a Release build of quorvel and
# quorvel-devservice (configure with -DQUORVEL_BUILD_TESTS=ON for the
# service): nothing is built here. The report is Markdown on standard
# output; hyperfine's progress goes to standard error. Needs hyperfine, GNU
# time, curl and jq. RUNS sets the timed runs of each size (default 10),
# RSS_RUNS the runs behind each memory figure (default 3, the median is
# reported), SIZES the node counts (default "1000 10000 100000").
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
bench_start "${1:-$root/build/bench}"

runs=${RUNS:-10}
rss_runs=${RSS_RUNS:-3}
sizes=${SIZES:-1000 10000 100000}

tsv_filter='.nodes[] | [.id,.region,.name,.status,.endpoint] | @tsv'
kib_to_mb='function mb(k) { return k * 1024 / 1e6 }'

: >"$work/rows"
for n in $sizes; do
  echo "timing $n nodes" >&2
  start_devservice "service-$n" --nodes "$n"
  url="$service_url/api/customer/v1"
  token=$(sign_in "config-$n")
  export XDG_CONFIG_HOME="$work/config-$n"
  # quorvel asks for every encoding libcurl can decode, so curl does too.
  curl_nodes="curl -s --compressed -H 'Authorization: Bearer $token' $url/nodes"
  body="$work/answer-$n.json"
  curl -s --compressed -H "Authorization: Bearer $token" -o "$body" "$url/nodes"
  answer=$(wc -c <"$body")

  timed "nodes-$n" "$PATH" --warmup 1 --runs "$runs" \
    --command-name "curl | jq" "$curl_nodes | jq -r '$tsv_filter'" \
    --command-name "quorvel nodes" "$quorvel nodes"

  # A pipe's stages run at once, so curl | jq is charged the sum of the two
  # peaks: an upper bound of what the pair holds at one time.
  rss_curl=$(peak_rss_kb "$PATH" curl -s --compressed -H "Authorization: Bearer $token" -o /dev/null "$url/nodes")
  rss_jq=$(peak_rss_kb "$PATH" jq -r "$tsv_filter" "$body")
  rss_quorvel=$(peak_rss_kb "$PATH" "$quorvel" nodes)
  printf '%s %s %s %s %s %s %s %s\n' "$n" "$answer" \
    "$(result_ms "nodes-$n" "quorvel nodes" median)" "$(result_ms "nodes-$n" "curl | jq" median)" \
    "$(jq '[.results[] | select(.command == "quorvel nodes") | .user + .system][0] * 1000' "$work/nodes-$n.json")" \
    "$(jq '[.results[] | select(.command == "curl | jq") | .user + .system][0] * 1000' "$work/nodes-$n.json")" \
    "$rss_quorvel" "$((rss_curl + rss_jq))" >>"$work/rows"
  stop_devservices
done

cat <<EOF
## \`quorvel nodes\` beside \`curl | jq -r\`, same columns

Median wall time of $runs runs (hyperfine, both commands side by side), CPU
time (user + system, mean) and peak resident set (GNU time, median of
$rss_runs runs; for the pipe the sum of curl's and jq's peaks). "Answer" is
the node list as the service sends it, decompressed. quorvel makes three
requests (session, nodes, devices); curl only the one for the nodes.

| Nodes | Answer [MB] | quorvel [ms] | curl \| jq [ms] | Time ratio | quorvel CPU [ms] | curl \| jq CPU [ms] | quorvel peak [MB] | curl + jq peak [MB] | quorvel peak ÷ answer |
|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
$(awk "$kib_to_mb"' {
  printf "| %d | %.1f | %.0f | %.0f | %.2f | %.0f | %.0f | %.1f | %.1f | %.1f |\n",
    $1, $2 / 1e6, $3, $4, $3 / $4, $5, $6, mb($7), mb($8), mb($7) * 1e6 / $2
}' "$work/rows")

Growth per node, from the smallest to the largest size:

$(awk "$kib_to_mb"' NR == 1 { n0 = $1; a0 = $2; q0 = $3; c0 = $4; rq0 = $7; rc0 = $8 }
  { n = $1; a = $2; q = $3; c = $4; rq = $7; rc = $8 }
  END {
    d = n - n0
    printf "| Per node | quorvel | curl \\| jq |\n|:---|---:|---:|\n"
    printf "| Time [µs] | %.2f | %.2f |\n", (q - q0) * 1000 / d, (c - c0) * 1000 / d
    printf "| Peak memory [bytes] | %.0f | %.0f |\n", (rq - rq0) * 1024 / d, (rc - rc0) * 1024 / d
    printf "| Answer [bytes] | %.0f | %.0f |\n", (a - a0) / d, (a - a0) / d
  }' "$work/rows")

$(for n in $sizes; do
  printf '### %s nodes\n\n' "$n"
  cat "$work/nodes-$n.md"
  printf '\n'
done)

## Setting

- $(hyperfine --version), $(curl --version | head -n 1 | cut -d ' ' -f 1-2), $(jq --version)
- $(nproc) CPUs, $(uname -sr), load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)
EOF
