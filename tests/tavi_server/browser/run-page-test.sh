#!/usr/bin/env bash
# The live-coding page in headless Chromium against the real server program:
# page_test.py drives Debian's /usr/bin/chromium over its DevTools protocol
# with Debian's python3-websockets, so the test needs no Node.js.
#
#     run-page-test.sh <kelo-tavi-server> <work folder>
#
# Exits 77 (skipped) only when Chromium is not installed.
set -euo pipefail

server="$1"
work="$2"
chromium="${KELO_CHROMIUM:-/usr/bin/chromium}"
# Debian's own interpreter: it is the one that sees python3-websockets.
python=/usr/bin/python3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ ! -x "$chromium" ]; then
    echo "[browser] SKIPPED: $chromium is not installed (apt-get install chromium); the page test needs it"
    exit 77
fi
if ! "$python" -c "import websockets" 2>/dev/null; then
    echo "[browser] $python cannot import websockets: run scripts/setup.sh (python3-websockets)" >&2
    exit 1
fi

# Headless as it is, Chromium's GPU process still connects to the X display
# DISPLAY names: on a desktop that is the user's. It needs none.
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$work"
exec "$python" "$here/page_test.py" --server "$server" --chromium "$chromium" --shots "$work"
