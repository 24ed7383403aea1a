#!/usr/bin/env bash
# Fuzzes the state chunk decoder with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [seconds]   build, then fuzz for that long (default 60);
#                               exits non-zero on a crash, a leak or a broken
#                               check, leaving the input in build-fuzz/artifacts/
#   scripts/fuzz.sh --seeds     rewrite the committed seeds (tests/fuzz/corpus)
#                               and edge-case inputs (tests/fuzz/regressions)
#
# New inputs found go to build-fuzz/corpus, which later runs start from. Keep
# an input that crashed in tests/fuzz/regressions, named accept-<what>.bin or
# reject-<what>.bin by the outcome it must have: the persistence_core tests
# replay that folder in every build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-fuzz"
compiler="${KELO_FUZZ_CXX:-clang++}"
sources=("$root/persistence/StateChunk.cpp" "$root/persistence/Utf8Text.cpp")
flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -I"$root/persistence" -I"$root/tests/fuzz")
sanitizers=(-fsanitize=address,undefined -fno-sanitize-recover=all)

if ! command -v "$compiler" >/dev/null; then
    echo "[fuzz] FAILED: $compiler not found (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
    exit 1
fi

mkdir -p "$out"

if [ "${1:-}" = "--seeds" ]; then
    "$compiler" "${flags[@]}" "${sanitizers[@]}" "${sources[@]}" "$root/tests/fuzz/MakeStateChunkSeeds.cpp" -o "$out/make_seeds"
    mkdir -p "$root/tests/fuzz/corpus" "$root/tests/fuzz/regressions"
    "$out/make_seeds" "$root/tests/fuzz"
    echo "[fuzz] seeds written into tests/fuzz/corpus and tests/fuzz/regressions"
    exit 0
fi

seconds="${1:-60}"

# Unsigned wrap-around and narrowing conversions are not undefined, but in a
# decoder's size arithmetic they are the faults that matter: trap them too.
if ! "$compiler" "${flags[@]}" "${sanitizers[@]}" -fsanitize=fuzzer,unsigned-integer-overflow,implicit-conversion \
        "${sources[@]}" \
        "$root/tests/fuzz/StateChunkFuzz.cpp" -o "$out/state_chunk_fuzz"; then
    echo "[fuzz] FAILED: could not build the fuzz target (libFuzzer's runtime is in libclang-rt-14-dev)" >&2
    exit 1
fi

mkdir -p "$out/corpus" "$out/artifacts"
log="$out/fuzz.log"
echo "[fuzz] state chunk decoder for ${seconds}s (log: build-fuzz/fuzz.log)"

# Inputs stay small, so any allocation past 64 MB is a decoder that trusted a
# length it read instead of the bytes it was given.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

set +e
"$out/state_chunk_fuzz" \
    -max_total_time="$seconds" -max_len=16384 -malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=10 \
    -dict="$root/tests/fuzz/state_chunk.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
    "$out/corpus" "$root/tests/fuzz/corpus" "$root/tests/fuzz/regressions" >"$log" 2>&1
result=$?
set -e

if [ $result -ne 0 ]; then
    tail -n 60 "$log"
    echo "[fuzz] FAILED (exit $result); the input is in build-fuzz/artifacts/" >&2
    exit 1
fi

grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|peak_rss_mb)" "$log" | sed 's/^/[fuzz] /' || true
echo "[fuzz] clean"
