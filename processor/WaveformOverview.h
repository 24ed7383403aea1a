#pragma once

// The picture of a loop's whole buffer that the editor's footer draws: the
// left channel at a fixed number of evenly spaced points, normalised to the
// loudest of them, with the loop window as fractions of the buffer.

#include <array>

namespace kelo
{

struct WaveformOverview
{
    static constexpr int numPoints = 2048;

    std::array<float, numPoints> points {};
    double sampleRate = 48000.0;
    float windowStart = 0.0f;
    float windowEnd = 1.0f;
};

} // namespace kelo
