#!/usr/bin/env bash
# The Windows program end to end under Wine, in the namespace lab: node 1 is a Windows
# desktop (a Wine prefix of its own, an Xvfb display and an XEmbed tray, all inside node 1),
# node 2 a Linux tessivo-cli. TessivoSetup.exe /S installs; the installed Tessivo starts and
# its tray panel is photographed; the two find each other by their beacons; the Windows
# user accepts the trust prompt in the panel and the CLI's user runs "tessivo-cli trust";
# text and an image copied on the Wine display reach the CLI and the reverse; a 50 MB
# file from the CLI lands intact in the Windows user's Downloads; quitting from the tray
# menu ends the program and its session; the uninstaller removes it and its folder.
# Figures go to standard output, screenshots to
# $WINE_SHOTS (default: wine-shots in the working folder). WINE_LANG=zh_CN.UTF-8 runs it
# in Chinese. The mingw build runs it as lab_wine_desktop, with a setup of the real payload.
#   wine_desktop_test.sh TessivoSetup.exe TESSIVO_CLI
set -euo pipefail
source "$(dirname "$0")/lab.sh"
setup=$(realpath "$1")
cli=$(realpath "$2")
lab_init 2 "$@"
source "$(dirname "$0")/desktop_lab.sh"
for tool in Xvfb xclip trayer xdotool xwininfo import wine wineboot; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
shots=${WINE_SHOTS:-$PWD/wine-shots}
mkdir -p "$shots"

desk_up 1
desk_up 2
prefix=$DESK_ROOT/wine
# A GUI program's Qt messages go to a debugger; QT_FORCE_STDERR_LOGGING keeps them in its log.
wenv=(env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
  QT_FORCE_STDERR_LOGGING=1
  LC_ALL="${WINE_LANG:-en_US.UTF-8}")
wine_in() { desk_env 1 "${wenv[@]}" "$@"; }
ms() { date +%s%3N; }
# Waits up to $1 ms for CMD to succeed; prints the time it took.
within() {
  local limit=$1 start
  shift
  start=$(ms)
  while (($(ms) - start < limit)); do
    if "$@"; then
      echo $(($(ms) - start))
      return 0
    fi
    sleep 0.05
  done
  return 1
}
shot() { desk_env 1 import -window root "$shots/$1.png"; }

# A fresh prefix whose profile folders are folders of its own, with the CJK fonts linked as
# scripts/test-windows does.
wine_in wineboot -i >"$LAB_LOGS/wineboot.log" 2>&1
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
  wine_in wine reg add "$link" /v "$face" /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" \
    /f >/dev/null 2>&1
done
wine_in wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
for l in "$prefix"/drive_c/users/*/*; do
  if [ -L "$l" ]; then
    rm "$l"
    mkdir "$l"
  fi
done
user_dir=$(ls -d "$prefix"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n 1)
user_dir=${user_dir%/AppData/Local}
desk_tray 1

echo "== install"
wine_in wine "$setup" /S >"$LAB_LOGS/setup.log" 2>&1 || lab_fail "TessivoSetup.exe /S exited with $?"
app=$user_dir/AppData/Local/Programs/Tessivo
for f in Tessivo.exe Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll THIRD_PARTY_NOTICES.txt Uninstall.exe; do
  [[ -f $app/$f ]] || lab_fail "the install lacks $f"
done

# Identities: each node makes its own. Trust is given as each side's user gives it: the
# Windows user answers the trust prompt in the tray panel, the CLI's user runs
# "tessivo-cli trust".
id2=$(lab_exec 2 "$cli" id --identity "${DESK_HOME[2]}/id" | tail -n 1)
mkdir -p "$user_dir/AppData/Roaming/io.tessivo.Tessivo"
prefs=$user_dir/AppData/Roaming/io.tessivo.Tessivo/prefs_v2.json
cat >"$prefs" <<JSON
{"alias":"winbox","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,
 "keepRunning":true}
JSON
# The CLI node of node 2 runs as "serve", printing its events to $cli_log; a sending
# command runs as the same node, so the node stops for it and starts again after it (one
# NodeID runs once).
serves=0
startServe() {
  cli_log=$LAB_LOGS/cli-$((++serves)).log
  cli_pid=$("$LAB" spawn 2 "$cli_log" "$cli" serve --json --identity "${DESK_HOME[2]}/id" \
    --alias linux --receive-dir "${DESK_HOME[2]}/recv")
  lab_wait_for "$cli_log" '"event":"ready"' 5 || lab_fail "the CLI did not start"
}
stopServe() {
  kill -INT "$cli_pid" 2>/dev/null || true
  local k
  for ((k = 0; k < 100; k++)); do
    kill -0 "$cli_pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$cli_pid" 2>/dev/null || true
}
# cliSend LOG ARGS...: one sending command of the node (--wait 10 --to the Windows node).
cliSend() {
  local log=$1 rc=0
  shift
  stopServe
  lab_exec 2 "$cli" --identity "${DESK_HOME[2]}/id" --alias linux --wait 10 --to "$id1" "$@" \
    >"$log" 2>&1 || rc=$?
  startServe
  return $rc
}

echo "== start"
startServe
first_log=$cli_log
spawned=$(ms)
app_pid=$(desk_spawn 1 "$LAB_LOGS/tessivo.log" "${wenv[@]}" wine "$app/Tessivo.exe")
# The 5 s count from the moment the program runs (its log file appears as Qt starts): how
# long Wine itself takes to start depends on the machine's load.
applog=$user_dir/AppData/Local/io.tessivo.Tessivo/tessivo.log
running() { [[ -s $applog ]]; }
within 60000 running >/dev/null || lab_fail "Tessivo.exe did not start"
echo "Tessivo.exe runs $(($(ms) - spawned)) ms after it was started"
seen() { grep -q '"alias":"winbox"' "$first_log"; }
if t=$(within 5000 seen); then
  echo "seen by the CLI $t ms after that"
else
  lab_fail "the CLI did not see the Windows node within 5 s"
fi
id1=$(grep -o '"id":"[0-9a-f]*","alias":"winbox"' "$first_log" | head -n 1 | cut -d'"' -f4)
[[ ${#id1} == 32 ]] || lab_fail "no NodeID for the Windows node in the CLI's peers"
untrustedNote() { grep -q "peer $id1 (winbox) is not trusted" "$first_log"; }
within 5000 untrustedNote >/dev/null || lab_fail "the CLI did not say that the Windows node is not trusted yet"

# Wine docks the tray icon into trayer (an explorer.exe window inside its panel); its
# left button opens the panel, its right button the tray menu: "Open Tessivo", "Open
# Downloads", "Quit Tessivo".
trayIcon() {
  local panel
  panel=$(desk_env 1 xwininfo -root -tree | awk '/\("panel" "trayer"\)/ {print $1; exit}')
  [[ -n $panel ]] || return 1
  read -r ix iy < <(desk_env 1 xwininfo -tree -id "$panel" | awk '/"explorer.exe"/ {
    split($(NF - 1), g, /[x+]/); split($NF, a, /\+/); print a[2] + int(g[1] / 2), a[3] + int(g[2] / 2); exit }')
  [[ -n ${ix:-} ]]
}
menuShown() { desk_env 1 xwininfo -root -children | grep '"tessivo.exe"' | grep -q ' 1[0-9][0-9]x[0-9][0-9]+'; }
openMenu() {
  local k
  for ((k = 0; k < 5; k++)); do
    desk_env 1 xdotool mousemove "$ix" "$iy" click 3
    within 2000 menuShown >/dev/null && sleep 0.3 && return 0
  done
  return 1
}
# Wine docks it only once its desktop process is up, which takes a while after the start.
within 40000 trayIcon >/dev/null || lab_fail "no tray icon in the tray"

# The trust prompt's Trust button is the one filled with the accent colour and of its
# size (Choose Files, filled too once a device is trusted, is wider): its centre is found
# in a screenshot and clicked, as a person would.
trustButton() {
  convert "$1" -fill black +opaque '#F25C33' -fill white -opaque '#F25C33' \
    -define connected-components:verbose=true -define connected-components:area-threshold=200 \
    -connected-components 8 null: 2>/dev/null |
    awk '/srgb\(255,255,255\)|gray\(255\)/ { split($2, g, /[x+]/)
      if (g[1] >= 50 && g[1] <= 110 && g[2] >= 16 && g[2] <= 48) { print g[3] + int(g[1] / 2), g[4] + int(g[2] / 2); exit } }'
}
# A window of the panel's size (376x470 at 100 %) is on the screen.
panelShown() {
  local w
  for w in $(desk_env 1 xdotool search --onlyvisible --class tessivo.exe 2>/dev/null); do
    desk_env 1 xdotool getwindowgeometry "$w" 2>/dev/null
  done | grep -qE 'Geometry: 3[0-9]{2}x4[0-9]{2}$'
}
# acceptTrust NAME HEX: opens the panel from the tray icon, clicks Trust on the prompt and
# checks that the preferences now trust HEX. Wine passes no click on to the icon in the
# first seconds after the start, so the icon is clicked again until the panel shows.
acceptTrust() {
  local name=$1 hex=$2 at="" t begin
  begin=$(ms)
  while [[ -z $at ]] && (($(ms) - begin < 45000)); do
    panelShown || desk_env 1 xdotool mousemove "$ix" "$iy" click 1
    sleep 2  # the panel shows, and the prompt's buttons take clicks only after a moment
    shot "trust-prompt-$name"
    at=$(trustButton "$shots/trust-prompt-$name.png")
  done
  [[ -n $at ]] || lab_fail "no trust prompt for $name in the panel (see $shots/trust-prompt-$name.png)"
  echo "the trust prompt for $name showed $(($(ms) - begin)) ms after the first click"
  desk_env 1 xdotool mousemove ${at% *} ${at#* } click 1
  trusted() { grep -q "\"$hex\"" "$prefs"; }
  if t=$(within 5000 trusted); then echo "Windows trusts $name $t ms after the click"; else
    lab_fail "the click on Trust did not trust $name"
  fi
  desk_env 1 xdotool key Escape
  sleep 0.5
}

echo "== trust"
acceptTrust linux "$id2"
# The CLI's side: its user trusts the Windows node and starts the node again.
lab_exec 2 "$cli" --identity "${DESK_HOME[2]}/id" trust "$id1" >/dev/null || lab_fail "tessivo-cli trust failed"
stopServe
startServe
paired() { grep -q "\"$id1\"" "$cli_log"; }
within 10000 paired >/dev/null || lab_fail "the trusting CLI did not reconnect to the Windows node"
sleep 2
shot window-start

if [[ -n ${WINE_PAUSE:-} ]]; then
  echo "paused: WINEPREFIX=$prefix DISPLAY=${DESK_DISPLAY[1]} lab $TESS_LAB_ID, cli log $cli_log"
  sleep "$WINE_PAUSE"
fi
echo "== text"
# Wine takes in a change of the X clipboard at most every 2 s (a later one inside that time
# waits for the next Windows program to open the clipboard), so copies on the Wine display
# are 3.5 s apart, as a person's would be: 2.5 s was too close on a loaded machine.
wine_clip_set() {
  sleep 3.5
  desk_env 1 xclip -selection clipboard ${2:+-t "$2"} -i "$1"
}
# Copies in the first 20 s or so after the start go unnoticed under Wine: they are
# repeated until one arrives, and the ones after it are measured.
warm=0
for ((k = 0; k < 10; k++)); do
  printf %s "warm-up $k" >"$DESK_ROOT/warm.txt"
  wine_clip_set "$DESK_ROOT/warm.txt"
  if within 1000 grep -qF "\"text\":\"warm-up $k\"" "$cli_log" >/dev/null; then
    warm=1
    break
  fi
done
((warm)) || lab_fail "no copy on the Wine display reached the CLI"
text="from wine $RANDOM"
printf %s "$text" >"$DESK_ROOT/text.txt"
start=$(ms)
wine_clip_set "$DESK_ROOT/text.txt"
textAtCli() { grep -qF "\"text\":\"$text\"" "$cli_log"; }
if t=$(within 5000 textAtCli); then echo "Wine to CLI text: $t ms"; else lab_fail "the Wine copy never reached the CLI"; fi
for k in 1 2 3 4 5; do
  printf %s "copy $k of $RANDOM" >"$DESK_ROOT/t$k.txt"
  wine_clip_set "$DESK_ROOT/t$k.txt"
  t=$(within 3000 grep -qF "\"text\":\"$(cat "$DESK_ROOT/t$k.txt")\"" "$cli_log") || t=never
  echo "Wine to CLI text, copy $k: $t ms"
  [[ $t != never ]] && ((t <= 1000)) || lab_fail "copy $k took $t ms (at most 1000)"
done
back="from linux $RANDOM"
cliSend "$LAB_LOGS/send-text.log" send-text "$back" || lab_fail "send-text failed"
backOnWine() { [[ $(desk_env 1 xclip -selection clipboard -o 2>/dev/null) == "$back" ]]; }
if t=$(within 5000 backOnWine); then echo "CLI to Wine text: $t ms after sending"; else lab_fail "the CLI's text is not on the Wine clipboard"; fi

echo "== image"
desk_env 1 convert -size 64x48 xc:'#3366cc' "$DESK_ROOT/blue.png"
wine_clip_set "$DESK_ROOT/blue.png" image/png
imageAtCli() { grep -q '"event":"image"' "$cli_log"; }
if t=$(within 8000 imageAtCli); then echo "Wine to CLI image: $t ms"; else lab_fail "the Wine image never reached the CLI"; fi
desk_env 1 convert -size 40x30 xc:'#cc3333' "$DESK_ROOT/red.png"
cliSend "$LAB_LOGS/send-image.log" send-image "$DESK_ROOT/red.png" || lab_fail "send-image failed"
# As a pasting X program does, the check asks for the offered types first, and reads the
# image once Wine offers it (Wine lists image/bmp besides image/png; the xclip that
# copied the blue image offers image/png alone). A bare image/png read kept missing it.
imageOnWine() {
  desk_env 1 xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/bmp &&
    desk_env 1 xclip -selection clipboard -t image/png -o >"$DESK_ROOT/got.png" 2>/dev/null &&
    [[ $(identify -format '%wx%h' "$DESK_ROOT/got.png" 2>/dev/null) == 40x30 ]]
}
if t=$(within 25000 imageOnWine); then echo "CLI to Wine image: $t ms"; else lab_fail "the CLI's image is not on the Wine clipboard"; fi

echo "== 50 MB file"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$DESK_ROOT/big.bin"
start=$(ms)
cliSend "$LAB_LOGS/send.log" send "$DESK_ROOT/big.bin" || lab_fail "send failed: $(tail -n 3 "$LAB_LOGS/send.log")"
landed() { cmp -s "$DESK_ROOT/big.bin" "$user_dir/Downloads/big.bin"; }
if t=$(within 60000 landed); then
  echo "50 MB file intact in the Windows Downloads $(($(ms) - start)) ms after the send began"
else
  lab_fail "big.bin did not land intact in $user_dir/Downloads"
fi

echo "== tray"
openMenu || lab_fail "the tray menu did not open"
shot tray-menu
desk_env 1 xdotool key Escape
sleep 0.5
# The panel: the icon's left button, as a person opens it.
desk_env 1 xdotool mousemove "$ix" "$iy" click 1
sleep 1.5
shot tray-panel
desk_env 1 xdotool key Escape
# The window: the menu's first entry.
openMenu && desk_env 1 xdotool key Down Return
sleep 2
shot window

echo "== quit"
n=$(grep -c '"peers":\[\]' "$cli_log" || true)
openMenu || lab_fail "the tray menu did not open"
start=$(ms)
desk_env 1 xdotool key Up Return
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
left() { (($(grep -c '"peers":\[\]' "$cli_log") > n)); }
if t=$(within 10000 gone); then echo "Tessivo ended $t ms after Quit"; else lab_fail "Tessivo still runs 10 s after Quit"; fi
if within 10000 left >/dev/null; then
  t=$(($(ms) - start))
  echo "the CLI saw it leave $t ms after Quit"
else
  lab_fail "the CLI never saw the Windows node leave"
fi
# Each service Wine lacks is said once in the program's log.
echo "the program's log:"
sed 's/^/  /' "$applog" 2>/dev/null || lab_fail "no log at $applog"
dups=$(cut -d' ' -f2- "$applog" 2>/dev/null | sort | uniq -d)
[[ -z $dups ]] || lab_fail "lines said more than once: $dups"

echo "== uninstall"
wine_in wine "$app/Uninstall.exe" /S >"$LAB_LOGS/uninstall.log" 2>&1 || lab_fail "Uninstall.exe /S exited with $?"
removed() { [[ ! -e $app/Tessivo.exe && ! -e $app/Qt6Core.dll ]]; }
within 10000 removed >/dev/null || lab_fail "the uninstaller left the program behind"
folderGone() { [[ ! -e $app ]]; }
within 10000 folderGone >/dev/null || lab_fail "the uninstaller left $app: $(ls -A "$app")"
echo "screenshots in $shots"
lab_finish
