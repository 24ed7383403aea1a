// libFuzzer target: the readers of presets.json and ui-settings.json on
// arbitrary text. Built and run by scripts/fuzz.sh under AddressSanitizer and
// UndefinedBehaviorSanitizer.

#include "SettingsFilesOracle.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto problem = kelo::test::checkSettingsFileInput (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "settings file: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
