#!/usr/bin/env bash
# Installs every Debian package KELO needs to build, run and test.
# Idempotent and quiet: packages already present are left alone.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build lld pkg-config git
    # JUCE and the system libraries Debian's JUCE expects
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    # audio formats beyond JUCE's own
    libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libmpg123-dev
    # scripting and server
    liblua5.4-dev libasio-dev libwebsocketpp-dev nlohmann-json3-dev
    # tests, benchmarks and the fuzzer (clang with libFuzzer's runtime)
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    xvfb xauth xfonts-base x11-utils python3 python3-websockets chromium
    # screenshots of the editor's window under the virtual display, and a
    # real pointer for the VST3 host's drag test
    imagemagick xdotool
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "[setup] installing ${#missing[@]} packages: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
