#!/usr/bin/env bash
# Compares builds of the desktop program on a shared machine: the programs are launched in turn,
# launch by launch (A B A B ...), so that a change in the machine's load hits each of them alike.
# For each: the median time from launch to the settings page's first paint, and the memory of all
# its processes 4 s after the start (PSS, and the private part, which other programs sharing the
# same libraries do not shrink).
#   tests/bench/shell_ab.sh RUNS PROGRAM...
# Each program file must be named kestrova (the window class the probe looks for), e.g. a copy
# of build/src/app/kestrova in a folder of its own. Without a display it runs itself inside
# scripts/desktop-session.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 RUNS PROGRAM..." >&2; exit 2; }
runs=$1
shift
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
if [ -z "${DISPLAY:-}" ]; then exec "$here/scripts/desktop-session" "$0" "$runs" "${programs[@]}"; fi
probe=${KESTROVA_PAINT_PROBE:-$here/build/tests/bench/first_paint_probe}
[ -x "$probe" ] || { echo "not built: $probe" >&2; exit 1; }

source "$here/tests/bench/process_tree.sh"
median() { sort -n | awk '{a[NR]=$1} END{if (NR) print a[int((NR+1)/2)]; else print "-"}'; }

# Caches are kept across launches, as on a user's machine; one uncounted round fills them.
cache=$(mktemp -d /tmp/kestrova-ab-cache.XXXXXX)
results=$(mktemp -d /tmp/kestrova-ab.XXXXXX)
for i in $(seq 0 "$runs"); do
  for n in "${!programs[@]}"; do
    root=$(mktemp -d /tmp/kestrova-ab-run.XXXXXX)
    export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
    export XDG_CACHE_HOME=$cache XDG_RUNTIME_DIR=$root/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    "$probe" 354 177 130 3B3B3B 15000 >"$root/paint" &
    watcher=$!
    start=$(now_ms)
    "${programs[$n]}" >/dev/null 2>&1 &
    pid=$!
    if wait "$watcher"; then t=$(($(cat "$root/paint") - start)); else t=; fi
    sleep 4
    read -r pss private < <(memory_kb "$pid")
    if [ "$i" -gt 0 ] && [ -n "$t" ]; then
      echo "$t" >>"$results/$n.paint"
      mb "$pss" >>"$results/$n.pss"
      mb "$private" >>"$results/$n.private"
    fi
    echo "round $i, ${programs[$n]}: ${t:-no paint} ms, PSS $(mb "$pss") MB, private $(mb "$private") MB" >&2
    kill "$pid"; wait "$pid" 2>/dev/null
    rm -rf "$root"
  done
done
for n in "${!programs[@]}"; do
  echo "${programs[$n]}: first paint median $(median <"$results/$n.paint") ms" \
    "(all: $(sort -n "$results/$n.paint" | tr '\n' ' ')), PSS median $(median <"$results/$n.pss") MB," \
    "private median $(median <"$results/$n.private") MB"
done
rm -rf "$cache" "$results"
