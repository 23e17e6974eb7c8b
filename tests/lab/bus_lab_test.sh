#!/usr/bin/env bash
# The bus with discovery on, in the namespace lab, through `tessivo-cli serve --json`:
# N nodes (default 3) form a full mesh by beacons and sweeps alone, with exactly one
# session per pair seen from both ends, and hold it without a single replacement. With
# 3 nodes also: a node that vanishes (frozen, so not even a FIN goes out) drops out of the
# others' lists within 18 s and comes back within 3 s of a
# restart, and a node whose interface gets its address back roams and reconnects.
#   bus_lab_test.sh TESSIVO_CLI [N]
set -euo pipefail
source "$(dirname "$0")/lab.sh"
cli=$1
nodes=${2:-3}
lab_init "$nodes" "$@"
logs=$LAB_LOGS
# Identities and receive folders live apart from the logs that a failure prints.
work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
if ((nodes > 3)); then converge=15 hold=30; else converge=3 hold=5; fi

declare -a pid id
start_node() {
  local i=$1
  : >"$logs/node$i.log"
  lab_serve "$cli" "$i" "$logs/node$i.log" "$work"
  pid[i]=$!
}
# The NodeIDs of node i's latest peer report, one a line, sorted.
peers_of() {
  grep '"event":"peers"' "$logs/node$1.log" | tail -n 1 | grep -o '{"id":"[0-9a-f]*"' |
    sed 's/{"id":"//; s/"//' | sort || true
}
reports_of() { grep -c '"event":"peers"' "$logs/node$1.log" || true; }
# True when every node's latest report lists exactly every other node.
full_mesh() {
  local i j want
  for ((i = 1; i <= nodes; i++)); do
    want=$(for ((j = 1; j <= nodes; j++)); do ((i == j)) || echo "${id[j]}"; done | sort)
    [[ $(peers_of "$i") == "$want" ]] || return 1
  done
}

echo "== $nodes nodes form a full mesh"
for ((i = 1; i <= nodes; i++)); do
  lab_exec "$i" "$cli" id --identity "$work/id$i" >"$logs/id$i.txt"
  id[i]=$(cat "$logs/id$i.txt")
done
t0=$(date +%s.%N)
for ((i = 1; i <= nodes; i++)); do start_node "$i"; done
if lab_wait_until "$converge" full_mesh; then
  t1=$(date +%s.%N)
  echo "full mesh of $nodes nodes after $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s"
else
  lab_fail "no full mesh within $converge s"
  for ((i = 1; i <= nodes; i++)); do echo "node $i sees $(peers_of "$i" | wc -l) peers"; done
fi

echo "== the mesh holds for $hold s"
# A new admission (a replacement too) reports the peer list again and a first RTT sample
# follows it; a mesh that holds reports nothing at all once every first sample is in.
sleep 2
declare -a before
for ((i = 1; i <= nodes; i++)); do before[i]=$(reports_of "$i"); done
sleep "$hold"
for ((i = 1; i <= nodes; i++)); do
  now=$(reports_of "$i")
  ((now == before[i])) || lab_fail "node $i reported its peers $((now - before[i])) more times while holding"
done
full_mesh || lab_fail "the mesh did not hold"

if ((nodes == 3)); then
  echo "== a node that vanishes drops out, and comes back after a restart"
  # Frozen, it sends nothing, not even a FIN: the peers notice only by its silence.
  ns3=$("$LAB" ns 3)
  for p in $(ip netns pids "$ns3"); do kill -STOP "$p"; done
  t0=$(date +%s.%N)
  gone() { ! peers_of 1 | grep -qx "${id[3]}" && ! peers_of 2 | grep -qx "${id[3]}"; }
  if lab_wait_until 19 gone; then
    echo "node 3 dropped after $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s of silence"
  else
    lab_fail "node 3 still listed 18 s after it froze"
  fi
  for p in $(ip netns pids "$ns3"); do kill -KILL "$p"; done
  wait "${pid[3]}" 2>/dev/null || true
  start_node 3
  t0=$(date +%s.%N)
  if lab_wait_until 3 full_mesh; then
    echo "node 3 back after $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
  else
    lab_fail "node 3 not back in the mesh within 3 s of its restart"
  fi

  echo "== an address comes back: the node roams and reconnects"
  "$LAB" kill 2 >/dev/null 2>&1 || true
  wait "${pid[2]}" 2>/dev/null || true
  lab_exec 2 ip addr flush dev eth0
  start_node 2
  sleep 3
  [[ -z $(peers_of 2) ]] || lab_fail "node 2 found peers without an address"
  "$LAB" addr-add 2 "$(lab_ip 2)/24"
  lab_wait_until 5 full_mesh || lab_fail "node 2 did not reconnect within 5 s of getting its address"
fi

for ((i = 1; i <= nodes; i++)); do
  grep -q '^tessivo-cli:' "$logs/node$i.log" && lab_fail "node $i: $(grep '^tessivo-cli:' "$logs/node$i.log")"
done
lab_finish
