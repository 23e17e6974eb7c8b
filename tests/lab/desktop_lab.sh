# Helpers for lab tests with Tessivo on a desktop: source after lab.sh and lab_init.
#
#   desk_up I            node I gets a home ($DESK_ROOT/homeI), a private runtime folder,
#                        an Xvfb display and a session bus, all started inside node I;
#                        sets DESK_DISPLAY[I], DESK_BUS[I], DESK_HOME[I]
#   desk_env I CMD...    runs CMD in node I with that desktop's environment
#   desk_spawn I LOG CMD...  the same in the background; prints the pid
#   desk_clip I [TARGET] what node I's clipboard holds (as TARGET, default text)
#   desk_tray I          a tray host (trayer) on node I's display
#   desk_tray_menu I first|last  chooses that entry of Tessivo's tray menu on node I
#   desk_pids I NAME     the pids of the processes called NAME in node I

declare -a DESK_DISPLAY DESK_BUS DESK_HOME
# The homes stay out of $LAB_LOGS, whose files are printed when a test fails.
DESK_ROOT=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$DESK_ROOT"' EXIT
DESK_TRAY_X11=$(cd "$(dirname "${BASH_SOURCE[0]}")/../main" && pwd)/tray_x11.sh

desk_up() {
  local i=$1 home=$DESK_ROOT/home$1 xlog=$LAB_LOGS/xvfb$1.log k
  mkdir -p "$home/run" "$home/.config/Tessivo" "$home/recv"
  chmod 700 "$home/run"
  DESK_HOME[i]=$home
  "$LAB" spawn "$i" "$xlog" Xvfb -displayfd 1 -screen 0 1024x700x24 -nolisten tcp >/dev/null
  for ((k = 0; k < 100; k++)); do
    [[ -s $xlog ]] && grep -qE '^[0-9]+$' "$xlog" && break
    sleep 0.05
  done
  DESK_DISPLAY[i]=:$(grep -E '^[0-9]+$' "$xlog" | head -n 1)
  DESK_BUS[i]=$(lab_exec "$i" dbus-daemon --session --fork --print-address=1 | head -n 1)
}

desk_vars() {
  local i=$1
  echo "HOME=${DESK_HOME[i]}" "XDG_RUNTIME_DIR=${DESK_HOME[i]}/run" "DISPLAY=${DESK_DISPLAY[i]}" \
    "DBUS_SESSION_BUS_ADDRESS=${DESK_BUS[i]}" "QT_QPA_PLATFORM=xcb" "XDG_CONFIG_HOME=${DESK_HOME[i]}/.config" \
    "XDG_DATA_HOME=${DESK_HOME[i]}/.local/share"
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
  desk_env "$1" timeout 3 xclip -selection clipboard -o -t "${2:-UTF8_STRING}" 2>/dev/null
}

desk_tray() {
  desk_spawn "$1" "$LAB_LOGS/trayer$1.log" trayer --edge top --align right --widthtype pixel \
    --width 120 --heighttype pixel --height 30 --transparent false >/dev/null
}

desk_tray_menu() { desk_env "$1" bash "$DESK_TRAY_X11" menu "$2"; }

desk_pids() {
  local p
  for p in $(ip netns pids "$("$LAB" ns "$1")"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == "$2" ]] && echo "$p"
  done
  return 0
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
