#include "KELOProcessor.h"

#include "FiniteSamples.h"
#include "HostStateCapture.h"
#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

void logSave (const juce::String& text)
{
    juce::Logger::writeToLog ("[save] " + text);
}

} // namespace

void KELOProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A host that saves on its audio thread, between two blocks, runs no
    // block until the save returns.
    const HostCallScope hostCall (*this, HostCallScope::Kind::other);

    // The capture takes its turn as the owner and reads the loops in the
    // block while audio runs: a save never silences the output.
    logSave ("get_state begin loops=" + juce::String (getPublishedLoopList().size()));

    juce::String reason;
    if (encodeStateChunk (*this, destData, &reason, stateChunkByteLimit))
    {
        logSave ("get_state ok bytes=" + juce::String (destData.getSize()));
        return;
    }

    // Say why: a state too large for the host to keep is the user's to know.
    destData.reset();
    logSave ("get_state encode_error=" + reason);
    logSave ("get_state failed");
    juce::Logger::writeToLog ("[KELO] V2 state chunk encode failed.");
}

void KELOProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const HostCallScope hostCall (*this, HostCallScope::Kind::other);
    logSave ("set_state begin bytes=" + juce::String (sizeInBytes));
    startupPresetAutoApplyPending = false;
    logSave ("set_state startup_preset_auto_apply=0");

    // Released however the restore ends.
    const ScopedSuspend suspend (*this);

    bool applied = false;
    {
        // Decoding touches nothing but this record: a chunk that fails to
        // decode leaves every loop and setting as it was.
        DecodedState decoded;
        if (! decodeStateChunk (*this, data, sizeInBytes, decoded))
        {
            logSave ("set_state decode_failed");
        }
        else
        {
            // A document that cannot be read is left out on its own: the
            // loops' audio comes back whatever became of a text beside it.
            logSave ("set_state decoded loops=" + juce::String (decoded.loops.size()));
            StateDocuments documents;
            std::vector<std::string> ignored;
            readStateDocuments (decoded, documents, &ignored);
            for (const auto& text : ignored)
                logSave ("set_state document_ignored " + juce::String (text));

            StateRestoreCounts counts;
            applied = applyDecodedState (*this, decoded, documents, &counts);
            logSave ("set_state restored loops=" + juce::String (counts.restored)
                     + " skipped=" + juce::String (counts.skipped));
            if (applied)
                logSave ("set_state apply_ok loops=" + juce::String (decoded.loops.size()));
        }
    }

    if (! applied)
    {
        logSave ("set_state apply_failed");
        juce::Logger::writeToLog ("[KELO] V2 state restore failed.");
    }

    syncControlState();
}

//==============================================================================

void KELOProcessor::clearAllLoops()
{
    cancelRecordChain();
    clearThresholdArmedMarks();

    for (const auto& entry : loopEntries)
    {
        releaseGridNotesForLoop (entry.handle);
        engine.deleteLoop (entry.handle);
        eraseLoopState (entry.handle);
        removeLoopControls (entry.handle);
    }
    // The audio goes once no reader (an export, a duplication) copies it.
    for (auto& entry : loopEntries)
        freeLoopBuffers (entry);
    loopEntries.clear();

    pendingRecordStarts.clear();
    thresholdRequests.clear();
    heldGridNotes.clear();
    refreshGridNotesHeldFlag();

    {
        const juce::SpinLock::ScopedLockType lock (gridLock);
        gridMenuHold = GridMenuHoldState {};
    }

    clearMonomeEnvelopeBindings();
    publishLoopHandles();
    pruneTransportState();
}

bool KELOProcessor::restoreLoopRecord (const ChunkLoopRecord& record, VoiceHandle* restoredHandle) noexcept
{
    if (restoredHandle != nullptr)
        *restoredHandle = VoiceHandle::invalid();

    const uint32_t frames = record.numFrames;
    if (frames == 0 || record.samples.size() != static_cast<size_t> (frames) * 2)
        return false;
    // A rate the chunk cannot hold would make every later save fail.
    if (record.sampleRate > maxChunkFieldValue || record.sourceSampleRate > maxChunkFieldValue)
        return false;

    // A record's frames are buffer frames of the loop's audio, whatever its
    // sampleRate names (the rate they are seconds at, which records written
    // by earlier versions gave as the engine's); the audio plays at its
    // sourceSampleRate. The chunk is outside input: pull the spans inside
    // the buffer and the window inside the recorded span again.
    const uint32_t recordedStart = std::min (frames - 1, record.recordedStartFrame);
    const uint32_t recordedEnd = std::min (frames, std::max (record.recordedEndFrame, recordedStart + 1));
    const uint32_t windowStart = record.windowStartFrame < recordedStart
                                     ? recordedStart
                                     : std::min (recordedEnd - 1, record.windowStartFrame);
    const uint32_t windowEnd = std::min (recordedEnd, std::max (record.windowEndFrame, windowStart + 1));

    std::optional<VoiceHandle> loop;
    try
    {
        std::optional<uint32_t> number;
        if (record.loopNumber >= 1 && record.loopNumber <= maxLoopNumber)
            number = record.loopNumber;

        auto create = [&] (uint32_t bufferFrames, std::optional<double> length, std::optional<double> start) {
            auto made = createLoop (bufferFrames, nullptr, length, start, number);
            if (! made.has_value() && number.has_value())
                made = createLoop (bufferFrames, nullptr, length, start, std::nullopt);
            return made;
        };

        // A loop saved empty (silence throughout, nothing recorded beyond
        // its window) comes back empty, made at the engine's rate with its
        // seconds: what is recorded into it then is the input frame for
        // frame, at whatever rate the state was saved.
        if (recordedStart == windowStart && recordedEnd == windowEnd
            && std::all_of (record.samples.begin(), record.samples.end(), [] (float v) { return v == 0.0f; }))
        {
            const double rate = static_cast<double> (std::max (record.sourceSampleRate, 1u));
            const auto bufferFrames = static_cast<uint32_t> (
                std::clamp (std::round (frames / rate * loopSampleRate()), 1.0, static_cast<double> (maxChunkFieldValue)));
            loop = create (bufferFrames, (windowEnd - windowStart) / rate, windowStart / rate);
            if (! loop.has_value())
                return false;
            windowCommandsInFlight.store (true, std::memory_order_release);
            keepRecordOnEngineWindow (*loop);
            if (restoredHandle != nullptr)
                *restoredHandle = *loop;
            return true;
        }

        loop = create (frames, std::nullopt, std::nullopt);
        if (! loop.has_value())
            return false;

        std::vector<double> left (frames), right (frames);
        for (size_t i = 0; i < frames; ++i)
        {
            left[i] = record.samples[2 * i];
            right[i] = record.samples[2 * i + 1];
        }
        if (const size_t replaced = replaceNonFiniteSamples (left.data(), frames) + replaceNonFiniteSamples (right.data(), frames))
            logSave ("set_state loop=" + juce::String (record.loopNumber) + " replaced " + juce::String (replaced)
                     + " non-finite samples");

        LoopAudioRestore restore;
        restore.left = left.data();
        restore.right = right.data();
        restore.numFrames = frames;
        restore.windowStartFrame = windowStart;
        restore.windowEndFrame = windowEnd;
        restore.recordedStartFrame = recordedStart;
        restore.recordedEndFrame = recordedEnd;
        restore.sampleRate = std::max (record.sampleRate, 1u);
        restore.sourceSampleRate = std::max (record.sourceSampleRate, 1u);

        if (engine.restoreLoopAudio (*loop, restore) == EngineStatus::ok)
        {
            // The restored window reaches the engine's voice at the next
            // block: until then modulation must not derive a window from it.
            windowCommandsInFlight.store (true, std::memory_order_release);
            keepRecordOnEngineWindow (*loop);
            if (restoredHandle != nullptr)
                *restoredHandle = *loop;
            return true;
        }
    }
    catch (...)
    {
    }

    // Nothing of a refused record stays behind.
    if (loop.has_value())
    {
        try
        {
            engine.deleteLoop (*loop);
            forgetLoop (*loop);
        }
        catch (...)
        {
        }
    }
    return false;
}

} // namespace kelo
