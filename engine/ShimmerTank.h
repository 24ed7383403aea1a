#pragma once

// The shimmer half of the master bus's effect return: the stereo send bus is
// diffused into a mono feedback delay network whose history is read by two
// crossfaded taps moving at twice the writing speed, so what comes out is the
// bus one octave up with a diffuse, slowly renewing tail. Only the pitched
// taps are heard; the network itself is never output.
//
// All ten delay lines share one power-of-two circular buffer; their lengths
// are given at a 192 kHz reference rate and scaled to the running rate.
//
// Threads: prepare allocates (never on the audio thread); reset and process
// allocate nothing and belong to whoever owns the tank (the audio thread,
// or a caller that has processing suspended).

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace kelo
{

class ShimmerTank
{
public:
    static constexpr int numDelays = 10;
    static constexpr double referenceRate = 192000.0;

    // Chain order: input allpasses A..D, modulated allpass E, allpass F,
    // delay G, modulated allpass H, allpass I, delay J (feedback from its end).
    static constexpr std::array<uint32_t, numDelays> referenceDelayLengths {
        568, 1516, 428, 1108, 2688, 7200, 17812, 3632, 10624, 12652
    };

    static constexpr uint32_t grainSeed = 0x504C494Eu;

    ShimmerTank();

    // Sizes the buffer and the delays for a rate (48000 when the rate is not
    // a positive finite number) and leaves the tank in its reset state.
    void prepare (double sampleRate);

    // Silences the network and restarts the same grain sequence.
    void reset() noexcept;

    // One tank step per frame: out[i] = the shimmer of (inLeft[i], inRight[i])
    // with amount (limited to 0..2; not finite counts as 0). Writes nothing
    // when a buffer is missing. The outputs may not alias the inputs.
    void process (const double* inLeft, const double* inRight,
                  double* outLeft, double* outRight,
                  uint32_t frames, double amount) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getRateScale() const noexcept { return rateScale; }
    uint32_t getBufferSize() const noexcept { return static_cast<uint32_t> (buffer.size()); }
    const std::array<uint32_t, numDelays>& getDelayLengths() const noexcept { return delayLengths; }
    int32_t getGrainLength() const noexcept { return grainLength; }
    int32_t getGrainOldOffset() const noexcept { return grainOldOffset; }
    int32_t getGrainNewOffset() const noexcept { return grainNewOffset; }

private:
    double step (double inLeft, double inRight, double gain) noexcept;
    void startNextGrain() noexcept;
    double allpass (uint32_t from, uint32_t to, double input) noexcept;
    double modulatedRead (uint32_t position, double offset) const noexcept;

    std::vector<double> buffer;
    uint32_t mask = 0;
    std::array<uint32_t, numDelays> delayLengths = referenceDelayLengths;
    double sampleRate = 48000.0;
    double rateScale = 0.25;
    double inverseRateScale = 4.0;
    uint32_t writeIndex = 0;
    int32_t grainOldOffset = 0;
    int32_t grainNewOffset = 0;
    int32_t grainCounter = 0;
    int32_t grainLength = 131072;
    int32_t grainStep = 8;
    double lfo1Cos = 1.0, lfo1Sin = 0.0, lfo2Cos = 1.0, lfo2Sin = 0.0;
    double feedback = 0.0;
    double toneLowpass = 0.0, dcTracker = 0.0, dampLowpass = 0.0;
    std::mt19937 rng { grainSeed };
};

} // namespace kelo
