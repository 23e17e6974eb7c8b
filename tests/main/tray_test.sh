#!/usr/bin/env bash
# The tray on a private Xvfb display with networking off (TESSIVO_OFFLINE=1: no node, so
# this runs outside the lab), under one of two tray hosts:
#   xembed  trayer, the XEmbed tray of lightweight desktops: the icon is embedded in it, a
#           right click on it opens the menu, and the panel opens below the icon; menu
#           entries are chosen with the keys (Down: the first, Up: the last)
#   sni     sni_host, a StatusNotifier host (KDE's tray, GNOME's AppIndicator): the item
#           registers with an icon image and its menu reads, in this order, the catalog's
#           open-window and open-folder texts, a separator and the quit text, in English
#           and, under a Chinese locale, in Chinese; activating the item toggles the panel;
#           entries are clicked through the host
# Both: started at login there is no window; alt+space shows the 376 x 470 panel and hides
# it again; the menu's first entry opens the 430 x 540 window, and a second time leaves
# that one window; quit ends the program with exit code 0. tray_x11.sh finds the windows.
# With TRAY_SHOTS=DIR the screen with the tray, with the open menu (xembed) and the icon
# as the host got it (sni) are saved there as PNG files.
# Usage: tray_test.sh xembed|sni TESSIVO SNI_HOST MESSAGES_TSV
set -uo pipefail
host=$1 tessivo=$2 sni=$3 messages=$4
source "$(dirname "$0")/tray_x11.sh"
need=(Xvfb xwininfo xprop xdotool dbus-daemon)
[[ $host == xembed ]] && need+=(trayer)
[[ -n ${TRAY_SHOTS:-} ]] && need+=(import)
for t in "${need[@]}"; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
no() { echo "FAIL: $*"; fail=1; }
report() {
  echo "--- log"
  cat "$work/log"
  echo "--- windows"
  tx_windows
}
bail() { no "$@"; report; exit 1; }
# Each stage is named as it begins, so a run that hangs shows where.
stage() { echo "== $*"; }
within5s() { tx_within 50 "$@"; }
shot() { [[ -z ${TRAY_SHOTS:-} ]] || import -window root "$TRAY_SHOTS/$1.png"; }

Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
within5s test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$work/display") HOME=$work XDG_RUNTIME_DIR=$work/run TESSIVO_OFFLINE=1
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data LC_ALL=C.UTF-8
unset LANGUAGE
mkdir -p "$work/run" && chmod 700 "$work/run"
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/buspid" | head -n 1)
export DBUS_SESSION_BUS_ADDRESS
pids+=($(cat "$work/buspid"))

gone() { ! kill -0 "$app" 2>/dev/null; }
item=""
# The Nth item that registered (the host's first line says it is ready).
findItem() { item=$(sed -n "$(($1 + 1))p" "$work/items"); [[ -n $item ]]; }

start() { # [VAR=VALUE...]
  env "$@" "$tessivo" --autostart >>"$work/log" 2>&1 &
  app=$!
  pids+=($app)
}

stage "start beside the $host tray"
if [[ $host == xembed ]]; then
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 30 \
    --transparent false >/dev/null 2>&1 &
  pids+=($!)
  within5s tx_have '("panel" "trayer")' || bail "trayer did not start"
  start
  within5s tx_find_icon || bail "the icon is not in the tray"
  openWindow() { tx_menu first; }
  quit() { tx_menu last; }
else
  "$sni" watch >"$work/items" 2>>"$work/log" &
  pids+=($!)
  within5s grep -qx ready "$work/items" || bail "the StatusNotifier host did not start"
  start
  within5s findItem 1 || bail "the item did not register with the StatusNotifier host"
  "$sni" icon "$item" "$work/icon.png" || no "the item shows no icon"
  [[ -z ${TRAY_SHOTS:-} ]] || cp "$work/icon.png" "$TRAY_SHOTS/icon-sni.png" 2>/dev/null
  # The menu as the host reads it, against the catalog's texts (column 3 English, 4 Chinese).
  menuIs() {
    local col=$1 want got
    want=$(awk -F'\t' -v c="$col" '$2 == "openWindowMenu" || $2 == "openFolderMenu" {print "item\t" $c}
      $2 == "quitMenu" {q = $c} END {print "separator"; print "item\t" q}' "$messages")
    got=$("$sni" menu "$item" | cut -f2-)
    [[ $got == "$want" ]] || { no "the menu reads"$'\n'"$got"$'\n'"instead of"$'\n'"$want"; return 1; }
  }
  menuIs 3
  entry() { "$sni" menu "$item" | awk -F'\t' -v n="$1" '$2 != "separator" && ++k == n {print $1}'; }
  openWindow() { "$sni" click "$item" "$(entry 1)"; }
  quit() { "$sni" click "$item" "$(entry 3)"; }
  toggle() { "$sni" activate "$item"; }
fi
shot tray-$host

sleep 0.3
tx_shown main && no "a start at login opened the window"
# The panel from the hot key, and from the item where the host reports clicks on it.
togglers=("xdotool key alt+space")
[[ $host == sni ]] && togglers+=(toggle)
for how in "${togglers[@]}"; do
  stage "panel from $how"
  $how
  within5s tx_shown tray-panel 376x470 || no "$how did not show the 376 x 470 panel: $(tx_windows)"
  if [[ $host == xembed ]]; then
    read -r _ _ _ px py <<<"$(tx_windows | grep '^tray-panel ')"
    ((px <= tx_ix + tx_iw / 2 && tx_ix + tx_iw / 2 < px + 376 && py >= tx_iy + tx_ih &&
      py <= tx_iy + tx_ih + 20)) || no "the panel at $px,$py is not below the icon at $tx_ix,$tx_iy"
  fi
  $how
  within5s tx_hidden tray-panel || no "$how did not hide the panel again"
done
# Escape closes the panel, as it closes any popup.
stage "Escape closes the panel"
xdotool key alt+space
within5s tx_shown tray-panel || no "alt+space did not show the panel again"
sleep 0.3
xdotool key Escape
within5s tx_hidden tray-panel || no "Escape did not close the panel"

stage "the window from the menu"
openWindow || no "the menu did not open"
within5s tx_shown main 430x540 ||
  no "the menu's first entry did not open the 430 x 540 window: $(tx_windows)"
openWindow
sleep 0.3
((n = $(tx_count main), n == 1)) || no "opening the window twice made $n windows"
tx_shown main 430x540 || no "the window is not shown after the second open"
if [[ $host == xembed ]]; then
  tx_open_menu || no "the menu did not open"
  shot menu-xembed
  xdotool key Escape
  within5s tx_hidden tray-menu || no "Escape did not close the menu"
fi

stage "quit"
quit || no "the quit entry could not be chosen"
within5s gone || bail "quit did not end the program"
wait "$app"
rc=$?
((rc == 0)) || no "the program ended with exit code $rc after quit"

if [[ $host == sni ]]; then
  # The same menu under a Chinese locale.
  start LC_ALL=zh_CN.UTF-8
  within5s findItem 2 || no "the item did not register again"
  [[ -n $item ]] && menuIs 4
  quit
  within5s gone || no "quit did not end the second run"
fi

if ((fail)); then
  report
  exit 1
fi
echo ok
