#!/usr/bin/env bash
# A LAN full of strangers, through `tessivo-cli serve --json` with discovery on: N nodes
# (default 60), each trusting one other (1 and 2, 3 and 4, ...). Every node finds its
# partner, then keeps that session (from 10 s after the last pair formed, as the first
# dials of a start may race), holds at most 16 untrusted peers at a time, and names the
# untrusted ones on standard error in a line now and then, not one by one.
# Once the places have been idle long enough to rotate, a node started later and trusted
# by nobody is offered (listed, and named on standard error) within 60 s by the nodes it
# keeps a place for.
#   strangers_lab_test.sh TESSIVO_CLI [N]
set -uo pipefail
source "$(dirname "$0")/lab.sh"
cli=$1
nodes=${2:-60}
lab_init $((nodes + 1)) "$@"
logs=$LAB_LOGS
work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT
budget=16
rotate=${ROTATE_SECONDS:-120}  # the bus's UntrustedRotate
late=$((nodes + 1))
settle=10

declare -a id
partner() { if (($1 % 2)); then echo $(($1 + 1)); else echo $(($1 - 1)); fi; }
for ((i = 1; i <= late; i++)); do
  id[i]=$(lab_exec "$i" "$cli" id --identity "$work/id$i" | tail -n 1)
done
start_node() {
  local i=$1
  shift
  lab_exec "$i" "$cli" serve --json --identity "$work/id$i" --alias "node$i" \
    --receive-dir "$work/recv$i" "$@" >"$logs/node$i.log" 2>&1 &
}
# Node i's latest peer report: its NodeIDs, one a line.
peers_of() {
  grep '"event":"peers"' "$logs/node$1.log" | tail -n 1 | grep -o '{"id":"[0-9a-f]*"' | sed 's/{"id":"//; s/"//'
}
paired() { peers_of "$1" | grep -qx "${id[$(partner "$1")]}"; }
all_paired() {
  local i
  for ((i = 1; i <= nodes; i++)); do paired "$i" || return 1; done
}
wait_until() {
  local seconds=$1 k
  shift
  for ((k = 0; k < seconds * 4; k++)); do
    "$@" && return 0
    sleep 0.25
  done
  "$@"
}

t0=$(date +%s)
for ((i = 1; i <= nodes; i++)); do start_node "$i" --trust "${id[$(partner "$i")]}"; done
if wait_until 60 all_paired; then
  echo "every node has its trusted partner $(($(date +%s) - t0)) s after the start"
else
  lab_fail "not every node found its trusted partner within 60 s"
fi
# From here on (the first dials of a start may still race) no node loses its partner.
sleep "$settle"
all_paired || lab_fail "not every node has its trusted partner $settle s later"
declare -a settled
for ((i = 1; i <= nodes; i++)); do settled[i]=$(grep -c '"event":"peers"' "$logs/node$i.log"); done

# The places must have been idle for a rotation before the newcomer comes.
sleep $((rotate + 5 - ($(date +%s) - t0)))
echo "== node $late (trusted by nobody) joins after $(($(date +%s) - t0)) s"
t1=$(date +%s)
start_node "$late"
# Offered: listed and named on standard error there. The late node trusts nobody either,
# so it keeps only 16 of the others itself: which nodes get it depends on which it keeps.
offered() {
  peers_of "$1" | grep -qx "${id[late]}" && grep -q "${id[late]} (node$late)" "$logs/node$1.log"
}
offeredAnywhere() {
  local i
  for ((i = 1; i <= nodes; i++)); do offered "$i" && return 0; done
  return 1
}
if wait_until 60 offeredAnywhere; then
  echo "node $late first offered $(($(date +%s) - t1)) s after it started"
else
  lab_fail "node $late was offered to no node within 60 s"
fi
left=$((t1 + 60 - $(date +%s)))
((left <= 0)) || sleep "$left"
holders=0 shown=0
for ((i = 1; i <= nodes; i++)); do
  peers_of "$i" | grep -qx "${id[late]}" && holders=$((holders + 1))
  offered "$i" && shown=$((shown + 1))
done
# A node names new untrusted peers at most once a minute, so one may list it unnamed yet.
echo "after 60 s: $holders nodes list node $late, $shown of them named it; node 1 $(offered 1 && echo does || echo does not)"

# From each node's log: the partner in every report since the settling, at most
# the budget of untrusted peers in any report, and the lines naming untrusted peers.
maxUntrusted=0 maxNotes=0 reports=0
for ((i = 1; i <= nodes; i++)); do
  mine=${id[$(partner "$i")]}
  stats=$(grep '"event":"peers"' "$logs/node$i.log" | awk -v p="$mine" -v from="${settled[i]}" '
    { n = gsub(/\{"id":"/, "&"); has = index($0, "\"id\":\"" p "\"") > 0 }
    NR > from && !has { lost++ }
    { u = n - (has ? 1 : 0); if (u > most) most = u }
    END { printf "%d %d %d\n", lost, most, NR }')
  read -r lost most count <<<"$stats"
  notes=$(grep -c 'not trusted' "$logs/node$i.log")
  ((lost == 0)) || lab_fail "node $i lost its partner in $lost reports"
  ((most <= budget)) || lab_fail "node $i held $most untrusted peers at once"
  ((most > maxUntrusted)) && maxUntrusted=$most
  ((notes > maxNotes)) && maxNotes=$notes
  reports=$((reports + count))
done
echo "untrusted peers held at once: at most $maxUntrusted (budget $budget)"
echo "lines naming untrusted peers: at most $maxNotes a node; $reports peer reports in all"
[[ -z ${KEEP_LOGS:-} ]] || cp -r "$logs" "$KEEP_LOGS"
lab_finish
