#!/bin/sh
# What a quorvel invocation costs beside the smallest programs that do the
# same job, measured side by side in one run against local development
# services:
#   1. `quorvel help` beside `true`, with and without an `awg` on PATH (the
#      program asks for the tunnel status before it looks at the command);
#   2. `quorvel status` beside one curl process making the same three
#      requests with the same token;
#   3. `quorvel nodes` with 10,000 nodes beside curl piped into jq rendering
#      the same columns;
#   4. the peak memory of each.
#
#   bench/startup.sh [BUILD_DIR] >report.md
#
# BUILD_DIR (default build/release, else build/dev) must already hold
# quorvel and quorvel-devservice: nothing is built here. The report is
# Markdown on standard output; hyperfine's progress goes to standard error.
# Needs hyperfine, GNU time, curl and jq (Debian: hyperfine time curl jq).
# RUNS sets the timed runs of the quick commands (default 30), NODES_RUNS
# those of the 10,000-node listing (default 10), RSS_RUNS the runs behind
# each memory figure (default 3, the median is reported).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
bench_start "${1:-$(release_or_dev_build "$root")}"

runs=${RUNS:-30}
nodes_runs=${NODES_RUNS:-10}
rss_runs=${RSS_RUNS:-3}

# The start-up rows run with one directory as the whole search path, and a
# link in it makes `awg` installed or not. A script that exits 1 stands in
# for `awg show` of a missing interface, which is what a machine with the
# tools but no tunnel up answers.
awg_slot="$work/path"
fake_awg="$work/fake-awg"
mkdir -p "$awg_slot"
printf '#!/bin/sh\nexit 1\n' >"$fake_awg"
chmod 755 "$fake_awg"
remove_awg="/bin/rm -f $awg_slot/awg"
install_awg="/bin/ln -sf $fake_awg $awg_slot/awg"

# Two services, since the node count is fixed when one starts: the built-in
# six nodes for status, 10,000 for the listing. Each gets its own signed-in
# state directory (sign_in in lib.sh).
start_devservice small
small_url="$service_url/api/customer/v1"
small_token=$(sign_in small-config)
start_devservice large --nodes 10000
large_url="$service_url/api/customer/v1"
large_token=$(sign_in large-config)
# Start-up and status run signed in to the small service; only the listing
# switches to the large one.
export XDG_CONFIG_HOME="$work/small-config"

# quorvel asks for every encoding libcurl can decode, so the baseline does
# too (--compressed): both then receive the same bytes.
curl_small="curl -s --compressed -H 'Authorization: Bearer $small_token'"
curl_large="curl -s --compressed -H 'Authorization: Bearer $large_token'"
tsv_filter='.nodes[] | [.id,.region,.name,.status,.endpoint] | @tsv'

# hyperfine itself runs with that search path, so the rows differ only in
# the link, which is made before each run and not timed; a wrapper such as
# env would add an exec, which costs as much as `true` itself here.
echo "timing start-up" >&2
timed help "$awg_slot" -N --warmup 5 --runs "$runs" \
  --command-name "true" --prepare "$remove_awg" /bin/true \
  --command-name "quorvel help, no awg" --prepare "$remove_awg" "$quorvel help" \
  --command-name "quorvel help, awg exits 1" --prepare "$install_awg" "$quorvel help"

echo "timing status" >&2
timed status "$PATH" -N --warmup 3 --runs "$runs" \
  --command-name "curl, 3 requests" "$curl_small $small_url/session $small_url/nodes $small_url/devices" \
  --command-name "quorvel status" "$quorvel status"

# A shell is needed for the pipe; hyperfine subtracts its start-up from
# every row. The last row asks for gzip only: set beside the first it shows
# how much of a listing is the service compressing its answer.
echo "timing nodes" >&2
export XDG_CONFIG_HOME="$work/large-config"
timed nodes "$PATH" --warmup 1 --runs "$nodes_runs" \
  --command-name "curl | jq" "$curl_large $large_url/nodes | jq -r '$tsv_filter'" \
  --command-name "quorvel nodes" "$quorvel nodes" \
  --command-name "curl, gzip only | jq (reference)" \
  "$curl_large -H 'Accept-Encoding: gzip' $large_url/nodes | jq -r '$tsv_filter'"

echo "measuring peak memory" >&2
export XDG_CONFIG_HOME="$work/small-config"
$remove_awg
rss_true=$(peak_rss_kb "$awg_slot" /bin/true)
rss_help=$(peak_rss_kb "$awg_slot" "$quorvel" help)
$install_awg
rss_help_awg=$(peak_rss_kb "$awg_slot" "$quorvel" help)
rss_curl3=$(peak_rss_kb "$PATH" curl -s --compressed \
  -H "Authorization: Bearer $small_token" "$small_url/session" "$small_url/nodes" "$small_url/devices")
rss_status=$(peak_rss_kb "$PATH" "$quorvel" status)
# A pipe's stages run at once, so curl | jq is charged the sum of the two
# peaks: an upper bound of what the pair holds at one time.
export XDG_CONFIG_HOME="$work/large-config"
body="$work/node-list.json"
curl -s --compressed -H "Authorization: Bearer $large_token" -o "$body" "$large_url/nodes"
rss_curl=$(peak_rss_kb "$PATH" curl -s --compressed -H "Authorization: Bearer $large_token" \
  -o /dev/null "$large_url/nodes")
rss_jq=$(peak_rss_kb "$PATH" jq -r "$tsv_filter" "$body")
rss_nodes=$(peak_rss_kb "$PATH" "$quorvel" nodes)

if command -v awg >/dev/null; then awg_note="found at $(command -v awg)"; else awg_note="not installed"; fi
help_cost=$(awk -v a="$(mean_ms help "quorvel help, awg exits 1")" -v b="$(mean_ms help "quorvel help, no awg")" \
  'BEGIN { printf "%.1f ms (%.2f×)", a - b, a / b }')

cat <<EOF
## Start-up: \`quorvel help\`

$(cat "$work/help.md")

$(ratio_table help "true")

Running \`awg show quorvel0\` at start-up (a one-line script standing in for
\`awg\`) adds $help_cost to \`quorvel help\` over a search path without
\`awg\`.

## \`quorvel status\`, signed in (6 nodes)

$(cat "$work/status.md")

$(ratio_table status "curl, 3 requests")

## \`quorvel nodes\`, 10,000 nodes

$(cat "$work/nodes.md")

$(ratio_table nodes "curl | jq")

\`quorvel nodes\` makes three requests (session, nodes, devices); curl makes
only the one for the nodes.

## Peak memory

Peak resident set (GNU time, %M), median of $rss_runs runs.

| Command | quorvel [MiB] | Baseline | Baseline [MiB] | Ratio |
|:---|---:|:---|---:|---:|
$(memory_row "quorvel help, no awg" "$rss_help" "$rss_true" "true")
$(memory_row "quorvel help, awg exits 1" "$rss_help_awg" "$rss_help" "quorvel help, no awg")
$(memory_row "quorvel status" "$rss_status" "$rss_curl3" "curl, 3 requests")
$(memory_row "quorvel nodes, 10,000 nodes" "$rss_nodes" "$((rss_curl + rss_jq))" "curl + jq")

For the last row curl alone peaks at $(awk -v k="$rss_curl" 'BEGIN { printf "%.1f", k / 1024 }') MiB
and jq alone at $(awk -v k="$rss_jq" 'BEGIN { printf "%.1f", k / 1024 }') MiB.

## Setting

- $(hyperfine --version), $(curl --version | head -n 1 | cut -d ' ' -f 1-2), $(jq --version)
- $(nproc) CPUs, $(uname -sr); \`awg\` on the search path of rows 2 and 3: $awg_note
EOF
