/*
 * Runs the shared effect return one block at a time. beginBlock clears the send bus and advances
 * ramps 1 and 2 of every slot. Each addLoopSend then mixes one slot into the bus and marks that
 * slot. process advances ramp 0 of slots that did not send, then all eight parameter ramps, and
 * runs reverb and shimmer behind the idle gate, adding their return to the outputs. blockFrames is
 * zero after prepare, reset or a rate change, and matchesBlock then begins a block on demand.
 */
#include "MasterBus.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kelo
{
namespace
{
// At or below this, a shimmer level counts as zero percent when deciding whether to run the
// shimmer.
constexpr double silenceEpsilon = 1e-12;
}

MasterBus::MasterBus() = default;
MasterBus::~MasterBus() = default;

void MasterBus::prepare (double rate, uint32_t maxBlockFrames, uint32_t loopCount)
{
    maxLoops = loopCount;
    sends.prepare (maxLoops);
    // One flag per slot, set by addLoopSend and cleared by beginBlock.
    sentThisBlock.assign (maxLoops, 0);

    // Each parameter starts settled at its initial value, with no ramp in flight.
    for (size_t p = 0; p < numParameters; ++p)
    {
        LinearRamp& ramp = parameters[p];
        ramp = LinearRamp {};
        ramp.current = ramp.target = parameterSpecs[p].initial;
    }

    // The ramps take their 0.1 s at the new rate below.
    sampleRate = 0.0;
    tuneToRate (rate, maxBlockFrames);
}

void MasterBus::changeSampleRate (double rate)
{
    // The send bus length gives the block size to keep, since prepare sized it to the longest
    // block.
    const auto maxBlockFrames = static_cast<uint32_t> (sendBusLeft.size());
    for (auto& ramp : parameters)
        ramp.current = ramp.target; // a ramp in flight lands
    tuneToRate (rate, maxBlockFrames);
}

void MasterBus::tuneToRate (double rate, uint32_t maxBlockFrames)
{
    const double oldRate = sampleRate;
    // A rate of 0, a negative rate or NaN all give 48000.
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;

    reverb.prepare (sampleRate, maxBlockFrames);
    reverb.clear();

    shimmer.prepare (sampleRate);
    shimmer.reset();

    // The send ramp keeps its time in seconds, and its length in frames is recomputed for the new
    // rate.
    sends.setRampSeconds (sends.getRampSeconds(), sampleRate);

    // Any block in progress is dropped, so the next call begins a fresh one.
    blockFrames = 0;
    busActive = false;
    gate.prepare (sampleRate);

    // A ramp keeps its time in seconds: its length in frames follows the rate.
    for (auto& ramp : parameters)
    {
        // A ramp of 4800 frames at 48000 Hz is 0.1 s, so at 96000 Hz it becomes 9600 frames. A
        // ramp of one frame or less keeps zero seconds.
        const double seconds = oldRate > 0.0 ? (ramp.rampFrames > 1 ? ramp.rampFrames / oldRate : 0.0)
                                             : parameterRampSeconds;
        ramp.setRampSeconds (seconds, sampleRate);
    }
    // The settled values are pushed so the reverb and shimmer start from them.
    shimmerPercentNow = parameters[index (Parameter::shimmerPercent)].current;
    writeReverbParameters();

    // Grows the six work buffers but never shrinks them.
    ensureBuffers (maxBlockFrames);
}

void MasterBus::reset() noexcept
{
    reverb.clear();
    shimmer.reset();
    gate.reset();
    blockFrames = 0;
    busActive = false;

    for (auto* buffer : { &sendBusLeft, &sendBusRight, &reverbOutLeft, &reverbOutRight, &shimmerOutLeft, &shimmerOutRight })
        std::fill (buffer->begin(), buffer->end(), 0.0);
}

void MasterBus::ensureBuffers (uint32_t frames)
{
    for (auto* buffer : { &sendBusLeft, &sendBusRight, &reverbOutLeft, &reverbOutRight, &shimmerOutLeft, &shimmerOutRight })
        if (buffer->size() < frames)
            buffer->resize (frames, 0.0);
}

void MasterBus::beginBlock (uint32_t frames) noexcept
{
    // Only a block longer than the prepared size grows the buffers (the
    // engine never passes one); if that fails, the block is refused.
    try
    {
        ensureBuffers (frames);
    }
    catch (...)
    {
        blockFrames = 0;
        return;
    }

    // From here on, every call of the block must pass this frame count.
    blockFrames = frames;

    std::fill (sentThisBlock.begin(), sentThisBlock.end(), uint8_t { 0 });
    busActive = false;
    std::fill_n (sendBusLeft.begin(), frames, 0.0);
    std::fill_n (sendBusRight.begin(), frames, 0.0);

    // Ramps 1 and 2 of every slot advance by the whole block here, whether or not the slot sends.
    for (uint32_t slot = 0; slot < maxLoops; ++slot)
    {
        advanceRamp (sends.ramp (1, slot), frames);
        advanceRamp (sends.ramp (2, slot), frames);
    }
}

bool MasterBus::matchesBlock (uint32_t frames) noexcept
{
    // The first call of a block begins it. A later call with another count, such as 256 against
    // 512, gets false.
    if (blockFrames == 0)
        beginBlock (frames);
    return frames == blockFrames;
}

EngineStatus MasterBus::addLoopSend (uint32_t slot, const double* left, const double* right, uint32_t frames) noexcept
{
    // Bad arguments return before the block or bus is touched.
    if (slot >= maxLoops)
        return EngineStatus::invalidVoiceId;
    if (left == nullptr || right == nullptr)
        return EngineStatus::nullPointer;

    if (! matchesBlock (frames))
        return EngineStatus::invalidArgument;

    // The mark is set even when the mix adds nothing, so process leaves this slot's ramp 0 alone.
    sentThisBlock[slot] = 1;
    // busActive feeds the idle gate in process.
    if (sends.mixReverbSend (slot, left, right, sendBusLeft.data(), sendBusRight.data(), frames))
        busActive = true;

    return EngineStatus::ok;
}

EngineStatus MasterBus::setParameter (Parameter parameter, double value) noexcept
{
    if (std::isnan (value))
        return EngineStatus::invalidArgument;

    // The value is clamped to the range before ramping, so a shimmer of 250 becomes a target of
    // 200.
    parameters[index (parameter)].setTarget (clampToRange (value, parameterSpecs[index (parameter)].range));
    return EngineStatus::ok;
}

EngineStatus MasterBus::setParameterRampSeconds (Parameter parameter, double seconds) noexcept
{
    // Infinity too: the frame count is rounded to an integer.
    if (! std::isfinite (seconds) || seconds < 0.0)
        return EngineStatus::invalidArgument;

    // The frame length uses the rate in force now, and tuneToRate rescales it on a rate change.
    parameters[index (parameter)].setRampSeconds (seconds, sampleRate);
    return EngineStatus::ok;
}

void MasterBus::writeReverbParameters() noexcept
{
    // The first seven parameters are the reverb's, in the same order.
    for (size_t p = 0; p < index (Parameter::shimmerPercent); ++p)
        reverb.setParameter (static_cast<ReverbParameter> (p), parameters[p].current);
}

EngineStatus MasterBus::process (double* outputLeft, double* outputRight, uint32_t frames) noexcept
{
    if (outputLeft == nullptr || outputRight == nullptr)
        return EngineStatus::nullPointer;
    if (! matchesBlock (frames))
        return EngineStatus::invalidArgument;

    // Only slots that were not mixed this block advance ramp 0 here.
    for (uint32_t slot = 0; slot < maxLoops; ++slot)
        if (sentThisBlock[slot] == 0)
            advanceRamp (sends.ramp (0, slot), frames);

    for (auto& ramp : parameters)
        advanceRamp (ramp, frames);
    // Writing after the advance hands the reverb this block's end values.
    writeReverbParameters();
    shimmerPercentNow = parameters[index (Parameter::shimmerPercent)].current;

    gate.beginBlock (busActive, frames);
    // While the gate sleeps, the outputs are left untouched.
    if (gate.isAsleep())
        return EngineStatus::ok; // reverb and shimmer stay as they were

    reverb.process (sendBusLeft.data(), sendBusRight.data(), reverbOutLeft.data(), reverbOutRight.data(), frames);

    // A skipped shimmer contributes nothing: its buffers may still hold an
    // earlier block's output.
    const bool shimmerRuns = shimmerPercentNow > silenceEpsilon
                             || parameters[index (Parameter::shimmerPercent)].target > silenceEpsilon;
    // The target counts too, so a shimmer rising from 0 (current 0, target 50) already runs in the
    // block where its ramp starts.
    if (shimmerRuns)
        shimmer.process (sendBusLeft.data(), sendBusRight.data(), shimmerOutLeft.data(), shimmerOutRight.data(),
                         frames, shimmerPercentNow / 100.0);

    for (uint32_t i = 0; i < frames; ++i)
    {
        // A gain per frame, which is how the gate fades the return in and out.
        const double g = gate.next();
        const double shimmerLeft = shimmerRuns ? shimmerOutLeft[i] : 0.0;
        const double shimmerRight = shimmerRuns ? shimmerOutRight[i] : 0.0;
        outputLeft[i] += (shimmerLeft + reverbOutLeft[i]) * g;
        outputRight[i] += (shimmerRight + reverbOutRight[i]) * g;
    }

    // When endBlock reports true, the block's frames in the four return buffers are zeroed.
    if (gate.endBlock())
        for (auto* buffer : { &reverbOutLeft, &reverbOutRight, &shimmerOutLeft, &shimmerOutRight })
            std::fill_n (buffer->begin(), frames, 0.0);

    return EngineStatus::ok;
}

} // namespace kelo
