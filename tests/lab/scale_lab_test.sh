#!/usr/bin/env bash
# Many tessivo-cli nodes with discovery on, in the namespace lab, their processes in a
# pids cgroup whose cap is set before the first node starts, so that no run can take the
# machine's threads:
#   1. MESH nodes (default 100, or 12 a core on a machine of fewer than 8) form a full mesh within 20 s of the last one's
#      start and hold it for 30 s without a node losing a peer; the threads of each node at MESH-1 peers are printed.
#   2. ALL nodes (default 150, or 50 a core on a machine of fewer than 8) under a cap far below the threads a full mesh of them
#      needs: after 20 s every node is still running or ended with an error it printed,
#      none was ended by a signal or printed "terminate called", and each one still
#      running ends cleanly on TERM.
#   scale_lab_test.sh TESSIVO_CLI [MESH ALL]
set -euo pipefail
source "$(dirname "$0")/lab.sh"
cli=$1
# A full mesh costs every node a handshake with every other, which a small machine cannot
# give 100 nodes within the time (2 cores: minutes).
cores=$(nproc)
mesh=${2:-$((cores >= 8 ? 100 : 12 * cores))}
all=${3:-$((cores >= 8 ? 150 : 50 * cores))}
lab_init "$all" "$@"
logs=$LAB_LOGS
work=$(mktemp -d)
# The mesh is timed from the moment the last node was started: starting 100 processes in
# namespaces takes this script from a few seconds to more than half a minute, depending on
# the machine's load, and that is not the peer link's time.
converge=20 hold=30 crowd=20
# The cap of phase 1: a full mesh needs 2 threads a session and a few more a node, plus
# room for handshakes and dials while it forms, and for the sweeps of nodes that start
# alone (up to 128 probe workers each; a small mesh has all its nodes sweep at once).
# Phase 2 gets about a fifth of what its mesh would need.
mesh_cap=$((mesh * (2 * (mesh - 1) + 40) + 128 * (mesh < 32 ? mesh : 32)))
crowd_cap=$((all * 2 * (all - 1) / 5))

# The cgroup of the node processes: v2 where the pids controller is there, else v1's.
if [[ -f /sys/fs/cgroup/cgroup.controllers ]] && grep -qw pids /sys/fs/cgroup/cgroup.controllers; then
  cg_parent=/sys/fs/cgroup
  grep -qw pids /sys/fs/cgroup/cgroup.subtree_control || echo +pids >/sys/fs/cgroup/cgroup.subtree_control
elif [[ -f /sys/fs/cgroup/pids/cgroup.procs ]]; then
  cg_parent=/sys/fs/cgroup/pids
else
  echo "skipped: no pids cgroup controller to cap the nodes' threads"
  exit 77
fi
cg=$cg_parent/tess-lab-$TESS_LAB_ID
[[ -d $cg ]] || mkdir "$cg"

declare -a pid
# Each node runs under a small supervisor outside the cap that writes the node's exit
# status to a file the moment it ends: with threads churning through the kernel's PIDs, a
# node's PID is soon reused, and the shell then forgets the status `wait` would give.
declare -a status
node_ended() { [[ -s $work/status$1 ]]; }
# Ends every node at once (TERM, then KILL after 10 s) and records each exit status.
stop_nodes() {
  local n=$1 i k
  for ((i = 1; i <= n; i++)); do
    [[ -n ${pid[i]:-} ]] && ! node_ended "$i" && kill -TERM "${pid[i]}" 2>/dev/null
  done
  for ((k = 0; k < 100; k++)); do
    local alive=0
    for ((i = 1; i <= n; i++)); do [[ -n ${pid[i]:-} ]] && ! node_ended "$i" && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for ((i = 1; i <= n; i++)); do
    [[ -n ${pid[i]:-} ]] || continue
    node_ended "$i" || kill -KILL "${pid[i]}" 2>/dev/null || true
    for ((k = 0; k < 50; k++)); do node_ended "$i" && break; sleep 0.1; done
    status[i]=$(cat "$work/status$i" 2>/dev/null || echo unknown)
    pid[i]=
  done
  wait
}
cleanup() {
  stop_nodes "$all" || true
  lab_cleanup
  rm -rf "$work"
  # Empty once its processes are gone; removing it may lag behind their end.
  for _ in $(seq 50); do rmdir "$cg" 2>/dev/null && break; sleep 0.1; done
}
trap cleanup EXIT

set_cap() {
  echo "$1" >"$cg/pids.max"
  [[ $(cat "$cg/pids.max") == "$1" ]] || { echo "could not cap the nodes at $1 pids"; exit 1; }
}
start_node() {
  local i=$1
  : >"$logs/node$i.log"
  rm -f "$work/pid$i" "$work/status$i"
  (
    lab_exec_capped "$cg" "$i" "$cli" serve --identity "$work/id$i" --alias "node$i" \
      --receive-dir "$work/recv$i" --trust-all >>"$logs/node$i.log" 2>&1 &
    echo "$!" >"$work/pid$i"
    rc=0
    wait "$!" || rc=$?
    echo "$rc" >"$work/status$i"
  ) &
  # One after another: nodes that start together all sweep at once, which the caps
  # below leave no room for.
  until [[ -s $work/pid$i ]]; do sleep 0.01; done
  pid[i]=$(<"$work/pid$i")
}
# The number of peers in node i's latest report ("peers: N" or "peers: none").
peers_of() {
  local line
  line=$(tac "$logs/node$1.log" 2>/dev/null | grep -m1 '^peers: ' || true)
  line=${line#peers: }
  [[ $line =~ ^[0-9]+$ ]] && echo "$line" || echo 0
}
full_mesh() {
  local i
  for ((i = 1; i <= mesh; i++)); do (($(peers_of "$i") == mesh - 1)) || return 1; done
}
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

for ((i = 1; i <= all; i++)); do
  lab_exec "$i" "$cli" id --identity "$work/id$i" >/dev/null &
  ((i % 16)) || wait
done
wait

echo "== $mesh nodes form a full mesh within $converge s of the last start (cap $mesh_cap pids)"
set_cap "$mesh_cap"
t0=$(date +%s.%N)
for ((i = 1; i <= mesh; i++)); do start_node "$i"; done
started=$(elapsed "$t0")
t0=$(date +%s.%N)
formed=0
until=$((SECONDS + converge))
while ((SECONDS < until)); do
  if full_mesh; then
    formed=1
    break
  fi
  sleep 0.5
done
took=$(elapsed "$t0")
echo "the $mesh nodes were started within $started s"
if ((formed)) && awk -v t="$took" -v c="$converge" 'BEGIN { exit !(t <= c) }'; then
  echo "full mesh of $mesh nodes $took s after the last start"
elif ((formed)); then
  lab_fail "full mesh of $mesh nodes only $took s after the last start"
else
  lab_fail "no full mesh within $converge s of the last start"
  for ((i = 1; i <= mesh; i++)); do echo -n "$(peers_of "$i") "; done
  echo
fi

if ((formed)); then
  echo "== the mesh holds for $hold s"
  sleep 2  # the first round-trip samples are reported too
  declare -a before
  for ((i = 1; i <= mesh; i++)); do before[i]=$(grep -c '^peers: ' "$logs/node$i.log" || true); done
  min=1000000 max=0 sum=0
  for ((i = 1; i <= mesh; i++)); do
    t=$(ls "/proc/${pid[i]}/task" | wc -l)
    ((t < min)) && min=$t
    ((t > max)) && max=$t
    sum=$((sum + t))
  done
  echo "threads per node at $((mesh - 1)) peers: min $min, mean $((sum / mesh)), max $max" \
    "(cgroup: $(cat "$cg/pids.current") pids)"
  sleep "$hold"
  lost=0
  for ((i = 1; i <= mesh; i++)); do
    # Every report since: a node that lost a peer reported fewer.
    while read -r n; do
      if [[ $n != "$((mesh - 1))" ]]; then
        lab_fail "node $i reported $n peers while holding"
        lost=1
        break
      fi
    done < <(grep '^peers: ' "$logs/node$i.log" | tail -n +"$((before[i] + 1))" | sed 's/^peers: //')
  done
  full_mesh || lab_fail "the mesh did not hold"
  ((lost)) || echo "held: no node lost a peer in $hold s"
fi
for ((i = 1; i <= mesh; i++)); do
  grep -q '^tessivo-cli:\|terminate called' "$logs/node$i.log" &&
    lab_fail "node $i: $(grep -m3 '^tessivo-cli:\|terminate called' "$logs/node$i.log")"
done
stop_nodes "$mesh"
for ((i = 1; i <= mesh; i++)); do
  [[ ${status[i]} == 0 ]] || lab_fail "node $i ended with status ${status[i]}"
done

echo "== $all nodes with threads for about a fifth of their mesh (cap $crowd_cap pids)"
set_cap "$crowd_cap"
t0=$(date +%s.%N)
for ((i = 1; i <= all; i++)); do start_node "$i"; done
sleep "$crowd"
running=0 refused=0 failed=0
for ((i = 1; i <= all; i++)); do
  if ! node_ended "$i"; then
    running=$((running + 1))
  else
    # Not running: it must have ended by itself, with the error it printed.
    status[i]=$(<"$work/status$i")
    pid[i]=
    if [[ ${status[i]} == 1 ]] && grep -q '^tessivo-cli: .*no thread for' "$logs/node$i.log"; then
      failed=$((failed + 1))
    else
      lab_fail "node $i ended by itself with status ${status[i]}"
    fi
  fi
  grep -q 'no thread for' "$logs/node$i.log" && refused=$((refused + 1))
done
echo "after $(elapsed "$t0") s: $running of $all nodes running, $failed could not start," \
  "$refused logged thread starts that failed; peers seen: $(for ((i = 1; i <= all; i++)); do peers_of "$i"; done | sort -n | sed -n '1p;$p' | paste -sd- -)"
((refused > 0)) || lab_fail "the cap did not bite: no node was refused a thread"
echo "for example: $(grep -h -m1 'no thread for' "$logs"/node*.log | sort | uniq -c | sort -rn | head -3)"
stop_nodes "$all"
for ((i = 1; i <= all; i++)); do
  [[ -n ${status[i]:-} ]] || continue
  [[ ${status[i]} == [01] ]] || lab_fail "node $i ended with status ${status[i]}"
done
for ((i = 1; i <= all; i++)); do
  grep -q 'terminate called' "$logs/node$i.log" && lab_fail "node $i: terminate called"
done
lab_finish
