// libFuzzer target: the JSON document reader on arbitrary text (the host
// state chunk's documents, and every other document read the same way).
// Built and run by scripts/fuzz.sh under AddressSanitizer and
// UndefinedBehaviorSanitizer.

#include "StateDocumentOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto problem = kelo::test::checkStateDocumentInput (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "state document: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
