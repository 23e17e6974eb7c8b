#!/usr/bin/env bash
# The tray under Xvfb with a tray host (trayer), networking off (TESSIVO_OFFLINE=1: no
# node, so this runs outside the lab): started at login there is no window but a tray
# icon; alt+space shows the 376 x 470 panel and hides it again; the tray menu's first
# entry opens the 430 x 540 window and its last one ends the program.
set -uo pipefail
tessivo=$1
for t in Xvfb trayer xdotool dbus-daemon; do
  command -v $t >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for ((k = 0; k < 100; k++)); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display") HOME=$work XDG_RUNTIME_DIR=$work/run TESSIVO_OFFLINE=1
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$work/run" && chmod 700 "$work/run"
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/buspid" | head -n 1)
export DBUS_SESSION_BUS_ADDRESS
pids+=($(cat "$work/buspid"))
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 30 \
  --transparent false >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
"$tessivo" --autostart >"$work/log" 2>&1 &
app=$!
pids+=($app)
fail=0
no() { echo "FAIL: $*"; fail=1; }
visible() { xdotool search --onlyvisible --name '^Tessivo$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}'; done; }
waitFor() { local k; for ((k = 0; k < 50; k++)); do visible | grep -qx "$1" && return 0; sleep 0.1; done; return 1; }
waitGone() { local k; for ((k = 0; k < 50; k++)); do visible | grep -qx "$1" || return 0; sleep 0.1; done; return 1; }
sleep 1.5
visible | grep -qx 430x540 && no "a start at login opened the window"
icon=$(xdotool search --onlyvisible --name '^Tessivo$' 2>/dev/null | while read -r w; do
  g=$(xdotool getwindowgeometry "$w" | awk '/Geometry/ {print $2}'); [ "${g%x*}" -le 48 ] && echo "$w"; done | head -n 1)
[ -n "$icon" ] || no "no tray icon in the tray host"
xdotool key alt+space
waitFor 376x470 || no "alt+space did not show the panel"
xdotool key alt+space
waitGone 376x470 || no "a second alt+space did not hide the panel"
if [ -n "$icon" ]; then
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 0.5
  menu=$(xdotool search --onlyvisible --class tessivo 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | awk -v w="$w" '/Position/ {split($2, p, ","); x=p[1]; y=p[2]} /Geometry/ {split($2, g, "x"); if (g[2] > 60 && g[2] < 200) print w, x, y, g[1], g[2]}'; done | head -n 1)
  if [ -z "$menu" ]; then no "the tray menu did not open"; else
    read -r _ mx my mw mh <<<"$menu"
    xdotool mousemove $((mx + mw / 2)) $((my + 12)) click 1  # the first entry
    waitFor 430x540 || no "the menu's first entry did not open the window"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 0.5
    xdotool mousemove $((mx + mw / 2)) $((my + mh - 12)) click 1  # the last entry
    for ((k = 0; k < 50; k++)); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
    kill -0 $app 2>/dev/null && no "the menu's last entry did not end the program"
  fi
fi
((fail)) && { cat "$work/log"; xdotool search --name "" 2>/dev/null | while read -r w; do echo "$w [$(xdotool getwindowname $w)] $(xdotool getwindowgeometry $w | tr "\n" " ")"; done | head -20; }
((fail == 0)) && echo ok
exit $fail
