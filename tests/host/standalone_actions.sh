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
    # The window keeps the X focus from here on; keys go to it as typed.
    # (Activating a window again, as xdotool windowfocus does, hands the
    # keyboard to the editor a moment later, as a window manager's
    # activation does before anyone types.)
    key() { xdotool key "$@"; }
    activate() { xdotool windowfocus --sync "$window"; sleep 0.2; }
    shot() { [ -n "$shots" ] && import -window root "$shots/$1" 2>/dev/null; return 0; }

    # The help fades in half a second after the window opens. With no click,
    # the keys reach the editor: H closes the help and remembers that, T
    # changes the theme.
    sleep 1.5
    shot standalone-help.png
    activate
    settings="$KELO_SETTINGS_DIR/ui-settings.json"
    setting() { grep -q "$1" "$settings" 2>/dev/null; }
    until_setting() {
        for _ in $(seq 1 30); do setting "$1" && return 0; sleep 0.1; done
        return 1
    }
    key h
    until_setting '"show_help_on_startup": false' || fail "H did not close the help without a click"
    theme="$(sed -n 's/.*"theme": *"\([^"]*\)".*/\1/p' "$settings" 2>/dev/null)"
    key t
    for _ in $(seq 1 30); do
        now="$(sed -n 's/.*"theme": *"\([^"]*\)".*/\1/p' "$settings" 2>/dev/null)"
        [ -n "$now" ] && [ "$now" != "$theme" ] && break
        sleep 0.1
    done
    [ -n "$now" ] && [ "$now" != "$theme" ] || fail "T did not change the theme ('$theme')"

    # Holds under the server's key autorepeat (repeats from about 0.66 s):
    # Z held 1.4 s saves the presets every time, Z held 0.5 s never.
    presets="$KELO_SETTINGS_DIR/presets.json"
    # (A hand takes a moment between two holds.)
    hold() { sleep 0.2; xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; }
    for try in 1 2 3 4 5 6; do
        rm -f "$presets"
        hold z 1.4
        for _ in $(seq 1 20); do [ -f "$presets" ] && break; sleep 0.05; done
        [ -f "$presets" ] || fail "Z held 1.4 s did not save the presets (try $try)"
    done
    rm -f "$presets"
    hold z 0.5
    sleep 0.7
    [ -f "$presets" ] && fail "Z held 0.5 s saved the presets"

    # A dialog (the session chooser, opened by holding O) takes the keyboard;
    # once it is closed the window's keys work again without a click.
    hold o 1.4
    dialog=""
    for _ in $(seq 1 50); do
        dialog="$(xdotool search --name 'Save Session Archive' 2>/dev/null | head -n 1)"
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "O held 1.4 s opened no chooser"
    xdotool windowfocus --sync "$dialog" key Escape
    for _ in $(seq 1 50); do
        xdotool search --name 'Save Session Archive' >/dev/null 2>&1 || break
        sleep 0.1
    done
    theme="$now"
    activate
    key t
    for _ in $(seq 1 30); do
        now="$(sed -n 's/.*"theme": *"\([^"]*\)".*/\1/p' "$settings" 2>/dev/null)"
        [ "$now" != "$theme" ] && break
        sleep 0.1
    done
    [ "$now" != "$theme" ] || fail "T after the chooser closed did not change the theme"

    # Ctrl held shows the parameter map (its cells' borders and names change
    # tens of thousands of the window's pixels); its release hides it again
    # (the window then differs from before only where the outline wobbled).
    # The hovered cell is highlighted.
    looks="$(mktemp -d)"
    look() { import -window "$window" "$looks/$1.png" 2>/dev/null; }
    differ() { compare -fuzz 10% -metric AE "$looks/$1.png" "$looks/$2.png" null: 2>&1 | cut -d' ' -f1; }
    look before
    xdotool mousemove --window "$window" 120 80 keydown ctrl
    sleep 0.4
    look shown
    shot standalone-parameter-map.png
    xdotool keyup ctrl
    sleep 0.4
    look after
    shown="$(differ before shown)"
    after="$(differ before after)"
    echo "[actions] parameter map: $shown pixels changed, $after after the release" >&2
    rm -rf "$looks"
    [ "${shown%.*}" -gt 10000 ] 2>/dev/null \
        || fail "Ctrl held did not show the parameter map (${shown:-?} pixels changed)"
    [ "${after%.*}" -lt $(( ${shown%.*} / 4 )) ] 2>/dev/null \
        || fail "the parameter map stayed after Ctrl's release (${after:-?} pixels differ from before, ${shown} with it)"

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

if ! "$here/../support/virtual_display.sh" -s "-screen 0 1280x1024x24" "$0" --inside "$app" "$drop" "$work" "$shots"; then
    echo "----- application log"; cat "$work/log"; exit 1
fi
