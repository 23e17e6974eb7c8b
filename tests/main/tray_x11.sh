#!/usr/bin/env bash
# Tessivo's windows and its icon in an XEmbed tray (trayer) on the X display of DISPLAY.
# Source it for the functions, or run it to act once:
#   tray_x11.sh windows          prints the program's windows (see tx_windows)
#   tray_x11.sh menu first|last|N  chooses the first, the last or the Nth entry of the
#                                tray menu
# Windows are found by the X11 window role the program gives them (their names).

# "ROLE WxH MAPSTATE X Y" for every top-level window of the program that has a role.
tx_windows() {
  local w role
  for w in $(xwininfo -root -children | awk '/\("tessivo" / {print $1}'); do
    role=$(xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | sed -n 's/^WM_WINDOW_ROLE(STRING) = "\(.*\)"$/\1/p')
    [[ -n $role ]] || continue
    xwininfo -id "$w" 2>/dev/null | awk -v r="$role" '/Absolute upper-left X/ {x=$NF}
      /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$2} /Height:/ {h=$2} /Map State:/ {s=$3}
      END {print r, w "x" h, s, x, y}'
  done
}
# (Not "tx_windows | grep -q": under pipefail an early match fails the pipeline.)
tx_shown() { grep -q "^$1 ${2:-[0-9x]*} IsViewable " <<<"$(tx_windows)"; }
tx_hidden() { ! tx_shown "$1"; }
tx_count() { grep -c "^$1 " <<<"$(tx_windows)"; }
tx_have() { grep -q "$1" <<<"$(xwininfo -root -children 2>/dev/null)"; }

# Retries CMD for up to N tenths of a second.
tx_within() {
  local n=$1 k
  shift
  for ((k = 0; k < n * 2; k++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

# Finds the program's icon among trayer's embedded windows; sets tx_icon and its
# absolute place and size (tx_ix, tx_iy, tx_iw, tx_ih).
tx_find_icon() {
  local panel
  panel=$(xwininfo -root -children | awk '/\("panel" "trayer"\)/ {print $1; exit}')
  [[ -n $panel ]] || return 1
  tx_icon=$(xwininfo -tree -id "$panel" | awk '/\("tessivo" / {print $1; exit}')
  [[ -n $tx_icon ]] || return 1
  eval "$(xwininfo -id "$tx_icon" | awk '/Absolute upper-left X/ {print "tx_ix=" $NF}
    /Absolute upper-left Y/ {print "tx_iy=" $NF} /Width:/ {print "tx_iw=" $2}
    /Height:/ {print "tx_ih=" $2} /Map State:/ {print "tx_state=" $3}')"
  [[ $tx_state == IsViewable ]]
}

# Opens the tray menu with a right click on the icon. Keys sent the instant the menu
# maps can leave Qt's popup half closed and the next click on the icon unanswered, so
# the menu gets a moment as a person would give it, and a click is repeated if need be.
tx_open_menu() {
  local k
  tx_within 50 tx_find_icon || return 1
  for ((k = 0; k < 3; k++)); do
    xdotool mousemove $((tx_ix + tx_iw / 2)) $((tx_iy + tx_ih / 2)) click 3
    tx_within 10 tx_shown tray-menu && sleep 0.2 && return 0
  done
  return 1
}

# Chooses the menu's first (Down), last (Up) or Nth entry (Down N times; separators are
# skipped) with the keys.
tx_menu() {
  local keys=() k
  case $1 in
    first) keys=(Down) ;;
    last) keys=(Up) ;;
    [1-9]) for ((k = 0; k < $1; k++)); do keys+=(Down); done ;;
    *) return 2 ;;
  esac
  tx_open_menu || return 1
  xdotool key "${keys[@]}" Return
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -uo pipefail
  case ${1:-} in
    windows) tx_windows ;;
    menu) tx_menu "${2:-}" || { echo "tray_x11: no tray menu to choose from" >&2; exit 1; } ;;
    *)
      echo "usage: tray_x11.sh windows | menu first|last|N" >&2
      exit 2
      ;;
  esac
fi
