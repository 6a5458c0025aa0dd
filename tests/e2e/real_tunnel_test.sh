#!/bin/bash
# Brings a real tunnel up with quorvel and sends traffic through it.
#
#   real_tunnel_test.sh QUORVEL DEVSERVICE
#
# Two network namespaces joined by a veth pair stand in for the customer's
# machine and the exit node. The node runs the development service and a
# userspace WireGuard interface that admits every device the service hands a
# profile to. The client signs in, connects, pings the node's tunnel address,
# checks the status and disconnects: once as root and once as an unprivileged
# user who elevates through the real sudo with a drop-in that allows nothing
# but the tunnel commands.
#
# AmneziaWG's tools stand in as shims over wg and wg-quick (shims/), so every
# line quorvel writes, apart from the obfuscation parameters, reaches
# WireGuard unchanged.
#
# Only documentation addresses inside the two namespaces are used:
# 198.51.100.0/24 on the link, 203.0.113.0/24 inside the tunnel.
#
# Exit status 77 (skip) when the machine cannot run it, unless CI=true: there
# a missing capability is a failure.
set -euo pipefail

readonly skip_status=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here
readonly required_tools=(ip wg wg-quick wireguard-go sudo visudo setpriv ping
  useradd userdel unshare mount awk)

readonly link_server=198.51.100.1
readonly link_client=198.51.100.2
readonly tunnel_server=203.0.113.1
readonly tunnel_network=203.0.113.0/24
readonly wireguard_port=51820
readonly api_port=8080
readonly tunnel_name=quorvel0

# The process id keeps names apart from concurrent runs; interface names stay
# within the kernel's 15 characters.
readonly server_ns=quorvel-e2e-server-$$
readonly client_ns=quorvel-e2e-client-$$
readonly server_veth=qe2s$$
readonly client_veth=qe2c$$
readonly server_if=qe2w$$
readonly e2e_user=quorvel-e2e-$$
readonly sudoers_dropin=/etc/sudoers.d/quorvel-e2e-$$

readonly email=e2e@quorvel.test
readonly password=e2e-password-$$

log() { echo "--- $*"; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip_or_fail() {
  if [[ ${CI:-} == true ]]; then fail "$* (a skip is not allowed in CI)"; fi
  echo "SKIP: $*"
  exit "$skip_status"
}

check_prerequisites() {
  [[ $EUID -eq 0 ]] || skip_or_fail "must run as root to create network namespaces"
  [[ -c /dev/net/tun ]] || skip_or_fail "/dev/net/tun is missing"
  local tool
  for tool in "${required_tools[@]}"; do
    command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
  done
}

# Retries a command once a second; a WireGuard handshake or a starting
# service needs a moment.
retry() {
  local tries=$1
  shift
  local i
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 1
  done
  return 1
}

# ---------------------------------------------------------------------------
# Cleanup runs on every way out. Network namespaces vanish once their bind
# mount and the processes inside them are gone, and take the interfaces with
# them.

server_pid=
devservice_pid=
user_created=

stop_processes_in() {
  local ns=$1 pids pid
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  [[ -n $pids ]] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  retry 5 no_processes_in "$ns" && return 0
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

no_processes_in() { [[ -z $(ip netns pids "$1" 2>/dev/null) ]]; }

show_logs() {
  local file
  for file in devservice.log wireguard-go.log awg-quick.log; do
    [[ -s $work/$file ]] || continue
    echo "--- $file:"
    cat "$work/$file"
  done
}

cleanup() {
  local status=$? ns pid
  set +e
  trap - EXIT INT TERM
  [[ $status -eq 0 || -z ${work:-} ]] || show_logs >&2
  rm -f "$sudoers_dropin" "$sudoers_dropin.new"
  for ns in "$client_ns" "$server_ns"; do
    stop_processes_in "$ns"
    ip netns delete "$ns" 2>/dev/null
  done
  # Both are children of ours, normally already ended by the loop above.
  for pid in $devservice_pid $server_pid; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  if [[ -n $user_created ]]; then
    userdel --force "$e2e_user" || echo "could not remove user $e2e_user" >&2
  fi
  [[ -z ${work:-} ]] || rm -rf "$work"
  exit "$status"
}

# ---------------------------------------------------------------------------
# Setup.

# Root-owned and readable by all: the unprivileged user must reach its own
# directory inside, and sudo runs the shims from here as root, so nobody else
# may write to it.
make_work_dir() {
  work=$(mktemp -d -p /tmp quorvel-e2e.XXXXXXXX)
  chmod 0755 "$work"
  install -d -m 0755 "$work/bin"
  install -m 0755 "$here/shims/awg" "$here/shims/awg-quick" "$work/bin/"
  install -d -m 0700 "$work/root"
  # The build directory may be out of the unprivileged user's reach (under
  # /root, say), so both runs use a copy of the program from here.
  install -m 0755 "$quorvel" "$work/bin/quorvel"
  quorvel="$work/bin/quorvel"
}

# userspace WireGuard keeps its control sockets in /run/wireguard, which all
# network namespaces share. A private copy keeps this run's quorvel0 apart
# from any other on the machine. The whole script runs in its own mount
# namespace (see the end of this file), so the mount goes away with it.
isolate_wireguard_sockets() {
  mkdir -p /run/wireguard
  mount -t tmpfs -o mode=0755 quorvel-e2e /run/wireguard
}

create_namespaces() {
  ip netns add "$server_ns"
  ip netns add "$client_ns"
  ip link add "$server_veth" netns "$server_ns" type veth peer name "$client_veth" netns "$client_ns"
  ip -n "$server_ns" addr add "$link_server/24" dev "$server_veth"
  ip -n "$client_ns" addr add "$link_client/24" dev "$client_veth"
  local ns
  for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
  ip -n "$server_ns" link set "$server_veth" up
  ip -n "$client_ns" link set "$client_veth" up
  retry 5 ip netns exec "$client_ns" ping -c 1 -W 1 "$link_server" >/dev/null ||
    fail "the veth link does not carry traffic"
}

# The exit node's end of the tunnel. It starts without peers: the service's
# hook adds each device when it hands out a profile.
start_server_tunnel() {
  (umask 077 && wg genkey >"$work/server.key")
  server_public_key=$(wg pubkey <"$work/server.key")
  ip netns exec "$server_ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$server_if" \
    >"$work/wireguard-go.log" 2>&1 &
  server_pid=$!
  retry 10 ip -n "$server_ns" link show "$server_if" >/dev/null 2>&1 ||
    fail "wireguard-go did not create $server_if"
  ip netns exec "$server_ns" wg set "$server_if" private-key "$work/server.key" listen-port "$wireguard_port"
  ip -n "$server_ns" addr add "$tunnel_server/24" dev "$server_if"
  ip -n "$server_ns" link set "$server_if" up
}

devservice_listening() {
  kill -0 "$devservice_pid" 2>/dev/null || fail "the development service exited: $(cat "$work/devservice.log")"
  [[ $(head -n 1 "$work/devservice.log") == "listening on http://$link_server:$api_port" ]]
}

# No DNS servers and only the tunnel network as allowed IPs: wg-quick then
# needs neither resolvconf nor policy routing for a default route. The
# AmneziaWG parameters stay on, so the shims must strip them.
start_devservice() {
  ip netns exec "$server_ns" env QUORVEL_E2E_SERVER_IF="$server_if" "$devservice" \
    --listen "$link_server:$api_port" \
    --email "$email" --password "$password" \
    --node-endpoint "$link_server:$wireguard_port" \
    --peer-public-key "$server_public_key" \
    --tunnel-network "$tunnel_network" \
    --allowed-ips "$tunnel_network" \
    --dns "" --mtu 1380 --keepalive 25 \
    --on-profile-created "$here/add_peer_hook.sh" \
    >"$work/devservice.log" 2>&1 &
  devservice_pid=$!
  retry 10 devservice_listening || fail "the development service did not report its address"
}

# The user may run exactly the tunnel commands quorvel issues, as root, with
# secure_path pointing sudo at the shims; anything else asks for a password,
# which fails without a terminal. Written under a name with a dot, which sudo
# skips, and renamed so that sudo never reads a half-written file.
create_unprivileged_user() {
  user_home=$work/user
  useradd --system --user-group --no-create-home --home-dir "$user_home" \
    --shell /usr/sbin/nologin "$e2e_user"
  user_created=yes
  install -d -m 0700 -o "$e2e_user" -g "$e2e_user" "$user_home"

  local config=$user_home/Quorvel/$tunnel_name.conf
  # sudoers gives meaning to many characters; the paths here need none.
  [[ $config =~ ^[A-Za-z0-9/._-]+$ ]] || fail "unexpected characters in $config"
  local awg_quick=$work/bin/awg-quick
  cat >"$work/sudoers" <<EOF
Defaults:$e2e_user secure_path="$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
$e2e_user ALL=(root) NOPASSWD: $awg_quick up $config, $awg_quick down $config, $awg_quick down $tunnel_name
EOF
  visudo -c -q -f "$work/sudoers" || fail "the sudoers drop-in does not parse"
  install -m 0440 "$work/sudoers" "$sudoers_dropin.new"
  mv "$sudoers_dropin.new" "$sudoers_dropin"
}

# ---------------------------------------------------------------------------
# The client side.

quorvel_as_root() {
  ip netns exec "$client_ns" env -i PATH="$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME="$work/root" XDG_CONFIG_HOME="$work/root" "$quorvel" "$@"
}

quorvel_as_user() {
  (cd "$user_home" && ip netns exec "$client_ns" \
    setpriv --reuid="$e2e_user" --regid="$e2e_user" --clear-groups \
    env -i PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" \
    HOME="$user_home" XDG_CONFIG_HOME="$user_home" "$quorvel" "$@")
}

ping_through_tunnel() {
  ip netns exec "$client_ns" ping -c 1 -W 1 "$tunnel_server" >/dev/null 2>&1
}

expect_tunnel_status() {
  local who=$1 want=$2 report
  report=$("quorvel_as_$who" status) || fail "status as $who failed: $report"
  grep -qFx "Tunnel: $want" <<<"$report" || fail "status as $who: want \"Tunnel: $want\", got:
$report"
}

# The shim logs each run with the user sudo elevated from, if any.
expect_awg_quick_run() {
  local line="uid=0 sudo_user=$1 args=$2"
  grep -qFx "$line" "$work/awg-quick.log" || fail "awg-quick was not run as \"$line\":
$(cat "$work/awg-quick.log" 2>/dev/null)"
}

# One customer session: sign in, connect, traffic, disconnect.
#   exercise_client WHO STATE_DIR SUDO_USER STATUS_WHILE_UP
exercise_client() {
  local who=$1 state_dir=$2 sudo_user=$3 status_while_up=$4
  local config=$state_dir/Quorvel/$tunnel_name.conf

  log "$who: sign in and connect"
  "quorvel_as_$who" signin --server "http://$link_server:$api_port" --email "$email" --password "$password" ||
    fail "signin as $who failed"
  "quorvel_as_$who" connect || fail "connect as $who failed"
  expect_awg_quick_run "$sudo_user" "up $config"

  # The link network holds no route to the tunnel network, so a reply can only
  # have come through quorvel0.
  ip -n "$client_ns" route get "$tunnel_server" | grep -q "dev $tunnel_name" ||
    fail "no route to $tunnel_server through $tunnel_name: $(ip -n "$client_ns" route)"
  retry 10 ping_through_tunnel || fail "no answer from $tunnel_server through the tunnel"
  [[ -z $status_while_up ]] || expect_tunnel_status "$who" "$status_while_up"

  log "$who: disconnect"
  "quorvel_as_$who" disconnect || fail "disconnect as $who failed"
  expect_awg_quick_run "$sudo_user" "down $config"
  if ip -n "$client_ns" link show "$tunnel_name" >/dev/null 2>&1; then
    fail "$tunnel_name still exists after disconnect as $who"
  fi
  expect_tunnel_status "$who" Disconnected
}

main() {
  quorvel=$(realpath "$1")
  devservice=$(realpath "$2")
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  make_work_dir
  isolate_wireguard_sockets
  create_namespaces
  start_server_tunnel
  start_devservice

  exercise_client root "$work/root" "" Connected

  create_unprivileged_user
  # awg show needs root rights to read the interface, and quorvel asks for
  # the status without elevating, so the user's report cannot say Connected
  # while the tunnel is up; the ping and the route carry the proof instead.
  exercise_client user "$user_home" "$e2e_user" ""

  log "PASS"
}

# The first run checks the machine and starts the second in a mount namespace
# of its own, which takes the private mounts along when it ends.
if [[ ${1:-} == --in-private-mounts ]]; then
  shift
  main "$@"
else
  [[ $# -eq 2 && -x $1 && -x $2 ]] || fail "usage: $0 QUORVEL DEVSERVICE"
  check_prerequisites
  exec unshare --mount --propagation private "$BASH" "$0" --in-private-mounts "$@"
fi
