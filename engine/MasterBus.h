#pragma once

// The loop engine's shared effect return. Every block, each active loop's
// output times its reverb send level is summed into a stereo send bus, which
// feeds the reverb and the shimmer tank; their return is added to the
// engine's output (the sum of the loops). Eight reverb and shimmer
// parameters are smoothed per block; an idle gate fades the return out and
// stops computing it once no loop has sent anything for a second.
//
// Threads: prepare allocates and runs while processing is suspended.
// beginBlock, addLoopSend and process run on the audio thread inside the
// engine's process step; the setters run on the audio thread between blocks
// or while processing is suspended. No locks, no allocation after prepare.
//
// Per block the engine calls beginBlock, then addLoopSend for every active
// loop in slot order, then process with its summed outputs.

#include "BusSends.h"
#include "EngineTypes.h"
#include "IdleGate.h"
#include "ReverbRunner.h"
#include "ShimmerTank.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo
{

class MasterBus
{
public:
    enum class Parameter : uint8_t
    {
        predelayMs,
        inputAmountPercent,
        inputLowpassHz,
        inputHighpassHz,
        dampingHz,
        modFrequencyHz,
        modDepthMs,
        shimmerPercent,
    };
    static constexpr size_t numParameters = 8;
    static_assert (static_cast<int> (Parameter::modDepthMs) == static_cast<int> (ReverbParameter::modDepthMs)
                       && static_cast<int> (Parameter::predelayMs) == static_cast<int> (ReverbParameter::predelayMs),
                   "the reverb's parameters come first, in the reverb's order");

    struct ParameterSpec
    {
        ClampRange range;
        double initial; // value after prepare
    };

    // In Parameter order.
    static constexpr std::array<ParameterSpec, numParameters> parameterSpecs { {
        { { 0.0, 300.0 }, 150.0 },
        { { 0.0, 100.0 }, 100.0 },
        { { 1.0, 20000.0 }, 10000.0 },
        { { 1.0, 1000.0 }, 100.0 },
        { { 10.0, 20000.0 }, 5500.0 },
        { { 0.01, 4.0 }, 1.0 },
        { { 0.0, 10.0 }, 0.5 },
        { { 0.0, 200.0 }, 0.0 },
    } };

    static constexpr double parameterRampSeconds = 0.1;

    MasterBus();
    ~MasterBus();

    MasterBus (const MasterBus&) = delete;
    MasterBus& operator= (const MasterBus&) = delete;

    // Sizes everything for the rate (48000 when not a positive finite
    // number), the longest block and the loop slot count, and sets the
    // parameters to their values after prepare. Allocates.
    void prepare (double sampleRate, uint32_t maxBlockFrames, uint32_t maxLoops);

    // Retunes everything that depends on the rate (reverb and shimmer delay
    // lengths, the idle gate, ramp lengths) and silences the tails; send
    // levels, parameter values and ramp times are kept. Allocates: only
    // while processing is suspended.
    void changeSampleRate (double sampleRate);

    // Silences the reverb and shimmer and closes the gate; send levels and
    // parameters keep their values.
    void reset() noexcept;

    void beginBlock (uint32_t frames) noexcept;

    // Adds a loop's output times its reverb send into the send bus.
    EngineStatus addLoopSend (uint32_t slot, const double* left, const double* right, uint32_t frames) noexcept;

    // Adds the reverb and shimmer return into the two buffers.
    EngineStatus process (double* outputLeft, double* outputRight, uint32_t frames) noexcept;

    EngineStatus setSendLevel (uint32_t slot, double level) noexcept { return sends.setLevel (0, slot, level); }
    EngineStatus setSend2Level (uint32_t slot, double level) noexcept { return sends.setLevel (1, slot, level); }
    EngineStatus setSend3Level (uint32_t slot, double level) noexcept { return sends.setLevel (2, slot, level); }
    EngineStatus setSendRampSeconds (double seconds) noexcept { return sends.setRampSeconds (seconds, sampleRate); }

    // The value is limited to the parameter's range and ramped to;
    // `invalid_argument` for NaN.
    EngineStatus setParameter (Parameter parameter, double value) noexcept;
    // `invalid_argument` for a time that is negative or not finite.
    EngineStatus setParameterRampSeconds (Parameter parameter, double seconds) noexcept;

    EngineStatus setPredelayMs (double v) noexcept { return setParameter (Parameter::predelayMs, v); }
    EngineStatus setInputAmountPercent (double v) noexcept { return setParameter (Parameter::inputAmountPercent, v); }
    EngineStatus setInputLowpassHz (double v) noexcept { return setParameter (Parameter::inputLowpassHz, v); }
    EngineStatus setInputHighpassHz (double v) noexcept { return setParameter (Parameter::inputHighpassHz, v); }
    EngineStatus setDampingHz (double v) noexcept { return setParameter (Parameter::dampingHz, v); }
    EngineStatus setModFrequencyHz (double v) noexcept { return setParameter (Parameter::modFrequencyHz, v); }
    EngineStatus setModDepthMs (double v) noexcept { return setParameter (Parameter::modDepthMs, v); }
    EngineStatus setShimmerPercent (double v) noexcept { return setParameter (Parameter::shimmerPercent, v); }

    EngineStatus setPredelayRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::predelayMs, s); }
    EngineStatus setInputAmountRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::inputAmountPercent, s); }
    EngineStatus setInputLowpassRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::inputLowpassHz, s); }
    EngineStatus setInputHighpassRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::inputHighpassHz, s); }
    EngineStatus setDampingRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::dampingHz, s); }
    EngineStatus setModFrequencyRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::modFrequencyHz, s); }
    EngineStatus setModDepthRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::modDepthMs, s); }
    EngineStatus setShimmerRampSeconds (double s) noexcept { return setParameterRampSeconds (Parameter::shimmerPercent, s); }

    const LinearRamp& getParameter (Parameter parameter) const noexcept { return parameters[index (parameter)]; }
    double getShimmerPercentNow() const noexcept { return shimmerPercentNow; }
    double getSampleRate() const noexcept { return sampleRate; }
    uint32_t getMaxLoops() const noexcept { return maxLoops; }
    bool isReverbActive() const noexcept { return gate.isRunning(); }
    const IdleGate& getGate() const noexcept { return gate; }
    const BusSends& getSends() const noexcept { return sends; }
    const ShimmerTank& getShimmer() const noexcept { return shimmer; }
    const ReverbRunner& getReverb() const noexcept { return reverb; }
    // The summed sends of the block in progress.
    const double* getSendBusLeft() const noexcept { return sendBusLeft.data(); }
    const double* getSendBusRight() const noexcept { return sendBusRight.data(); }

private:
    static constexpr size_t index (Parameter p) noexcept { return static_cast<size_t> (p); }

    // Begins a block when none is in progress; false for a frame count
    // other than the block's.
    bool matchesBlock (uint32_t frames) noexcept;
    void ensureBuffers (uint32_t frames);
    void writeReverbParameters() noexcept;
    void tuneToRate (double rate, uint32_t maxBlockFrames);

    ReverbRunner reverb;
    ShimmerTank shimmer;
    uint32_t maxLoops = 0;
    uint32_t blockFrames = 0;
    double sampleRate = 48000.0;
    BusSends sends;
    std::vector<uint8_t> sentThisBlock;
    std::vector<double> sendBusLeft, sendBusRight;
    std::vector<double> reverbOutLeft, reverbOutRight;
    std::vector<double> shimmerOutLeft, shimmerOutRight;
    bool busActive = false;
    IdleGate gate;
    std::array<LinearRamp, numParameters> parameters {};
    double shimmerPercentNow = 0.0;
};

} // namespace kelo
