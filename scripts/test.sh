#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, then the plain C++
# subsystems under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, the processor's concurrency tests under ThreadSanitizer
# with JUCE, then a bounded fuzz run of the state chunk decoder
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

# The processor's threads (audio blocks beside editor reads, script
# operations, record control, imports and state saves) and the grid runtime's
# threads under ThreadSanitizer with JUCE: only those two test executables are
# built, and of the processor's only the tests that run several threads.
echo "=== tsan-juce build (processor) ==="
tsan_juce="$root/build-tsan-juce"
tsan_filter="ConcurrencyStress.*:ControlUpdateStress.*:RecordControl.*:BlockProcessing.*:HostTransport.*:Accessors.*:AudioImport.*BesideTheAudioThread:AudioImport.OverviewIsBuiltWhileTheLoopRecords:HostState.SaveAndRestoreRunBesideAudioBlocks:GridAudioThread.*:GridProcessor.*"
if ! cmake -S "$root" -B "$tsan_juce" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_SANITIZE=thread >/dev/null; then
    echo "[test] configure failed (tsan-juce)"; status=1
elif ! cmake --build "$tsan_juce" -j "$jobs" --target kelo_processor_tests kelo_grid_tests; then
    echo "[test] build failed (tsan-juce)"; status=1
else
    if ! KELO_SETTINGS_DIR="$tsan_juce/settings-processor" \
            "$tsan_juce/tests/kelo_processor_tests" --gtest_filter="$tsan_filter"; then
        echo "[test] processor tests failed under ThreadSanitizer"; status=1
    fi
    if ! KELO_SETTINGS_DIR="$tsan_juce/settings-grid" "$tsan_juce/tests/kelo_grid_tests"; then
        echo "[test] grid tests failed under ThreadSanitizer"; status=1
    fi
fi

echo "=== fuzz ==="
if ! "$root/scripts/fuzz.sh" "${KELO_FUZZ_SECONDS:-60}"; then
    echo "[test] fuzz run failed"; status=1
fi

if [ $status -eq 0 ]; then echo "[test] all suites passed"; else echo "[test] FAILED"; fi
exit $status
