#pragma once

// Shared pieces of the processor tests: a logger that keeps every line, the
// test's door into the processor's private state, and block helpers.

#include "KELOProcessor.h"
#include "ScopedEnvironment.h"
#include "StateChunk.h"
#include "TestLog.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo
{

struct KELOProcessorTestAccess
{
    static void publishDue (KELOProcessor& p, double now) { p.publishDueControlState (now); }
    static bool publishPending (const KELOProcessor& p) { return p.publishPending; }
    static double nextPublishTime (const KELOProcessor& p) { return p.nextPublishTimeSeconds; }
    static const LoopControlsMap& liveLoopControls (const KELOProcessor& p) { return p.loopControls; }
    static const std::optional<VoiceHandle>& liveSelection (const KELOProcessor& p) { return p.selectedLoop; }
    static const GlobalSettings& liveGlobals (const KELOProcessor& p) { return p.globalSettings; }
    static bool hostParametersPrimed (const KELOProcessor& p) { return p.hostParametersPrimed; }
    static void setHostParametersPrimed (KELOProcessor& p, bool primed) { p.hostParametersPrimed = primed; }
    static bool applyWithoutWaiting (KELOProcessor& p) { return p.takeAndApplyPendingEdits (false); }
    static juce::SpinLock& mailboxLock (KELOProcessor& p) { return p.controlMailboxLock; }
    static RecordChainState& recordChain (KELOProcessor& p) { return p.recordChain; }
    static auto& thresholdRequests (KELOProcessor& p) { return p.thresholdRequests; }
    static void setEngineSampleRate (KELOProcessor& p, double rate) { p.engineSampleRate = rate; }
    // Changes handed to the block that no block took within the playing
    // grace, so that they (and whoever waited behind them) waited it out.
    static uint32_t changesThatWaitedOutTheGrace (const KELOProcessor& p) { return p.changesThatWaitedOutTheGrace.load(); }
    static void setEngineReady (KELOProcessor& p, bool ready) { p.engineReady = ready; }
    static void setStateChunkByteLimit (KELOProcessor& p, uint64_t bytes) { p.stateChunkByteLimit = bytes; }
    static void setControlClock (KELOProcessor& p, double (*clock)() noexcept) { p.controlClock = clock; }
    static const auto& lastWindowApplyTimes (const KELOProcessor& p) { return p.lastWindowApplyTimes; }
    static LoopControls* liveRecord (KELOProcessor& p, VoiceHandle loop)
    {
        const auto it = p.loopControls.find (voiceHandleKey (loop));
        return it == p.loopControls.end() ? nullptr : &it->second;
    }

    static void setGridClock (KELOProcessor& p, double (*clock)() noexcept) { p.gridClock.store (clock, std::memory_order_release); }
    static juce::SpinLock& gridLock (KELOProcessor& p) { return p.gridLock; }
    static juce::SpinLock& gridInputLock (KELOProcessor& p) { return p.gridInputLock; }
    static juce::SpinLock& gridLoopEditLock (KELOProcessor& p) { return p.gridLoopEditLock; }
    static size_t queuedGridKeys (KELOProcessor& p)
    {
        const juce::SpinLock::ScopedLockType lock (p.gridInputLock);
        return p.gridInputQueue.size();
    }
    static std::optional<GridTileMode> gridTileMode (KELOProcessor& p, uint32_t tile)
    {
        const juce::SpinLock::ScopedLockType lock (p.gridLock);
        if (tile >= maxGridTiles || ! p.gridTiles[tile].has_value())
            return std::nullopt;
        return p.gridTiles[tile]->mode;
    }
    static GridPattern gridPattern (KELOProcessor& p, uint32_t tile)
    {
        const juce::SpinLock::ScopedLockType lock (p.gridLock);
        return p.gridPatterns.at (tile);
    }
    static void assignTileLoop (KELOProcessor& p, uint32_t tile, uint32_t loopNumber)
    {
        const juce::SpinLock::ScopedLockType lock (p.gridLock);
        p.gridTileLoopNumbers.at (tile) = loopNumber;
    }
    static GridMenuHoldState gridMenuHold (KELOProcessor& p)
    {
        const juce::SpinLock::ScopedLockType lock (p.gridLock);
        return p.gridMenuHold;
    }
    static uint64_t gridBlockLockMisses (const KELOProcessor& p) { return p.gridBlockLockMisses.load(); }
    static bool gridSpareReady (const KELOProcessor& p) { return p.gridLoopReserve.isSpareReady(); }
    static juce::SpinLock& loopAudioLock (KELOProcessor& p) { return p.loopAudioLock; }
    static size_t heldGridNotes (const KELOProcessor& p) { return p.heldGridNotes.size(); }
    static size_t patternHeldNotes (const KELOProcessor& p) { return p.patternHeldNotes.size(); }
    static bool gridPatternPlaying (const KELOProcessor& p) { return p.gridPatternPlaying; }
    static double deferredPatternSeconds (const KELOProcessor& p) { return p.deferredPatternSeconds; }
    // The grid size the last block saw while connected.
    static void setSeenGridSize (KELOProcessor& p, uint32_t cols, uint32_t rows)
    {
        p.gridConnectedCols = cols;
        p.gridConnectedRows = rows;
    }

    // The grid's hold-to-delete as the audio block runs it.
    static bool gridDelete (KELOProcessor& p, VoiceHandle loop)
    {
        const ScopedLiveStateOwner owner (p);
        p.setBlockOwner (true);
        const bool deleted = p.deleteLoopFromGrid (loop);
        p.setBlockOwner (false);
        return deleted;
    }

    // Runs f as the audio block's control section does.
    template <typename F>
    static void inControlSection (KELOProcessor& p, F&& f)
    {
        p.controlSectionBegin();
        f();
        p.controlSectionEnd();
    }
};

namespace test
{

// Collects the log lines kept while alive. It taps the test program's own
// logger instead of swapping the framework's: a processor's threads (the
// grid's among them) may already be logging.
class LogCapture : public LogTap
{
public:
    LogCapture() { addLogTap (*this); }
    ~LogCapture() override { removeLogTap (*this); }

    void tapped (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.push_back (message.toStdString());
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    bool contains (const std::string& line) const
    {
        for (const auto& l : all())
            if (l == line)
                return true;
        return false;
    }

    size_t countStartingWith (const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& l : all())
            if (l.rfind (prefix, 0) == 0)
                ++n;
        return n;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// A settings folder of the test's own while alive. The processor's tests run
// side by side and share one settings folder; a test that writes what another
// reads (the first-run marker) works in its own.
class OwnSettingsFolder
{
public:
    OwnSettingsFolder() { folder.createDirectory(); }
    ~OwnSettingsFolder() { folder.deleteRecursively(); }

    OwnSettingsFolder (const OwnSettingsFolder&) = delete;
    OwnSettingsFolder& operator= (const OwnSettingsFolder&) = delete;

    const juce::File folder = juce::File::createTempFile ("kelo-settings");

private:
    ScopedEnvironment variable { "KELO_SETTINGS_DIR", folder.getFullPathName().toStdString() };
};

// A processor made as a host of the given wrapper type would make it.
inline std::unique_ptr<KELOProcessor> makeProcessor (juce::AudioProcessor::WrapperType type
                                                     = juce::AudioProcessor::wrapperType_Undefined)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<KELOProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return processor;
}

// One block of a constant signal through the processor; returns the buffer.
// The numbers of the processor's loops, in list order.
inline std::vector<uint32_t> loopNumbers (const KELOProcessor& processor)
{
    std::vector<uint32_t> numbers;
    for (const auto& entry : processor.getLoopEntries())
        numbers.push_back (entry.loopNumber);
    return numbers;
}

inline juce::AudioBuffer<float> runBlock (KELOProcessor& processor, int numSamples, float value, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return buffer;
}

// A small loop (0.1 s of buffer at 48 kHz) so tests can fill all 16 numbers.
inline std::optional<VoiceHandle> smallLoop (KELOProcessor& processor, std::optional<uint32_t> number = std::nullopt,
                                             juce::String* error = nullptr)
{
    return processor.createLoop (4800, error, 0.05, std::nullopt, number);
}

// Runs steps on a second thread while this thread dispatches the
// processor's messages (it becomes the message thread); the loop ends when
// the steps return.
inline void withMessageLoop (const std::function<void()>& steps)
{
    auto* manager = juce::MessageManager::getInstance();
    manager->setCurrentThreadAsMessageThread();
    std::thread worker ([&]
    {
        steps();
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    manager->runDispatchLoop();
    worker.join();
    juce::MessageManager::deleteInstance();
}

// A state whose one loop is 12 s of 48 kHz audio, window [windowStart,
// windowEnd) frames: silence throughout (an empty loop), or but for a mark at
// its first frame (a loop that holds audio).
inline std::vector<uint8_t> stateWithLoopAt48kHz (bool marked = true, uint32_t windowStart = 0,
                                                  uint32_t windowEnd = 12 * 48000)
{
    ChunkLoopRecord record;
    record.numFrames = 12 * 48000;
    record.sampleRate = record.sourceSampleRate = 48000;
    record.windowStartFrame = record.recordedStartFrame = windowStart;
    record.windowEndFrame = record.recordedEndFrame = windowEnd;
    record.loopNumber = 1;
    record.samples.assign (2 * size_t (record.numFrames), 0.0f);
    if (marked)
        record.samples[0] = record.samples[1] = 0.25f;
    DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5, "loops": [{"loopNumber": 1}]})";
    state.loops.push_back (record);
    std::vector<uint8_t> chunk;
    EXPECT_EQ (encodeStateChunk (state, chunk), ChunkEncodeStatus::ok);
    return chunk;
}

} // namespace test
} // namespace kelo
