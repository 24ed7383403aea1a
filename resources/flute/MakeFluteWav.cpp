// Build step: writes the synthesised flute recording to the path given.
#include "FluteRecording.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }

    const auto bytes = kelo::flute::renderFluteWav();
    auto* file = std::fopen (argv[1], "wb");

    if (file == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }

    const bool written = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose (file) == 0 && written ? 0 : 1;
}
