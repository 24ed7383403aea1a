// libFuzzer target: the state chunk decoder on arbitrary bytes. Built and run
// by scripts/fuzz.sh under AddressSanitizer and UndefinedBehaviorSanitizer.

#include "StateChunkOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto problem = kelo::test::checkStateChunkInput (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "state chunk: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
