#!/usr/bin/env bash
# Regenerates resources/web/ (the live-coding page the scripting server
# embeds) from resources/web-src/: npm ci, the page's own tests, the fonts as
# woff2, the icons from icon/kelo-mark.svg, the Vite build, and CRLF line
# ends in index.html. Commit the result: the C++ build embeds resources/web/
# as it is and needs no Node.js.
#
# Needs, beyond the project's setup.sh (Debian packages, install by hand):
#     apt-get install nodejs npm fonts-jetbrains-mono woff2 imagemagick
# Node.js 20 with npm 11 (for Vite 8).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/resources/web-src"
out="$root/resources/web"
public="$src/public"
fonts_dir=/usr/share/fonts/truetype/jetbrains-mono
convert=/usr/bin/convert # ImageMagick itself, not a wrapper earlier on PATH

fail() { echo "[build_web] $*" >&2; exit 1; }

command -v npm >/dev/null || fail "npm is missing (apt-get install nodejs npm)"
command -v woff2_compress >/dev/null || fail "woff2_compress is missing (apt-get install woff2)"
[ -x "$convert" ] || fail "$convert is missing (apt-get install imagemagick)"
[ -f "$fonts_dir/JetBrainsMono-Regular.ttf" ] || fail "JetBrains Mono is missing (apt-get install fonts-jetbrains-mono)"

cd "$src"
echo "[build_web] npm ci"
npm ci --no-audit --no-fund --loglevel=error
echo "[build_web] page tests"
npm test --silent

echo "[build_web] fonts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$public/fonts"
for weight in Regular Medium Bold; do
    cp "$fonts_dir/JetBrainsMono-$weight.ttf" "$scratch/"
    woff2_compress "$scratch/JetBrainsMono-$weight.ttf" >/dev/null
    mv "$scratch/JetBrainsMono-$weight.woff2" "$public/fonts/"
done

echo "[build_web] icons"
# Rendered once large by ImageMagick's own SVG renderer (the same result
# whether or not rsvg is installed), then scaled down. No time chunks, so
# a rebuild from the same sources gives the same bytes.
"$convert" -background none -density 1536 "MSVG:$src/icon/kelo-mark.svg" "$scratch/mark.png"
icon() { # name size
    "$convert" "$scratch/mark.png" -resize "$2x$2" -strip -depth 8 \
        -define png:exclude-chunks=date,time "PNG32:$public/$1"
}
for size in 36 48 72 96 144 192; do icon "android-icon-${size}x${size}.png" "$size"; done
for size in 57 60 72 76 114 120 144 152 180; do icon "apple-icon-${size}x${size}.png" "$size"; done
icon apple-icon.png 192
icon apple-icon-precomposed.png 192
for size in 16 32 96; do icon "favicon-${size}x${size}.png" "$size"; done
for size in 70 144 150 310; do icon "ms-icon-${size}x${size}.png" "$size"; done
"$convert" "$public/favicon-16x16.png" -strip "$public/favicon.ico"

echo "[build_web] vite build"
npm run build --silent

# The page shell keeps CRLF line ends in the embedded table.
sed -i 's/\r*$/\r/' "$out/index.html"

echo "[build_web] $(find "$out" -type f | wc -l) files in resources/web:"
(cd "$out" && find . -type f -printf '%P\t%s\n' | LC_ALL=C sort)
