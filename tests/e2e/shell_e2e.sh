#!/usr/bin/env bash
# End-to-end checks of the desktop shell with the real program in the virtual desktop session.
#   shell_e2e.sh CASE KESTROVA BRIDGE_PROBE DEFAULT_ARTIFACTS
# Each case gets a fresh home, data and runtime folder. Screenshots go to
# ${KESTROVA_ARTIFACTS:-DEFAULT_ARTIFACTS}/shell/.
set -uo pipefail
case_name=$1 kestrova=$2 probe=$3 default_artifacts=$4
[ -n "${DISPLAY:-}" ] || { echo "needs a display: run inside scripts/desktop-session"; exit 1; }

root=$(mktemp -d /tmp/kestrova-e2e.XXXXXX)
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
export XDG_CACHE_HOME=$root/home/.cache XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
artifacts=${KESTROVA_ARTIFACTS:-$default_artifacts}/shell
mkdir -p "$artifacts"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

start() {  # start PROGRAM: runs it in the background, its pid in $app
  "$1" >"$root/app.log" 2>&1 &
  app=$!
  pids+=("$app")
}

# Viewable windows of the program with the given size ("354x" matches any height).
windows_sized() {
  for w in $(xdotool search --onlyvisible --class '^kestrova$' 2>/dev/null); do
    local g
    g=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    case "$g" in $1*) echo "$w $g";; esac
  done
}
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND prints something
  local end=$((SECONDS + $1))
  while [ $SECONDS -lt "$end" ]; do
    [ -n "$("${@:2}")" ] && return 0
    sleep 0.1
  done
  return 1
}
settings_window() { windows_sized 354x; }
tray_icons() {
  # GtkStatusIcon maps its small window only once the tray host has embedded it.
  for w in $(xdotool search --onlyvisible --class '^kestrova$' 2>/dev/null); do
    xwininfo -id "$w" | awk -v id="$w" '/Width:/{w=$2} /Height:/{h=$2} END{if (w <= 64 && h <= 64) print id}'
  done
}
not_blank() {  # not_blank FILE: more than a handful of colours
  local n
  n=$(convert "$1" -format '%k' info:)
  [ "$n" -gt 20 ]
}
pixel_at() {  # pixel_at X Y -> "R,G,B" from the screen
  import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null | tail -1 |
    sed -E 's/.*#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2}).*/\1\2\3/'
}
card_pixel() {  # the colour in the middle of the settings window's lower part
  local w x y
  w=$(settings_window | head -1 | cut -d' ' -f1)
  [ -n "$w" ] || return 1
  x=$(xwininfo -id "$w" | awk '/Absolute upper-left X:/{print $4}')
  y=$(xwininfo -id "$w" | awk '/Absolute upper-left Y:/{print $4}')
  pixel_at $((x + 177)) $((y + 130))
}
card_visible() { [ "$(card_pixel)" = "3B3B3B" ] && echo yes; }
hidden_start() {
  mkdir -p "$XDG_DATA_HOME/Kestrova"
  printf '{\n  "startupHiddenPanel": true\n}' >"$XDG_DATA_HOME/Kestrova/preferences.json"
}

case $case_name in
starts_visible)
  start "$kestrova"
  check "the settings window appears" wait_for 15 settings_window
  check "the tray icon is in the tray" wait_for 10 tray_icons
  check "the page paints its card" wait_for 10 card_visible
  geometry=$(settings_window | head -1 | cut -d' ' -f2)
  height=${geometry#354x}
  check "the window is 354 wide and 152..562 high (got $geometry)" test "$height" -ge 152 -a "$height" -le 562
  import -window root "$artifacts/starts_visible.png"
  check "the screenshot is not blank ($artifacts/starts_visible.png)" not_blank "$artifacts/starts_visible.png"
  check "exactly one settings window" test "$(settings_window | wc -l)" -eq 1
  ;;
starts_hidden)
  hidden_start
  start "$kestrova"
  check "the tray icon is in the tray" wait_for 15 tray_icons
  sleep 2
  check "the settings window stays hidden" test -z "$(settings_window)"
  import -window root "$artifacts/starts_hidden.png"
  ;;
second_launch)
  hidden_start
  start "$kestrova"
  first=$app
  check "the first launch puts its icon in the tray" wait_for 15 tray_icons
  begin=$SECONDS
  timeout 10 "$kestrova" >"$root/second.log" 2>&1
  rc=$?
  check "the second launch exits 0 (got $rc)" test "$rc" -eq 0
  check "the second launch ends at once" test $((SECONDS - begin)) -le 3
  check "the running instance shows its settings window" wait_for 10 settings_window
  check "still one tray icon" test "$(tray_icons | wc -l)" -eq 1
  check "the first instance still runs" kill -0 "$first"
  import -window root "$artifacts/second_launch.png"
  ;;
tray_menu)
  start "$kestrova"
  check "the tray icon is in the tray" wait_for 15 tray_icons
  sleep 1
  icon=$(tray_icons | head -1)
  ix=$(xwininfo -id "$icon" | awk '/Absolute upper-left X:/{print $4}')
  iy=$(xwininfo -id "$icon" | awk '/Absolute upper-left Y:/{print $4}')
  iw=$(xwininfo -id "$icon" | awk '/Width:/{print $2}')
  ih=$(xwininfo -id "$icon" | awk '/Height:/{print $2}')
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
  xdotool mousemove "$cx" "$cy" click 3
  check "a right click shows the tray menu" wait_for 10 windows_sized 100x58
  menu=$(windows_sized 100x58 | head -1 | cut -d' ' -f1)
  if [ -n "$menu" ]; then
    mx=$(xwininfo -id "$menu" | awk '/Absolute upper-left X:/{print $4}')
    my=$(xwininfo -id "$menu" | awk '/Absolute upper-left Y:/{print $4}')
    read -r _ _ _ wah < <(xprop -root _NET_WORKAREA | sed -E 's/.*= //; s/,/ /g')
    # The window manager keeps the menu on the screen, so near the right edge it moves left.
    sw=$(xwininfo -root | awk '/Width:/{print $2}')
    ex=$(( cx < sw - 100 ? cx : sw - 100 ))
    check "the menu's left edge is at the icon's centre, kept on screen ($mx vs $ex)" test $((mx - ex)) -ge -1 -a $((mx - ex)) -le 1
    check "the menu sits 58 px above the work area's bottom ($my vs $((wah - 58)))" test "$my" -eq $((wah - 58))
    import -window root "$artifacts/tray_menu.png"
    xdotool mousemove 200 200 click 1
    check "the menu hides when it loses the focus" bash -c "sleep 1; ! xwininfo -id $menu | grep -q IsViewable"
  fi
  ;;
bridge)
  out=$(timeout 40 "$probe" 2>"$root/probe.err")
  rc=$?
  echo "$out"
  check "the probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  report() { echo "$out" | grep "\"view\":\"$1\""; }
  has() { report "$1" | grep -qF -- "$2"; }
  for view in settings indicator tray-menu; do
    check "$view page loaded as HTML" has "$view" '"contentType":"text/html"'
    check "$view: plugin:window|hide refused" has "$view" '"hide":{"ok":false,"error":"Command plugin:window|hide not allowed by ACL"}'
    check "$view: unknown command" has "$view" '"unknown":{"ok":false,"error":"Command no_such_command not found"}'
    check "$view: no eval under the page policy" has "$view" '"evalBlocked":true'
    check "$view: no remote fetch" has "$view" '"fetchRemote":"refused"'
    check "$view: nothing outside the asset table" has "$view" '"fetchOutside":"refused"'
  done
  check "settings: version" has settings '"version":{"ok":true,"value":"0.1.4"}'
  check "indicator: version" has indicator '"version":{"ok":true,"value":"0.1.4"}'
  check "tray-menu: no shell operations" has tray-menu '"version":{"ok":false,"error":"Command plugin:app|version not allowed by ACL"}'
  check "settings: resize answered" has settings '"resize":{"ok":true,"value":null}'
  check "settings: own position" has settings '"position":{"ok":true,"value":{"x":'
  check "settings: scale factor" has settings '"scale":{"ok":true,"value":1}'
  check "settings: opener refuses files" has settings '"openBadUrl":{"ok":false'
  check "settings: broadcast reached the page" has settings 'probe-event:\"广播\"'
  check "indicator: broadcast reached every page" has indicator 'probe-event:\"广播\"'
  ;;
quit_during_preview)
  # The preview holds "recording" for 1.6 s: the quit lands inside it, with its timers pending.
  timeout 40 "$probe" --quit-during-preview >"$root/probe.out" 2>"$root/probe.err"
  rc=$?
  ended=$(date +%s%3N)
  cat "$root/probe.out"
  check "the probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  mark=$(sed -n 's/^quit requested at \([0-9]*\) after .*/\1/p' "$root/probe.out")
  check "the quit was requested" test -n "$mark"
  check "the preview was running at the quit" grep -qF 'indicator-status:{\"phase\":\"recording\"' "$root/probe.out"
  check "the process ended within a second of the quit ($((ended - ${mark:-0})) ms)" test $((ended - ${mark:-0})) -lt 1000
  check "nothing critical printed after the quit" bash -c "! grep -q CRITICAL <(sed -n '/quit requested/,\$p' '$root/probe.err')"
  ;;
*) echo "unknown case $case_name"; exit 2;;
esac

if [ $failures -ne 0 ]; then
  echo "--- program output"; cat "$root/app.log" 2>/dev/null | grep -v dbus-daemon | tail -20
  exit 1
fi
