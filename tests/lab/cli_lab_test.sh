#!/usr/bin/env bash
# tessivo-cli end to end in the namespace lab, peers found by discovery: text, an image and
# a folder sent from node 1 arrive at node 2 as events; a send to node 3, which refuses incoming
# content, fails with the peer's reason.
#   cli_lab_test.sh TESSIVO_CLI
set -euo pipefail
source "$(dirname "$0")/lab.sh"
cli=$1
lab_init 3 "$@"
logs=$LAB_LOGS
# Identities and receive folders live apart from the logs that a failure prints.
work=$(mktemp -d)
trap 'lab_cleanup; rm -rf "$work"' EXIT

for i in 1 2 3; do
  lab_exec "$i" "$cli" id --identity "$work/id$i" >"$logs/id$i.txt"
done
id1=$(cat "$logs/id1.txt")
id2=$(cat "$logs/id2.txt")
id3=$(cat "$logs/id3.txt")
# Nodes 2 and 3 trust node 1 only, and node 1 trusts both of them.
lab_exec 2 "$cli" serve --json --identity "$work/id2" --alias two --receive-dir "$work/recv2" \
  --trust "$id1" >"$logs/serve2.log" 2>&1 &
lab_exec 3 "$cli" --json --no-accept --identity "$work/id3" --receive-dir "$work/recv3" serve \
  --trust "$id1" >"$logs/serve3.log" 2>&1 &
lab_wait_for "$logs/serve2.log" '"event":"ready"' 5 || lab_fail "node 2 did not start"
lab_wait_for "$logs/serve3.log" '"event":"ready"' 5 || lab_fail "node 3 did not start"

send() {
  lab_exec 1 "$cli" --identity "$work/id1" --alias one --wait 10 --trust "$id2" --trust "$id3" "$@"
}

echo "== send-text"
if send send-text --to "$id2" 'hello "lab"' >"$logs/send-text.log" 2>&1; then
  lab_wait_for "$logs/serve2.log" '"event":"text","from":"[0-9a-f]{32}","alias":"one","text":"hello \\"lab\\""' 5 ||
    lab_fail "the text did not arrive as a text event"
else
  lab_fail "send-text exited with $?: $(cat "$logs/send-text.log")"
fi

echo "== send-image"
echo 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==' |
  base64 -d >"$work/dot.png"
if send send-image --to "$id2" "$work/dot.png" >"$logs/send-image.log" 2>&1; then
  lab_wait_for "$logs/serve2.log" '"event":"image","from":"[0-9a-f]{32}","alias":"one","bytes":70,"path":"[^"]*clipboard[^"]*\.png"' 5 ||
    lab_fail "the image did not arrive as an image event"
  img=$(grep -o '"event":"image".*"path":"[^"]*"' "$logs/serve2.log" | sed 's/.*"path":"//; s/"$//' | head -n 1)
  cmp -s "$work/dot.png" "$img" || lab_fail "the stored image differs from the one sent"
else
  lab_fail "send-image exited with $?: $(cat "$logs/send-image.log")"
fi

echo "== send a folder"
mkdir -p "$work/out/album/nested" "$work/out/album/.cache"
echo one >"$work/out/album/a.txt"
echo secret >"$work/out/album/.hidden"
echo two >"$work/out/album/nested/b.txt"
echo three >"$work/out/album/.cache/c.txt"
if send send --to "$id2" "$work/out/album" >"$logs/send.log" 2>&1; then
  for rel in album/a.txt album/nested/b.txt album/.cache/c.txt; do
    lab_wait_for "$logs/serve2.log" "\"event\":\"file\".*\"relative\":\"$rel\"" 5 || lab_fail "no file event for $rel"
    [[ -f $work/recv2/$rel ]] || lab_fail "$rel not stored"
  done
  grep -q '.hidden' "$logs/serve2.log" && lab_fail "the hidden file was sent"
  [[ -e $work/recv2/album/.hidden ]] && lab_fail "the hidden file was stored"
  cmp -s "$work/out/album/nested/b.txt" "$work/recv2/album/nested/b.txt" || lab_fail "nested/b.txt differs"
else
  lab_fail "send exited with $?: $(cat "$logs/send.log")"
fi

echo "== send to a node that refuses"
rc=0
send send --to "$id3" "$work/out/album/a.txt" >"$logs/refused.out" 2>"$logs/refused.err" || rc=$?
((rc == 1)) || lab_fail "send to a --no-accept node exited with $rc, not 1"
grep -q 'auto-receive paused' "$logs/refused.err" || lab_fail "no 'auto-receive paused' in: $(cat "$logs/refused.err")"

echo "== usage errors"
rc=0
send send-text >/dev/null 2>"$logs/usage.err" || rc=$?
((rc == 2)) || lab_fail "send-text without text exited with $rc, not 2"
[[ $(wc -l <"$logs/usage.err") -eq 1 ]] || lab_fail "usage error is not one line: $(cat "$logs/usage.err")"

lab_finish
