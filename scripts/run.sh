#!/usr/bin/env bash
# Sets up, builds and starts KELO (the standalone application; the VST3
# plug-in is built beside it).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KELO_JOBS:-$(nproc)}"

# KELO's window needs an X11 display: say so before the set-up and the build
# rather than after them. (The application itself also refuses a display
# that does not open.)
if [ -z "${DISPLAY:-}" ]; then
    reason="DISPLAY is not set"
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        reason="$reason (in a Wayland session the window needs XWayland)"
    fi
    echo "[run] no display for the window: $reason. Run it in a graphical session, or under a virtual display: first $root/scripts/setup.sh (it installs xvfb-run), then xvfb-run -a $0" >&2
    exit 1
fi

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The application and the plug-in only; scripts/test.sh builds the rest.
cmake --build "$root/build" -j "$jobs" --target KELO_Standalone KELO_VST3

exec "$root/build/processor/KELO_artefacts/RelWithDebInfo/Standalone/KELO" "$@"
