#!/usr/bin/env bash
# Two Tessivo desktops in two lab nodes, each with its own Xvfb display, session bus and
# home, trusting each other by NodeID; A has a tray host. Of three starts of Tessivo at
# once on A one runs the node and the others hand over and exit 0. Copies made with xclip
# on A reach B's clipboard and feed; what B received is not sent back; a password
# manager's copy never leaves A; a second start on A hands its folder to the running one,
# which sends it. Quitting from A's tray menu ends the session at once; preferences and the
# feed survive the restart, and so does clipboard sync; the end of the session (SIGTERM)
# ends the session at once too. Without a data folder A runs with a temporary identity,
# says so, and removes it when quit from the tray.
# Usage: desktop_lab_test.sh TESSIVO TESSIVO_CLI CLIP_SECRET
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 2 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2 secret=$3
for tool in Xvfb xclip dbus-daemon convert trayer xdotool xwininfo xprop; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

declare -a pid
desk_pair "$cli" '"autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,"keepRunning":true'

start() { pid[$1]=$(desk_spawn "$1" "$LAB_LOGS/tessivo$1-$2.log" "$tessivo"); }
sessions() { lab_exec "$1" ss -Htn state established '( sport = :53319 or dport = :53319 )' | grep -c . ; }
connected() { (($(sessions 1) >= 1 && $(sessions 2) >= 1)); }
disconnected() { (($(sessions 2) == 0)); }
gone() { ! kill -0 "$1" 2>/dev/null; }
feedHas() { grep -qF -- "$2" "${DESK_HOME[$1]}/.config/Tessivo/feed_v2.json" 2>/dev/null; }
clipIs() { [[ $(desk_clip "$1" "${3:-UTF8_STRING}") == "$2" ]]; }
# A's sockets on the peer port (TCP listeners and UDP discovery) all belong to pid $1.
oneNode() {
  local tcp udp
  tcp=$(lab_exec 1 ss -Hltnp '( sport = :53319 )')
  udp=$(lab_exec 1 ss -Huanp '( sport = :53319 )')
  (($(grep -c . <<<"$tcp") == 1)) && [[ -n $udp ]] &&
    ! grep -v "pid=$1," <<<"$tcp"$'\n'"$udp" | grep -q .
}
tessivos() { desk_pids 1 tessivo | tr '\n' ' '; }

desk_tray 1
# Three starts at once on A (a double click twice and a login item, say): the one that
# gets the lock runs the node, the others ask it to come forward and exit 0.
declare -a racer
for k in 1 2 3; do
  desk_env 1 "$tessivo" >"$LAB_LOGS/tessivo1-a$k.log" 2>&1 &
  racer[k]=$!
done
start 2 a
handedOver() { local k n=0; for k in 1 2 3; do gone "${racer[k]}" && ((n++)); done; ((n == 2)); }
desk_wait_ms 10000 handedOver >/dev/null || lab_fail "of three starts at once, $(tessivos)run on"
for k in 1 2 3; do
  if gone "${racer[k]}"; then
    wait "${racer[k]}" || lab_fail "a start that handed over exited with $?"
  else
    pid[1]=${racer[k]}  # the shell around it, which reports its exit code
  fi
done
desk_wait_ms 20000 connected >/dev/null || lab_fail "the two desktops did not connect"
node=$(tessivos)
[[ $node =~ ^[0-9]+\ $ ]] || lab_fail "A runs Tessivo as $node"
oneNode "${node% }" || lab_fail "A's peer sockets are not all of ${node% }:"$'\n'"$(lab_exec 1 ss -Htuanlp '( sport = :53319 )')"

# Text.
text="hello from A $RANDOM"
desk_env 1 sh -c "printf %s '$text' | xclip -selection clipboard -i"
if ms=$(desk_wait_ms 1000 clipIs 2 "$text"); then echo "text on B's clipboard after $ms ms"; else
  lab_fail "text did not reach B's clipboard within 1 s (B has $(desk_clip 2))"
fi
desk_wait_ms 1000 feedHas 2 "$text" >/dev/null || lab_fail "B's feed does not show the text"
sleep 1.5
grep -q '"direction":"in"' "${DESK_HOME[1]}/.config/Tessivo/feed_v2.json" &&
  lab_fail "the text came back to A: $(cat "${DESK_HOME[1]}/.config/Tessivo/feed_v2.json")"

# Image.
png=${DESK_HOME[1]}/red.png
convert -size 12x9 xc:red "png:$png"
desk_env 1 xclip -selection clipboard -t image/png -i "$png"
imageIs() { [[ $(desk_env 2 timeout 3 xclip -selection clipboard -o -t image/png 2>/dev/null | md5sum) == "$(md5sum <"$png")" ]]; }
desk_wait_ms 3000 imageIs >/dev/null || lab_fail "the image did not arrive on B's clipboard"

# A file, copied as text/uri-list.
mkdir -p "${DESK_HOME[1]}/share"
echo "quarterly numbers $RANDOM" >"${DESK_HOME[1]}/share/report.txt"
desk_env 1 sh -c "printf 'file://%s\r\n' '${DESK_HOME[1]}/share/report.txt' | xclip -selection clipboard -t text/uri-list -i"
received() { cmp -s "$1" "$2"; }
desk_wait_ms 5000 received "${DESK_HOME[1]}/share/report.txt" "${DESK_HOME[2]}/recv/report.txt" >/dev/null ||
  lab_fail "the copied file did not arrive in B's receive folder"
uriOnB() { desk_clip 2 text/uri-list | grep -q "recv/report.txt"; }
desk_wait_ms 2000 uriOnB >/dev/null || lab_fail "B's clipboard does not hold the received file"

# A password manager's copy stays on A.
secretText="pw-$RANDOM$RANDOM"
desk_spawn 1 "$LAB_LOGS/secret.log" "$secret" "$secretText" 5 >/dev/null
sleep 0.5
clipIs 1 "$secretText" || lab_fail "the secret is not on A's clipboard"
sleep 2.5
clipIs 2 "$secretText" && lab_fail "the secret reached B's clipboard"
feedHas 2 "$secretText" && lab_fail "the secret is in B's feed"
feedHas 1 "$secretText" && lab_fail "A sent the secret (its feed shows it)"

# A second start on A hands the folder over and exits; the one node sends it.
mkdir -p "${DESK_HOME[1]}/album"
echo one >"${DESK_HOME[1]}/album/a.txt"
echo two >"${DESK_HOME[1]}/album/b.txt"
desk_env 1 timeout 10 "$tessivo" "${DESK_HOME[1]}/album" || lab_fail "the second start did not exit 0"
album() { received "${DESK_HOME[1]}/album/a.txt" "${DESK_HOME[2]}/recv/album/a.txt" &&
  received "${DESK_HOME[1]}/album/b.txt" "${DESK_HOME[2]}/recv/album/b.txt"; }
desk_wait_ms 5000 album >/dev/null || lab_fail "the folder did not arrive: $(ls -R "${DESK_HOME[2]}/recv")"
[[ $(tessivos) == "$node" ]] || lab_fail "after the hand-over A runs Tessivo as $(tessivos)"
oneNode "${node% }" || lab_fail "after the hand-over A's peer sockets are not all of ${node% }"

# Quit from A's tray menu: the session ends at once and A exits 0.
desk_tray_menu 1 last || lab_fail "A's tray menu could not be used"
if ms=$(desk_wait_ms 1000 disconnected); then echo "B saw A quit from its tray after $ms ms"; else
  lab_fail "B still has a session 1 s after A quit from its tray"
fi
desk_wait_ms 6000 gone "${pid[1]}" >/dev/null || lab_fail "A did not exit"
wait "${pid[1]}" || lab_fail "A exited with $? after quit"
grep -q "${DESK_ID[2]}" "${DESK_HOME[1]}/.config/Tessivo/prefs_v2.json" || lab_fail "A's preferences lost the trusted device"

# The restart loads what the last run stored: the feed, and the preferences that make a
# copy on A reach B (alias, clipboard sync, trust) as before.
start 1 b
desk_wait_ms 20000 connected >/dev/null || lab_fail "A did not reconnect after the restart"
feedHas 1 "$text" || lab_fail "A's feed lost the sent text"
grep -q '"alias":"desk1"' "${DESK_HOME[1]}/.config/Tessivo/prefs_v2.json" || lab_fail "A's alias was lost"
again="after the restart $RANDOM"
desk_env 1 sh -c "printf %s '$again' | xclip -selection clipboard -i"
desk_wait_ms 2000 clipIs 2 "$again" >/dev/null || lab_fail "a copy on A after the restart did not reach B"

# The session's end (SIGTERM) quits as the tray does.
kill -TERM "${pid[1]}"
if ms=$(desk_wait_ms 1000 disconnected); then echo "B saw A end on SIGTERM after $ms ms"; else
  lab_fail "B still has a session 1 s after SIGTERM to A"
fi
desk_wait_ms 6000 gone "${pid[1]}" >/dev/null || lab_fail "A did not exit on SIGTERM"

# No data folder (XDG_DATA_HOME names a file): A says so, runs its node with an identity in
# a temporary folder, and removes that folder when quit from its tray.
home1=${DESK_HOME[1]}
: >"$home1/no-data"
mkdir -p "$home1/tmp"
pid[1]=$(desk_spawn 1 "$LAB_LOGS/tessivo1-c.log" env XDG_DATA_HOME="$home1/no-data" TMPDIR="$home1/tmp" "$tessivo")
tempId() { compgen -G "$home1/tmp/tesspipe-id-*/node.ed25519"; }
desk_wait_ms 5000 tempId >/dev/null || lab_fail "A made no temporary identity: $(ls -la "$home1/tmp")"
grep -q "cannot create the data folder $home1/no-data/Tessivo" "$LAB_LOGS/tessivo1-c.log" ||
  lab_fail "A did not say that it has no data folder"
desk_wait_ms 20000 connected >/dev/null || lab_fail "A with a temporary identity did not connect"
if dir=$(tempId); then
  tid=$(desk_env 1 "$cli" id --identity "$(dirname "$dir")" | tail -n 1)
  [[ $tid != "${DESK_ID[1]}" ]] || lab_fail "the temporary identity is A's own"
fi
desk_tray_menu 1 last || lab_fail "A's tray menu could not be used"
if ms=$(desk_wait_ms 1000 disconnected); then echo "B saw the temporary A quit after $ms ms"; else
  lab_fail "B still has a session 1 s after the temporary A quit"
fi
desk_wait_ms 6000 gone "${pid[1]}" >/dev/null || lab_fail "the temporary A did not exit"
compgen -G "$home1/tmp/tesspipe-id-*" >/dev/null && lab_fail "the temporary identity is left: $(ls "$home1/tmp")"

lab_finish
