#!/usr/bin/env bash
# Benchmark (not a test): two Tessivo desktops in the lab, as in desktop_lab_test.sh.
#   copy-to-paste: COPIES texts copied with xclip on A, each timed until B's clipboard
#                  holds it (polled every 5 ms); prints every delay and the median
#   idle:          with B and a tessivo-cli node (C) connected to A, A's CPU time and
#                  resident memory over IDLE_SECONDS from /proc/PID/stat and /proc/PID/status
# Usage: desktop_bench.sh TESSIVO TESSIVO_CLI   (root; COPIES=20 IDLE_SECONDS=30)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 3 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2
copies=${COPIES:-20}
idle=${IDLE_SECONDS:-30}
declare -a pid
desk_pair "$cli"
for i in 1 2; do
  pid[i]=$(desk_spawn $i "$LAB_LOGS/tessivo$i.log" "$tessivo")
done
sessions() { lab_exec "$1" ss -Htn state established '( sport = :53319 or dport = :53319 )' | grep -c .; }
connected() { (($(sessions 1) >= 1 && $(sessions 2) >= 1)); }
desk_wait_ms 20000 connected >/dev/null || { echo "not connected"; exit 1; }
sleep 2

# One xclip reader on B at a time, as fast as it answers.
clipIs() { [[ $(desk_env 2 xclip -selection clipboard -o 2>/dev/null) == "$1" ]]; }
delays=()
for ((n = 1; n <= copies; n++)); do
  text="copy $n $RANDOM$RANDOM"
  start=$(date +%s%N)
  desk_env 1 sh -c "printf %s '$text' | xclip -selection clipboard -i"
  until clipIs "$text"; do
    (($(date +%s%N) - start > 5000000000)) && break
    sleep 0.005
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  delays+=("$ms")
  echo "copy $n: $ms ms"
  sleep 2  # past the resend window and the write suppression of the previous copy
done
median=$(printf '%s\n' "${delays[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
echo "copy-to-paste median over $copies copies: $median ms (includes xclip start-up on both sides)"

# A second peer for A: a headless node that trusts A.
lab_exec 3 "$cli" serve --identity "$LAB_LOGS/id3" --alias cli3 --receive-dir "$LAB_LOGS/recv3" \
  --trust "${id[1]}" >"$LAB_LOGS/serve3.log" 2>&1 &
twoPeers() { (($(sessions 1) >= 2)); }
desk_wait_ms 20000 twoPeers >/dev/null || { echo "C did not connect to A"; exit 1; }
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
c0=$(cpu "${pid[1]}")
t0=$(date +%s%N)
sleep "$idle"
c1=$(cpu "${pid[1]}")
t1=$(date +%s%N)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/${pid[1]}/status")
awk -v c=$((c1 - c0)) -v hz="$ticks" -v ns=$((t1 - t0)) -v rss="$rss" 'BEGIN {
  printf "idle with two peers connected, over %.0f s: %.2f %% of one core, %.1f MB resident\n",
    ns / 1e9, 100 * (c / hz) / (ns / 1e9), rss / 1024 }'
"$LAB" kill >/dev/null 2>&1
exit 0
