#!/usr/bin/env bash
# The live-coding page in headless Chromium against the real server program:
# installs the page's npm dev dependencies (playwright-core drives Debian's
# /usr/bin/chromium) from the committed lock file, then runs page-test.mjs.
#
#     run-page-test.sh <kelo-tavi-server> <resources/web-src> <work folder>
#
# Exits 77 (skipped) only when Chromium is not installed.
set -euo pipefail

server="$1"
web_src="$2"
work="$3"
chromium="${KELO_CHROMIUM:-/usr/bin/chromium}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ ! -x "$chromium" ]; then
    echo "[browser] SKIPPED: $chromium is not installed (apt-get install chromium); the page test needs it"
    exit 77
fi
for tool in node npm; do
    command -v "$tool" >/dev/null || { echo "[browser] $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

# npm ci wipes node_modules, so it runs only when the lock file changed.
modules="$work/npm"
mkdir -p "$modules"
if ! cmp -s "$web_src/package-lock.json" "$modules/installed-lock.json"; then
    echo "[browser] npm ci (playwright-core from the page's lock file)"
    cp "$web_src/package.json" "$web_src/package-lock.json" "$modules/"
    rm -f "$modules/installed-lock.json"
    (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$web_src/package-lock.json" "$modules/installed-lock.json"
fi

exec node "$here/page-test.mjs" --server "$server" --modules "$modules/node_modules" \
    --chromium "$chromium" --shots "$work"
