#!/usr/bin/env bash
# Sessions started at the same instant must get X servers of their own: each marks its root window
# with its own number, waits, and reads the mark back (a session sharing the server overwrites it).
set -euo pipefail
session=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count=4
for i in $(seq 1 $count); do mkdir -p "$out/$i"; done
for i in $(seq 1 $count); do
  env -u KESTROVA_IN_DBUS_SESSION -u KESTROVA_SESSION_DIR "$session" \
    bash -c 'echo "$DISPLAY" >"$1/display"; xprop -root -f KESTROVA_MARK 8s -set KESTROVA_MARK "$2"
             sleep 1.5; xprop -root KESTROVA_MARK | sed "s/.*= //; s/\"//g" >"$1/mark"' _ "$out/$i" "$i" &
done
wait
fail=0
for i in $(seq 1 $count); do
  mark=$(cat "$out/$i/mark" 2>/dev/null || echo missing)
  echo "session $i: display $(cat "$out/$i/display" 2>/dev/null || echo none), root mark $mark"
  [ "$mark" = "$i" ] || fail=1
done
displays=$(cat "$out"/*/display | sort -u | wc -l)
[ "$displays" -eq $count ] || { echo "only $displays displays for $count sessions"; fail=1; }
exit $fail
