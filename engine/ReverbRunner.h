#pragma once

// Owns the master bus's FVerbDSP: prepares it, sets its parameters, and runs
// it on the bus's double-precision blocks through single-precision buffers
// made in prepare.
//
// Threads: prepare and ensureCapacity run outside the audio thread; process,
// clear and setParameter run on the audio thread (or while it is suspended).

#include "FVerbDSP.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelo
{

// The values the master bus drives every block.
enum class ReverbParameter : uint8_t
{
    predelayMs,
    inputAmountPercent,
    inputLowpassHz,
    inputHighpassHz,
    dampingHz,
    modFrequencyHz,
    modDepthMs,
};

class ReverbRunner
{
public:
    ReverbRunner() = default;
    ~ReverbRunner();

    ReverbRunner (const ReverbRunner&) = delete;
    ReverbRunner& operator= (const ReverbRunner&) = delete;

    // Creates the DSP when there is none and initialises it at the rate
    // (truncated; 48000 when not above 0), with this bus's fixed predelay,
    // decay, tail density and diffusions; then sizes the buffers.
    void prepare (double sampleRate, uint64_t maxBlockFrames);

    // Grows the four buffers to at least frames; never shrinks.
    void ensureCapacity (uint64_t frames);

    // Writes (not adds) the reverb of the input into the output. Nothing
    // without a DSP or for 0 frames. A block longer than the buffers is run
    // in pieces, so once prepared with a block size this never allocates.
    void process (const double* inputLeft, const double* inputRight, double* outputLeft, double* outputRight,
                  uint64_t frames) noexcept;

    // Silences the tail.
    void clear() noexcept;

    // Writes one value straight into the DSP (the input amount limited to
    // 0 .. 100); nothing without a DSP.
    void setParameter (ReverbParameter parameter, double value) noexcept;

    FVerbDSP* getDsp() const noexcept { return reverb.get(); }
    uint64_t getCapacity() const noexcept { return inputLeft.size(); }

private:
    std::unique_ptr<FVerbDSP> reverb;
    std::vector<float> inputLeft, inputRight, outputLeft, outputRight;
    std::array<float*, 2> inputPointers {};
    std::array<float*, 2> outputPointers {};
};

} // namespace kelo
