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
now_ms() { date +%s%3N; }
tree_pids() {  # the process and all its descendants
  local all=("$1") frontier=("$1")
  while [ ${#frontier[@]} -gt 0 ]; do
    local next=()
    for p in "${frontier[@]}"; do
      for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do next+=("$c"); all+=("$c"); done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}
pss_kb() { local t=0; for p in $(tree_pids "$1"); do
  v=$(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0); t=$((t + ${v:-0})); done; echo $t; }
cpu_ticks() { local t=0; for p in $(tree_pids "$1"); do
  v=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0); t=$((t + ${v:-0})); done; echo $t; }
# Wake-ups of the main thread (the GTK loop); worker threads come and go.
switches() { awk '/^(non)?voluntary_ctxt_switches/{s+=$2} END{print s+0}' /proc/"$1"/status 2>/dev/null; }

settings_window() {
  for w in $(xdotool search --onlyvisible --class '^kestrova$' 2>/dev/null); do
    xwininfo -id "$w" | awk -v id="$w" '/Width:/{w=$2} END{if (w == 354) print id}'
  done | head -1
}
painted() {  # the card colour in the settings window
  local w=$1 x y
  x=$(xwininfo -id "$w" | awk '/Absolute upper-left X:/{print $4}')
  y=$(xwininfo -id "$w" | awk '/Absolute upper-left Y:/{print $4}')
  import -window root -crop "1x1+$((x + 177))+$((y + 130))" +repage -depth 8 txt:- 2>/dev/null | grep -q '#3B3B3B'
}

fresh_home() {
  local root
  root=$(mktemp -d /tmp/kestrova-bench.XXXXXX)
  export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
  export XDG_CACHE_HOME=$root/home/.cache XDG_RUNTIME_DIR=$root/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  echo "$root"
}

times=()
for i in $(seq 1 "$runs"); do
  root=$(fresh_home)
  start=$(now_ms)
  "$program" >/dev/null 2>&1 &
  pid=$!
  w=""
  for _ in $(seq 1 500); do
    w=$(settings_window)
    if [ -n "$w" ] && painted "$w"; then break; fi
    w=""
    sleep 0.01
  done
  end=$(now_ms)
  [ -n "$w" ] && times+=($((end - start))) || echo "run $i: no first paint within the limit" >&2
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
    pss=$(pss_kb "$pid")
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

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "launch to first paint of the settings page (ms, $runs runs): $(echo $sorted | tr '\n' ' ')"
echo "  median: $(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') ms (target < 1000)"
echo "memory, PSS of $procs processes (native + WebKit): $((pss / 1024)) MB (target < 200)"
echo "idle CPU over 10 s: $(awk -v d=$((c1 - c0)) -v t="$tck" 'BEGIN{printf "%.2f", d / t / 10 * 100}')% of one core (target < 1)"
echo "context switches of the main thread over 10 s: $((s1 - s0))"
