#!/bin/bash
# Installs the packages, builds, starts the local development service and
# walks through signing in, the status report, the node list and choosing a
# node. As root on a machine with /dev/net/tun it goes on with a real tunnel:
# connect, status, a ping through the tunnel, disconnect, status. The service
# and the exit node's end of the tunnel run in a network namespace, quorvel
# in another (scripts/tunnel-lab/lab.sh), so the machine's own network is
# never touched.
#
# Everything it starts is stopped on exit, Ctrl-C included; the state lives
# in a temporary directory, so your own ~/.config/Quorvel is never touched.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=tunnel-lab/lab.sh
. "$(dirname "$0")/tunnel-lab/lab.sh"
cd "$lab_dir/../.."

readonly email=demo@quorvel.test
readonly password=demo-password

# Root and /dev/net/tun cannot be installed; the tools can.
with_tunnel=yes
if [[ $EUID -ne 0 || ! -c /dev/net/tun ]]; then
  with_tunnel=
fi

if [[ -n $with_tunnel ]]; then
  lab_enter_private_mounts "$@"
  scripts/install-deps.sh tunnel
  [[ -z $(lab_unmet_need) ]] || with_tunnel=
else
  scripts/install-deps.sh build
fi
cmake --preset dev >/dev/null
cmake --build --preset dev --target quorvel quorvel-devservice

bin=build/dev/src/cli/quorvel
service=build/dev/tools/devservice/quorvel-devservice
state=$(mktemp -d)
service_pid=

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  # The logs explain a failure; after Ctrl-C they are noise.
  if ((status != 0 && status < 128)) && [[ -n $lab_work ]]; then lab_show_logs >&2; fi
  lab_cleanup
  rm -rf "$state"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# On loopback, for the walk-through without a tunnel.
start_local_service() {
  local log=$state/devservice.log
  "$service" --listen 127.0.0.1:0 --email "$email" --password "$password" >"$log" 2>&1 &
  service_pid=$!
  url=
  for _ in $(seq 50); do
    url=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$log" | head -n 1)
    [[ -n $url ]] && break
    sleep 0.1
  done
  if [[ -z $url ]]; then
    echo "the development service did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
}

# Prints the command as typed, then runs it as the user would.
step() {
  printf '\n$ quorvel %s\n' "$*"
  if [[ -n $with_tunnel ]]; then
    lab_quorvel "$state" "$@"
  else
    XDG_CONFIG_HOME=$state "$bin" "$@"
  fi
}

# Shows the status and stops the demo unless the tunnel is in state WANT.
status_step() {
  local want=$1 report
  printf '\n$ quorvel status\n'
  report=$(lab_quorvel "$state" status)
  printf '%s\n' "$report"
  grep -qFx "Tunnel: $want" <<<"$report" || lab_fail "the status should say \"Tunnel: $want\""
}

if [[ -n $with_tunnel ]]; then
  lab_start "$bin"
  lab_start_service "$service" "$email" "$password"
  url=$lab_service_url
  printf 'Development service at %s (demo account %s) in network namespace %s;\n' \
    "$url" "$email" "$lab_server_ns"
  printf 'quorvel runs in network namespace %s, so the tunnel never touches this machine'"'"'s network.\n' \
    "$lab_client_ns"
else
  start_local_service
  printf 'Development service at %s (demo account %s)\n' "$url" "$email"
fi

step status
QUORVEL_PASSWORD=$password step signin --server "$url" --email "$email"
step status
step nodes
step select-node 2
step nodes
step status

if [[ -z $with_tunnel ]]; then
  need=$(lab_unmet_need)
  printf '\nThe tunnel part (connect, ping, disconnect) needs %s: run scripts/demo.sh as root on a machine with /dev/net/tun, such as a VM or CI runner.\n' \
    "${need:-root rights and /dev/net/tun}"
  exit 0
fi

cat <<EOF

Now a real tunnel. The exit node's end is plain WireGuard (wireguard-go), and
awg/awg-quick are shims over wg/wg-quick that drop the AmneziaWG obfuscation
parameters: the AmneziaWG tools are not packaged for Debian.
EOF
step connect
status_step Connected
printf '\n$ ping -c 3 %s\n' "$lab_tunnel_server"
lab_expect_route_through_tunnel
ip netns exec "$lab_client_ns" ping -c 3 -W 2 "$lab_tunnel_server" ||
  lab_fail "no answer from $lab_tunnel_server through the tunnel"
step disconnect
status_step Disconnected
! lab_tunnel_interface_exists || lab_fail "$lab_tunnel_name still exists after disconnect"
printf '\nDone: the namespaces, the tunnel and the service are removed on exit.\n'
