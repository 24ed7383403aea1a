#!/usr/bin/env bash
# Fuzzes the state chunk decoder, the JSON document reader (the chunk's
# documents and every other JSON document), the readers of presets.json
# and ui-settings.json and the session archive importer's reading of an
# archive's documents with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [seconds]   build, then fuzz for that long (default 60),
#                               two fifths on chunks, a fifth each on
#                               documents, settings files and session
#                               archives;
#                               exits non-zero on a crash, a leak or a broken
#                               check, leaving the input in build-fuzz/artifacts/
#   scripts/fuzz.sh --seeds     rewrite the committed seeds (tests/fuzz/corpus)
#                               and edge-case inputs (tests/fuzz/regressions)
#
# New inputs found go to build-fuzz/corpus (chunks), build-fuzz/documents,
# build-fuzz/settings and build-fuzz/archives, which later runs start from.
# Keep an input that crashed in tests/fuzz/regressions, named
# accept-<what>.bin or reject-<what>.bin by the outcome it must have, or a
# document in tests/fuzz/documents, named
# accept-<what>.json or reject-<what>.json, a settings file in
# tests/fuzz/settings, or an archive (entries as name, byte 0x1F, bytes,
# separated by byte 0x1E) in tests/fuzz/archives: the persistence_core tests
# replay these folders in every build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-fuzz"
compiler="${KELO_FUZZ_CXX:-clang++}"
sources=("$root/persistence/StateChunk.cpp" "$root/persistence/Utf8Text.cpp"
         "$root/persistence/JsonDocument.cpp" "$root/persistence/StateDocuments.cpp"
         "$root/persistence/LoopSettingsKeys.cpp" "$root/persistence/PresetsDocument.cpp"
         "$root/persistence/UiSettingsDocument.cpp" "$root/persistence/SessionArchiveFormat.cpp"
         "$root/persistence/SessionDocuments.cpp")
flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -I"$root/persistence" -I"$root/processor" -I"$root/tests/fuzz")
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
# decoder's size arithmetic they are the faults that matter: trap them too, in
# our code (the JSON library narrows characters on purpose: ignorelist).
checks=("${sanitizers[@]}" -fsanitize=unsigned-integer-overflow,implicit-conversion
        -fsanitize-ignorelist="$root/tests/fuzz/ignorelist.txt")
jobs="${KELO_JOBS:-$(nproc)}"

# compile <source> <object>: one instrumented object, in the background,
# never more than $jobs at once.
compile_pids=()
compile() {
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    "$compiler" "${flags[@]}" "${checks[@]}" -fsanitize=fuzzer-no-link -c "$1" -o "$2" &
    compile_pids+=($!)
}

# The readers every target fuzzes are compiled once and linked into each.
mkdir -p "$out/objects"
objects=()
for source in "${sources[@]}"; do
    object="$out/objects/$(basename "${source%.cpp}").o"
    compile "$source" "$object"
    objects+=("$object")
done
targets=(state_chunk_fuzz:StateChunkFuzz state_document_fuzz:StateDocumentFuzz settings_files_fuzz:SettingsFilesFuzz
         session_archive_fuzz:SessionArchiveFuzz)
for target in "${targets[@]}"; do
    compile "$root/tests/fuzz/${target#*:}.cpp" "$out/objects/${target#*:}.o"
done
for pid in "${compile_pids[@]}"; do
    if ! wait "$pid"; then
        echo "[fuzz] FAILED: could not compile the fuzz targets' sources" >&2
        exit 1
    fi
done
for target in "${targets[@]}"; do
    if ! "$compiler" "${checks[@]}" -fsanitize=fuzzer "${objects[@]}" "$out/objects/${target#*:}.o" \
            -o "$out/${target%%:*}"; then
        echo "[fuzz] FAILED: could not build ${target%%:*} (libFuzzer's runtime is in libclang-rt-14-dev)" >&2
        exit 1
    fi
done

mkdir -p "$out/corpus" "$out/documents" "$out/settings" "$out/archives" "$out/artifacts"
log="$out/fuzz.log"
: >"$log"

# Inputs stay small, so any allocation past 64 MB is a decoder that trusted a
# length it read instead of the bytes it was given.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
    local name="$1" what="$2" time="$3"; shift 3
    echo "[fuzz] $what for ${time}s (log: build-fuzz/fuzz.log)"
    set +e
    "$out/$name" -max_total_time="$time" -malloc_limit_mb=64 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@" >>"$log" 2>&1
    local result=$?
    set -e
    if [ $result -ne 0 ]; then
        tail -n 60 "$log"
        echo "[fuzz] FAILED (exit $result); the input is in build-fuzz/artifacts/" >&2
        exit 1
    fi
}

share() { local part=$(( $1 )); echo $(( part > 0 ? part : 1 )); }
chunk_seconds=$(share "seconds * 2 / 5")
document_seconds=$(share "seconds / 5")
settings_seconds=$(share "seconds / 5")
archive_seconds=$(share "seconds - chunk_seconds - document_seconds - settings_seconds")
run_target state_chunk_fuzz "state chunk decoder" "$chunk_seconds" -max_len=16384 \
    -dict="$root/tests/fuzz/state_chunk.dict" \
    "$out/corpus" "$root/tests/fuzz/corpus" "$root/tests/fuzz/regressions"
run_target state_document_fuzz "JSON document reader" "$document_seconds" -max_len=4096 \
    -dict="$root/tests/fuzz/state_document.dict" \
    "$out/documents" "$root/tests/fuzz/documents"
run_target settings_files_fuzz "presets and UI settings readers" "$settings_seconds" -max_len=4096 \
    -dict="$root/tests/fuzz/settings_files.dict" \
    "$out/settings" "$root/tests/fuzz/settings"
run_target session_archive_fuzz "session archive documents" "$archive_seconds" -max_len=8192 \
    -dict="$root/tests/fuzz/session_archive.dict" \
    "$out/archives" "$root/tests/fuzz/archives"

grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|peak_rss_mb)" "$log" | sed 's/^/[fuzz] /' || true
echo "[fuzz] clean"
