#!/bin/sh
# Signed-in commands over HTTPS, trusting the machine's certificate store as
# a user has it, measured side by side in one run with one curl process
# making the same requests with the same token:
#   1. `quorvel status` (three requests), without `awg` installed, as the
#      other benchmarks run it; reference rows add a stand-in `awg` (two
#      runs of `awg show`) or trust the bundle through SSL_CERT_FILE, which
#      is what the default trust cost before it read the hashed directory;
#   2. `quorvel nodes` with 10,000 nodes (three requests);
#   3. `quorvel connect` with stand-in `awg` and `awg-quick` (seven requests);
#   4. the peak memory of each;
#   5. the phases of one `quorvel status` with `awg` installed, from the
#      timestamps of the system calls that start and end them (strace),
#      median of PHASE_RUNS runs (default 15).
#
# The development service's throwaway CA is added to a copy of
# /etc/ssl/certs (appended to the bundle, linked under its hash by `openssl
# rehash`), and the copy is bind-mounted over /etc/ssl/certs in a private
# mount namespace: the machine's own store is never changed. Hence root;
# the script enters the namespace itself through `unshare -m`.
#
#   sudo bench/https.sh [BUILD_DIR] >report.md
#
# BUILD_DIR (default build/release, else build/dev) must already hold
# quorvel and quorvel-devservice: nothing is built here. The report is
# Markdown on standard output; hyperfine's progress goes to standard error.
# Needs hyperfine, GNU time, curl, jq, openssl and strace. RUNS sets the timed runs
# of status and connect (default 30), NODES_RUNS those of the listing
# (default 10), RSS_RUNS the runs behind each memory figure (default 3).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run as root: the trust store is replaced in a private mount namespace" >&2; exit 1; }
if [ -z "${QUORVEL_BENCH_NAMESPACE:-}" ]; then
  # The mount made below vanishes with the namespace, whatever ends the run.
  QUORVEL_BENCH_NAMESPACE=private exec unshare -m --propagation private "$0" "$@"
fi

# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
bench_start "${1:-$(release_or_dev_build "$root")}" openssl strace

runs=${RUNS:-30}
nodes_runs=${NODES_RUNS:-10}
rss_runs=${RSS_RUNS:-3}
phase_runs=${PHASE_RUNS:-15}

# A throwaway CA and the service's certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=quorvel bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/service.key" -out "$work/service.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/service.ext"
openssl x509 -req -in "$work/service.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/service.ext" -out "$work/service.pem" 2>/dev/null

# The machine's store with the CA added, as update-ca-certificates would
# add a local one: in the bundle and under its hash.
cp -a /etc/ssl/certs "$work/certs"
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$work/ca.pem" >>"$work/certs/ca-certificates.crt"
cp "$work/ca.pem" "$work/certs/quorvel-bench-ca.pem"
# rehash warns about the bundle, which holds more than one certificate.
openssl rehash "$work/certs" 2>/dev/null
mount --bind "$work/certs" /etc/ssl/certs
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# Stand-in AmneziaWG tools: `awg show` answers as for an interface that is
# not up, `awg-quick` succeeds; running as root, quorvel runs them directly.
# As in bench/startup.sh, a link in a directory at the head of the search
# path makes `awg` installed or not; it is made before a run and not timed.
tools="$work/tools"
awg_slot="$work/path"
mkdir "$tools" "$awg_slot"
printf '#!/bin/sh\nexit 1\n' >"$tools/awg"
printf '#!/bin/sh\nexit 0\n' >"$tools/awg-quick"
chmod 755 "$tools/awg" "$tools/awg-quick"
ln -s "$tools/awg-quick" "$awg_slot/awg-quick"
search_path="$awg_slot:$PATH"
remove_awg="/bin/rm -f $awg_slot/awg"
install_awg="/bin/ln -sf $tools/awg $awg_slot/awg"
$install_awg

# Each service gets its own signed-in state directory; the token is read
# back from the secret store so that curl presents the same one.
sign_in() {
  XDG_CONFIG_HOME="$work/$1" PATH="$search_path" "$quorvel" signin --server "$service_url" \
    --email "$service_email" --password "$service_password" >&2
  cat "$work/$1/Quorvel/secrets/YXV0aF90b2tlbg.secret"
}
tls="--tls-cert $work/service.pem --tls-key $work/service.key"
# shellcheck disable=SC2086
start_devservice small $tls
small_url="$service_url/api/customer/v1"
small_token=$(sign_in small-config)
connect_token=$(sign_in connect-config)
# shellcheck disable=SC2086
start_devservice large $tls --nodes 10000
large_url="$service_url/api/customer/v1"
large_token=$(sign_in large-config)

# The first connect registers the device; every later one, like curl's
# requests, finds it and asks for a new profile for the selected node.
XDG_CONFIG_HOME="$work/connect-config" PATH="$search_path" "$quorvel" connect
device_id=$(curl -s -H "Authorization: Bearer $connect_token" "$small_url/devices" | jq '.devices[0].id')
node_id=$(jq '.selected_node_id' "$work/connect-config/Quorvel/preferences.json")

# quorvel asks for every encoding libcurl can decode, so the baseline does
# too (--compressed): both then receive the same bytes.
curl_small="curl -s --compressed -H 'Authorization: Bearer $small_token'"
curl_large="curl -s --compressed -H 'Authorization: Bearer $large_token'"
curl_connect_get="-s --compressed -H 'Authorization: Bearer $connect_token' \
$small_url/session $small_url/nodes $small_url/devices"
curl_connect="curl $curl_connect_get --next -s --compressed -H 'Authorization: Bearer $connect_token' \
-H 'Content-Type: application/json' -d '{\"node_id\":$node_id,\"protocol\":\"amneziawg\"}' \
$small_url/devices/$device_id/node-profiles --next $curl_connect_get"

echo "timing status" >&2
export XDG_CONFIG_HOME="$work/small-config"
timed status "$search_path" -N --warmup 3 --runs "$runs" \
  --prepare "$remove_awg" --command-name "curl, 3 requests" \
  "$curl_small $small_url/session $small_url/nodes $small_url/devices" \
  --prepare "$remove_awg" --command-name "quorvel status" "$quorvel status" \
  --prepare "$remove_awg" --command-name "quorvel status, SSL_CERT_FILE=bundle (reference)" \
  "env SSL_CERT_FILE=$bundle $quorvel status" \
  --prepare "$install_awg" --command-name "quorvel status, awg installed (reference)" "$quorvel status"

echo "timing nodes" >&2
export XDG_CONFIG_HOME="$work/large-config"
$remove_awg
timed nodes "$search_path" -N --warmup 1 --runs "$nodes_runs" \
  --command-name "curl, 3 requests" "$curl_large $large_url/session $large_url/nodes $large_url/devices" \
  --command-name "quorvel nodes" "$quorvel nodes"

echo "timing connect" >&2
export XDG_CONFIG_HOME="$work/connect-config"
$install_awg
timed connect "$search_path" -N --warmup 3 --runs "$runs" \
  --command-name "curl, 7 requests" "$curl_connect" \
  --command-name "quorvel connect" "$quorvel connect"

echo "measuring peak memory" >&2
rss() {
  config=$1
  shift
  XDG_CONFIG_HOME="$work/$config" peak_rss_kb "$search_path" "$@"
}
rss_curl_connect=$(rss connect-config sh -c "exec $curl_connect")
rss_connect=$(rss connect-config "$quorvel" connect)
$remove_awg
rss_curl_status=$(rss small-config sh -c "exec $curl_small $small_url/session $small_url/nodes $small_url/devices")
rss_status=$(rss small-config "$quorvel" status)
rss_curl_nodes=$(rss large-config sh -c "exec $curl_large $large_url/session $large_url/nodes $large_url/devices")
rss_nodes=$(rss large-config "$quorvel" nodes)

# The tracer stops the program only at the calls it records, so the phases
# are close to those of an untraced run; the sum is longer by that much.
echo "tracing the phases of status" >&2
$install_awg
i=0
: >"$work/phases.all"
while [ "$i" -lt "$phase_runs" ]; do
  XDG_CONFIG_HOME="$work/small-config" PATH="$search_path" strace --seccomp-bpf -f -ttt -o "$work/trace" \
    -e trace=execve,openat,connect,clone3,wait4,write,exit_group "$quorvel" status >/dev/null
  awk -f "$root/bench/phases.awk" "$work/trace" >>"$work/phases.all"
  i=$((i + 1))
done
phase_table() {
  echo "| Phase | Median [ms] |"
  echo "|:---|---:|"
  awk -F '\t' '
    !($1 in seen) { seen[$1] = 1; order[++n] = $1 }
    { v[$1, ++count[$1]] = $2 }
    END {
      for (i = 1; i <= n; i++) {
        name = order[i]; c = count[name]
        for (a = 1; a <= c; a++) for (b = a + 1; b <= c; b++)
          if (v[name, b] < v[name, a]) { x = v[name, a]; v[name, a] = v[name, b]; v[name, b] = x }
        printf "| %s | %.1f |\n", name, v[name, int((c + 1) / 2)]
      }
    }' "$work/phases.all"
}

cat <<EOF
## \`quorvel status\` over HTTPS, signed in (6 nodes)

$(cat "$work/status.md")

$(ratio_table status "curl, 3 requests")

## \`quorvel nodes\` over HTTPS, 10,000 nodes

$(cat "$work/nodes.md")

$(ratio_table nodes "curl, 3 requests")

## \`quorvel connect\` over HTTPS, stand-in \`awg-quick\`

$(cat "$work/connect.md")

$(ratio_table connect "curl, 7 requests")

quorvel also runs \`awg show\` three times and \`awg-quick up\` once (one-line
scripts); curl runs nothing.

## Phases of \`quorvel status\`, \`awg\` installed

$(phase_table)

## Peak memory

Peak resident set (GNU time, %M), median of $rss_runs runs.

| Command | quorvel [MiB] | Baseline | Baseline [MiB] | Ratio |
|:---|---:|:---|---:|---:|
$(memory_row "quorvel status" "$rss_status" "$rss_curl_status" "curl, 3 requests")
$(memory_row "quorvel nodes, 10,000 nodes" "$rss_nodes" "$rss_curl_nodes" "curl, 3 requests")
$(memory_row "quorvel connect" "$rss_connect" "$rss_curl_connect" "curl, 7 requests")

## Setting

- $(hyperfine --version), $(curl --version | head -n 1 | cut -d ' ' -f 1-2), $(openssl version | cut -d ' ' -f 1-2)
- $(nproc) CPUs, $(uname -sr); trust store: /etc/ssl/certs with $(find /etc/ssl/certs -name '[0-9a-f]*.[0-9]' | wc -l) hash links, bundle of $(grep -c 'BEGIN CERTIFICATE' "$bundle") certificates
EOF
