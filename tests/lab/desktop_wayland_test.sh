#!/usr/bin/env bash
# Tessivo on Wayland desktops, where a program sees the clipboard only while it has the
# keyboard focus unless the compositor lets it use data-control. Three lab nodes, all
# trusting each other: A runs a headless sway with XWayland, B one without, C an X11
# display (Xvfb). Tessivo starts on each without a platform named, as from a desktop
# session, and never gets the focus. Copies made with wl-copy on A reach B's Wayland
# clipboard and C's X11 one and both feeds, and are not sent back; text, an image and a
# file list go both ways between the Wayland desktops and between Wayland and X11; a
# password manager's copy on A never leaves A. B's tray is a StatusNotifierItem host (there
# is no XEmbed on Wayland): Tessivo's item registers there, and choosing its menu's last
# entry quits at once. Prints the median and the slowest of 20 copies from A to B.
# Usage: desktop_wayland_test.sh TESSIVO TESSIVO_CLI WL_CLIP_SECRET SNI_HOST
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab.sh"
lab_init 3 "$@"
source "$here/desktop_lab.sh"
tessivo=$1 cli=$2 secret=$3 sni=$4
for tool in sway wl-copy wl-paste Xvfb xclip dbus-daemon convert setpriv; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

desk_wayland_up 1 xwayland
desk_wayland_up 2
desk_up 3
declare -a id pid
for i in 1 2 3; do
  id[i]=$(desk_env $i "$cli" id --identity "${DESK_HOME[i]}/.local/share/Tessivo/identity" | tail -n 1)
done
for i in 1 2 3; do
  trusted=""
  for j in 1 2 3; do
    ((j == i)) || trusted+="${trusted:+,}{\"id\":\"${id[j]}\",\"alias\":\"desk$j\",\"since\":1}"
  done
  cat >"${DESK_HOME[i]}/.config/Tessivo/prefs_v2.json" <<JSON
{"alias":"desk$i","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,
 "keepRunning":true,"receiveDir":"${DESK_HOME[i]}/recv","trustedDevices":[$trusted]}
JSON
done
desk_spawn 2 "$LAB_LOGS/sni2.log" "$sni" watch >/dev/null
lab_wait_for "$LAB_LOGS/sni2.log" '^ready' 5 || lab_fail "B's tray host did not start"
for i in 1 2 3; do
  # No QT_QPA_PLATFORM on the Wayland nodes: the program picks its platform itself.
  pid[i]=$(desk_spawn $i "$LAB_LOGS/tessivo$i.log" "$tessivo")
done

sessions() { lab_exec "$1" ss -Htn state established '( sport = :53319 or dport = :53319 )' | grep -c . ; }
meshed() { (($(sessions 1) >= 2 && $(sessions 2) >= 2 && $(sessions 3) >= 2)); }
desk_wait_ms 30000 meshed >/dev/null || lab_fail "the three desktops did not connect"
for i in 1 2; do
  grep -q "background sync through" "$LAB_LOGS/tessivo$i.log" ||
    lab_fail "Tessivo on Wayland node $i does not use data-control: $(cat "$LAB_LOGS/tessivo$i.log")"
done

feedHas() { grep -qF -- "$2" "${DESK_HOME[$1]}/.config/Tessivo/feed_v2.json" 2>/dev/null; }
clipIs() { [[ $(desk_clip "$1") == "$2" ]]; }
sentBack() { grep -q '"direction":"in"' "${DESK_HOME[$1]}/.config/Tessivo/feed_v2.json" 2>/dev/null; }

# Text from A (Wayland) to B (Wayland) and C (X11), not sent back.
text="hello from sway $RANDOM"
printf %s "$text" | desk_copy 1
for j in 2 3; do
  if ms=$(desk_wait_ms 1000 clipIs $j "$text"); then echo "text on node $j's clipboard after $ms ms"; else
    lab_fail "text from A did not reach node $j's clipboard within 1 s (it has '$(desk_clip $j)')"
  fi
  desk_wait_ms 1000 feedHas $j "$text" >/dev/null || lab_fail "node $j's feed does not show A's text"
done
sleep 1.5
sentBack 1 && lab_fail "A's text came back to A: $(cat "${DESK_HOME[1]}/.config/Tessivo/feed_v2.json")"

# Text from C (X11) to both Wayland desktops.
back="hello from X11 $RANDOM"
printf %s "$back" | desk_copy 3
for j in 1 2; do
  desk_wait_ms 1000 clipIs $j "$back" >/dev/null ||
    lab_fail "text from C did not reach Wayland node $j within 1 s (it has '$(desk_clip $j)')"
done

# Images both ways between the Wayland desktops, and from Wayland to X11.
png1=$DESK_ROOT/red.png png2=$DESK_ROOT/blue.png
convert -size 12x9 xc:red "png:$png1"
convert -size 7x5 xc:blue "png:$png2"
imageIs() { [[ $(desk_clip "$1" image/png | md5sum) == "$(md5sum <"$2")" ]]; }
desk_copy 1 image/png <"$png1"
for j in 2 3; do
  desk_wait_ms 3000 imageIs $j "$png1" >/dev/null || lab_fail "A's image did not reach node $j's clipboard"
done
desk_copy 2 image/png <"$png2"
desk_wait_ms 3000 imageIs 1 "$png2" >/dev/null || lab_fail "B's image did not reach A's clipboard"

# File lists both ways, as a file manager copies them (text/uri-list).
received() { cmp -s "$1" "$2"; }
for pair in "1 2" "2 1" "3 1"; do
  read -r from to <<<"$pair"
  mkdir -p "${DESK_HOME[from]}/share"
  f=${DESK_HOME[from]}/share/notes$from.txt
  echo "notes of node $from $RANDOM" >"$f"
  printf 'file://%s\r\n' "$f" | desk_copy "$from" text/uri-list
  desk_wait_ms 5000 received "$f" "${DESK_HOME[to]}/recv/notes$from.txt" >/dev/null ||
    lab_fail "node $from's copied file did not arrive on node $to"
  uriOn() { desk_clip "$to" text/uri-list | grep -q "recv/notes$from.txt"; }
  desk_wait_ms 2000 uriOn >/dev/null || lab_fail "node $to's clipboard does not hold node $from's file"
done

# A password manager's copy on A stays on A.
secretText="pw-$RANDOM$RANDOM"
desk_spawn 1 "$LAB_LOGS/secret.log" "$secret" "$secretText" 6 >/dev/null
desk_wait_ms 2000 clipIs 1 "$secretText" >/dev/null || lab_fail "the secret is not on A's clipboard"
sleep 2.5
for j in 2 3; do
  clipIs $j "$secretText" && lab_fail "the secret reached node $j's clipboard"
  feedHas $j "$secretText" && lab_fail "the secret is in node $j's feed"
done
feedHas 1 "$secretText" && lab_fail "A sent the secret (its feed shows it)"
sleep 3.5

# Twenty copies from A to B: the time from wl-copy to B's clipboard.
times=()
for ((k = 0; k < 20; k++)); do
  t="copy $k of $RANDOM"
  start=$(desk_ms)
  printf %s "$t" | desk_copy 1
  if desk_wait_ms 2000 clipIs 2 "$t" >/dev/null; then
    times+=($(($(desk_ms) - start)))
  else
    lab_fail "copy $k did not reach B within 2 s"
  fi
done
if ((${#times[@]})); then
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  median=${sorted[$((${#sorted[@]} / 2))]}
  echo "A to B, ${#sorted[@]} copies: median $median ms, slowest ${sorted[-1]} ms"
  # The figure is printed; the bound is loose, as a loaded machine (a CI run) slows the
  # polling with wl-paste more than the copy itself (an idle machine: about 50 ms).
  ((median < 1000)) || lab_fail "the median copy from A to B took $median ms (at most 1000)"
fi

for i in 1 2 3; do
  kill -0 "${pid[i]}" 2>/dev/null || lab_fail "Tessivo on node $i ended: $(tail -n 5 "$LAB_LOGS/tessivo$i.log")"
done

# B's tray: the item registered with the host, and its menu's last entry quits.
item=$(grep -vx ready "$LAB_LOGS/sni2.log" | tail -n 1)
if [[ -z $item ]]; then
  lab_fail "Tessivo on B registered no tray item with the StatusNotifierItem host"
else
  last=$(desk_env 2 "$sni" menu "$item" | awk -F'\t' '$2 == "item" {id = $1} END {print id}')
  desk_env 2 "$sni" click "$item" "$last" || lab_fail "B's tray menu could not be used"
  bGone() { (($(sessions 1) == 1)); }
  if ms=$(desk_wait_ms 1000 bGone); then echo "A saw B quit from its tray after $ms ms"; else
    lab_fail "A still has a session with B 1 s after B quit from its tray"
  fi
  bExited() { ! kill -0 "${pid[2]}" 2>/dev/null; }
  desk_wait_ms 6000 bExited >/dev/null || lab_fail "B did not exit"
fi
lab_finish
