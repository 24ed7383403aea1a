/*
 * Creates and configures the FVerbDSP, keeps four float buffers of at least one block, and runs
 * double-precision blocks through them piece by piece. process does nothing until prepare has made
 * the DSP. ensureCapacity takes the pointer arrays handed to compute again each time the vectors
 * grow.
 */
#include "ReverbRunner.h"

#include <algorithm>
#include <climits>

namespace kelo
{

ReverbRunner::~ReverbRunner() = default;

void ReverbRunner::prepare (double sampleRate, uint64_t maxBlockFrames)
{
    if (reverb == nullptr)
        reverb = std::make_unique<FVerbDSP>();

    // A NaN rate fails the test and gets 48000; larger rates are capped before the conversion to
    // int.
    const int rate = sampleRate > 0.0 ? static_cast<int> (std::min (sampleRate, static_cast<double> (INT_MAX))) : 48000;
    reverb->init (rate);

    // These fixed values are written again on every prepare.
    reverb->predelay = 150.0f;
    reverb->decay = 82.0f;
    reverb->tail_density = 80.0f;
    reverb->input_diffusion_1 = 70.0f;
    reverb->input_diffusion_2 = 75.0f;

    // With 0 the buffers stay as they are, and process sizes them on its first call.
    if (maxBlockFrames != 0)
        ensureCapacity (maxBlockFrames);
}

void ReverbRunner::ensureCapacity (uint64_t frames)
{
    // Only inputLeft is checked, as all four vectors are resized together.
    if (inputLeft.size() >= frames)
        return;

    for (auto* buffer : { &inputLeft, &inputRight, &outputLeft, &outputRight })
        buffer->resize (frames, 0.0f);

    // Resizing may move the data, so the pointers are taken again.
    inputPointers = { inputLeft.data(), inputRight.data() };
    outputPointers = { outputLeft.data(), outputRight.data() };
}

void ReverbRunner::process (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                            uint64_t frames) noexcept
{
    // These early returns leave the output as it was.
    if (reverb == nullptr || frames == 0 || inLeft == nullptr || inRight == nullptr || outLeft == nullptr
        || outRight == nullptr)
        return;

    // Only a runner prepared without a block size gets here with no buffers.
    if (getCapacity() == 0)
    {
        try
        {
            ensureCapacity (frames);
        }
        catch (...)
        {
            // If that allocation throws, the block is silenced rather than left holding old
            // samples.
            std::fill_n (outLeft, frames, 0.0);
            std::fill_n (outRight, frames, 0.0);
            return;
        }
    }

    // compute takes an int count, so pieces are capped there too. A capacity of 512 and 1300
    // frames run as 512, 512 and 276.
    const uint64_t piece = std::min<uint64_t> (getCapacity(), INT_MAX);

    for (uint64_t done = 0; done < frames;)
    {
        const uint64_t count = std::min (piece, frames - done);

        for (uint64_t i = 0; i < count; ++i)
        {
            inputLeft[i] = static_cast<float> (inLeft[done + i]);
            inputRight[i] = static_cast<float> (inRight[done + i]);
        }

        reverb->compute (static_cast<int> (count), inputPointers.data(), outputPointers.data());

        for (uint64_t i = 0; i < count; ++i)
        {
            outLeft[done + i] = outputLeft[i];
            outRight[done + i] = outputRight[i];
        }
        done += count;
    }
}

void ReverbRunner::clear() noexcept
{
    // Only the DSP's running state is cleared; its parameters stay.
    if (reverb != nullptr)
        reverb->instanceClear();
}

void ReverbRunner::setParameter (ReverbParameter parameter, double value) noexcept
{
    if (reverb == nullptr)
        return;

    const auto v = static_cast<float> (value);
    switch (parameter)
    {
        case ReverbParameter::predelayMs: reverb->predelay = v; break;
        // Only the input amount is limited here; the other values reach the DSP as given.
        case ReverbParameter::inputAmountPercent: reverb->input = std::min (std::max (v, 0.0f), 100.0f); break;
        case ReverbParameter::inputLowpassHz: reverb->input_lowpass = v; break;
        case ReverbParameter::inputHighpassHz: reverb->input_highpass = v; break;
        case ReverbParameter::dampingHz: reverb->damping = v; break;
        case ReverbParameter::modFrequencyHz: reverb->mod_frequency = v; break;
        case ReverbParameter::modDepthMs: reverb->mod_depth = v; break;
    }
}

} // namespace kelo
