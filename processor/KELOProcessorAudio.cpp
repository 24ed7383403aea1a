#include "KELOProcessor.h"

#include "FiniteSamples.h"
#include "FirstRunImport.h"
#include "ScopedSuspend.h"

#include <algorithm>
#include <cstdio>

namespace kelo
{

namespace
{

double hiResSeconds() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

} // namespace

void KELOProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The host runs no block until this returns: a change waiting for one
    // is taken back and made by its own thread, so this waits for no more
    // than that change.
    const HostCallScope hostCall (*this, HostCallScope::Kind::prepare);

    char rate[64];
    std::snprintf (rate, sizeof (rate), "%.3f", sampleRate);
    juce::Logger::writeToLog (juce::String ("[lifecycle] prepareToPlay wrapper=") + wrapperTypeName (wrapperType)
                              + " sampleRate=" + juce::String (rate) + " block=" + juce::String (samplesPerBlock));

    {
        // The host may prepare on a thread of its own (an audio engine
        // restarting under a new rate or buffer size) while the window, the
        // grid and scripts change loops and post edits: the prepare takes
        // its turn as the live state's owner like every other change, and
        // one made meanwhile waits for it or follows it.
        const ScopedSuspend owner (*this);

        loadMeasurer.reset (sampleRate, samplesPerBlock);

        // Blocks up to the announced size run in one slice; the audio thread
        // never grows these (a longer block runs in slices of what they hold).
        const auto frames = static_cast<size_t> (std::max (samplesPerBlock, 0));
        for (auto* work : { &blockInputLeft, &blockInputRight, &blockOutputLeft, &blockOutputRight })
            work->reserve (frames);

        if (engineReady)
            followHostSampleRate (sampleRate);
        else
            configureEngine (sampleRate, samplesPerBlock);

        if (applyPendingControlEdits())
            markControlStateDirty();

        applyControlProfile();

        if (publishPending)
            publishControlState();
        liveStateChanged();
    }

    // Empty loops take the new rate in turns of their own, their new buffers
    // made between them.
    retakeEngineRateForEmptyLoops();

    ensureMonomeRuntime();
}

// Runs the work buffers' frames [start, end) through the engine. The engine
// takes at most getMaxBlockFrames frames per call, so a longer piece (a host
// block above that size) becomes several calls instead of a refused block.
bool KELOProcessor::processPiece (size_t start, size_t end) noexcept
{
    const size_t limit = std::max<size_t> (engine.getMaxBlockFrames(), 1);
    while (start < end)
    {
        const size_t frames = std::min (end - start, limit);
        AudioBlock block;
        block.inputLeft = blockInputLeft.data() + start;
        block.inputRight = blockInputRight.data() + start;
        block.outputLeft = blockOutputLeft.data() + start;
        block.outputRight = blockOutputRight.data() + start;
        block.numFrames = static_cast<uint32_t> (frames);
        if (engine.process (block) != EngineStatus::ok)
            return false;
        windowCommandsInFlight.store (false, std::memory_order_release); // the engine took them
        start += frames;
    }
    return true;
}

// Note-ons and note-offs go to every loop whose MIDI channel mode takes the
// message's channel, in list order; everything else is ignored.
void KELOProcessor::routeMidiNote (const juce::MidiMessage& message) noexcept
{
    if (! message.isNoteOnOrOff())
        return;

    const int note = message.getNoteNumber();
    const int channel = message.getChannel();
    if (note < 0 || note > 127 || channel < 1 || channel > 16)
        return;

    const bool on = message.isNoteOn (false);
    const auto velocity = static_cast<uint8_t> (std::min<int> (message.getVelocity(), 127));
    for (const auto& entry : loopEntries)
    {
        if (! midiChannelModeMatches (static_cast<int> (entry.midiChannelMode), channel))
            continue;
        if (on)
            engine.noteOn (entry.handle, static_cast<uint8_t> (note), velocity);
        else
            engine.noteOff (entry.handle, static_cast<uint8_t> (note));
    }
}

// The first frame of the block at which the input reaches the record
// threshold, 0 without a threshold, -1 when nothing triggers in this block.
int KELOProcessor::findThresholdTrigger (int numSamples) const noexcept
{
    if (thresholdRequests.empty())
        return -1;
    if (! isRecordThresholdArmed())
        return 0;

    const double threshold = getRecordThresholdLinear();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto index = static_cast<size_t> (i);
        if (std::max (std::abs (blockInputLeft[index]), std::abs (blockInputRight[index])) >= threshold)
            return i;
    }
    return -1;
}

// Runs one audio block: host transport, control edits and modulation, grid,
// then the engine in pieces split at MIDI events and at the record trigger,
// the engine's events and the output. A piece the engine refuses ends the
// block with the rest of the input passed through.
//
// The work buffers never grow here: a block longer than they hold runs in
// slices of their size, each split like a block of its own, with the MIDI
// events and the trigger search of its stretch.
void KELOProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool overrunDebug = debugOverrunsEnabled();
    const double startSeconds = overrunDebug ? hiResSeconds() : 0.0;

    const juce::ScopedNoDenormals noDenormals;
    const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, buffer.getNumSamples());

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    if (! engineReady || buffer.getNumChannels() < 1)
        return;
    noteBlockRunning (buffer.getNumSamples());

    // The block owns the live state until it returns, and publishes the copy
    // for other threads on its way out, whichever way it leaves.
    const ScopedLiveStateOwner owner (*this);
    setBlockOwner (true);
    struct BlockEnd
    {
        KELOProcessor& p;
        ~BlockEnd()
        {
            p.publishLoopState();
            p.setBlockOwner (false);
        }
    } blockEnd { *this };

    followHostTransport();

    const int numSamples = std::max (buffer.getNumSamples(), 0);
    const double blockRate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    const double nowSeconds = controlClock();

    // A window change queued outside the block has not reached the engine
    // yet, so the windows it reports (and the fades pushes derive from them)
    // are stale: host moves and modulation wait for the next block.
    const bool windowsSettled = ! windowCommandsInFlight.load (std::memory_order_acquire);

    controlSectionBegin();
    bool changed = takeAndApplyPendingEdits (false);
    // A loop change another thread handed over, made after the edits it
    // posted before it.
    auto* handedOver = runPostedBlockTask();
    changed = changed || handedOver != nullptr;
    if (windowsSettled)
    {
        changed = followEngineWindows() || changed;
        changed = syncHostParametersToSelectedLoop() || changed;
    }
    changed = applyGridLoopEdits (nowSeconds) || changed;
    if (windowsSettled)
        changed = updateModulation (blockRate) || changed;
    controlSectionEnd();

    if (changed)
        markControlStateDirty();

    publishDueControlState (nowSeconds);
    retryLoopHandlePublication();
    if (handedOver != nullptr)
        BlockTaskSlot::finish (*handedOver); // its caller reads what was published

    // Grid keys, hold gestures and pattern playback: engine calls and loop
    // changes that the pieces below then process.
    runGridSection (numSamples, blockRate);

    const size_t frames = static_cast<size_t> (numSamples);
    const size_t room = std::min ({ blockInputLeft.capacity(), blockInputRight.capacity(),
                                    blockOutputLeft.capacity(), blockOutputRight.capacity() });
    if (room == 0 && frames > 0)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
    auto* outLeft = buffer.getWritePointer (0);
    auto* outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    auto event = midi.cbegin();
    const auto events = midi.cend();
    size_t sliceStart = 0;
    do
    {
        const size_t sliceFrames = std::min (frames - sliceStart, room);
        const bool lastSlice = sliceStart + sliceFrames == frames;
        const int sliceLength = static_cast<int> (sliceFrames);

        blockInputLeft.resize (sliceFrames, 0.0); // within the reserved room
        blockInputRight.resize (sliceFrames, 0.0);
        blockOutputLeft.resize (sliceFrames, 0.0);
        blockOutputRight.resize (sliceFrames, 0.0);
        // A host may hand over NaN or infinite input: taken as silence on
        // the way in, so neither a loop nor the dry mix ever carries it.
        for (size_t i = 0; i < sliceFrames; ++i)
        {
            blockInputLeft[i] = finiteOrZero (left[sliceStart + i]);
            blockInputRight[i] = finiteOrZero (right[sliceStart + i]);
        }

        int trigger = findThresholdTrigger (sliceLength);
        int pos = 0;
        const auto piece = [this, &pos] (int end) noexcept
        {
            if (end <= pos)
                return true;
            const bool ok = processPiece (static_cast<size_t> (pos), static_cast<size_t> (end));
            pos = end;
            return ok;
        };

        for (; event != events; ++event)
        {
            const auto metadata = *event;
            const int eventPos = juce::jlimit (0, numSamples, metadata.samplePosition) - static_cast<int> (sliceStart);
            if (! lastSlice && eventPos >= sliceLength)
                break; // a later slice's
            if (trigger >= 0 && trigger <= eventPos)
            {
                if (! piece (trigger))
                    return;
                fireThresholdTrigger();
                trigger = -1;
            }
            if (! piece (eventPos))
                return;
            routeMidiNote (metadata.getMessage());
        }

        if (trigger >= 0)
        {
            if (! piece (trigger))
                return;
            fireThresholdTrigger();
        }

        if (! piece (sliceLength))
            return;

        for (size_t i = 0; i < sliceFrames; ++i)
            outLeft[sliceStart + i] = static_cast<float> (blockOutputLeft[i]);
        if (outRight != nullptr)
            for (size_t i = 0; i < sliceFrames; ++i)
                outRight[sliceStart + i] = static_cast<float> (blockOutputRight[i]);

        sliceStart += sliceFrames;
    }
    while (sliceStart < frames);

    // The engine has taken every command a restore queued and reports the
    // play states itself from now on.
    if (frames > 0)
        for (auto& entry : loopEntries)
            entry.commandedPlayState = -1;

    pollEngineEvents();

    noteBlockForOverview();

    if (overrunDebug && numSamples > 0)
        reportOverrun (startSeconds, numSamples, blockRate);
}

// One line on standard error when the block took longer than it lasts, at
// most one every 0.1 seconds.
void KELOProcessor::reportOverrun (double startSeconds, int numSamples, double blockRate) noexcept
{
    const double blockTime = numSamples / blockRate;
    const double endSeconds = hiResSeconds();
    const double elapsed = endSeconds - startSeconds;
    if (elapsed <= blockTime || endSeconds < nextOverrunLogSeconds)
        return;

    const int load = static_cast<int> (std::lround (loadMeasurer.getLoadAsPercentage()));
    std::fprintf (stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                  blockTime * 1000.0, elapsed * 1000.0, elapsed / blockTime, blockRate, numSamples, load);
    nextOverrunLogSeconds = endSeconds + 0.1;
}

} // namespace kelo
