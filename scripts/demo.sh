#!/bin/sh
# Installs the packages, builds, starts the local development service and
# walks through signing in, the status report, the node list and choosing a
# node. The service is stopped on exit; the state lives in a temporary
# directory, so your own ~/.config/Quorvel is never touched.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake --preset dev >/dev/null
cmake --build --preset dev --target quorvel quorvel-devservice

bin=build/dev/src/cli/quorvel
service=build/dev/tools/devservice/quorvel-devservice
state=$(mktemp -d)
log="$state/devservice.log"
service_pid=""

cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap cleanup EXIT INT TERM

"$service" --listen 127.0.0.1:0 --password demo-password >"$log" 2>&1 &
service_pid=$!

url=""
for _ in $(seq 50); do
  url=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$log" | head -n 1)
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "the development service did not start:" >&2
  cat "$log" >&2
  exit 1
fi

export XDG_CONFIG_HOME="$state/config"
step() {
  printf '\n$ quorvel %s\n' "$*"
  "$bin" "$@"
}

printf 'Development service at %s (demo account demo@quorvel.test)\n' "$url"
step status
QUORVEL_PASSWORD=demo-password step signin --server "$url" --email demo@quorvel.test
step status
step nodes
step select-node 2
step nodes
step status
printf '\n"quorvel connect" needs the AmneziaWG tools (awg, awg-quick) and sudo; see README.md.\n'
