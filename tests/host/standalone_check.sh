#!/usr/bin/env bash
# Starts the standalone application under a virtual display, waits until its
# processor is built and its window is open, and checks what it logged.
# Usage: standalone_check.sh <path to the standalone executable>
# With KELO_SCREENSHOT_FILE set, the screen with the window open is saved there.
set -uo pipefail

if [ "${1:-}" = "--inside" ]; then
    app="$2"; log="$3"
    "$app" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 200); do
        grep -q "createEditor" "$log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    # The main window carries the plug-in's name as title and class.
    window=0
    for _ in $(seq 1 50); do
        if xwininfo -root -tree | grep -qF '"KELO": ("KELO" "KELO")'; then window=1; break; fi
        sleep 0.1
    done
    # A picture of the screen for people to look at (ImageMagick): a second
    # loop is made through the scripting runtime and both play, on ALSA's
    # null device (set up below), so the loops move.
    if [ "$window" = 1 ] && [ -n "${KELO_SCREENSHOT_FILE:-}" ] && command -v import >/dev/null; then
        port="$(sed -n 's|^\[tavi\] runtime listening on ws://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$log" | head -n 1)"
        if [ -z "$port" ] || ! /usr/bin/python3 "$(dirname "$0")/standalone_loops.py" "$port"; then
            echo "[standalone] no second loop for the screenshot"
        fi
        sleep 1.5
        mkdir -p "$(dirname "$KELO_SCREENSHOT_FILE")"
        import -window root "$KELO_SCREENSHOT_FILE" || echo "[standalone] screenshot failed"
    fi
    alive=0; kill -0 "$pid" 2>/dev/null && alive=1
    # SIGTERM (a logout, a service manager) ends it as cleanly as Ctrl+C.
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo $? >"$log.exit"
    [ "$alive" = 1 ] || { echo "[standalone] the application exited early"; exit 1; }
    [ "$window" = 1 ] || { echo "[standalone] no window titled KELO"; exit 1; }
    exit 0
fi

app="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Never the user's settings: the application's own settings file lives under
# HOME, KELO's under KELO_SETTINGS_DIR.
export HOME="$work/home" KELO_SETTINGS_DIR="$work/settings"
mkdir -p "$HOME"
# With a screenshot wanted, ALSA's null device stands in for a sound card,
# so the application runs audio blocks (and its loops move).
if [ -n "${KELO_SCREENSHOT_FILE:-}" ]; then
    printf 'pcm.!default {\n    type null\n}\n' >"$HOME/.asoundrc"
fi

log="$work/log"
if ! "$here/../support/virtual_display.sh" "$0" --inside "$app" "$log"; then
    cat "$log"; exit 1
fi

status=0
expect() {
    if ! grep -qxF "$1" "$log"; then
        echo "[standalone] missing line: $1"; status=1
    fi
}
expect "[KELO] First-run embedded flute import loaded."
if ! printf '{\r\n  "default_flute_loaded": true\r\n}' | cmp -s - "$KELO_SETTINGS_DIR/first_run_bootstrap.json"; then
    echo "[standalone] the first-run marker was not written"; status=1
fi
expect "[monome] runtime owner claimed by processor instance"
expect "[lifecycle] processor ctor complete"
expect "[lifecycle] createEditor wrapper=standalone shuttingDown=0"
expect "[lifecycle] mic permission request skipped: unsupported platform"
expect "[lifecycle] maybeStartTaviRuntime start request wrapper=standalone"
expect "[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"
port="$(sed -n 's|^\[tavi\] runtime listening on ws://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$log" | head -n 1)"
if [ -z "$port" ]; then
    echo "[standalone] the scripting runtime did not start"; status=1
else
    expect "[tavi] runtime listening on http://127.0.0.1:$port/"
fi
# Ended by SIGTERM: the processor went down, and the application wrote its
# settings (the audio setup) on the way out.
if [ "$(cat "$log.exit" 2>/dev/null)" != 0 ]; then
    echo "[standalone] SIGTERM: exit code $(cat "$log.exit" 2>/dev/null), not 0"; status=1
fi
expect "[lifecycle] processor dtor complete"
if [ -z "$(find "$HOME/.config" -name '*.settings' -size +0 2>/dev/null)" ]; then
    echo "[standalone] SIGTERM: no application settings written"; status=1
fi

# Without a display that opens, the application and scripts/run.sh refuse to
# start with one line on standard error and a failing exit code (no crash, no
# time-out; run.sh says so before its set-up and build).
refuses() {
    local what="$1" pattern="$2"; shift 2
    local message code
    message="$(timeout 60 "$@" 2>&1 >/dev/null)"; code=$?
    if [ $code -eq 0 ] || [ $code -ge 124 ]; then
        echo "[standalone] $what: exit code $code, not a refusal"; status=1
    fi
    if [ "$(printf '%s\n' "$message" | wc -l)" != 1 ] || ! printf '%s\n' "$message" | grep -qE "$pattern"; then
        echo "[standalone] $what: not one line matching '$pattern': $message"; status=1
    fi
}
run_script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/run.sh"
no_display='^\[KELO\] no display for the window: '
refuses "no DISPLAY" "${no_display}DISPLAY is not set\. .*xvfb-run -a " \
    env -u DISPLAY -u WAYLAND_DISPLAY "$app"
refuses "Wayland without DISPLAY" "${no_display}DISPLAY is not set \(in a Wayland session the window needs XWayland\)" \
    env -u DISPLAY WAYLAND_DISPLAY=wayland-0 "$app"
refuses "a DISPLAY that does not open" "${no_display}the X display \":4242\" does not open\." \
    env -u WAYLAND_DISPLAY DISPLAY=:4242 "$app"
refuses "scripts/run.sh with no DISPLAY" '^\[run\] no display for the window: DISPLAY is not set\. .*scripts/setup\.sh .*xvfb-run -a ' \
    env -u DISPLAY -u WAYLAND_DISPLAY "$run_script"

[ $status = 0 ] || cat "$log"
exit $status
