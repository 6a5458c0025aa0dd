# shellcheck shell=bash
# A real tunnel on one machine, for the real-tunnel test and the demo.
# Sourced by bash scripts; defines lab_* functions and variables only.
#
# Two network namespaces joined by a veth pair stand in for the customer's
# machine and the exit node. The node runs the development service and a
# userspace WireGuard interface that admits every device the service hands a
# profile to (add_peer_hook.sh). quorvel runs in the client namespace, so the
# routes of its tunnel never reach the machine's own network.
#
# AmneziaWG's tools are not packaged for Debian: awg and awg-quick are shims
# over WireGuard's wg and wg-quick (shims/), which drop the AmneziaWG
# obfuscation parameters and pass every other line on unchanged.
#
# Only documentation addresses inside the two namespaces are used:
# 198.51.100.0/24 on the link, 203.0.113.0/24 inside the tunnel.
#
# Usage: source this before changing directory, check with lab_unmet_need, enter a mount namespace of one's own with
# lab_enter_private_mounts, call lab_cleanup from an EXIT trap, then
# lab_start QUORVEL and lab_start_service DEVSERVICE EMAIL PASSWORD, and run
# the program with lab_quorvel.

lab_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly lab_dir
# The script that sourced this one, found before it changes directory.
lab_script=$(realpath -- "$0")
readonly lab_script
readonly lab_required_tools=(ip wg wg-quick wireguard-go ping unshare mount awk)

readonly lab_link_server=198.51.100.1
readonly lab_link_client=198.51.100.2
readonly lab_tunnel_server=203.0.113.1
readonly lab_tunnel_network=203.0.113.0/24
readonly lab_wireguard_port=51820
readonly lab_api_port=8080
readonly lab_service_url=http://$lab_link_server:$lab_api_port
readonly lab_tunnel_name=quorvel0
readonly lab_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The process id keeps names apart from concurrent runs; interface names stay
# within the kernel's 15 characters.
readonly lab_server_ns=quorvel-lab-server-$$
readonly lab_client_ns=quorvel-lab-client-$$
readonly lab_server_veth=qlabs$$
readonly lab_client_veth=qlabc$$
readonly lab_server_if=qlabw$$

# Set by lab_start: the work directory, holding bin/ (shims and the copy of
# quorvel) and the logs.
lab_work=
lab_quorvel_copy=
lab_wireguard_pid=
lab_service_pid=

lab_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Prints what the machine lacks for a real tunnel, or nothing. Arguments
# name further tools the caller needs.
# shellcheck disable=SC2120 # callers without further needs pass nothing
lab_unmet_need() {
  if [[ $EUID -ne 0 ]]; then
    echo "root rights (to create network namespaces)"
  elif [[ ! -c /dev/net/tun ]]; then
    echo "/dev/net/tun"
  else
    local tool
    for tool in "${lab_required_tools[@]}" "$@"; do
      if ! command -v "$tool" >/dev/null; then
        echo "$tool"
        return
      fi
    done
  fi
}

# userspace WireGuard keeps its control sockets in /run/wireguard, which all
# network namespaces share. Runs the calling script again, with the same
# arguments, in a mount namespace of its own, where /run/wireguard is a
# private tmpfs: this run's quorvel0 stays apart from any other on the
# machine, and the mount goes away with the script.
lab_enter_private_mounts() {
  if [[ ${QUORVEL_LAB_PRIVATE_MOUNTS:-} != yes ]]; then
    QUORVEL_LAB_PRIVATE_MOUNTS=yes exec unshare --mount --propagation private "$BASH" "$lab_script" "$@"
  fi
  mkdir -p /run/wireguard
  mount -t tmpfs -o mode=0755 quorvel-lab /run/wireguard
}

# Retries a command once a second; a WireGuard handshake or a starting
# service needs a moment.
lab_retry() {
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
# Cleanup. Network namespaces vanish once their bind mount and the processes
# inside them are gone, and take the interfaces with them.

lab_no_processes_in() { [[ -z $(ip netns pids "$1" 2>/dev/null) ]]; }

lab_stop_processes_in() {
  local ns=$1 pids pid
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  [[ -n $pids ]] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  lab_retry 5 lab_no_processes_in "$ns" && return 0
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

lab_show_logs() {
  local file
  for file in devservice.log wireguard-go.log awg-quick.log; do
    [[ -s $lab_work/$file ]] || continue
    echo "--- $file:"
    cat "$lab_work/$file"
  done
}

# Removes the namespaces, the processes in them and the work directory.
# Safe to call at any point, and more than once.
lab_cleanup() {
  [[ -n $lab_work ]] || return 0
  local ns pid
  for ns in "$lab_client_ns" "$lab_server_ns"; do
    lab_stop_processes_in "$ns"
    ip netns delete "$ns" 2>/dev/null || true
  done
  # Both are children of the caller, normally already ended by the loop above.
  for pid in $lab_service_pid $lab_wireguard_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  lab_service_pid=
  lab_wireguard_pid=
  rm -rf "$lab_work"
  lab_work=
}

# ---------------------------------------------------------------------------
# Setup.

# Root-owned and readable by all: an unprivileged user must reach a
# directory inside, and sudo runs the shims from here as root, so nobody else
# may write to it. The build directory may be out of such a user's reach
# (under /root, say), so quorvel runs from a copy here.
lab_make_work_dir() {
  lab_work=$(mktemp -d -p /tmp quorvel-lab.XXXXXXXX)
  chmod 0755 "$lab_work"
  install -d -m 0755 "$lab_work/bin"
  install -m 0755 "$lab_dir/shims/awg" "$lab_dir/shims/awg-quick" "$lab_work/bin/"
  install -m 0755 "$1" "$lab_work/bin/quorvel"
  lab_quorvel_copy=$lab_work/bin/quorvel
}

lab_create_namespaces() {
  ip netns add "$lab_server_ns"
  ip netns add "$lab_client_ns"
  ip link add "$lab_server_veth" netns "$lab_server_ns" type veth peer name "$lab_client_veth" netns "$lab_client_ns"
  ip -n "$lab_server_ns" addr add "$lab_link_server/24" dev "$lab_server_veth"
  ip -n "$lab_client_ns" addr add "$lab_link_client/24" dev "$lab_client_veth"
  local ns
  for ns in "$lab_server_ns" "$lab_client_ns"; do ip -n "$ns" link set lo up; done
  ip -n "$lab_server_ns" link set "$lab_server_veth" up
  ip -n "$lab_client_ns" link set "$lab_client_veth" up
  lab_retry 5 ip netns exec "$lab_client_ns" ping -c 1 -W 1 "$lab_link_server" >/dev/null ||
    lab_fail "the veth link does not carry traffic"
}

# The exit node's end of the tunnel. It starts without peers: the service's
# hook adds each device when it hands out a profile.
lab_start_server_tunnel() {
  (umask 077 && wg genkey >"$lab_work/server.key")
  lab_server_public_key=$(wg pubkey <"$lab_work/server.key")
  ip netns exec "$lab_server_ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$lab_server_if" \
    >"$lab_work/wireguard-go.log" 2>&1 &
  lab_wireguard_pid=$!
  lab_retry 10 ip -n "$lab_server_ns" link show "$lab_server_if" >/dev/null 2>&1 ||
    lab_fail "wireguard-go did not create $lab_server_if"
  ip netns exec "$lab_server_ns" wg set "$lab_server_if" private-key "$lab_work/server.key" \
    listen-port "$lab_wireguard_port"
  ip -n "$lab_server_ns" addr add "$lab_tunnel_server/24" dev "$lab_server_if"
  ip -n "$lab_server_ns" link set "$lab_server_if" up
}

# Work directory, namespaces and the node's WireGuard end.
#   lab_start QUORVEL
lab_start() {
  lab_make_work_dir "$1"
  lab_create_namespaces
  lab_start_server_tunnel
}

lab_service_listening() {
  kill -0 "$lab_service_pid" 2>/dev/null ||
    lab_fail "the development service exited: $(cat "$lab_work/devservice.log")"
  [[ $(head -n 1 "$lab_work/devservice.log") == "listening on $lab_service_url" ]]
}

# The development service on the node, with one account. No DNS servers and
# only the tunnel network as allowed IPs: wg-quick then needs neither
# resolvconf nor policy routing for a default route. The AmneziaWG
# parameters stay on, so the shims must strip them.
#   lab_start_service DEVSERVICE EMAIL PASSWORD
lab_start_service() {
  ip netns exec "$lab_server_ns" env QUORVEL_LAB_SERVER_IF="$lab_server_if" "$1" \
    --listen "$lab_link_server:$lab_api_port" \
    --email "$2" --password "$3" \
    --node-endpoint "$lab_link_server:$lab_wireguard_port" \
    --peer-public-key "$lab_server_public_key" \
    --tunnel-network "$lab_tunnel_network" \
    --allowed-ips "$lab_tunnel_network" \
    --dns "" --mtu 1380 --keepalive 25 \
    --on-profile-created "$lab_dir/add_peer_hook.sh" \
    >"$lab_work/devservice.log" 2>&1 &
  lab_service_pid=$!
  lab_retry 10 lab_service_listening || lab_fail "the development service did not report its address"
}

# ---------------------------------------------------------------------------
# The client side.

# Runs quorvel as root in the client namespace, with the shims first on PATH
# and its state in STATE_DIR; QUORVEL_PASSWORD passes through when set.
#   lab_quorvel STATE_DIR ARGS...
lab_quorvel() {
  local state_dir=$1
  shift
  ip netns exec "$lab_client_ns" env -i PATH="$lab_work/bin:$lab_path" \
    HOME="$state_dir" XDG_CONFIG_HOME="$state_dir" \
    ${QUORVEL_PASSWORD:+QUORVEL_PASSWORD="$QUORVEL_PASSWORD"} "$lab_quorvel_copy" "$@"
}

lab_ping_through_tunnel() {
  ip netns exec "$lab_client_ns" ping -c 1 -W 1 "$lab_tunnel_server" >/dev/null 2>&1
}

# The link network holds no route to the tunnel network, so a reply can only
# have come through quorvel0.
lab_expect_route_through_tunnel() {
  ip -n "$lab_client_ns" route get "$lab_tunnel_server" | grep -q "dev $lab_tunnel_name" ||
    lab_fail "no route to $lab_tunnel_server through $lab_tunnel_name: $(ip -n "$lab_client_ns" route)"
}

lab_tunnel_interface_exists() {
  ip -n "$lab_client_ns" link show "$lab_tunnel_name" >/dev/null 2>&1
}
