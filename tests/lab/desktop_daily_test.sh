#!/usr/bin/env bash
# Two Tessivo desktops in two lab nodes, used as a user does day to day. A trusts B; B
# does not trust A yet. A text copied on A is dropped by B, and A says so: B's chip and
# a toast name B, and A's feed records nothing (screenshots in English and Chinese). Then
# B trusts A. A file Tessivo was opened with before B ran waits for B and arrives. A
# folder of 1000 files goes each way while the UI thread of neither side is busy for more
# than 100 ms at a time (TESSIVO_UI_PROBE). Over a slow link: a file the user sends is
# not cut short by files copied meanwhile, which follow it; a receive whose sender is
# killed ends its progress bar; a copied selection over 25 MB in all is not sent by
# itself; "Copy Image" on a received JPEG (an xdotool click) puts a PNG on the clipboard.
# Usage: desktop_daily_test.sh TESSIVO TESSIVO_CLI
# Screenshots go to $TESS_LAB_SHOTS (kept; by default they go with the test).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 2 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2
for tool in Xvfb xclip xdpyinfo xdotool trayer dbus-daemon convert identify import compare tc; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
shots=${TESS_LAB_SHOTS:-$DESK_ROOT/shots}
mkdir -p "$shots"

declare -a id pid
for i in 1 2; do
  desk_up $i
  # A tray, as on a desktop: a client that stays keeps Xvfb from resetting when Tessivo
  # quits, which it may not survive beside another lab's display of the same number.
  desk_tray $i
  id[i]=$(desk_env $i "$cli" id --identity "${DESK_HOME[i]}/.local/share/Tessivo/identity" | tail -n 1)
done
# prefs I TRUSTED...: node I's preferences, trusting the nodes named.
prefs() {
  local i=$1 list="" j
  shift
  for j in "$@"; do list+="${list:+,}{\"id\":\"${id[j]}\",\"alias\":\"desk$j\",\"since\":1}"; done
  cat >"${DESK_HOME[i]}/.config/Tessivo/prefs_v2.json" <<JSON
{"alias":"desk$i","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,
 "keepRunning":true,"receiveDir":"${DESK_HOME[i]}/recv","trustedDevices":[$list]}
JSON
}
probe() { echo "${DESK_HOME[$1]}/ui-probe.txt"; }
# start I TAG [ENV...] [-- ARGS...]: Tessivo on node I with the UI probe on.
start() {
  local i=$1 tag=$2
  shift 2
  local envs=() args=()
  while (($#)) && [[ $1 != -- ]]; do envs+=("$1"); shift; done
  [[ ${1:-} == -- ]] && shift
  args=("$@")
  desk_env "$i" xdpyinfo >/dev/null 2>&1 || lab_fail "node $i's display ${DESK_DISPLAY[i]} is gone"
  pid[i]=$(desk_spawn "$i" "$LAB_LOGS/tessivo$i-$tag.log" env TESSIVO_UI_PROBE="$(probe "$i")" \
    "${envs[@]}" "$tessivo" "${args[@]}")
}
stop() {
  kill -TERM "${pid[$1]}" 2>/dev/null
  desk_wait_ms 6000 gone "${pid[$1]}" >/dev/null || lab_fail "node $1 did not quit"
}
sessions() { lab_exec "$1" ss -Htn state established '( sport = :53319 or dport = :53319 )' | grep -c . ; }
connected() { (($(sessions 1) >= 1 && $(sessions 2) >= 1)); }
gone() { ! kill -0 "$1" 2>/dev/null; }
feed() { cat "${DESK_HOME[$1]}/.config/Tessivo/feed_v2.json" 2>/dev/null; }
clipIs() { [[ $(desk_clip "$1") == "$2" ]]; }
copyText() { desk_env "$1" sh -c "printf %s '$2' | xclip -selection clipboard -i"; }
copyFiles() {
  local i=$1 uris="" f
  shift
  for f in "$@"; do uris+="file://$f"$'\r\n'; done
  desk_env "$i" sh -c "printf '%s' '$uris' | xclip -selection clipboard -t text/uri-list -i"
}
shot() { desk_env "$1" import -window root "$shots/$2.png"; }
same() { cmp -s "$1" "$2"; }
# The worst lateness node I's UI thread had between two epoch milliseconds.
worstLate() {
  awk -v from="$2" -v to="$3" '!/^#/ && $1 >= from && $1 <= to && $2 > w { w = $2 } END { print w + 0 }' "$(probe "$1")"
}

# ---- Nothing reported that did not happen: B has not trusted A yet.
prefs 1 2
prefs 2
start 1 en
start 2 a
desk_wait_ms 20000 connected >/dev/null || lab_fail "the two desktops did not connect"
sleep 1
dropped="for B only $RANDOM"
copyText 1 "$dropped"
sleep 1.2
shot 1 chip-not-trusted-en
clipIs 2 "$dropped" && lab_fail "B took a text from a device it does not trust"
feed 1 | grep -qF "$dropped" && lab_fail "A's feed shows a text that B dropped: $(feed 1)"
stop 1
start 1 zh LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 LANGUAGE=zh_CN
desk_wait_ms 20000 connected >/dev/null || lab_fail "A in Chinese did not connect"
sleep 1
copyText 1 "again $dropped"
sleep 1.2
shot 1 chip-not-trusted-zh
feed 1 | grep -qF "$dropped" && lab_fail "A's feed shows a text that B dropped: $(feed 1)"
stop 1
stop 2

# ---- A file Tessivo is opened with before any peer is there waits for the first one.
prefs 2 1
echo "opened at start $RANDOM" >"${DESK_HOME[1]}/opened.txt"
start 1 b -- "${DESK_HOME[1]}/opened.txt"
sleep 3
start 2 b
desk_wait_ms 20000 connected >/dev/null || lab_fail "the trusting desktops did not connect"
desk_wait_ms 10000 same "${DESK_HOME[1]}/opened.txt" "${DESK_HOME[2]}/recv/opened.txt" >/dev/null ||
  lab_fail "the file A was opened with before B ran never reached B"

# ---- A folder of 1000 files each way; neither UI thread is held for more than 100 ms.
folder() {
  local dir=$1 k
  mkdir -p "$dir"
  for ((k = 0; k < 1000; k++)); do echo "file $k of $dir" >"$dir/f$k.txt"; done
}
count() { find "$1" -type f -name 'f*.txt' 2>/dev/null | grep -c .; }
sendFolder() {
  local from=$1 to=$2 name=$3 t0 t1 ms k late
  folder "${DESK_HOME[from]}/$name"
  t0=$(desk_ms)
  desk_env "$from" timeout 10 "$tessivo" "${DESK_HOME[from]}/$name" || lab_fail "the hand-over of $name failed"
  all() { (($(count "${DESK_HOME[$to]}/recv/$name") == 1000)); }
  if ms=$(desk_wait_ms 60000 all); then echo "1000 files $from -> $to in $ms ms"; else
    lab_fail "$name: $(count "${DESK_HOME[to]}/recv/$name") of 1000 files arrived"
  fi
  sleep 2  # the feeds take the run in
  t1=$(desk_ms)
  for k in "$from" "$to"; do
    late=$(worstLate "$k" "$t0" "$t1")
    echo "node $k: UI thread at most $late ms late while $name went $from -> $to"
    ((late <= 100)) || lab_fail "node $k's UI thread was busy for $late ms while $name went $from -> $to" \
      "(ms after the hand-over and lateness: $(awk -v t0="$t0" -v to="$t1" '!/^#/ && $1 >= t0 && $1 <= to && $2 > 50 { printf "%d:%d ", $1 - t0, $2 }' "$(probe "$k")"))"
  done
  feed "$to" | grep -q "f999.txt" || lab_fail "node $to's feed does not show the folder's files"
}
sendFolder 1 2 thousand-a
sendFolder 2 1 thousand-b
shot 2 feed-after-folder

# ---- A slow link (40 Mbit/s) for what takes a while.
for i in 1 2; do lab_exec $i tc qdisc add dev eth0 root tbf rate 40mbit burst 64kb latency 200ms; done

# The user's file is not cut short by a file copied meanwhile; the copied one follows.
head -c 20000000 /dev/urandom >"${DESK_HOME[1]}/mine.bin"
echo "copied meanwhile $RANDOM" >"${DESK_HOME[1]}/copied.txt"
desk_env 1 timeout 10 "$tessivo" "${DESK_HOME[1]}/mine.bin" || lab_fail "the hand-over of mine.bin failed"
partOnB() { compgen -G "${DESK_HOME[2]}/recv/mine.bin.part.*" >/dev/null; }
desk_wait_ms 5000 partOnB >/dev/null || lab_fail "mine.bin did not start arriving"
copyFiles 1 "${DESK_HOME[1]}/copied.txt"
desk_wait_ms 30000 same "${DESK_HOME[1]}/mine.bin" "${DESK_HOME[2]}/recv/mine.bin" >/dev/null ||
  lab_fail "the file the user sent was cut short by a copied file: $(ls "${DESK_HOME[2]}/recv")"
desk_wait_ms 10000 same "${DESK_HOME[1]}/copied.txt" "${DESK_HOME[2]}/recv/copied.txt" >/dev/null ||
  lab_fail "the copied file did not follow the user's"

# A copied selection of 3 x 10 MB (each under the 25 MiB limit) is not sent by itself.
big=()
for k in 1 2 3; do
  head -c 10000000 /dev/zero >"${DESK_HOME[1]}/photo$k.jpg"
  big+=("${DESK_HOME[1]}/photo$k.jpg")
done
copyFiles 1 "${big[@]}"
sleep 3
compgen -G "${DESK_HOME[2]}/recv/photo*" >/dev/null && lab_fail "a 30 MB selection was sent unasked"

# A receive whose sender is killed midway ends its bar: B's hero is as it was before.
sleep 4  # toasts gone
shot 2 hero-idle
head -c 60000000 /dev/urandom >"${DESK_HOME[1]}/big.bin"
desk_env 1 timeout 10 "$tessivo" "${DESK_HOME[1]}/big.bin" || lab_fail "the hand-over of big.bin failed"
bigOnB() { compgen -G "${DESK_HOME[2]}/recv/big.bin.part.*" >/dev/null; }
desk_wait_ms 5000 bigOnB >/dev/null || lab_fail "big.bin did not start arriving"
sleep 2
shot 2 hero-receiving
lab_exec 1 kill -KILL "$(desk_pids 1 tessivo)"
sleep 1
shot 2 hero-after-kill
# A comes back: B's hero is the idle one again, not "Receiving big.bin" for good.
start 1 c
desk_wait_ms 20000 connected >/dev/null || lab_fail "A did not come back after it was killed"
sleep 5  # the toasts' time
shot 2 hero-after-return
# The hero: below the top bar, above the feed, in the window's top left quarter.
# B's main window opens centred on its screen: where it is, once shown.
winOrigin() {
  desk_env 2 xdotool search --onlyvisible --name '^Tessivo$' getwindowgeometry --shell 2>/dev/null |
    awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x + 0, y + 0 }'
}
read -r wx wy < <(winOrigin)
crop() { convert "$shots/$1.png" -crop "300x150+$((wx + 20))+$((wy + 80))" +repage "$shots/$1-hero.png"; }
for s in hero-idle hero-receiving hero-after-return; do crop $s; done
differs() { [[ $(compare -metric AE "$shots/$1-hero.png" "$shots/$2-hero.png" null: 2>&1) != 0 ]]; }
differs hero-idle hero-receiving || lab_fail "B's hero did not show the receive (see hero-receiving.png)"
differs hero-idle hero-after-return &&
  lab_fail "B's hero still shows the receive after its sender was killed (see hero-after-return.png)"
for i in 1 2; do lab_exec $i tc qdisc del dev eth0 root 2>/dev/null; done

# "Copy Image" on a received JPEG puts an image on the clipboard (as PNG), not nothing.
convert -size 16x12 xc:blue "jpeg:${DESK_HOME[1]}/photo.jpg"
copyFiles 1 "${DESK_HOME[1]}/photo.jpg"
desk_wait_ms 10000 same "${DESK_HOME[1]}/photo.jpg" "${DESK_HOME[2]}/recv/photo.jpg" >/dev/null ||
  lab_fail "the copied photo did not arrive"
sleep 1
shot 2 feed-photo
# The first row's copy button, where the window shows it.
desk_env 2 xdotool mousemove $((wx + 320)) $((wy + 330)) click 1
sleep 1
pngOnB() { desk_env 2 timeout 3 xclip -selection clipboard -o -t image/png | identify - 2>/dev/null | grep -q "PNG 16x12"; }
desk_wait_ms 3000 pngOnB >/dev/null || lab_fail "Copy Image on the received JPEG put no PNG on B's clipboard (see feed-photo.png)"

lab_finish
