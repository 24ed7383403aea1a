#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and exits with its status,
# whatever DISPLAY names: nothing reaches the display of the session the tests
# run in (unless KELO_TEST_USE_DISPLAY=1 asks for it, below).
# Usage: virtual_display.sh [-s "<Xvfb options>"] <command> [arguments...]
#
# The tests run side by side, and several may want a display at the same
# moment. xvfb-run -a picks the first display number with no lock file and
# then starts the server on it: two starts in the same instant pick the same
# number and one of them fails (about one in eight when sixteen start at
# once). Here the server itself is asked for a number: only one server can
# hold it, and the next number is tried when it is taken. The numbers start
# well above 0, away from the displays of desktops.
set -uo pipefail

options="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
    options="$2"
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-s \"<Xvfb options>\"] <command> [arguments...]" >&2; exit 2; }

# Asked for, the command runs on DISPLAY as it is, for someone who wants to
# watch it there.
if [ "${KELO_TEST_USE_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    KELO_TEST_OWN_DISPLAY="$DISPLAY" exec "$@"
fi

fifo_dir="$(mktemp -d)"
trap 'rm -rf "$fifo_dir"' EXIT

# Local connections only; no listening on TCP. The server writes its display
# number to the pipe once it accepts connections, and exits at once when the
# number is taken.
server="" number=""
first=$((200 + $$ % 500))
for ((candidate = first; candidate < first + 100; candidate++)); do
    rm -f "$fifo_dir/display"
    mkfifo "$fifo_dir/display"
    # shellcheck disable=SC2086
    Xvfb ":$candidate" -displayfd 3 -nolisten tcp $options 3>"$fifo_dir/display" >"$fifo_dir/log" 2>&1 &
    server=$!
    number=""
    read -r -t 30 number <"$fifo_dir/display"
    [ "$number" = "$candidate" ] && break
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    number=""
done
if [ -z "$number" ]; then
    echo "[display] the virtual display did not start:" >&2
    cat "$fifo_dir/log" >&2
    exit 1
fi
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$fifo_dir"' EXIT

# The test programs keep off any other display (tests/support/TestDisplay.h).
DISPLAY=":$number" KELO_TEST_OWN_DISPLAY=":$number" "$@"
