#!/usr/bin/env bash
# The arguments tessivo answers without a window or a node: the installer's notification
# registration exits 0 within a second, --version prints it, and without a display the
# program says so in one line and exits 1. Nothing here starts the network.
set -uo pipefail
tessivo=$1
fail=0
check() { # name expected-rc seconds cmd...
  local name=$1 want=$2 limit=$3 start end rc
  shift 3
  start=$(date +%s%N)
  "$@" >"$out" 2>&1
  rc=$?
  end=$(date +%s%N)
  if ((rc != want)); then echo "FAIL $name: exit $rc, want $want"; cat "$out"; fail=1; fi
  if (((end - start) / 1000000 > limit * 1000)); then echo "FAIL $name: took $(((end - start) / 1000000)) ms"; fail=1; fi
}
out=$(mktemp)
home=$(mktemp -d)
trap 'rm -rf "$out" "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home TESSIVO_OFFLINE=1
chmod 700 "$home"
check register 0 1 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tessivo" "--wexo-register-toast=$home/Tessivo.lnk"
check unregister 0 1 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tessivo" --wexo-unregister-toast
[ -z "$(ls -A "$home")" ] || { echo "FAIL: registration left files: $(ls -A "$home")"; fail=1; }
check version 0 1 "$tessivo" --version
grep -qE '^tessivo [0-9]+\.[0-9]+\.[0-9]+$' "$out" || { echo "FAIL version text: $(cat "$out")"; fail=1; }
check no-display 1 2 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tessivo"
[ "$(wc -l <"$out")" -eq 1 ] && grep -q 'no display' "$out" || { echo "FAIL no-display text: $(cat "$out")"; fail=1; }
check usage 2 1 "$tessivo" --bogus
((fail == 0)) && echo ok
exit $fail
