#!/usr/bin/env bash
# A hostile host on the LAN against a Tessivo desktop. Node 1 runs Tessivo (Xvfb, a
# session bus), node 2 a tessivo-cli that it trusts and that trusts it, node 3 the
# attacker: 64 addresses, 512 sessions held at once for 20 s, each a fresh identity
# with an alias that copies the trusted device's name. Meanwhile the desktop's UI thread
# is never busy more than 250 ms at a time (its UI probe, TESSIVO_UI_PROBE), it stays
# under 200 MB, its session with the trusted node is never dropped, and a text copied on
# it during the attack reaches the trusted node. Prints the figures it measured.
# Usage: untrusted_flood_test.sh TESSIVO TESSIVO_CLI FLOOD_PEER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 3 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2 flood=$3
for tool in Xvfb xclip dbus-daemon; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
seconds=${FLOOD_SECONDS:-20}
sessions=${FLOOD_SESSIONS:-512}
addresses=${FLOOD_ADDRESSES:-64}

desk_up 1
victim=$(desk_env 1 "$cli" id --identity "${DESK_HOME[1]}/.local/share/Tessivo/identity" | tail -n 1)
trusted=$(lab_exec 2 "$cli" id --identity "$LAB_LOGS/id2" | tail -n 1)
cat >"${DESK_HOME[1]}/.config/Tessivo/prefs_v2.json" <<JSON
{"alias":"desk","autoAccept":true,"autoClipboard":true,"keepRunning":true,
 "receiveDir":"${DESK_HOME[1]}/recv","trustedDevices":[{"id":"$trusted","alias":"laptop","since":1}]}
JSON
probe=${DESK_HOME[1]}/ui-probe.txt
app=$(desk_spawn 1 "$LAB_LOGS/tessivo.log" env TESSIVO_UI_PROBE="$probe" "$tessivo")
lab_exec 2 "$cli" serve --json --identity "$LAB_LOGS/id2" --alias laptop \
  --receive-dir "$LAB_LOGS/recv2" --trust "$victim" >"$LAB_LOGS/serve2.log" 2>&1 &

# The pair's one connection, as node 2 sees it.
pairConn() { lab_exec 2 ss -Htn state established "( dst $(lab_ip 1) )" | awk '{print $3, $4}' | sort; }
paired() { grep -q "\"id\":\"$victim\"" "$LAB_LOGS/serve2.log" && [[ -n $(pairConn) ]]; }
desk_wait_ms 30000 paired >/dev/null || { lab_fail "the desktop and the trusted node did not connect"; lab_finish; }
sleep 2
conn0=$(pairConn)
reports0=$(grep -c '"event":"peers"' "$LAB_LOGS/serve2.log")

# The attacker's addresses: its own and addresses past the lab's nodes.
net=$(lab_ip 3)
net=${net%.*}
sources=$(lab_ip 3)
for ((k = 1; k < addresses; k++)); do
  "$LAB" addr-add 3 "$net.$((100 + k))" || lab_fail "could not add $net.$((100 + k))"
  sources+=",$net.$((100 + k))"
done
alias="laptop$(printf '\u2800%.0s' {1..200})"
# On a real LAN the attacker's handshakes run on a machine of its own; here they share
# the cores with the desktop, so they run at a lower priority, and what the desktop's UI
# thread feels is what the flood costs the desktop itself.
lab_exec 3 nice -n 15 "$flood" "$(lab_ip 1)" 53319 "$sources" "$sessions" "$seconds" "$DESK_ROOT/flood-ids" \
  "$alias" >"$LAB_LOGS/flood.log" 2>&1 &
floodPid=$!
start=$(desk_ms)
# CPU time (clock ticks) of the whole desktop process and of its UI (main) thread.
cpuOf() { awk '{print $14 + $15}' "$1" 2>/dev/null || echo 0; }
cpu0=$(cpuOf "/proc/$app/stat") ui0=$(cpuOf "/proc/$app/task/$app/stat")

rssMax=0
copied="" arrivedMs=""
arrived() { grep -qF "\"text\":\"$copied\"" "$LAB_LOGS/serve2.log"; }
while kill -0 "$floodPid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status" 2>/dev/null || echo 0)
  ((rss > rssMax)) && rssMax=$rss
  if [[ -z $copied ]] && (($(desk_ms) - start > seconds * 1000 / 4)); then
    copied="copied during the flood $RANDOM$RANDOM"
    copyMs=$(desk_ms)
    desk_env 1 sh -c "printf %s '$copied' | xclip -selection clipboard -i"
  fi
  [[ -n $copied && -z $arrivedMs ]] && arrived && arrivedMs=$(($(desk_ms) - copyMs))
  sleep 0.1
done
wait "$floodPid"
cpu1=$(cpuOf "/proc/$app/stat") ui1=$(cpuOf "/proc/$app/task/$app/stat")
cat "$LAB_LOGS/flood.log"
ticks=$(getconf CLK_TCK)
echo "CPU during the flood: $(((cpu1 - cpu0) * 1000 / ticks)) ms in all, $(((ui1 - ui0) * 1000 / ticks)) ms on the UI thread"

if [[ -n $arrivedMs ]]; then
  echo "the text copied during the flood reached the trusted node after $arrivedMs ms"
else
  lab_fail "the text copied during the flood did not reach the trusted node while it lasted"
fi
sleep 2
end=$(desk_ms)
# The probe notes every tick more than 20 ms late: the worst from the flood's start to
# 2 s after its end.
worst=$(awk -v from="$start" -v to="$end" '!/^#/ && $1 >= from && $1 <= to && $2 > w { w = $2 } END { print w + 0 }' "$probe")
echo "UI thread: busy at most ${worst:-?} ms at a time during the flood"
echo "memory: at most $((rssMax / 1024)) MB resident during the flood"
[[ -f $probe ]] || lab_fail "the desktop's UI probe wrote nothing"
((${worst:-999999} <= 250)) || lab_fail "the UI thread was busy ${worst} ms at once"
((rssMax > 0 && rssMax < 200 * 1024)) || lab_fail "the desktop took $((rssMax / 1024)) MB"
conn1=$(pairConn)
[[ $conn1 == "$conn0" ]] || lab_fail "the trusted session was replaced: '$conn0' then '$conn1'"
dropped=$(tail -n "+$((reports0 + 1))" "$LAB_LOGS/serve2.log" | grep '"event":"peers"' | grep -vc "\"id\":\"$victim\"")
((dropped == 0)) || lab_fail "the trusted node lost the desktop $dropped times"
kill -0 "$app" 2>/dev/null || lab_fail "the desktop is gone"
[[ -z ${KEEP_LOGS:-} ]] || cp -r "$LAB_LOGS" "$KEEP_LOGS"
lab_finish
