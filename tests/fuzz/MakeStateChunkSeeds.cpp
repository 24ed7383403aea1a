// Writes the fuzzer's seed corpus (chunks from the encoder and hand-built
// chunks of every version) into <dir>/corpus and the edge cases into
// <dir>/regressions, named by the outcome the replay test expects.
// Run by `scripts/fuzz.sh --seeds`; the output is committed.

#include "StateChunkCases.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{

// Truncates any existing file; the result is false if the file could not be opened or the write
// failed.
bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return static_cast<bool> (out);
}

// Any encode status other than ok ends the process with exit code 1, which happens while the seed
// list is built, before any file is written.
std::vector<uint8_t> encoded (const kelo::DecodedState& state)
{
    std::vector<uint8_t> bytes;

    if (kelo::encodeStateChunk (state, bytes) != kelo::ChunkEncodeStatus::ok)
    {
        std::fprintf (stderr, "seed state does not encode\n");
        std::exit (1);
    }

    return bytes;
}

} // namespace

// Exits with 2 on a wrong argument count, 1 if any file failed to write, and 0 otherwise.
int main (int argc, char** argv)
{
    using namespace kelo;
    using namespace kelo::test;

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
        return 2;
    }

    const std::string folder = argv[1];
    const auto sample = sampleState();

    DecodedState empty;
    empty.globalStateJson = "{\r\n  \"schemaVersion\": 5,\r\n  \"activeLoopIndex\": -1,\r\n  \"loops\": []\r\n}";

    // Sixteen records numbered 1 to 16, with the flag set on the even ones, on top of the empty
    // state's JSON.
    DecodedState sixteen = empty;
    for (uint32_t number = 1; number <= 16; ++number)
        sixteen.loops.push_back (makeRecord (number, number, number % 2 == 0));

    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds {
        { "encoded-sample", encoded (sample) },
        { "encoded-no-loops", encoded (empty) },
        { "encoded-sixteen-loops", encoded (sixteen) },
        { "hand-built-v2", ChunkBytes().chunk (2, sample).bytes },
        { "hand-built-v3", ChunkBytes().chunk (3, sample).bytes },
        { "hand-built-v4", ChunkBytes().chunk (4, sample).bytes },
    };

    bool ok = true;

    // The write comes before && so every file is still attempted after a failure; ok only records
    // that one failed.
    for (const auto& [name, bytes] : seeds)
        ok = writeFile (folder + "/corpus/" + name + ".bin", bytes) && ok;

    // Each edge case's file name carries accept- or reject- from its expected outcome.
    for (const auto& edge : stateChunkEdgeCases())
        ok = writeFile (folder + "/regressions/" + (edge.accepted ? "accept-" : "reject-") + edge.name + ".bin", edge.bytes) && ok;

    if (! ok)
        std::fprintf (stderr, "could not write the seeds into %s\n", folder.c_str());

    return ok ? 0 : 1;
}
