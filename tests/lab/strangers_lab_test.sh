#!/usr/bin/env bash
# A LAN full of strangers, through `tessivo-cli serve --json` with discovery on: N nodes
# (default 60), each trusting one other (1 and 2, 3 and 4, ...). Every node finds its
# partner, then keeps that session (from 10 s after the last pair formed, as the first
# dials of a start may race), holds at most 16 untrusted peers at a time, and names the
# untrusted ones on standard error in a line now and then, not one by one.
# Once the places have been idle long enough to rotate, a node started later and trusted
# by nobody is offered to node 1 (listed, as a peer or a stranger without a session)
# within 60 s, and still listed there at the end of that time.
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
# The untrusted peers node i lists without a session, from its latest report.
strangers_of() {
  grep '"event":"strangers"' "$logs/node$1.log" | tail -n 1 | grep -o '{"id":"[0-9a-f]*"' | sed 's/{"id":"//; s/"//'
}
# grep reads its whole input here: with pipefail, a -q that quits at the first match
# would fail the pipe whenever the writer was still writing.
lists() { { peers_of "$1"; strangers_of "$1"; } | grep -x "$2" >/dev/null; }
paired() { peers_of "$1" | grep -x "${id[$(partner "$1")]}" >/dev/null; }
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
# Offered: listed, as a peer or a stranger. The late node has places for only 16 of the
# others, so most nodes list it without a session. Each also names it on standard error,
# but new untrusted peers are named at most once a minute, so that may take longer.
chosen=1
named() { grep -q "${id[late]} (node$late)" "$logs/node$1.log"; }
if wait_until 60 lists "$chosen" "${id[late]}"; then
  echo "node $late offered to node $chosen $(($(date +%s) - t1)) s after it started"
else
  lab_fail "node $late was not offered to node $chosen within 60 s"
fi
left=$((t1 + 60 - $(date +%s)))
((left <= 0)) || sleep "$left"
lists "$chosen" "${id[late]}" || lab_fail "node $chosen no longer lists node $late 60 s after it started"
holders=0 listing=0 naming=0
for ((i = 1; i <= nodes; i++)); do
  peers_of "$i" | grep -x "${id[late]}" >/dev/null && holders=$((holders + 1))
  lists "$i" "${id[late]}" && listing=$((listing + 1))
  named "$i" && naming=$((naming + 1))
done
echo "after 60 s: $listing nodes list node $late ($holders with a session), $naming named it;" \
  "node $chosen $(named "$chosen" && echo did || echo "did not yet")"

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
