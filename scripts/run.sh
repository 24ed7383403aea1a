#!/usr/bin/env bash
# Sets up, builds and starts KELO.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KELO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"

standalone="$(find "$root/build" -path '*Standalone/KELO' -type f -perm -u+x 2>/dev/null | head -n 1)"
if [ -z "$standalone" ]; then
    echo "[run] everything is built; the standalone application is not part of this build yet" >&2
    exit 0
fi
exec "$standalone" "$@"
