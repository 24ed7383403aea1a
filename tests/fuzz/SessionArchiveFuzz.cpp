// libFuzzer target: the session archive importer's reading of an archive's
// documents (manifest, session global document, each loop's document and
// audio entry names) on made-up archives. Built and run by scripts/fuzz.sh
// under AddressSanitizer and UndefinedBehaviorSanitizer.

#include "SessionArchiveOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto problem = kelo::test::checkSessionArchiveInput (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "session archive: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
