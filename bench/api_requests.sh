#!/bin/sh
# Compares 1,000 sequential GET /api/customer/v1/nodes requests made through
# one API client with curl fetching the same URLs in one process, against a
# local quorvel-devservice: wall time and TCP connections opened.
#
#   bench/api_requests.sh [BUILD_DIR]
#
# BUILD_DIR holds quorvel-api-bench and quorvel-devservice; without it a
# release build is made in build/bench. REQUESTS overrides the count.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
requests=${REQUESTS:-1000}
build=${1:-}
if [ -z "$build" ]; then
  build="$root/build/bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target quorvel-api-bench quorvel-devservice >/dev/null
fi
bench="$build/bench/quorvel-api-bench"
[ -x "$bench" ] || bench="$build/quorvel-api-bench"
service="$build/tools/devservice/quorvel-devservice"
for program in "$bench" "$service"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed for the comparison" >&2; exit 1; }

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$service" --listen 127.0.0.1:0 >"$work/service.log" 2>&1 &
service_pid=$!
tries=0
until grep -q '^demo password: ' "$work/service.log"; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { cat "$work/service.log" >&2; exit 1; }
  sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$work/service.log")
email=$(sed -n 's/^demo account: //p' "$work/service.log")
password=$(sed -n 's/^demo password: //p' "$work/service.log")

# The requests must not leave through a proxy named in the environment.
export no_proxy='*'

token=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"device_name\":\"bench\",\"email\":\"$email\",\"password\":\"$password\",\"platform\":\"linux\"}" \
  "$url/api/customer/v1/session" | sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "sign-in to $url failed" >&2; exit 1; }

# One curl process, one URL per line of its configuration; each transfer
# writes how many connections it had to open to standard error.
{
  echo "header = \"Authorization: Bearer $token\""
  i=0
  while [ "$i" -lt "$requests" ]; do
    echo "url = \"$url/api/customer/v1/nodes\""
    i=$((i + 1))
  done
} >"$work/curl.conf"
run_curl() { curl -s -K "$work/curl.conf" -w '%{stderr}%{num_connects}\n' >/dev/null; }

echo "devservice: $url, $requests sequential requests"
echo
echo "quorvel client (one Client):"
"$bench" "$url" "$token" "$requests" --count-connections | sed 's/^/  /'
echo
echo "curl (one process):"
curl_connections=$(run_curl 2>&1 | awk '{ sum += $1 } END { print sum }')
echo "  requests $requests  connections opened $curl_connections"
echo

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs 10 -N \
    --command-name "quorvel client" "$bench $url $token $requests" \
    --command-name "curl" "curl -s -K $work/curl.conf"
else
  echo "wall time (hyperfine not installed, one run each):"
  "$bench" "$url" "$token" "$requests" | sed 's/^/  quorvel client: /'
  start=$(date +%s%N)
  run_curl 2>/dev/null
  end=$(date +%s%N)
  echo "  curl: $(( (end - start) / 1000000 )) ms"
fi
