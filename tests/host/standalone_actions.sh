#!/usr/bin/env bash
# The standalone application under a virtual display, driven as a user drives
# it: real X key events to its window (xdotool) and a real drop of a
# generated WAV file onto it (XDND, as a file manager drops), with the effect
# read back through the scripting runtime's view of the loops.
# Usage: standalone_actions.sh <standalone executable> <XDND drop tool> [screenshot folder]
# With a screenshot folder, pictures of the help overlay, the parameter map
# and the window after the drop are saved there.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = "--inside" ]; then
    app="$2"; drop="$3"; work="$4"; shots="${5:-}"
    log="$work/log"
    "$app" >"$log" 2>&1 &
    pid=$!
    trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
    fail() { echo "[actions] $*"; exit 1; }

    port=""
    for _ in $(seq 1 300); do
        port="$(sed -n 's|^\[tavi\] runtime listening on ws://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$log" | head -n 1)"
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the application exited early"
        sleep 0.1
    done
    [ -n "$port" ] || fail "the scripting runtime did not start"

    # The window that takes the keyboard focus is the application's own.
    window=""
    for _ in $(seq 1 50); do
        for id in $(xdotool search --name '^KELO$' 2>/dev/null); do
            if xdotool windowfocus --sync "$id" 2>/dev/null && [ "$(xdotool getwindowfocus)" = "$id" ]; then
                window="$id"; break 2
            fi
        done
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window titled KELO takes the focus"

    lua() { /usr/bin/python3 "$here/standalone_lua.py" "$port" "$1"; }
    # The one loop as "recording playing seconds" (a drop makes the loop
    # anew, and the scripts see it under a new id).
    state() {
        lua 'local s = o.get(o.list()[1]) print(tostring(s.recording) .. " " .. tostring(s.playing) .. " " .. string.format("%.2f", s.seconds))'
    }
    wait_for() {
        local s=""
        for _ in $(seq 1 50); do
            s="$(state)"
            [[ "$s" =~ $1 ]] && return 0
            sleep 0.1
        done
        fail "the loop is '$s', never '$1' ($2)"
    }
    key() { xdotool windowfocus --sync "$window" key "$@"; }
    shot() { [ -n "$shots" ] && import -window root "$shots/$1" 2>/dev/null; return 0; }

    # The help fades in half a second after the window opens.
    sleep 1.5
    shot standalone-help.png
    # A press on the help panel is taken by the help and gives the editor
    # the keyboard; H then closes the help and remembers that.
    xdotool mousemove --window "$window" 420 380 click 1
    sleep 0.2
    key h
    for _ in $(seq 1 30); do
        grep -q '"show_help_on_startup": false' "$KELO_SETTINGS_DIR/ui-settings.json" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '"show_help_on_startup": false' "$KELO_SETTINGS_DIR/ui-settings.json" 2>/dev/null \
        || fail "H did not close the help"

    # Ctrl held shows the parameter map; the hovered cell is highlighted.
    xdotool mousemove --window "$window" 120 80 keydown ctrl
    sleep 0.4
    shot standalone-parameter-map.png
    xdotool keyup ctrl
    sleep 0.2

    # R records the selected (and only) loop and stops its recording; P and
    # Space play and stop it.
    wait_for '^false ' "not recording at start"
    key r
    wait_for '^true ' "R starts recording"
    key r
    wait_for '^false ' "R again stops recording"
    if [[ "$(state)" =~ ^false\ false ]]; then key p; fi
    wait_for '^false true ' "playing"
    key space
    wait_for '^false false ' "Space stops it"
    key p
    wait_for '^false true ' "P plays it again"

    # A 1.5 s WAV file dropped onto the window replaces the loop's audio and
    # plays in it.
    wav="$work/dropped take.wav"
    /usr/bin/python3 - "$wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    frames = b"".join(struct.pack("<hh", v, v) for v in
                      (int(8000 * math.sin(2 * math.pi * 330 * i / 48000)) for i in range(72000)))
    w.writeframes(frames)
PY
    "$drop" "$window" "$wav" || fail "the drop did not finish"
    # Its 72000 frames last 1.5 s at the file's rate, 1.63 s counted at the
    # 44.1 kHz the null device runs the engine at.
    wait_for '^false true 1\.(50|63)$' "the dropped file plays in the loop"
    grep -qF "[drop] import kind=files file=\"$wav\" success=1" "$log" || fail "no successful import logged"
    first="$(lua 'print(o.get(o.list()[1]).pos)')"
    sleep 0.3
    second="$(lua 'print(o.get(o.list()[1]).pos)')"
    [ "$first" != "$second" ] || fail "the dropped file's loop does not move ($first)"
    shot standalone-dropped.png
    echo "[actions] keys and drop reached the processor"
    exit 0
fi

app="$1"; drop="$2"; shots="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Never the user's settings; ALSA's null device stands in for a sound card,
# so the application runs audio blocks.
export HOME="$work/home" KELO_SETTINGS_DIR="$work/settings" KELO_UI_SCALE=1
mkdir -p "$HOME"
printf 'pcm.!default {\n    type null\n}\n' >"$HOME/.asoundrc"
[ -n "$shots" ] && mkdir -p "$shots"

if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside "$app" "$drop" "$work" "$shots"; then
    echo "----- application log"; cat "$work/log"; exit 1
fi
