#!/usr/bin/env bash
# Discovery alone in the namespace lab: N radars (default 3) find each other by beacons;
# two radars in one namespace share the beacon port and both hear a third; and two find a
# plain TCP listener on port 53319 on node N by sweeping the lab's /24.
#   radar_lab_test.sh NODE_PROGRAM [N]
set -euo pipefail
source "$(dirname "$0")/lab.sh"
node=$1
nodes=${2:-3}
lab_init "$nodes" "$@"
logs=$LAB_LOGS
fail() { lab_fail "$@"; }
ip_of() { lab_ip "$1"; }

# Never in the machine's own namespace.
rc=0
"$node" --id 9 --beacons --seconds 0 >/dev/null 2>&1 || rc=$?
((rc == 3)) || fail "the node program ran outside the lab (exit $rc)"

wait_all() {
  local pid
  for pid in "$@"; do wait "$pid" || fail "node process $pid exited with $?"; done
}

echo "== beacons"
pids=()
for ((i = 1; i <= nodes; i++)); do
  lab_exec "$i" "$node" --id "$i" --port $((40000 + i)) --beacons --seconds 3 >"$logs/beacon$i.log" 2>&1 &
  pids+=($!)
done
wait_all "${pids[@]}"
learned=0
for ((i = 1; i <= nodes; i++)); do
  log="$logs/beacon$i.log"
  grep -q "^lan $(ip_of "$i")\$" "$log" || fail "node $i: LAN addresses: $(grep '^lan' "$log")"
  grep -q "^dial $(ip_of "$i") " "$log" && fail "node $i dialed itself"
  for ((j = 1; j <= nodes; j++)); do
    ((i == j)) && continue
    first=$(awk -v h="$(ip_of "$j")" -v p=$((40000 + j)) '$1 == "dial" && $2 == h && $3 == p {print $4; exit}' "$log")
    if [[ -z $first ]]; then
      fail "node $i never learned node $j by beacons"
    elif ((first > 1500)); then
      fail "node $i learned node $j only after $first ms"
    else
      learned=$((learned + 1))
      ((nodes > 3)) || echo "node $i learned node $j after $first ms"
    fi
  done
  # Three beacons a second from each peer, yet each endpoint is handed on at most once a second.
  for ((j = 1; j <= nodes; j++)); do
    ((i == j)) && continue
    n=$(grep -c "^dial $(ip_of "$j") " "$log" || true)
    ((n <= 4)) || fail "node $i handed node $j on $n times in 3 s"
  done
done

echo "$learned of $((nodes * (nodes - 1))) pairs learned by beacons within 1.5 s"

echo "== two nodes on one machine share the beacon port"
lab_exec 1 "$node" --id 101 --port 41001 --beacons --seconds 2 >"$logs/share101.log" 2>&1 &
a=$!
lab_exec 1 "$node" --id 102 --port 41002 --beacons --seconds 2 >"$logs/share102.log" 2>&1 &
b=$!
lab_exec 2 "$node" --id 103 --port 41003 --beacons --seconds 2 >"$logs/share103.log" 2>&1 &
c=$!
wait_all "$a" "$b" "$c"
for k in 101 102; do
  grep -qx 'beacon-port 53319' "$logs/share$k.log" || fail "node $k did not get port 53319"
  grep -q "^dial $(ip_of 2) 41003 " "$logs/share$k.log" || fail "node $k on node 1 did not hear node 2"
done
grep -q "^dial $(ip_of 1) 41002 " "$logs/share101.log" || fail "node 101 did not hear node 102 beside it"
for k in 41001 41002; do
  grep -q "^dial $(ip_of 1) $k " "$logs/share103.log" || fail "node 2 did not hear port $k on node 1"
done

echo "== sweeps"
lab_exec "$nodes" "$node" --id "$nodes" --listen 53319 --seconds 3 >"$logs/listener.log" 2>&1 &
listener=$!
lab_wait_for "$logs/listener.log" '^ready' 5 || fail "the listener did not start"
pids=()
for i in 1 2; do
  lab_exec "$i" "$node" --id "$i" --sweep --seconds 2 >"$logs/sweep$i.log" 2>&1 &
  pids+=($!)
done
wait_all "${pids[@]}"
for i in 1 2; do
  log="$logs/sweep$i.log"
  grep -q '^swept' "$log" || fail "node $i never finished a sweep"
  first=$(awk -v h="$(ip_of "$nodes")" '$1 == "dial" && $2 == h && $3 == 53319 {print $4; exit}' "$log")
  if [[ -z $first ]]; then
    fail "node $i did not find the listener by sweeping"
  else
    echo "node $i found the listener on node $nodes after $first ms"
  fi
  others=$(grep '^dial' "$log" | grep -v "^dial $(ip_of "$nodes") 53319 " || true)
  [[ -z $others ]] || fail "node $i dialed hosts without a listener: $others"
done
wait "$listener" || fail "listener exited with $?"

for f in "$logs"/*.log; do
  if grep -q 'radar_lab_node:' "$f"; then fail "$(basename "$f"): $(grep 'radar_lab_node:' "$f")"; fi
done
lab_finish
