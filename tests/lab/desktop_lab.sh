# Helpers for lab tests with Tessivo on a desktop: source after lab.sh and lab_init.
#
#   desk_up I            node I gets a home ($DESK_ROOT/homeI), a private runtime folder,
#                        an Xvfb display and a session bus, all started inside node I;
#                        sets DESK_DISPLAY[I], DESK_BUS[I], DESK_HOME[I]
#   desk_wayland_up I [xwayland]  the same with a headless sway (a Wayland session, with
#                        XWayland when asked) instead of Xvfb; sway refuses root, so it
#                        runs as nobody, and the node's programs reach it by the socket's
#                        path; sets DESK_WAYLAND[I] (that path)
#   desk_env I CMD...    runs CMD in node I with that desktop's environment
#   desk_spawn I LOG CMD...  the same in the background; prints the pid
#   desk_clip I [TARGET] what node I's clipboard holds (as TARGET, default text)
#   desk_tray I          a tray host (trayer) on node I's display
#   desk_tray_menu I first|last|N  chooses that entry of Tessivo's tray menu on node I
#   desk_pair CLI [JSON] desktops on nodes 1 and 2 (desk_up), each with an identity made by
#                        tessivo-cli CLI (DESK_ID[I]) and preferences that trust the other:
#                        alias deskI, receive folder homeI/recv, and JSON's fields besides
#   desk_pids I NAME     the pids of the processes called NAME in node I
#   desk_sysbus I        a private system bus for node I (DESK_SYSBUS[I]), which desk_env,
#                        desk_spawn and desk_sys then pass on
#   desk_sys I CMD...    runs CMD in node I with that system bus
#   desk_avahi I         an Avahi daemon in node I on that bus, host name tessivo-labI,
#                        mDNS on the lab's eth0 only, in a mount namespace of its own
#                        (its /run is private, so one daemon per node can run)

declare -a DESK_DISPLAY DESK_BUS DESK_HOME DESK_SYSBUS DESK_WAYLAND DESK_ID
# The homes stay out of $LAB_LOGS, whose files are printed when a test fails.
DESK_ROOT=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$DESK_ROOT"' EXIT
DESK_TRAY_X11=$(cd "$(dirname "${BASH_SOURCE[0]}")/../main" && pwd)/tray_x11.sh

desk_up() {
  local i=$1 home=$DESK_ROOT/home$1 xlog=$LAB_LOGS/xvfb$1.log k
  mkdir -p "$home/run" "$home/.config/Tessivo" "$home/recv"
  chmod 700 "$home/run"
  DESK_HOME[i]=$home
  : >"$xlog"  # a second desk_up must not read the display of the first
  "$LAB" spawn "$i" "$xlog" Xvfb -displayfd 1 -screen 0 1024x700x24 -nolisten tcp >/dev/null
  for ((k = 0; k < 100; k++)); do
    [[ -s $xlog ]] && grep -qE '^[0-9]+$' "$xlog" && break
    sleep 0.05
  done
  DESK_DISPLAY[i]=:$(grep -E '^[0-9]+$' "$xlog" | head -n 1)
  DESK_BUS[i]=$(lab_exec "$i" dbus-daemon --session --fork --print-address=1 | head -n 1)
}

desk_wayland_up() {
  local i=$1 home=$DESK_ROOT/home$1 way=$DESK_ROOT/sway$1 k
  mkdir -p "$home/run" "$home/.config/Tessivo" "$home/recv" "$way/run" "$way/home"
  chmod 700 "$home/run" "$way/run"
  chmod 755 "$DESK_ROOT" "$way"
  chown 65534:65534 "$way/run" "$way/home"
  DESK_HOME[i]=$home
  {
    if [[ ${2:-} == xwayland ]]; then echo "xwayland enable"; else echo "xwayland disable"; fi
    echo "output HEADLESS-1 resolution 1024x700"
  } >"$way/config"
  "$LAB" spawn "$i" "$LAB_LOGS/sway$i.log" setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$way/home" XDG_RUNTIME_DIR="$way/run" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$way/config" >/dev/null
  # The socket's file appears before sway listens on it.
  for ((k = 0; k < 200; k++)); do
    lab_exec "$i" ss -Hxl | grep -qF "$way/run/wayland-1 " && break
    sleep 0.05
  done
  DESK_WAYLAND[i]=$way/run/wayland-1
  DESK_BUS[i]=$(lab_exec "$i" dbus-daemon --session --fork --print-address=1 | head -n 1)
}

desk_vars() {
  local i=$1
  # A Wayland desktop names no platform (the program picks its own): one that the test
  # run set for itself (offscreen) must not reach it. Options go before the variables.
  [[ -z ${DESK_WAYLAND[i]:-} ]] || echo "-u QT_QPA_PLATFORM"
  echo "HOME=${DESK_HOME[i]}" "XDG_RUNTIME_DIR=${DESK_HOME[i]}/run" \
    "DBUS_SESSION_BUS_ADDRESS=${DESK_BUS[i]}" "XDG_CONFIG_HOME=${DESK_HOME[i]}/.config" \
    "XDG_DATA_HOME=${DESK_HOME[i]}/.local/share"
  if [[ -n ${DESK_WAYLAND[i]:-} ]]; then
    echo "WAYLAND_DISPLAY=${DESK_WAYLAND[i]}" "XDG_SESSION_TYPE=wayland"
  else
    echo "DISPLAY=${DESK_DISPLAY[i]}" "QT_QPA_PLATFORM=xcb"
  fi
  [[ -z ${DESK_SYSBUS[i]:-} ]] || echo "DBUS_SYSTEM_BUS_ADDRESS=${DESK_SYSBUS[i]}"
}

desk_env() {
  local i=$1
  shift
  # shellcheck disable=SC2046
  lab_exec "$i" env -u TESSIVO_OFFLINE $(desk_vars "$i") "$@"
}

desk_spawn() {
  local i=$1 log=$2
  shift 2
  # shellcheck disable=SC2046
  "$LAB" spawn "$i" "$log" env -u TESSIVO_OFFLINE $(desk_vars "$i") "$@"
}

desk_clip() {
  if [[ -n ${DESK_WAYLAND[$1]:-} ]]; then
    desk_env "$1" timeout 3 wl-paste --no-newline --type "${2:-text/plain;charset=utf-8}" 2>/dev/null
  else
    desk_env "$1" timeout 3 xclip -selection clipboard -o -t "${2:-UTF8_STRING}" 2>/dev/null
  fi
}

# Puts standard input on node I's clipboard as TYPE (default text).
desk_copy() {
  if [[ -n ${DESK_WAYLAND[$1]:-} ]]; then
    desk_env "$1" wl-copy --type "${2:-text/plain;charset=utf-8}"
  else
    desk_env "$1" xclip -selection clipboard -t "${2:-UTF8_STRING}" -i
  fi
}

desk_tray() {
  desk_spawn "$1" "$LAB_LOGS/trayer$1.log" trayer --edge top --align right --widthtype pixel \
    --width 120 --heighttype pixel --height 30 --transparent false >/dev/null
}

desk_tray_menu() { desk_env "$1" bash "$DESK_TRAY_X11" menu "$2"; }

desk_pair() {
  local cli=$1 extra=${2:+,$2} i j
  for i in 1 2; do
    desk_up $i
    DESK_ID[i]=$(desk_env $i "$cli" id --identity "${DESK_HOME[i]}/.local/share/Tessivo/identity" | tail -n 1)
  done
  for i in 1 2; do
    j=$((3 - i))
    cat >"${DESK_HOME[i]}/.config/Tessivo/prefs_v2.json" <<JSON
{"alias":"desk$i","receiveDir":"${DESK_HOME[i]}/recv",
 "trustedDevices":[{"id":"${DESK_ID[j]}","alias":"desk$j","since":1}]$extra}
JSON
  done
}

desk_pids() {
  local p
  for p in $(ip netns pids "$("$LAB" ns "$1")"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == "$2" ]] && echo "$p"
  done
  return 0
}

desk_sysbus() {
  local i=$1 dir=$DESK_ROOT/sys$1
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
XML
  DESK_SYSBUS[i]=$(lab_exec "$i" dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 | head -n 1)
}

desk_sys() {
  local i=$1
  shift
  lab_exec "$i" env DBUS_SYSTEM_BUS_ADDRESS="${DESK_SYSBUS[i]}" "$@"
}

desk_avahi() {
  local i=$1 dir=$DESK_ROOT/sys$1
  cat >"$dir/avahi.conf" <<CONF
[server]
host-name=tessivo-lab$i
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  # shellcheck disable=SC2016
  "$LAB" spawn "$i" "$LAB_LOGS/avahi$i.log" env DBUS_SYSTEM_BUS_ADDRESS="${DESK_SYSBUS[i]}" \
    unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /run &&
      mkdir /run/avahi-daemon && exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits' \
    sh "$dir/avahi.conf" >/dev/null
}

# Milliseconds since the epoch.
desk_ms() { echo $(($(date +%s%N) / 1000000)); }

# Waits up to MS milliseconds for CMD to succeed; prints the milliseconds it took.
desk_wait_ms() {
  local ms=$1 start now
  shift
  start=$(desk_ms)
  while true; do
    if "$@" >/dev/null 2>&1; then
      now=$(desk_ms)
      echo $((now - start))
      return 0
    fi
    now=$(desk_ms)
    ((now - start > ms)) && return 1
    sleep 0.01
  done
}
