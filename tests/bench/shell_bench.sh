#!/usr/bin/env bash
# Measures the desktop program: time from launch to the settings page's first paint, the memory
# of the whole program (PSS of the native process and every WebKit process) with all three windows
# built and the settings window and tray menu shown, and idle CPU and wake-ups over 10 s.
#   tests/bench/shell_bench.sh [build/src/app/kestrova] [runs]
# Without a display it runs itself inside scripts/desktop-session.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${1:-$here/build/src/app/kestrova}")
runs=${2:-5}
if [ -z "${DISPLAY:-}" ]; then exec "$here/scripts/desktop-session" "$0" "$program" "$runs"; fi

tck=$(getconf CLK_TCK)
source "$here/tests/bench/process_tree.sh"
cpu_ticks() { local t=0; for p in $(tree_pids "$1"); do
  v=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0); t=$((t + ${v:-0})); done; echo $t; }
# Wake-ups of the main thread (the GTK loop); worker threads come and go.
switches() { awk '/^(non)?voluntary_ctxt_switches/{s+=$2} END{print s+0}' /proc/"$1"/status 2>/dev/null; }

# The probe polls the screen with plain Xlib calls: the card colour of the settings page.
probe=$(dirname "$program")/../../tests/bench/first_paint_probe
[ -x "$probe" ] || { echo "not built: $probe" >&2; exit 1; }

# A fresh profile per run; the caches (GStreamer registry, font and shader caches) are kept, as on
# a user's machine after the first start, and one uncounted launch fills them.
cache=$(mktemp -d /tmp/kestrova-bench-cache.XXXXXX)
fresh_home() {  # sets root and the profile's variables in this shell
  root=$(mktemp -d /tmp/kestrova-bench.XXXXXX)
  export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
  export XDG_CACHE_HOME=$cache XDG_RUNTIME_DIR=$root/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

times=()
for i in $(seq 0 "$runs"); do
  fresh_home
  "$probe" 354 177 130 3B3B3B 10000 >"$root/paint" &
  watcher=$!
  start=$(now_ms)
  "$program" >/dev/null 2>&1 &
  pid=$!
  if wait "$watcher"; then
    [ "$i" -gt 0 ] && times+=($(($(cat "$root/paint") - start)))
  else
    echo "run $i: no first paint within the limit" >&2
  fi
  if [ "$i" -eq "$runs" ]; then
    # Measure the last run with every window built; open the tray menu too.
    sleep 3
    icon=$(for x in $(xdotool search --onlyvisible --class '^kestrova$'); do
      xwininfo -id "$x" | awk -v id="$x" '/Width:/{w=$2} /Height:/{h=$2} END{if (w <= 64 && h <= 64) print id}'; done | head -1)
    if [ -n "$icon" ]; then
      eval "$(xdotool getwindowgeometry --shell "$icon")"
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
      sleep 1
      xdotool mousemove 10 10
    fi
    sleep 2
    read -r pss private < <(memory_kb "$pid")
    procs=$(tree_pids "$pid" | wc -w)
    # Let the page's start-up loads settle before counting idle time.
    sleep 25
    c0=$(cpu_ticks "$pid") s0=$(switches "$pid")
    sleep 10
    c1=$(cpu_ticks "$pid") s1=$(switches "$pid")
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$root"
done
rm -rf "$cache"

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "launch to first paint of the settings page (ms, $runs runs): $(echo $sorted | tr '\n' ' ')"
echo "  median: $(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') ms (target <= 820)"
echo "memory, PSS of $procs processes (native + WebKit): $(mb "$pss") MB (target <= 185), private $(mb "$private") MB"
echo "idle CPU over 10 s: $(awk -v d=$((c1 - c0)) -v t="$tck" 'BEGIN{printf "%.2f", d / t / 10 * 100}')% of one core (target < 1)"
echo "context switches of the main thread over 10 s: $((s1 - s0))"
