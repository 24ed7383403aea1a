#include "KELOProcessor.h"

#include <cstdio>

namespace kelo
{

void KELOProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    char rate[64];
    std::snprintf (rate, sizeof (rate), "%.3f", sampleRate);
    juce::Logger::writeToLog (juce::String ("[lifecycle] prepareToPlay wrapper=") + wrapperTypeName (wrapperType)
                              + " sampleRate=" + juce::String (rate) + " block=" + juce::String (samplesPerBlock));

    loadMeasurer.reset (sampleRate, samplesPerBlock);

    // So that blocks up to the announced size never grow these on the audio thread.
    const auto frames = static_cast<size_t> (std::max (samplesPerBlock, 0));
    for (auto* work : { &blockInputLeft, &blockInputRight, &blockOutputLeft, &blockOutputRight })
        work->reserve (frames);

    configureEngine (sampleRate, samplesPerBlock);

    if (applyPendingControlEdits())
        markControlStateDirty();

    applyControlProfile();

    if (publishPending)
        publishControlState();

    ensureMonomeRuntime();
}

// Runs one audio block through the engine: control edits are applied and
// published, the input is converted to double precision, processed and
// converted back. A block the engine refuses passes the input through.
void KELOProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, buffer.getNumSamples());

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (! engineReady || buffer.getNumChannels() < 1)
        return;

    const int numSamples = buffer.getNumSamples();
    const double nowSeconds = juce::Time::getMillisecondCounterHiRes() / 1000.0;

    controlSectionBegin();
    const bool changed = takeAndApplyPendingEdits (false);
    controlSectionEnd();

    if (changed)
        markControlStateDirty();

    publishDueControlState (nowSeconds);
    retryLoopHandlePublication();

    const auto frames = static_cast<size_t> (numSamples);
    blockInputLeft.resize (frames, 0.0);
    blockInputRight.resize (frames, 0.0);
    blockOutputLeft.resize (frames, 0.0);
    blockOutputRight.resize (frames, 0.0);

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
    for (size_t i = 0; i < frames; ++i)
    {
        blockInputLeft[i] = left[i];
        blockInputRight[i] = right[i];
    }

    if (numSamples > 0)
    {
        AudioBlock block;
        block.inputLeft = blockInputLeft.data();
        block.inputRight = blockInputRight.data();
        block.outputLeft = blockOutputLeft.data();
        block.outputRight = blockOutputRight.data();
        block.numFrames = static_cast<uint32_t> (numSamples);
        if (engine.process (block) != EngineStatus::ok)
            return;
    }

    auto* outLeft = buffer.getWritePointer (0);
    for (size_t i = 0; i < frames; ++i)
        outLeft[i] = static_cast<float> (blockOutputLeft[i]);

    if (buffer.getNumChannels() > 1)
    {
        auto* outRight = buffer.getWritePointer (1);
        for (size_t i = 0; i < frames; ++i)
            outRight[i] = static_cast<float> (blockOutputRight[i]);
    }
}

} // namespace kelo
