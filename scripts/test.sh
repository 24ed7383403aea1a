#!/usr/bin/env bash
# Sets up, builds and runs every test, in stages:
#   setup          scripts/setup.sh (installs what is missing, else silent)
#   main           the full build (plug-in, standalone, tools, benchmarks) and
#                  every test but the browser's
#   browser        the live-coding page in headless Chromium
#   asan           the plain C++ subsystems (no JUCE) and all their tests,
#                  the page test too, under AddressSanitizer +
#                  UndefinedBehaviorSanitizer
#   tsan           ThreadSanitizer with JUCE: only the test folders whose tests
#                  run several threads (kelo_add_test_suite(... THREADED)) and
#                  the page test, and of the processor's and the editor's
#                  tests only those that do (... THREADED_TESTS), compiled
#                  from the files that define them
#   fuzz           the state chunk decoder, the JSON document reader and the
#                  settings files' readers under libFuzzer
#                  (KELO_FUZZ_SECONDS, default 60)
# Each build compiles JUCE and every subsystem once and links all its test
# executables against those libraries; test and library files compile in
# batches (CMake's unity builds). Ends with one line per stage (passed or
# failed, wall and CPU time) and exits non-zero if any stage failed.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KELO_JOBS:-$(nproc)}"
summary=()
status=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Why each failed test failed, shown after the summary.
reasons="$work/reasons"
: >"$reasons"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

minutes() { awk -v s="$1" 'BEGIN { printf "%dm%04.1fs", s / 60, s - 60 * int(s / 60) }'; }

# stage <name> <command...>: runs one stage, timing it (wall, and the CPU time
# of everything it started), and notes its verdict for the closing summary.
# A stage's command may write a detail (such as a test count) to $detail.
stage() {
    local name="$1"; shift
    detail="$work/detail"
    : >"$detail"
    echo "=== $name ==="
    local TIMEFORMAT='%R %U %S' result wall user sys
    { time "$@" 2>&3; } 3>&2 2>"$work/time"
    result=$?
    read -r wall user sys <"$work/time"
    local verdict="passed"
    if [ $result -ne 0 ]; then verdict="FAILED"; status=1; fi
    local cpu
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    summary+=("$(printf '[test] %-14s %-7s %9s wall %9s cpu  %s' "$name" "$verdict" \
        "$(minutes "$wall")" "$(minutes "$cpu")" "$(cat "$detail")")")
    echo "[test] $name: $verdict"
    return $result
}

# A stage that did not run because the one it needs failed.
not_run() {
    summary+=("$(printf '[test] %-14s %-7s (%s)' "$1" "not run" "$2")")
}

# configure_and_build <dir> <cmake options...> [-- <targets...>]
configure_and_build() {
    local dir="$1"; shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    for target in "$@"; do targets+=(--target "$target"); done
    # Line tables only (-g1): backtraces and sanitizer reports still name
    # files and lines, and every build compiles about a fifth faster with a
    # third less memory than with full debug information.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        "${options[@]}" >/dev/null &&
        cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# run_ctest <dir> <ctest options...>: runs the tests, notes how many ran, and
# shows why each skipped test was skipped (ctest itself prints only the
# output of failures).
run_ctest() {
    local dir="$1"; shift
    local log="$work/ctest.log" result
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 "$@") | tee "$log"
    result=${PIPESTATUS[0]}
    grep -oE "tests? failed out of [0-9]+" "$log" | grep -oE "[0-9]+$" |
        awk '{ print $1 ($1 == 1 ? " test" : " tests") }' >"$detail"
    # The summary names the tests that failed: a log cut to its last lines
    # still says which.
    local failed
    failed="$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" |
        sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' | paste -sd ' ' -)"
    [ -n "$failed" ] && printf '%s; failed: %s\n' "$(cat "$detail")" "$failed" >"$detail"
    "$root/scripts/skipped_tests.py" "$log" "$dir/Testing/Temporary/LastTest.log"
    "$root/scripts/failure_reasons.py" ctest "$log" "$dir/Testing/Temporary/LastTest.log" >>"$reasons"
    return $result
}

stage setup "$root/scripts/setup.sh" || { not_run "everything" "setup failed"; printf '%s\n' "${summary[@]}"; exit 1; }

if stage "main build" configure_and_build "$root/build"; then
    stage "main tests" run_ctest "$root/build" -LE browser
    stage "browser" run_ctest "$root/build" -L browser
else
    not_run "main tests" "main build failed"
    not_run "browser" "main build failed"
fi

if stage "asan build" configure_and_build "$root/build-asan" -DKELO_SANITIZE=address -DKELO_WITH_JUCE=OFF; then
    stage "asan tests" run_ctest "$root/build-asan"
else
    not_run "asan tests" "asan build failed"
fi

# tsan_filtered <folder>: of a folder whose tests mostly run one thread, runs
# the tests its filter names (tests/CMakeLists.txt, THREADED_TESTS). Every
# pattern of the filter must name a test: a renamed or moved test fails the
# run instead of silently going unchecked.
tsan_filtered() {
    local folder="$1" program="$root/build-tsan/tests/kelo_$1_tests" filter pattern patterns
    filter="$(cat "$root/build-tsan/tests/threaded-filter-$folder.txt")"
    echo "=== tsan: the $folder tests that run several threads ==="
    # Split on ":" only: the patterns' "*" must not expand to file names.
    IFS=':' read -ra patterns <<<"$filter"
    for pattern in "${patterns[@]}"; do
        if ! "$program" --gtest_list_tests --gtest_filter="$pattern" | grep -q "^  "; then
            echo "[tsan] FAILED: no $folder test matches \"$pattern\"" >&2
            return 1
        fi
    done
    # The tests spend much of their time waiting on blocks paced in real
    # time, so a few shards run side by side (gtest's own sharding), each in
    # a process and settings folder of its own; their outputs are shown one
    # after the other.
    local shards=$((jobs < 3 ? 3 : jobs)) shard result=0 pids=()
    for ((shard = 0; shard < shards; shard++)); do
        GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
            KELO_SETTINGS_DIR="$root/build-tsan/settings-$folder-$shard" \
            "$program" --gtest_filter="$filter" --gtest_brief=1 >"$work/$folder-$shard.log" 2>&1 &
        pids+=($!)
    done
    for ((shard = 0; shard < shards; shard++)); do
        if ! wait "${pids[$shard]}"; then
            result=1
            echo "[test] why the $folder tests' shard $shard failed (ThreadSanitizer):" >>"$reasons"
            "$root/scripts/failure_reasons.py" gtest "$work/$folder-$shard.log" >>"$reasons"
        fi
        cat "$work/$folder-$shard.log"
        grep -oE "^\[==========\] [0-9]+ tests? from .* ran" "$work/$folder-$shard.log" | grep -oE "[0-9]+" | head -1 \
            >>"$work/tsan-counts"
    done
    return $result
}
tsan_tests() {
    local status_here=0 folder
    run_ctest "$root/build-tsan" -L "$(cat "$root/build-tsan/tests/threaded-labels.txt")" || status_here=1
    grep -oE "^[0-9]+" "$detail" >"$work/tsan-counts" || echo 0 >"$work/tsan-counts"
    for folder in $(cat "$root/build-tsan/tests/threaded-filter-folders.txt" | tr ';' ' '); do
        tsan_filtered "$folder" || status_here=1
    done
    local failed
    failed="$( (sed -n 's/^.*; failed: //p' "$detail"; cat "$work"/*-[0-9]*.log 2>/dev/null |
        sed -n 's/^\[  FAILED  \] \([A-Za-z_][^ ,]*\).*/\1/p') | tr ' ' '\n' | sed '/^$/d' | sort -u | paste -sd ' ' -)"
    awk '{ n += $1 } END { print n " tests" }' "$work/tsan-counts" >"$detail"
    [ -n "$failed" ] && printf '%s; failed: %s\n' "$(cat "$detail")" "$failed" >"$detail"
    return $status_here
}
if stage "tsan build" configure_and_build "$root/build-tsan" -DKELO_SANITIZE=thread -DKELO_BUILD_BENCHMARKS=OFF \
        -- kelo_threaded_tests; then
    stage "tsan tests" tsan_tests
else
    not_run "tsan tests" "tsan build failed"
fi

stage fuzz "$root/scripts/fuzz.sh" "${KELO_FUZZ_SECONDS:-60}"

echo "=== summary ==="
printf '%s\n' "${summary[@]}"
cat "$reasons"
total=$SECONDS
if [ $status -eq 0 ]; then
    echo "[test] all stages passed in $(minutes "$total")"
else
    echo "[test] FAILED (see the stages above) after $(minutes "$total")"
fi
exit $status
