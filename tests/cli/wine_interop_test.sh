#!/usr/bin/env bash
# tessivo-cli.exe under Wine and tessivo-cli on Linux, both serving on 127.0.0.1 with
# discovery off, each dialling the other's port: a text (stdin, not ASCII, several lines)
# and a folder of files (empty, one byte, around a chunk's size, several chunks, nested)
# go each way; the texts and every byte of every file are compared.
#   wine_interop_test.sh TESSIVO_CLI_EXE TESSIVO_CLI
# Runs in the machine's own namespace: nothing but loopback is dialled or listened on.
set -euo pipefail
win_cli=$1
linux_cli=$2
export WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
}
win() { wine "$win_cli" "$@"; }
winpath() { winepath -w "$1" 2>/dev/null; }
# Waits up to $3 s for the pattern in the file.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -Eq "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
port_of() { grep -o '"event":"ready"[^}]*"port":[0-9]*' "$1" | grep -o '[0-9]*$' | head -n 1; }

mkdir -p "$work/win" "$work/linux"
# Four nodes: a serving and a sending one on each side.
wserve=$(win id --identity "$(winpath "$work/win/serve-id")" | tr -d '\r')
wsend=$(win id --identity "$(winpath "$work/win/send-id")" | tr -d '\r')
lserve=$("$linux_cli" id --identity "$work/linux/serve-id")
lsend=$("$linux_cli" id --identity "$work/linux/send-id")
for id in "$wserve" "$wsend" "$lserve" "$lsend"; do
  [[ $id =~ ^[0-9a-f]{32}$ ]] || fail "no node ID: '$id'"
done

# Started as wine itself (no function, no subshell), so that $! is the process to stop.
wine "$win_cli" serve --json --no-discovery --listen 127.0.0.1:0 --alias win \
  --identity "$(winpath "$work/win/serve-id")" --receive-dir "$(winpath "$work/win/recv")" \
  --trust "$lsend" >"$work/win-serve.log" 2>&1 &
pids+=($!)
"$linux_cli" serve --json --no-discovery --listen 127.0.0.1:0 --alias linux \
  --identity "$work/linux/serve-id" --receive-dir "$work/linux/recv" \
  --trust "$wsend" >"$work/linux-serve.log" 2>&1 &
pids+=($!)
wait_for "$work/win-serve.log" '"event":"ready"' 30 || fail "the Windows node did not start"
wait_for "$work/linux-serve.log" '"event":"ready"' 10 || fail "the Linux node did not start"
wport=$(port_of "$work/win-serve.log")
lport=$(port_of "$work/linux-serve.log")

to_win() {
  "$linux_cli" --no-discovery --listen 127.0.0.1:0 --identity "$work/linux/send-id" \
    --connect "127.0.0.1:$wport" --trust "$wserve" --wait 20 "$@"
}
to_linux() {
  win --no-discovery --listen 127.0.0.1:0 --identity "$(winpath "$work/win/send-id")" \
    --connect "127.0.0.1:$lport" --trust "$lserve" --wait 20 "$@"
}

# The text each serving node printed, exactly as it arrived.
texts_of() { grep '^{' "$1" | jq -j 'select(.event == "text") | .text'; }

echo "== text, Linux to Windows and back"
printf 'Grüße aus Linux\n第二行 "quoted" \\ tab\there\n' >"$work/text-l2w.txt"
printf 'Réponse de Windows\r\nline two ✓\n' >"$work/text-w2l.txt"
to_win send-text - <"$work/text-l2w.txt" >"$work/send-l2w.log" 2>&1 ||
  fail "send-text to Windows exited with $?"
to_linux send-text - <"$work/text-w2l.txt" >"$work/send-w2l.log" 2>&1 ||
  fail "send-text to Linux exited with $?"
wait_for "$work/win-serve.log" '"event":"text"' 5 || fail "no text event on Windows"
wait_for "$work/linux-serve.log" '"event":"text"' 5 || fail "no text event on Linux"
cmp <(texts_of "$work/win-serve.log") "$work/text-l2w.txt" || fail "Windows received another text"
cmp <(texts_of "$work/linux-serve.log") "$work/text-w2l.txt" || fail "Linux received another text"

# A folder of files of the sizes that matter to the stream: nothing, one byte, one
# below, at and above a 64 KiB chunk, and several megabytes; one of them nested.
make_folder() {
  local dir=$1 seed=$2
  mkdir -p "$dir/nested/deeper"
  : >"$dir/empty.txt"
  printf x >"$dir/one.bin"
  head -c 65535 /dev/urandom >"$dir/chunk-1.bin"
  head -c 65536 /dev/urandom >"$dir/chunk.bin"
  head -c 65537 /dev/urandom >"$dir/nested/chunk+1.bin"
  head -c $((3 * 1048576 + seed)) /dev/urandom >"$dir/nested/deeper/big.bin"
  echo "from $seed" >"$dir/nested/notes.md"
}
files_in() { (cd "$1" && find . -type f | sort); }

echo "== a folder, Linux to Windows"
make_folder "$work/out-l2w/album-l" 1
to_win send "$work/out-l2w/album-l" >"$work/send-folder-l2w.log" 2>&1 ||
  fail "send to Windows exited with $?"
echo "== a folder, Windows to Linux"
make_folder "$work/out-w2l/album-w" 2
to_linux send "$(winpath "$work/out-w2l/album-w")" >"$work/send-folder-w2l.log" 2>&1 ||
  fail "send to Linux exited with $?"

# Each file is reported as it is stored; the sends returned once every file was
# acknowledged, so all of them are in place by now.
for side in "win:$work/out-l2w/album-l:$work/win/recv/album-l" \
  "linux:$work/out-w2l/album-w:$work/linux/recv/album-w"; do
  IFS=: read -r name sent got <<<"$side"
  [ -d "$got" ] || fail "$name: no folder $got"
  [ "$(files_in "$sent")" = "$(files_in "$got")" ] ||
    fail "$name: other files arrived: $(diff <(files_in "$sent") <(files_in "$got") || true)"
  while read -r f; do
    cmp "$sent/$f" "$got/$f" || fail "$name: $f differs"
  done < <(files_in "$sent")
  n=$(files_in "$sent" | wc -l)
  events=$(grep -c '"event":"file"' "$work/$name-serve.log" || true)
  [ "$events" -eq "$n" ] || fail "$name: $events file events for $n files"
  echo "$name: $n files, $(du -sb "$got" | cut -f1) bytes, every byte the same"
done
