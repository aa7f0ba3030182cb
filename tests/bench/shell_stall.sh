#!/usr/bin/env bash
# Launch to the settings page's first paint while the program's main thread is held up for D ms
# right after its first page starts loading (as on a busy machine), for several D. A window
# drawn while its page loads used to freeze the main thread for WebKit's 500 ms limit: that shows
# as a jump of about half a second over D.
#   tests/bench/shell_stall.sh [build/src/app/kestrova] [runs] [delays in ms...]
# Without a display it runs itself inside scripts/desktop-session (through shell_ab.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${1:-$here/build/src/app/kestrova}")
runs=${2:-5}
shift $(($# > 2 ? 2 : $#))
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0 50 100 150 200 300)
shim=$(dirname "$program")/../../tests/bench/libstart_delay.so
[ -f "$shim" ] || { echo "not built: $shim" >&2; exit 1; }
shim=$(realpath "$shim")

# shell_ab.sh wants programs named kestrova: one small launcher per delay.
dir=$(mktemp -d /tmp/kestrova-stall.XXXXXX)
trap 'rm -rf "$dir"' EXIT
launchers=()
for d in "${delays[@]}"; do
  mkdir -p "$dir/delay-$d"
  printf '#!/bin/sh\nLD_PRELOAD=%s KESTROVA_BENCH_DELAY_MS=%s exec %s "$@"\n' "$shim" "$d" "$program" \
    >"$dir/delay-$d/kestrova"
  chmod +x "$dir/delay-$d/kestrova"
  launchers+=("$dir/delay-$d/kestrova")
done
KESTROVA_PAINT_PROBE=${KESTROVA_PAINT_PROBE:-$(dirname "$program")/../../tests/bench/first_paint_probe} \
  "$here/tests/bench/shell_ab.sh" "$runs" "${launchers[@]}" 2>/dev/null | grep 'first paint' | sed -E "s|$dir/delay-([0-9]+)/kestrova:|main thread held up \1 ms:|"
