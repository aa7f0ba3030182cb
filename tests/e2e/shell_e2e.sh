#!/usr/bin/env bash
# End-to-end checks of the desktop shell with the real program in the virtual desktop session.
#   shell_e2e.sh CASE KESTROVA BRIDGE_PROBE XTEST_KEY DEFAULT_ARTIFACTS
# Each case gets a fresh home, data and runtime folder. Screenshots go to
# ${KESTROVA_ARTIFACTS:-DEFAULT_ARTIFACTS}/shell/.
set -uo pipefail
case_name=$1 kestrova=$2 probe=$3 xtest_key=$4 default_artifacts=$5
here=$(cd "$(dirname "$0")" && pwd)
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
win=""
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1${win:+ (settings window now: $(geometry_of "$win"))}"; failures=$((failures + 1)); fi
}

start() {  # start PROGRAM [ENV...]: runs it in the background, its pid in $app
  env "${@:2}" "$1" >"$root/app.log" 2>&1 &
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
# The session keyring's login collection: locked by a call, unlocked as a user does, by typing the
# session's password into the unlock prompt that a lookup opens.
LOGIN=/org/freedesktop/secrets/collection/login
lock_login() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "['$LOGIN']" >/dev/null
}
login_locked() {
  gdbus call --session --dest org.freedesktop.secrets --object-path $LOGIN \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked | grep -q true
}
export -f login_locked
export LOGIN
wait_for_prompt() {  # wait_for_prompt SECONDS -> the unlock prompt's window
  local end=$((SECONDS + $1)) w
  while [ $SECONDS -lt "$end" ]; do
    w=$(xdotool search --onlyvisible --name '^Unlock Login Keyring$' 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
cancel_prompt() {  # cancel_prompt WINDOW: Escape, as the user would press it
  xdotool windowactivate --sync "$1" 2>/dev/null
  sleep 0.3
  "$xtest_key" escape tap
}
unlock_login() {
  login_locked || return 0
  secret-tool lookup service school.orbalin.kestrova account asr_api_key >/dev/null 2>&1 &
  local lookup=$! w
  if w=$(wait_for_prompt 20); then
    xdotool windowactivate --sync "$w" 2>/dev/null
    sleep 0.3
    xdotool type --delay 20 fixed-pw
    xdotool key Return
  fi
  wait "$lookup"
}
geometry_of() {  # geometry_of WINDOW -> "X Y WIDTH HEIGHT" as the X server has it
  xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2}
    /Height:/{h=$2} END{print x, y, w, h}'
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable && echo yes; }
hidden() { viewable "$1" >/dev/null || echo yes; }
height_is() { [ "$(geometry_of "$1" | cut -d' ' -f4)" = "$2" ] && echo yes; }
height_above() { [ "$(geometry_of "$1" | cut -d' ' -f4)" -gt "$2" ] && echo yes; }
placed_at() { [ "$(geometry_of "$1" | cut -d' ' -f1,2)" = "$2 $3" ] && viewable "$1"; }
# The centre of the settings page's showing button with this accessible name, read over the
# accessibility bus as a screen reader does (the program must run without NO_AT_BRIDGE).
button_centre() {
  /usr/bin/python3 "$here/page_reader.py" --pid "$app" --frame Kestrova 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for w in json.load(sys.stdin):
    for n in w["nodes"]:
        if n["name"] == sys.argv[1] and n["role"] == "push button" and n["showing"] and n["w"] > 0:
            print(n["x"] + n["w"] // 2, n["y"] + n["h"] // 2)
            sys.exit(0)' "$1"
}
click_button() {  # click_button NAME: true once the button was found and clicked
  local at
  at=$(wait_for 10 button_centre "$1" && button_centre "$1") || return 1
  [ -n "$at" ] || return 1
  xdotool mousemove $at click 1
}
icon_centre() {  # the tray icon's centre, rounded as the program rounds it
  local icon
  icon=$(tray_icons | head -1)
  [ -n "$icon" ] || return 1
  geometry_of "$icon" | awk '{printf "%d %d\n", int($1 + $3 * 0.5 + 0.5), int($2 + $4 * 0.5 + 0.5)}'
}
# Where a menu of MW x MH must land for an icon centre X: at X, 58 px above the bottom of the work
# area (the one work area of this single-monitor session), moved left and up as far as the whole
# menu needs to stay inside it, never past its left or top edge.
menu_spot() {  # menu_spot X MW MH
  local wax way waw wah
  read -r wax way waw wah _ < <(xprop -root _NET_WORKAREA | sed -E 's/.*= //; s/,/ /g')
  local left=$1 lift=58
  [ "$left" -gt $((wax + waw - $2)) ] && left=$((wax + waw - $2))
  [ "$left" -lt "$wax" ] && left=$wax
  [ "$3" -gt "$lift" ] && lift=$3
  local top=$((way + wah - lift))
  [ "$top" -lt "$way" ] && top=$way
  echo "$left $top"
}
screen_size() { xdpyinfo | awk '/dimensions:/{sub("x", " ", $2); print $2; exit}'; }
# The tray host's panel moved to the left end of the screen's bottom edge.
tray_to_left() {
  local panel
  panel=$(xdotool search --onlyvisible --class '^trayer$' | head -1)
  [ -n "$panel" ] || return 1
  read -r _ py _ _ < <(geometry_of "$panel")
  xdotool windowmove "$panel" 0 "$py"
}
# No line of GTK, GDK or GLib criticals in a program's output.
no_criticals() { ! grep -E '(Gdk|Gtk|GLib|GLib-GObject)-CRITICAL' "$1"; }
tray_to_right() {
  local panel pw py sw
  panel=$(xdotool search --onlyvisible --class '^trayer$' | head -1)
  [ -n "$panel" ] || return 1
  read -r _ py pw _ < <(geometry_of "$panel")
  read -r sw _ < <(screen_size)
  xdotool windowmove "$panel" $((sw - pw)) "$py"
}

# GL in a process: mesa's EGL or GLX vendor library or a DRI driver among its mappings.
maps_gl() { grep -qE 'libEGL_mesa|libGLX_mesa|_dri\.so' "/proc/$1/maps" && echo yes; }
web_process_of() { for c in $(ps -o pid= --ppid "$1"); do [ "$(cat "/proc/$c/comm")" = WebKitWebProces ] && echo "$c"; done; }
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
  # The pages are drawn in the web process: only it has a GL driver.
  web=$(web_process_of "$app" | head -1)
  check "the program's own process has no GL driver" test -z "$(maps_gl "$app")"
  check "its web process has one" test -n "${web:-}" -a -n "$(maps_gl "${web:-0}")"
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
tray_menu|tray_menu_scale2|tray_menu_left|tray_menu_left_scale2)
  scale=1
  case $case_name in *scale2) scale=2;; esac
  start "$kestrova" GDK_SCALE=$scale
  check "the tray icon is in the tray" wait_for 15 tray_icons
  sleep 1
  case $case_name in tray_menu_left*)
    trap 'tray_to_right; cleanup' EXIT
    check "the tray host moves to the left edge" tray_to_left
    sleep 0.5;;
  esac
  read -r cx cy < <(icon_centre)
  mw=$((100 * scale)) mh=$((58 * scale))
  read -r ex ey < <(menu_spot "$cx" $mw $mh)
  read -r sw sh < <(screen_size)
  open_menu() {
    xdotool mousemove "$cx" "$cy" click 3
    wait_for 10 windows_sized "${mw}x${mh}" >/dev/null
    menu=$(windows_sized "${mw}x${mh}" | head -1 | cut -d' ' -f1)
    [ -n "$menu" ]
  }
  check "a right click on the icon at ($cx,$cy) shows the tray menu" open_menu
  if [ -n "${menu:-}" ]; then
    read -r mx my _ _ < <(geometry_of "$menu")
    # Exactly at the computed point: the window manager moves nothing. At scale 2 a position is
    # a whole logical pixel.
    slack=$((scale - 1))
    check "the menu's left edge is at $ex (got $mx)" test $((mx - ex)) -ge -$slack -a $((mx - ex)) -le $slack
    check "the menu's top is at $ey (got $my)" test $((my - ey)) -ge -$slack -a $((my - ey)) -le $slack
    check "the whole menu ${mw}x${mh}+$mx+$my is on the ${sw}x${sh} screen" \
      test "$mx" -ge 0 -a "$my" -ge 0 -a $((mx + mw)) -le "$sw" -a $((my + mh)) -le "$sh"
    import -window root "$artifacts/$case_name.png"
    xdotool key Escape
    check "Escape hides the menu" wait_for 5 hidden "$menu"
    check "a second right click shows it again" open_menu
    xdotool mousemove 200 200 click 1
    check "a click outside hides the menu" wait_for 5 hidden "$menu"
    check "the menu shows again" open_menu
    xdotool mousemove $((mx + 20 * scale)) $((my + 12 * scale)) click 1
    check "its first entry, 设置中心, hides the menu" wait_for 5 hidden "$menu"
    check "and shows the settings window" wait_for 10 windows_sized "$((354 * scale))x"
    check "the menu shows once more" open_menu
    read -r mx my _ _ < <(geometry_of "$menu")
    # 退出, the second entry, where the menu shows it.
    xdotool mousemove $((mx + 30 * scale)) $((my + 41 * scale)) click 1
    ended() { kill -0 "$app" 2>/dev/null || echo yes; }
    check "its second entry, 退出, ends the program" wait_for 10 ended
  fi
  ;;
settings_window)
  # Read over the accessibility bus: the program keeps its accessibility bridge.
  start "$kestrova" -u NO_AT_BRIDGE
  check "the settings window appears" wait_for 15 settings_window
  check "the page paints its card" wait_for 10 card_visible
  win=$(settings_window | head -1 | cut -d' ' -f1)
  # Without a key the page's content is short: the window sits on its 152 px floor.
  check "the short page gives the 152 px floor" wait_for 10 height_is "$win" 152
  check "更多设置 opens" click_button 更多设置
  check "the window grows with the page" wait_for 10 height_above "$win" 250
  grown=$(geometry_of "$win" | cut -d' ' -f4)
  check "更多设置 closes" click_button 更多设置
  check "the window shrinks back to 152 (from $grown)" wait_for 10 height_is "$win" 152

  # Dragged by its page, by 120 px right and 90 up, in small steps as a hand would.
  read -r x0 y0 _ _ < <(geometry_of "$win")
  xdotool mousemove $((x0 + 177)) $((y0 + 135)) mousedown 1
  for i in 1 2 3 4 5 6; do xdotool mousemove $((x0 + 177 + 20 * i)) $((y0 + 135 - 15 * i)); sleep 0.05; done
  xdotool mouseup 1
  check "the page moves its window" wait_for 5 placed_at "$win" $((x0 + 120)) $((y0 - 90))
  # A fast drag: 200 px left and 100 up in four moves of 50 and 25 px, the window moving between them.
  read -r x0 y0 _ _ < <(geometry_of "$win")
  xdotool mousemove $((x0 + 177)) $((y0 + 135)) mousedown 1
  sleep 0.3
  for i in 1 2 3 4; do xdotool mousemove $((x0 + 177 - 50 * i)) $((y0 + 135 - 25 * i)); sleep 0.05; done
  sleep 0.3
  xdotool mouseup 1
  near() {  # near WINDOW X Y: within 2 px of (X, Y)
    local x y
    read -r x y _ _ < <(geometry_of "$1")
    [ $((x - $2)) -ge -2 ] && [ $((x - $2)) -le 2 ] && [ $((y - $3)) -ge -2 ] && [ $((y - $3)) -le 2 ] && echo yes
  }
  check "a fast drag lands the window at ($((x0 - 200)),$((y0 - 100)))" wait_for 5 near "$win" $((x0 - 200)) $((y0 - 100))
  read -r px py _ _ < <(geometry_of "$win")
  shown_again() {  # shown_again HOW: after ✕, HOW shows the window where it was left
    click_button 隐藏面板 && wait_for 5 hidden "$win" >/dev/null || return 1
    "$@" >/dev/null 2>&1
    wait_for 10 placed_at "$win" "$px" "$py"
  }
  double_click_icon() {
    local icon
    icon=$(tray_icons | head -1)
    read -r ix iy iw ih < <(geometry_of "$icon")
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click --repeat 2 --delay 80 1
  }
  check "shown from the tray at ($px,$py)" shown_again double_click_icon
  check "shown by a second launch at ($px,$py)" shown_again timeout 10 "$kestrova"
  # Right Alt without a key: the voice input is refused and the window asks for setup.
  check "shown for setup-required at ($px,$py)" shown_again "$xtest_key" ralt tap
  import -window root "$artifacts/settings_window.png"
  ;;
bridge)
  out=$(timeout 40 "$probe" 2>"$root/probe.err")
  rc=$?
  echo "$out"
  check "the probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  report() { echo "$out" | grep "\"view\":\"$1\""; }
  has() { report "$1" | grep -qF -- "$2"; }
  lacks() { ! report "$1" | grep -qF -- "$2"; }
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
  check "settings: the transcript reached the page" has settings 'indicator-status:{\"phase\":\"pasted\"'
  check "settings: usage updates reached the page" has settings 'usage-stats-updated:null'
  check "indicator: the transcript reached the page" has indicator 'indicator-status:{\"phase\":\"pasted\"'
  check "indicator: no usage updates" lacks indicator usage-stats-updated
  check "tray-menu: no transcript" lacks tray-menu indicator-status
  check "tray-menu: no native event at all" has tray-menu '"events":[]'
  for view in settings indicator tray-menu; do
    check "$view: an event no view listens to reaches no page" lacks "$view" probe-event
  done
  ;;
locked_keyring)
  # The login collection locked: the page asks for the key's status and the keyring's unlock
  # prompt opens. Meanwhile the page's other calls are answered at once; the cancelled prompt
  # answers the status call with an error. A clear of the key, its prompt cancelled too, fails
  # and leaves the key stored.
  printf 'sk-locked-0123456789' | secret-tool store --label='Kestrova asr_api_key' xdg:schema \
    com.halvorn.kestrova.Credential service school.orbalin.kestrova account asr_api_key
  lock_login
  check "the login collection is locked" login_locked
  timeout 90 "$probe" --locked-keyring >"$root/probe.out" 2>"$root/probe.err" &
  probe_pid=$!
  prompt=$(wait_for_prompt 30)
  check "the keyring's unlock prompt opened" test -n "$prompt"
  sleep 2  # the page's calls go on while the prompt is open
  [ -n "$prompt" ] && cancel_prompt "$prompt"
  # Then the page clears the key: a second prompt, cancelled as well.
  wait_for 10 bash -c "xdotool search --onlyvisible --name '^Unlock Login Keyring\$' >/dev/null || echo gone" >/dev/null
  second=$(wait_for_prompt 30)
  check "clearing the key asked for the unlock" test -n "$second"
  [ -n "$second" ] && cancel_prompt "$second"
  wait "$probe_pid"
  rc=$?
  cat "$root/probe.out"
  check "the probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  report=$(grep '"view":"settings"' "$root/probe.out")
  field() { python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(json.dumps(eval(sys.argv[2], {}, r)))' "$report" "$1"; }
  check "the status call got one error reply" test "$(field 'status["reply"]')" = \
    '{"ok": false, "error": "failed to read secret status: Couldn'"'"'t access platform secure storage: the keyring was not unlocked"}'
  check "other calls were answered while the prompt was open (got $(field answered))" test "$(field 'answered >= 10')" = true
  check "each within 100 ms (slowest $(field slowestMs) ms)" test "$(field 'slowestMs < 100')" = true
  check "none of them failed" test "$(field failed)" = "[]"
  check "the refused clear is an error" test "$(field 'cleared')" = \
    '{"ok": false, "error": "failed to clear secret: Couldn'"'"'t access platform secure storage: the keyring was not unlocked"}'
  unlock_login
  check "the login collection is unlocked again" bash -c '! login_locked'
  check "the key is still stored" test "$(secret-tool lookup service school.orbalin.kestrova account asr_api_key)" = \
    sk-locked-0123456789
  [ $failures -eq 0 ] || { echo "--- probe stderr"; grep -v dbus-daemon "$root/probe.err" | tail -20; }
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
page_unpaired_surrogate)
  # The real page saves a rule holding a lone surrogate through the real bridge, with U+FFFD in
  # its place, and reads it back after a reload ($probe is the page probe here).
  out=$(timeout 60 "$probe" "$here/page_probe/probe_helpers.js" "$here/page_probe/page_probe.js" 2>"$root/probe.err")
  rc=$?
  echo "$out"
  check "the page probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  check "the rule was read back with U+FFFD in place of the lone half" grep -qF '"read":"replaced"' <<<"$out"
  prefs=$XDG_DATA_HOME/Kestrova/preferences.json
  check "the preferences file holds the rule as UTF-8" grep -qF "规则�尾" "$prefs"
  [ $failures -eq 0 ] || { echo "--- probe stderr"; grep -v dbus-daemon "$root/probe.err" | tail -20; }
  ;;
page_dialogs_fit)
  # A usage log of a busy user: five-digit counts, costs of four decimals today and above one
  # yuan for the month and all time. The real page, in the real web view with the session's
  # fonts, shows every usage row, the note and the rule dialog inside their boxes and the window.
  mkdir -p "$XDG_DATA_HOME/Kestrova"
  python3 - "$XDG_DATA_HOME/Kestrova/usage-events.jsonl" "$(date +%F)" "$(date +%Y-%m)" <<'PY'
import json, sys
path, today, month = sys.argv[1:]
other_day = month + ("-02" if today.endswith("-01") else "-01")
def line(day, model):
    return json.dumps({"createdAt": day + "T10:00:00+00:00", "localDay": day, "localMonth": day[:7],
                       "asrModel": "qwen3-asr-flash", "polishModel": model, "audioMs": 15741,
                       "outputChars": 286, "promptTokens": 190, "completionTokens": 64, "totalTokens": 254,
                       "asrCostCny": 0.00126, "polishCostCny": 0.0016, "totalCostCny": 0.00286,
                       "result": "pasted", "usageMissing": False}, separators=(",", ":"))
with open(path, "w", encoding="utf-8") as f:
    for i in range(345):
        f.write(line(today, "qwen-flash" if i % 5 == 0 else "qwen-plus") + "\n")
    for i in range(2000):
        f.write(line(other_day, "qwen-plus") + "\n")
    for i in range(10000):
        f.write(line("2025-03-14", "qwen-flash") + "\n")
PY
  out=$(timeout 60 "$probe" "$here/page_probe/probe_helpers.js" "$here/page_probe/dialogs_fit.js" 2>"$root/probe.err")
  rc=$?
  echo "$out"
  check "the page probe ends through quit with 0 (got $rc)" test "$rc" -eq 0
  for period in today month all; do
    check "$period: every usage part inside the box, the box inside the window, nothing scrolls" \
      python3 -c 'import json,sys; u=json.loads(sys.argv[1])["usage"][sys.argv[2]]; sys.exit(1 if u["faults"] or u["rows"] != 2 else 0)' "$out" "$period"
  done
  check "today's figures as the log adds them up" grep -qF '"figures":["91 分钟","98,670 字","345 次","语音识别 · 91 分钟","¥0.4347","文本整理 · 87,630 tokens","¥0.5520"]' <<<"$out"
  check "all time counts five digits of calls" grep -qF '"12,345 次"' <<<"$out"
  check "the window shrinks back once the usage dialog closes" \
    python3 -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if r["windowAfterUsage"] < r["usage"]["today"]["window"] else 1)' "$out"
  check "the note shows" grep -qF '"note":"仅本机估算，实际账单以服务商为准。"' <<<"$out"
  check "the rule dialog inside the window and the default rule without a scroll bar" \
    python3 -c 'import json,sys; r=json.loads(sys.argv[1])["rule"]; sys.exit(1 if r["faults"] or r["scroll"] > r["client"] else 0)' "$out"
  check "no focus ring on a button the page focused" grep -qF '"consoleFocus":{"focused":true,"outline":"none"}' <<<"$out"
  [ $failures -eq 0 ] || { echo "--- probe stderr"; grep -v dbus-daemon "$root/probe.err" | tail -20; }
  ;;
*) echo "unknown case $case_name"; exit 2;;
esac
for out in "$root/app.log" "$root/probe.err" "$root/second.log"; do
  [ -f "$out" ] && check "no GTK, GDK or GLib critical in $(basename "$out")" no_criticals "$out"
done

if [ $failures -ne 0 ]; then
  echo "--- program output"; cat "$root/app.log" 2>/dev/null | grep -v dbus-daemon | tail -20
  exit 1
fi
