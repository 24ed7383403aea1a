#include "ShimmerTank.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{
constexpr double lfo1Rate = 7.169661652988376e-5;
constexpr double lfo2Rate = 3.133007139152455e-5;
constexpr double grainGain = 0.068359375;
constexpr double loopGain = 0.96;
constexpr double toneCoefficient = 0.35;
constexpr double dcCoefficient = 0.0012523506095245551;

// Scaled lengths and offsets; the caller's rate is finite, so is the value.
int64_t roundScaled (double rateScale, double reference) noexcept
{
    return std::llround (rateScale * reference);
}

int32_t scaledOffset (double rateScale, double reference) noexcept
{
    return static_cast<int32_t> (std::max<int64_t> (1, roundScaled (rateScale, reference)));
}

// Advances a sine oscillator by the coupled-form rotation and gives its
// delay offset in frames.
double advanceLfo (double& cosine, double& sine, double k, double rateScale) noexcept
{
    if (cosine == 0.0 && sine == 0.0)
        cosine = 1.0;
    cosine -= sine * k;
    sine += cosine * k;
    return (sine * 0.3333 + 1.0) * 256.0 * rateScale;
}
} // namespace

ShimmerTank::ShimmerTank() = default;

void ShimmerTank::prepare (double rate)
{
    const double r = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
    sampleRate = r;
    rateScale = r / referenceRate;
    inverseRateScale = referenceRate / r;

    const double wanted = std::max (std::ceil (rateScale * 131072.0), 1024.0);
    size_t size = 1;
    while (static_cast<double> (size) < wanted)
        size <<= 1;

    buffer.assign (size, 0.0);
    mask = static_cast<uint32_t> (size - 1);

    for (size_t k = 0; k < delayLengths.size(); ++k)
        delayLengths[k] = static_cast<uint32_t> (std::max<int64_t> (2, roundScaled (rateScale, referenceDelayLengths[k])));

    reset();
}

void ShimmerTank::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0);
    writeIndex = 0;
    grainOldOffset = scaledOffset (rateScale, 28000.0);
    grainNewOffset = scaledOffset (rateScale, 32000.0);
    grainCounter = 0;
    const int64_t length = roundScaled (rateScale, 131072.0);
    grainLength = length < 2 ? 1 : static_cast<int32_t> (length);
    grainStep = 8;
    lfo1Cos = lfo2Cos = 1.0;
    lfo1Sin = lfo2Sin = 0.0;
    feedback = toneLowpass = dcTracker = dampLowpass = 0.0;
    rng.seed (grainSeed);
}

void ShimmerTank::process (const double* inLeft, const double* inRight,
                           double* outLeft, double* outRight,
                           uint32_t frames, double amount) noexcept
{
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return;

    const double gain = std::isfinite (amount) ? std::clamp (amount, 0.0, 2.0) : 0.0;

    for (uint32_t i = 0; i < frames; ++i)
    {
        const double s = step (inLeft[i], inRight[i], gain);
        outLeft[i] = s;
        outRight[i] = s;
    }
}

double ShimmerTank::allpass (uint32_t from, uint32_t to, double input) noexcept
{
    const double delayed = buffer[to];
    const double u = input - 0.5 * delayed;
    buffer[from] = u;
    return 0.5 * u + delayed;
}

// Linear interpolation between the slots `offset` and `offset` + 1 frames
// nearer the write end than `position`.
double ShimmerTank::modulatedRead (uint32_t position, double offset) const noexcept
{
    const double whole = std::floor (offset);
    const double fraction = offset - whole;
    const auto i = static_cast<uint32_t> (static_cast<int64_t> (whole));
    return (1.0 - fraction) * buffer[(position - i) & mask]
           + fraction * buffer[(position - i - 1u) & mask];
}

void ShimmerTank::startNextGrain() noexcept
{
    grainCounter -= grainLength;
    if (grainCounter >= grainLength)
        grainCounter %= grainLength;

    std::uniform_int_distribution<int32_t> offsetDraw (0, 4095);
    std::uniform_int_distribution<int32_t> stepDraw (0, 7);
    const int32_t r1 = offsetDraw (rng);
    const int32_t r2 = stepDraw (rng);

    grainOldOffset = grainNewOffset;
    grainNewOffset = scaledOffset (rateScale, 32768.0 + 4.0 * r1);
    grainStep = 8 + r2;
}

double ShimmerTank::step (double inLeft, double inRight, double gain) noexcept
{
    if (buffer.empty() || mask < 1)
        return 0.0;

    const double m1 = advanceLfo (lfo1Cos, lfo1Sin, lfo1Rate * inverseRateScale, rateScale);
    const double m2 = advanceLfo (lfo2Cos, lfo2Sin, lfo2Rate * inverseRateScale, rateScale);

    const double xL = std::isfinite (inLeft) ? inLeft : 0.0;
    const double xR = std::isfinite (inRight) ? inRight : 0.0;

    // Each stage spans half its delay length and starts where the previous
    // one ends; the whole chain slides down one slot per sample.
    uint32_t p[numDelays + 1];
    p[0] = writeIndex;
    for (size_t k = 0; k < delayLengths.size(); ++k)
        p[k + 1] = (p[k] + delayLengths[k] / 2) & mask;

    // Input diffusion.
    double y = allpass (p[0], p[1], xL);
    y = allpass (p[1], p[2], y);
    y = allpass (p[2], p[3], xR + y);
    const double diffused = allpass (p[3], p[4], y);

    // Modulated allpass E, fed back from the end of delay J.
    {
        const double t = modulatedRead (p[5], m1);
        const double u = diffused + feedback - 0.5 * t;
        buffer[p[4]] = u;
        y = 0.5 * u + t;
    }

    y = allpass (p[5], p[6], y);
    buffer[p[6]] = y; // delay G
    const double tail = buffer[p[7]];

    grainCounter += grainStep;
    if (grainCounter >= grainLength)
        startNextGrain();

    // Pitch taps: the offsets shrink by one while the chain also slides by
    // one, so each tap runs through the history at twice the writing speed.
    const auto tap = [this, &p] (int32_t offset)
    {
        const uint32_t at = p[7] + static_cast<uint32_t> (offset);
        return buffer[(at + 1u) & mask] + buffer[at & mask];
    };
    const double rOld = tap (grainOldOffset);
    const double rNew = tap (grainNewOffset);
    --grainOldOffset;
    --grainNewOffset;

    const double s = (rOld * static_cast<double> (grainLength - grainCounter) + rNew * static_cast<double> (grainCounter))
                     / static_cast<double> (grainLength) * gain * grainGain;

    toneLowpass += ((s + tail) * loopGain - toneLowpass) * toneCoefficient;
    dcTracker += (toneLowpass - dcTracker) * dcCoefficient;

    // Modulated allpass H takes the pitched signal back into the network.
    {
        const double t = modulatedRead (p[8], m2);
        const double u = (toneLowpass - dcTracker) + diffused - 0.5 * t;
        buffer[p[7]] = u;
        y = 0.5 * u + t;
    }

    y = allpass (p[8], p[9], y);
    buffer[p[9]] = y; // delay J
    dampLowpass += (loopGain * buffer[p[10]] - dampLowpass) * toneCoefficient;
    feedback = loopGain * dampLowpass;

    writeIndex = (writeIndex - 1u) & mask;

    return std::isfinite (s) ? s : 0.0;
}

} // namespace kelo
