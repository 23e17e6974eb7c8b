#!/usr/bin/env bash
# Crash and relaunch in the namespace lab, through `tessivo-cli serve --json` with
# discovery on: N nodes (default 3) mesh, then for ROUNDS rounds (default 50) AT_ONCE
# nodes (default 1, the next ones in turn) are killed with SIGKILL and started again at
# once with the same identity. Every round must end within LIMIT seconds (default 10) in
# a full mesh that both ends of every pair agree on: each node's latest peer report,
# made after the kill, lists every other node, and each pair shares exactly one
# established connection (a connection that only one end holds as its session shows as
# a second one). Prints the time of every round and their median and maximum.
#   restart_lab_test.sh TESSIVO_CLI [N [ROUNDS [AT_ONCE [LIMIT]]]]
set -euo pipefail
source "$(dirname "$0")/lab.sh"
cli=$1
nodes=${2:-3}
rounds=${3:-50}
at_once=${4:-1}
limit=${5:-10}
lab_init "$nodes" "$@"
logs=$LAB_LOGS
work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT

declare -a id start_line
start_node() {
  : >"$logs/node$1.log"
  lab_serve "$cli" "$1" "$logs/node$1.log" "$work"
}
# The NodeIDs of node i's latest peer report made after line start_line[i], sorted.
peers_of() {
  tail -n +"$((start_line[$1] + 1))" "$logs/node$1.log" | grep '"event":"peers"' | tail -n 1 |
    grep -o '{"id":"[0-9a-f]*"' | sed 's/{"id":"//; s/"//' | sort || true
}
# The peer addresses of node i's established TCP connections, sorted.
conns_of() {
  lab_exec "$1" ss -Htn state established |
    awk '{ a = $4; sub(/:[0-9]+$/, "", a); gsub(/[][]/, "", a); sub(/^::ffff:/, "", a); print a }' |
    sort || true
}
consistent() {
  local i j want
  for ((i = 1; i <= nodes; i++)); do
    want=$(for ((j = 1; j <= nodes; j++)); do ((i == j)) || echo "${id[j]}"; done | sort)
    [[ $(peers_of "$i") == "$want" ]] || return 1
  done
  for ((i = 1; i <= nodes; i++)); do
    want=$(for ((j = 1; j <= nodes; j++)); do ((i == j)) || lab_ip "$j"; done | sort)
    [[ $(conns_of "$i") == "$want" ]] || return 1
  done
}
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
show_state() {
  local i
  for ((i = 1; i <= nodes; i++)); do
    echo "node $i (${id[i]:0:8}) lists: $(peers_of "$i" | cut -c1-8 | tr '\n' ' ')"
    echo "node $i connections: $(lab_exec "$i" ss -Htn state established | awk '{ print $3 "->" $4 }' | tr '\n' ' ')"
    echo "node $i sockets: $(lab_exec "$i" ss -Htuan | awk '{ print $1 "/" $2 "/" $5 }' | tr '\n' ' ')"
    echo "node $i: $(grep -m1 '"event":"ready"' "$logs/node$i.log")"
  done
}

for ((i = 1; i <= nodes; i++)); do
  id[i]=$(lab_exec "$i" "$cli" id --identity "$work/id$i")
  start_line[i]=0
done
for ((i = 1; i <= nodes; i++)); do start_node "$i"; done
lab_wait_until 20 consistent || lab_fail "no full mesh of $nodes nodes to begin with"

times=()
bad=0
for ((r = 0; r < rounds; r++)); do
  victims=()
  for ((k = 0; k < at_once; k++)); do victims+=($(((r * at_once + k) % nodes + 1))); done
  for ((i = 1; i <= nodes; i++)); do start_line[i]=$(wc -l <"$logs/node$i.log"); done
  for v in "${victims[@]}"; do lab_crash "$v"; done
  t0=$(date +%s.%N)
  for v in "${victims[@]}"; do
    start_line[v]=0
    start_node "$v"
  done
  if lab_wait_until "$limit" consistent; then
    times+=("$(elapsed "$t0")")
    for v in "${victims[@]}"; do
      port=$(grep -m1 -o '"event":"ready".*"port":[0-9]*' "$logs/node$v.log" | grep -o '[0-9]*$' || true)
      [[ $port == 53319 ]] || echo "round $((r + 1)): node $v came back on port ${port:-?}"
    done
  else
    bad=$((bad + 1))
    lab_fail "round $((r + 1)) (restarted ${victims[*]}): no consistent full mesh within $limit s"
    show_state
    for v in "${victims[@]}"; do cp "$logs/node$v.log" "$logs/round$((r + 1))-node$v.log"; done
    # The next round starts from a full mesh, however long that takes.
    if lab_wait_until 60 consistent; then
      echo "round $((r + 1)) healed after $(elapsed "$t0") s"
    else
      echo "round $((r + 1)) never healed"
      show_state
      break
    fi
  fi
done
if ((${#times[@]})); then
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$nodes" -v a="$at_once" -v bad="$bad" '
    { t[NR] = $1 }
    END { printf "%d nodes, %d restarted at once: %d rounds in time, %d not; median %.2f s, max %.2f s\n",
          n, a, NR, bad, t[int((NR + 1) / 2)], t[NR] }'
fi
for ((i = 1; i <= nodes; i++)); do
  grep -q '^tessivo-cli:' "$logs/node$i.log" && lab_fail "node $i: $(grep '^tessivo-cli:' "$logs/node$i.log")"
done
lab_finish
