#!/usr/bin/env bash
# What the user meets when opening things and after a crash, with two Tessivo desktops
# trusting each other in two lab nodes (A with a tray host). A has Tessivo's desktop
# entry installed and on its PATH, so a folder handed to Tessivo would be sent:
#  - the tray's "Open folder" opens A's receive folder in the file manager and sends
#    nothing to B;
#  - with an old association that names Tessivo for folders, it opens nothing and
#    still sends nothing, and says why;
#  - B killed in the middle of receiving a large file leaves its temporary file; B's
#    restart removes it and nothing else of the folder.
# Usage: desktop_open_lab_test.sh TESSIVO TESSIVO_CLI SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 2 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2 src=$3
for tool in Xvfb xclip dbus-daemon trayer xdotool xwininfo xprop xdg-open xdg-mime update-desktop-database tc; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

declare -a pid
desk_pair "$cli" '"autoAccept":true,"autoClipboard":false,"keepRunning":true'

# A's desktop: Tessivo's entry as the package installs it, tessivo on the PATH, and a file
# manager that writes down what it was asked to open.
home1=${DESK_HOME[1]}
apps=$home1/.local/share/applications
mkdir -p "$apps" "$home1/bin"
ln -s "$tessivo" "$home1/bin/tessivo"
cp "$src/packaging/linux/io.tessivo.Tessivo.desktop" "$apps/"
cat >"$home1/bin/files" <<SH
#!/bin/sh
echo "\$@" >>"$home1/files.log"
SH
chmod +x "$home1/bin/files"
cat >"$apps/files.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Files
Exec=files %U
MimeType=inode/directory;
DESKTOP
update-desktop-database "$apps"
echo "statement 4711 balance 12,345.67" >"$home1/recv/bank-statement.pdf"
path1=$home1/bin:$PATH

start() {
  local i=$1 tag=$2
  shift 2
  pid[i]=$(desk_spawn "$i" "$LAB_LOGS/tessivo$i-$tag.log" env PATH="$path1" "$tessivo")
}
sessions() { lab_exec "$1" ss -Htn state established '( sport = :53319 or dport = :53319 )' | grep -c . ; }
connected() { (($(sessions 1) >= 1 && $(sessions 2) >= 1)); }
gone() { ! kill -0 "$1" 2>/dev/null; }
nothingSent() {
  [[ -z $(ls -A "${DESK_HOME[2]}/recv") ]] || { echo "B received: $(ls -AR "${DESK_HOME[2]}/recv")"; return 1; }
  ! grep -q '"direction":"out"' "$home1/.config/Tessivo/feed_v2.json" 2>/dev/null ||
    { echo "A's feed shows a send: $(cat "$home1/.config/Tessivo/feed_v2.json")"; return 1; }
}
openedOnce() { [[ $(grep -c . "$home1/files.log" 2>/dev/null) == 1 ]]; }

desk_tray 1
start 1 a
start 2 a
desk_wait_ms 20000 connected >/dev/null || lab_fail "the two desktops did not connect"

# "Open folder" with a file manager: it opens the receive folder, and nothing leaves A.
desk_tray_menu 1 2 || lab_fail "A's tray menu could not be used"
if ms=$(desk_wait_ms 5000 openedOnce); then echo "the file manager opened A's folder after $ms ms"; else
  lab_fail "the file manager was not asked to open A's folder: $(cat "$home1/files.log" 2>/dev/null)"
fi
grep -qx "$home1/recv\|file://$home1/recv" "$home1/files.log" ||
  lab_fail "the file manager was asked for $(cat "$home1/files.log")"
sleep 2
why=$(nothingSent) || lab_fail "opening A's folder sent it: $why"

# An association left by an old package (or chosen by the user) names Tessivo for
# folders: opening must not start it, so nothing is opened and nothing sent.
cat >"$home1/.config/mimeapps.list" <<LIST
[Default Applications]
inode/directory=io.tessivo.Tessivo.desktop
LIST
[[ $(desk_env 1 env PATH="$path1" xdg-mime query default inode/directory) == io.tessivo.Tessivo.desktop ]] ||
  lab_fail "the association naming Tessivo did not take"
desk_tray_menu 1 2 || lab_fail "A's tray menu could not be used"
sleep 4
why=$(nothingSent) || lab_fail "opening A's folder with Tessivo as the folder program sent it: $why"
openedOnce || lab_fail "something opened the folder: $(cat "$home1/files.log")"
grep -q "the default program for inode/directory is Tessivo itself" "$LAB_LOGS/tessivo1-a.log" ||
  lab_fail "A did not say why it opened nothing"
rm "$home1/.config/mimeapps.list"

# A large file to B, slowed to about 5 MB/s on A's link; B is killed in the middle.
lab_exec 1 tc qdisc add dev eth0 root tbf rate 40mbit burst 64kb latency 400ms
recv2=${DESK_HOME[2]}/recv
mkdir -p "$home1/share"
head -c $((64 << 20)) /dev/urandom >"$home1/share/big.bin"
echo "the user's own" >"$recv2/notes.txt"
echo "another program's" >"$recv2/movie.mkv.part"
desk_env 1 timeout 10 env PATH="$path1" "$tessivo" "$home1/share/big.bin" || lab_fail "the second start on A did not exit 0"
partBig() {
  local f
  f=$(compgen -G "$recv2/big.bin.part.*") || return 1
  (($(stat -c %s "$f") > 2 << 20))
}
desk_wait_ms 15000 partBig >/dev/null || lab_fail "B did not start receiving big.bin: $(ls -la "$recv2")"
kill -KILL "${pid[2]}" $(desk_pids 2 tessivo) 2>/dev/null
desk_wait_ms 3000 gone "${pid[2]}" >/dev/null || lab_fail "B did not die"
left=$(compgen -G "$recv2/big.bin.part.*") || lab_fail "the killed B left no temporary file"
echo "B killed with $(stat -c %s "$left" 2>/dev/null) bytes in $(basename "$left")"
lab_exec 1 tc qdisc del dev eth0 root
# B comes back in a new session (a display and a session bus of its own), as after a
# crash and a new login: Xvfb may leave a connection made soon after its client was
# killed unanswered for good.
desk_up 2

start 2 b
leftGone() { ! compgen -G "$recv2/big.bin.part.*" >/dev/null; }
if ms=$(desk_wait_ms 5000 leftGone); then echo "B's restart removed the temporary file after $ms ms"; else
  lab_fail "B's restart left $(ls "$recv2")"
fi
[[ -f $recv2/notes.txt && -f $recv2/movie.mkv.part ]] || lab_fail "B's restart removed other files: $(ls -A "$recv2")"
[[ ! -e $recv2/big.bin ]] || lab_fail "a cut-short big.bin was stored"
grep -q "removed 1 temporary files" "$LAB_LOGS/tessivo2-b.log" || lab_fail "B did not say what it removed"
desk_wait_ms 20000 connected >/dev/null || lab_fail "B did not reconnect after its restart"

lab_finish
