#!/usr/bin/env bash
# A controller discovers, resolves and runs a test with two clients found over DNS-SD
# (the second one published under Avahi's alternative name). Then each side's daemon is
# stopped and started again: the clients publish again, and a waiting controller says
# its browser failed, browses again and finds a client that appears afterwards. Last, a
# controller that sees its clients over IPv6 before IPv4 connects to their IPv4 address.
# Each side lives in a network namespace of its own, joined by a veth pair on
# 198.18.42.0/24 (and IPv6 link-local), with a private dbus-daemon and an avahi-daemon
# using both, confined to its veth (allow-interfaces), so nothing is published or
# browsed on the machine's interfaces.
# Needs root; skips (77) otherwise.
set -euo pipefail

NODE=${1:?usage: dnssd_namespace_test.sh PATH/TO/vellumtide-node}
if [[ $(id -u) -ne 0 ]]; then echo "SKIP: network namespaces need root"; exit 77; fi
for tool in ip avahi-daemon dbus-daemon unshare; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

T=$(mktemp -d /tmp/vt-dnssd-XXXXXX)
NS_C=vtmc-ctl-$$
NS_S=vtmc-cli-$$
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$NS_C" 2>/dev/null || true
  ip netns del "$NS_S" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

ip netns add "$NS_C"
ip netns add "$NS_S"
ip link add vtmc-c$$ type veth peer name vtmc-s$$
ip link set vtmc-c$$ netns "$NS_C"
ip link set vtmc-s$$ netns "$NS_S"
ip -n "$NS_C" addr add 198.18.42.1/24 dev vtmc-c$$
ip -n "$NS_S" addr add 198.18.42.2/24 dev vtmc-s$$
for ns in "$NS_C" "$NS_S"; do ip -n "$ns" link set lo up; done
ip -n "$NS_C" link set vtmc-c$$ up multicast on
ip -n "$NS_S" link set vtmc-s$$ up multicast on

mkdir -p "$T/share"
echo "namespace secret" > "$T/secret"

# One private system bus and one avahi-daemon per side. `ip netns exec` gives each a
# mount namespace of its own, where a tmpfs over /run keeps the daemon's pid file and
# sockets away from the machine's.
start_side() {  # side namespace interface hostname
  local side=$1 ns=$2 iface=$3 host=$4
  mkdir -p "$T/$side"
  cat > "$T/$side/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$T/$side/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  cat > "$T/$side/avahi.conf" <<EOF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$iface
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF
  ip netns exec "$ns" dbus-daemon --config-file="$T/$side/bus.conf" --nofork --nopidfile &
  PIDS+=($!)
  for _ in $(seq 50); do [[ -S $T/$side/bus ]] && break; sleep 0.1; done
  start_avahi "$side" "$ns"
}
declare -A AVAHI_PID
start_avahi() {  # side namespace
  local side=$1 ns=$2
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/$side/bus" unshare --mount --propagation private \
    sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f "$0" --no-drop-root --no-chroot --no-rlimits' \
    "$T/$side/avahi.conf" >> "$T/$side/avahi.log" 2>&1 &
  AVAHI_PID[$side]=$!
  PIDS+=($!)
}
stop_avahi() {  # side
  kill "${AVAHI_PID[$1]}"
  wait "${AVAHI_PID[$1]}" 2>/dev/null || true
}
wait_for_count() {  # file text count seconds
  for _ in $(seq $(($4 * 10))); do
    [[ $(grep -cF -- "$2" "$1" 2>/dev/null || true) -ge $3 ]] && return 0
    sleep 0.1
  done
  return 1
}
start_side ctl "$NS_C" vtmc-c$$ vt-swarm-controller
start_side cli "$NS_S" vtmc-s$$ vt-swarm-client
sleep 1

start_client() {  # letter: a client node in the clients' namespace, host name vt-swarm-client-<letter>
  mkdir -p "$T/cli-$1"
  ip netns exec "$NS_S" env $(node_env cli-$1) DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/cli/bus" \
    unshare --uts sh -c 'hostname "$0" && exec "$@"' "vt-swarm-client-$1" \
    "$NODE" --role client --secret-file "$T/secret" --grant "$T/share" > "$T/client-$1.out" 2>&1 &
  PIDS+=($!)
}

start_controller() {  # side clients timeout: a controller in the controller's namespace that discovers `clients`
  ip netns exec "$NS_C" env $(node_env "$1") DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/ctl/bus" timeout $(($3 + 30)) "$NODE" \
    --role controller --secret-file "$T/secret" --location "$T/share" --discover "$2" --chunk 64K --bytes-per-cycle 2MB \
    --queue-depth 1 --timeout "$3" > "$T/$1.out" 2> "$T/$1.err" &
  PIDS+=($!)
}

controller_succeeded() {  # pid which stderr log: fails the test, with what the controller said, unless it exited 0
  local rc=0
  wait "$1" || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "FAIL: the $2 controller exited with $rc"
    cat "$3" "$4" 2>/dev/null | tail -40
    exit 1
  fi
}

node_env() {  # side
  local home=$T/$1/home
  mkdir -p "$home"
  echo "HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state DBUS_SYSTEM_BUS_ADDRESS=unix:path=$T/$1/bus"
}

# Two clients behind the one avahi-daemon of their namespace, each with a host name of
# its own: both publish under the daemon's host name, so the second takes Avahi's
# alternative name.
for c in a b; do
  start_client "$c"
  for _ in $(seq 50); do grep -qs "listening on port" "$T/client-$c.out" && break; sleep 0.1; done
  grep -q "listening on port" "$T/client-$c.out" || { echo "FAIL: client $c did not start"; cat "$T/client-$c.out"; exit 1; }
  sleep 0.5
done

# The controller finds it, resolves it and runs a short test with it.
set +e
ip netns exec "$NS_C" env $(node_env ctl) timeout 60 "$NODE" --role controller --secret-file "$T/secret" \
  --location "$T/share" --discover 2 --chunk 64K --bytes-per-cycle 2MB --queue-depth 1 --timeout 40 \
  > "$T/controller.out" 2> "$T/controller.err"
rc=$?
set -e
CTL_LOG=$T/ctl/home/.local/state/pelmar/vellumtide.log
CLI_LOG=$T/cli-a/home/.local/state/pelmar/vellumtide.log
CLI_LOG_B=$T/cli-b/home/.local/state/pelmar/vellumtide.log
if [[ $rc -ne 0 ]]; then
  echo "FAIL: controller exited with $rc"
  cat "$T/controller.err" "$CTL_LOG" "$CLI_LOG" "$CLI_LOG_B" "$T/ctl/avahi.log" "$T/cli/avahi.log" 2>/dev/null | tail -60
  exit 1
fi
grep -q 'TolmPeerManager: Published service "vt-swarm-client"' "$CLI_LOG" "$CLI_LOG_B" || { echo "FAIL: not published"; exit 1; }
grep -q 'TolmPeerManager: Published service "vt-swarm-client #2"' "$CLI_LOG" "$CLI_LOG_B" || { echo "FAIL: no alternative name"; exit 1; }
grep -q "TolmPeerManager: Resolving Bonjour service vt-swarm-client #2..." "$CTL_LOG" || { echo "FAIL: not discovered"; exit 1; }
grep -q "TolmPeerManager: Resolved vt-swarm-client → 198.18.42.2:" "$CTL_LOG" || { echo "FAIL: not resolved to IPv4"; exit 1; }
for c in a b; do
  grep -q "\"hostname\": \"vt-swarm-client-$c\"" "$T/controller.out" || { echo "FAIL: no result from client $c"; exit 1; }
done
echo "dnssd discovery in namespaces: ok"

# The clients' daemon goes away and comes back: both publish again.
stop_avahi cli
sleep 1
start_avahi cli "$NS_S"
for log in "$CLI_LOG" "$CLI_LOG_B"; do
  wait_for_count "$log" "TolmPeerManager: Published service" 2 20 || { echo "FAIL: not published again"; tail -20 "$log"; exit 1; }
done
grep -qF "TolmPeerManager: DNS-SD daemon lost (" "$CLI_LOG" || { echo "FAIL: the loss went unnoticed"; exit 1; }

# A controller waits for three clients while its daemon goes away and comes back.
CTL2_LOG=$T/ctl2/home/.local/state/pelmar/vellumtide.log
start_controller ctl2 3 60
CTL2=$!
wait_for_count "$CTL2_LOG" "TolmPeerManager: Browsing for peers" 1 10 || { echo "FAIL: the second controller does not browse"; exit 1; }
stop_avahi ctl
wait_for_count "$CTL2_LOG" "TolmPeerManager: Browser failed: " 1 10 || { echo "FAIL: no browser failure line"; tail -20 "$CTL2_LOG"; exit 1; }
start_avahi ctl "$NS_C"
wait_for_count "$CTL2_LOG" "TolmPeerManager: Browsing for peers" 2 20 || { echo "FAIL: browsing did not resume"; tail -20 "$CTL2_LOG"; exit 1; }
# A third client appears only now: the controller's list must be live again to find it.
start_client c
controller_succeeded "$CTL2" second "$T/ctl2.err" "$CTL2_LOG"
for c in a b c; do
  grep -q "\"hostname\": \"vt-swarm-client-$c\"" "$T/ctl2.out" || { echo "FAIL: no result from client $c after the restart"; exit 1; }
done
echo "dnssd daemon restarts: ok"

# A controller that sees its clients over IPv6 first (its veth has no IPv4 address yet)
# and over IPv4 afterwards still connects to their IPv4 address: its daemon answers no
# IPv4 address over IPv6. A fourth client, appearing once both are up, starts the run.
ip -n "$NS_C" addr del 198.18.42.1/24 dev vtmc-c$$
CTL3_LOG=$T/ctl3/home/.local/state/pelmar/vellumtide.log
start_controller ctl3 4 40
CTL3=$!
wait_for_count "$CTL3_LOG" "TolmPeerManager: Browsing for peers" 1 10 || { echo "FAIL: the third controller does not browse"; exit 1; }
sleep 1
ip -n "$NS_C" addr add 198.18.42.1/24 dev vtmc-c$$
sleep 2
start_client d
controller_succeeded "$CTL3" third "$T/ctl3.err" "$CTL3_LOG"
if [[ $(grep -c "TolmPeerManager: Resolved .* → 198\.18\.42\.2:" "$CTL3_LOG") -ne 4 ]]; then
  echo "FAIL: not every client resolved to its IPv4 address"
  grep "Resolv" "$CTL3_LOG"
  exit 1
fi
echo "dnssd IPv4 over IPv6 sightings: ok"
