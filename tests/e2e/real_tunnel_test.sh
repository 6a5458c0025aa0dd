#!/bin/bash
# Brings a real tunnel up with quorvel and sends traffic through it.
#
#   real_tunnel_test.sh QUORVEL DEVSERVICE
#
# The arrangement (two network namespaces, the development service and a
# userspace WireGuard peer on the node's side, awg/awg-quick shims over
# wg/wg-quick) is scripts/tunnel-lab/lab.sh, which the demo uses too. The
# client signs in, connects, pings the node's tunnel address, checks the
# status and disconnects: once as root and once as an unprivileged user who
# elevates through the real sudo with a drop-in that allows nothing but the
# tunnel commands.
#
# Exit status 77 (skip) when the machine cannot run it, unless CI=true: there
# a missing capability is a failure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/tunnel-lab/lab.sh
. "$here/../../scripts/tunnel-lab/lab.sh"

readonly skip_status=77
readonly e2e_user=quorvel-e2e-$$
readonly sudoers_dropin=/etc/sudoers.d/quorvel-e2e-$$

readonly email=e2e@quorvel.test
readonly password=e2e-password-$$

log() { echo "--- $*"; }
fail() { lab_fail "$@"; }

skip_or_fail() {
  if [[ ${CI:-} == true ]]; then fail "$* (a skip is not allowed in CI)"; fi
  echo "SKIP: $*"
  exit "$skip_status"
}

check_prerequisites() {
  local need
  need=$(lab_unmet_need sudo visudo setpriv useradd userdel)
  [[ -z $need ]] || skip_or_fail "a real tunnel needs $need"
}

# ---------------------------------------------------------------------------
# Cleanup runs on every way out.

user_created=

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  [[ $status -eq 0 || -z $lab_work ]] || lab_show_logs >&2
  rm -f "$sudoers_dropin" "$sudoers_dropin.new"
  lab_cleanup
  if [[ -n $user_created ]]; then
    userdel --force "$e2e_user" || echo "could not remove user $e2e_user" >&2
  fi
  exit "$status"
}

# The user may run exactly the tunnel commands quorvel issues, as root, with
# secure_path pointing sudo at the shims; anything else asks for a password,
# which fails without a terminal. Written under a name with a dot, which sudo
# skips, and renamed so that sudo never reads a half-written file.
create_unprivileged_user() {
  user_home=$lab_work/user
  useradd --system --user-group --no-create-home --home-dir "$user_home" \
    --shell /usr/sbin/nologin "$e2e_user"
  user_created=yes
  install -d -m 0700 -o "$e2e_user" -g "$e2e_user" "$user_home"

  local config=$user_home/Quorvel/$lab_tunnel_name.conf
  # sudoers gives meaning to many characters; the paths here need none.
  [[ $config =~ ^[A-Za-z0-9/._-]+$ ]] || fail "unexpected characters in $config"
  local awg_quick=$lab_work/bin/awg-quick
  cat >"$lab_work/sudoers" <<SUDOERS
Defaults:$e2e_user secure_path="$lab_work/bin:$lab_path"
$e2e_user ALL=(root) NOPASSWD: $awg_quick up $config, $awg_quick down $config, $awg_quick down $lab_tunnel_name
SUDOERS
  visudo -c -q -f "$lab_work/sudoers" || fail "the sudoers drop-in does not parse"
  install -m 0440 "$lab_work/sudoers" "$sudoers_dropin.new"
  mv "$sudoers_dropin.new" "$sudoers_dropin"
}

# ---------------------------------------------------------------------------
# The client side.

quorvel_as_root() { lab_quorvel "$lab_work/root" "$@"; }

quorvel_as_user() {
  (cd "$user_home" && ip netns exec "$lab_client_ns" \
    setpriv --reuid="$e2e_user" --regid="$e2e_user" --clear-groups \
    env -i PATH="$lab_work/bin:/usr/local/bin:/usr/bin:/bin" \
    HOME="$user_home" XDG_CONFIG_HOME="$user_home" "$lab_quorvel_copy" "$@")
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
  grep -qFx "$line" "$lab_work/awg-quick.log" || fail "awg-quick was not run as \"$line\":
$(cat "$lab_work/awg-quick.log" 2>/dev/null)"
}

# One customer session: sign in, connect, traffic, disconnect.
#   exercise_client WHO STATE_DIR SUDO_USER STATUS_WHILE_UP
exercise_client() {
  local who=$1 state_dir=$2 sudo_user=$3 status_while_up=$4
  local config=$state_dir/Quorvel/$lab_tunnel_name.conf

  log "$who: sign in and connect"
  "quorvel_as_$who" signin --server "$lab_service_url" --email "$email" --password "$password" ||
    fail "signin as $who failed"
  "quorvel_as_$who" connect || fail "connect as $who failed"
  expect_awg_quick_run "$sudo_user" "up $config"

  lab_expect_route_through_tunnel
  lab_retry 10 lab_ping_through_tunnel || fail "no answer from $lab_tunnel_server through the tunnel"
  [[ -z $status_while_up ]] || expect_tunnel_status "$who" "$status_while_up"

  log "$who: disconnect"
  "quorvel_as_$who" disconnect || fail "disconnect as $who failed"
  expect_awg_quick_run "$sudo_user" "down $config"
  ! lab_tunnel_interface_exists || fail "$lab_tunnel_name still exists after disconnect as $who"
  expect_tunnel_status "$who" Disconnected
}

[[ $# -eq 2 && -x $1 && -x $2 ]] || fail "usage: $0 QUORVEL DEVSERVICE"
check_prerequisites
lab_enter_private_mounts "$@"
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

lab_start "$(realpath "$1")"
lab_start_service "$(realpath "$2")" "$email" "$password"
install -d -m 0700 "$lab_work/root"

exercise_client root "$lab_work/root" "" Connected

create_unprivileged_user
# awg show needs root rights to read the interface, and quorvel asks for
# the status without elevating, so the user's report cannot say Connected
# while the tunnel is up; the ping and the route carry the proof instead.
exercise_client user "$user_home" "$e2e_user" ""

log PASS
