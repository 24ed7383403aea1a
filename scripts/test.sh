#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, then the plain C++
# subsystems under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then a bounded fuzz run of the state chunk decoder
# (KELO_FUZZ_SECONDS, default 60). Exits non-zero on any failure.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KELO_JOBS:-$(nproc)}"
status=0

"$root/scripts/setup.sh" || exit 1

run_suite() {
    local name="$1"; shift
    local dir="$root/build${name:+-$name}"
    echo "=== ${name:-main} build ==="
    if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null; then
        echo "[test] configure failed (${name:-main})"; status=1; return
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        echo "[test] build failed (${name:-main})"; status=1; return
    fi
    if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600); then
        status=1
    fi
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run_suite ""
run_suite asan -DKELO_SANITIZE=address -DKELO_WITH_JUCE=OFF
run_suite tsan -DKELO_SANITIZE=thread -DKELO_WITH_JUCE=OFF

echo "=== fuzz ==="
if ! "$root/scripts/fuzz.sh" "${KELO_FUZZ_SECONDS:-60}"; then
    echo "[test] fuzz run failed"; status=1
fi

if [ $status -eq 0 ]; then echo "[test] all suites passed"; else echo "[test] FAILED"; fi
exit $status
