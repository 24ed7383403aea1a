// Loop changes, record toggles and host saves made while audio blocks run in
// real time on their own thread, as a host plays: no block is skipped for a
// suspension, none falls silent while loops sound, and every change and save
// has its usual result. The host's state calls come from a second thread
// beside the message thread's edits.

#include "AllocationCounter.h"
#include "ProcessorRig.h"
#include "Spectrum.h"

#include "tavi_server/ServerTestClients.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace kelo
{
namespace
{

constexpr double liveRate = 48000.0;
constexpr int liveBlock = 256;

// The host's audio thread: one block per block length of wall time, under the
// callback lock; a suspended processor gets no block (the wrappers output
// silence then), which counts as skipped. A block whose output is exactly
// zero throughout counts as silent. The heap allocations and frees made
// inside the blocks are counted.
class RealTimeAudio
{
public:
    // Input, both channels, by frame: silence when none is given.
    using Input = std::function<float (int64_t frame)>;

    explicit RealTimeAudio (KELOProcessor& p, double sampleRate = liveRate, Input in = {})
        : processor (p), rate (sampleRate), input (std::move (in)), thread ([this] { run(); })
    {
    }
    ~RealTimeAudio() { stop(); }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    void waitForBlocks (int count) const
    {
        const int target = processed.load() + count;
        while (processed.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // After two more blocks, stops them and checks that none was withheld
    // for a suspension and none fell silent.
    void stopAndExpectEveryBlockSounded()
    {
        waitForBlocks (2);
        stop();
        EXPECT_EQ (skipped.load(), 0);
        EXPECT_EQ (silent.load(), 0);
    }

    std::atomic<int> processed { 0 }, skipped { 0 }, silent { 0 };
    std::atomic<uint64_t> allocations { 0 }, deallocations { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, liveBlock);
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds (static_cast<int> (1.0e6 * liveBlock / rate));
        int64_t frame = 0;
        while (! done.load())
        {
            buffer.clear();
            if (input)
                for (int i = 0; i < liveBlock; ++i)
                    buffer.setSample (0, i, input (frame + i)), buffer.setSample (1, i, input (frame + i));
            frame += liveBlock;
            juce::MidiBuffer midi;
            bool ran = false;
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (! processor.isSuspended())
                {
                    const test::ScopedAllocationCounter counter;
                    processor.processBlock (buffer, midi);
                    allocations.fetch_add (counter.allocations());
                    deallocations.fetch_add (counter.deallocations());
                    ran = true;
                }
            }
            if (! ran)
                skipped.fetch_add (1);
            else if (buffer.getMagnitude (0, liveBlock) == 0.0f)
                silent.fetch_add (1);
            processed.fetch_add (ran ? 1 : 0);

            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    KELOProcessor& processor;
    const double rate;
    const Input input;
    std::atomic<bool> done { false };
    std::thread thread;
};

// The host saving on its own thread, as DAWs save and autosave during play;
// given a state, it restores that one after every fourth save.
class HostSaves
{
public:
    explicit HostSaves (KELOProcessor& p, const juce::MemoryBlock* restore = nullptr)
        : thread ([this, &p, restore]
        {
            while (! done.load())
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                EXPECT_GT (saved.getSize(), 0u);
                if (saves.fetch_add (1) % 4 == 3 && restore != nullptr)
                    p.setStateInformation (restore->getData(), static_cast<int> (restore->getSize()));
            }
        })
    {
    }
    ~HostSaves() { stopAfter (0); }

    // Stops once at least `count` saves were made (at once when stopped).
    void stopAfter (int count)
    {
        while (saves.load() < count && ! done.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        done = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::thread thread;
};

// A loop playing one second of a sine of the given frequency.
void playSine (KELOProcessor& p, VoiceHandle loop, double hz)
{
    std::vector<double> left (48000), right (48000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * double (i) / liveRate);
    auto& engine = p.getEngine();
    EXPECT_EQ (engine.loadLoopAudio (loop, { left.data(), right.data(), 48000, liveRate }), EngineStatus::ok);
    EXPECT_EQ (engine.recordCommand (loop, uint8_t (RecordCommandKind::play)), EngineStatus::ok);
}

std::vector<uint32_t> publishedNumbers (const KELOProcessor& p)
{
    std::vector<uint32_t> numbers;
    for (const auto& entry : p.getPublishedLoopList())
        numbers.push_back (entry.loopNumber);
    return numbers;
}

// Loops 1 to 3 playing sines. Loop 1 is the standard loop the processor
// starts with (80 s of buffer, what a musician's loops hold), unless small
// loops keep a test quick.
std::unique_ptr<KELOProcessor> processorWithSines (bool standardFirst,
                                                   juce::AudioProcessor::WrapperType wrapper
                                                   = juce::AudioProcessor::wrapperType_Undefined)
{
    auto p = test::makeProcessor (wrapper);
    p->prepareToPlay (liveRate, liveBlock);
    const auto standard = p->getLoopEntries().front().handle;
    if (standardFirst)
        playSine (*p, standard, 200.0);
    else
        p->removeLoop (standard);
    for (uint32_t n = standardFirst ? 2 : 1; n <= 3; ++n)
    {
        const auto loop = p->createLoop (48000, nullptr, 1.0, std::nullopt, n);
        EXPECT_TRUE (loop.has_value());
        playSine (*p, *loop, 200.0 * n);
    }
    return p;
}

TEST (LiveEdits, LoopChangesAndRecordTogglesDuringPlayKeepTheSound)
{
    auto p = processorWithSines (true);
    auto& engine = p->getEngine();
    const auto first = *p->findLoopByNumber (1);
    const auto second = *p->findLoopByNumber (2);

    RealTimeAudio audio (*p);
    audio.waitForBlocks (4);

    HostSaves host (*p);

    // A new standard loop takes the lowest free number, stopped and empty.
    const auto added = p->addLoop();
    ASSERT_TRUE (added.has_value());
    EXPECT_EQ (p->lookupLoopNumber (*added), 4u);
    EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3, 4 }));
    EXPECT_EQ (engine.getLoopStatus (*added).isPlaying, 0);

    // A duplicate plays the source's audio over the source's window.
    const auto copy = p->duplicateLoop (first);
    ASSERT_TRUE (copy.has_value());
    EXPECT_EQ (p->lookupLoopNumber (*copy), 5u);
    const auto sourceAudio = engine.snapshotLoop (first);
    const auto copiedAudio = engine.snapshotLoop (*copy);
    ASSERT_EQ (copiedAudio.status, EngineStatus::ok);
    EXPECT_EQ (copiedAudio.left, sourceAudio.left);
    EXPECT_EQ (copiedAudio.right, sourceAudio.right);
    EXPECT_EQ (engine.getLoopWindow (*copy).start, engine.getLoopWindow (first).start);
    EXPECT_EQ (engine.getLoopWindow (*copy).end, engine.getLoopWindow (first).end);
    EXPECT_EQ (engine.getLoopStatus (*copy).isPlaying, 1);

    // The toggle starts and stops recording on a playing loop, which plays on.
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_TRUE (p->toggleLoopRecord (second)) << round;
        EXPECT_EQ (engine.getLoopStatus (second).isRecording, round % 2 == 0 ? 1 : 0) << round;
        EXPECT_EQ (engine.getLoopStatus (second).isPlaying, 1) << round;
    }

    // A clear stops the copy and empties it; the other loops sound on. The
    // block does not zero the copy's 80 s of buffer: it takes a silent pair
    // made beforehand, and the old one is freed off the audio thread.
    const double* copiedBuffer = engine.getStore()->getEntry (copy->index).left;
    EXPECT_EQ (p->clearLoopAudio (*copy), EngineStatus::ok);
    EXPECT_EQ (engine.getLoopStatus (*copy).isPlaying, 0);
    EXPECT_NE (engine.getStore()->getEntry (copy->index).left, copiedBuffer);
    const auto cleared = engine.snapshotLoop (*copy);
    EXPECT_EQ (cleared.left.size(), sourceAudio.left.size());
    EXPECT_EQ (std::count (cleared.left.begin(), cleared.left.end(), 0.0), static_cast<long> (cleared.left.size()));
    EXPECT_EQ (std::count (cleared.right.begin(), cleared.right.end(), 0.0), static_cast<long> (cleared.right.size()));

    EXPECT_TRUE (p->removeLoop (*copy));
    EXPECT_TRUE (p->removeLoop (*added));
    EXPECT_FALSE (p->removeLoop (*added));
    EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_EQ (engine.getLoopStatus (*copy).status, EngineStatus::invalidVoiceId);

    host.stopAfter (2);

    audio.stopAndExpectEveryBlockSounded();
    EXPECT_FALSE (p->isSuspended());
}

// A loop that holds 48 kHz audio in a 44.1 kHz session, cleared during play:
// the clear swaps in a silent pair made for the host's rate off the audio
// thread, so no block is withheld, falls silent or allocates, and what is
// recorded into the loop then is the input frame for frame: a 10 kHz tone
// with nothing else within 90 dB of it (through the old rate, the cubic
// conversion folded its image down to 13.9 kHz, 26 dB below it).
TEST (LiveEdits, AClearedLoopOfAnotherRateRecordsAtTheHostsRateDuringPlay)
{
    constexpr double hostRate = 44100.0, toneHz = 10000.0;
    auto p = test::makeProcessor();
    p->prepareToPlay (hostRate, liveBlock);
    auto& engine = p->getEngine();
    const auto first = p->getLoopEntries().front().handle;
    playSine (*p, first, 200.0); // 48 kHz audio
    const double bufferSeconds = engine.getLoopStatus (first).bufferSeconds;
    for (uint32_t n = 2; n <= 3; ++n)
    {
        const auto loop = p->createLoop (48000, nullptr, 1.0, std::nullopt, n);
        ASSERT_TRUE (loop.has_value());
        playSine (*p, *loop, 200.0 * n);
    }
    ASSERT_EQ (engine.getLoopSourceSampleRate (first).value, 48000.0);

    std::atomic<bool> tone { false };
    RealTimeAudio audio (*p, hostRate, [&tone] (int64_t frame)
    {
        return tone.load() ? float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * double (frame) / hostRate))
                           : 0.0f;
    });
    audio.waitForBlocks (4);

    ASSERT_EQ (p->clearLoopAudio (first), EngineStatus::ok);
    audio.waitForBlocks (4);
    EXPECT_EQ (audio.skipped.load(), 0);
    EXPECT_EQ (audio.silent.load(), 0);
    EXPECT_EQ (audio.allocations.load(), 0u);
    EXPECT_EQ (audio.deallocations.load(), 0u);
    EXPECT_EQ (engine.getLoopSourceSampleRate (first).value, hostRate);
    EXPECT_DOUBLE_EQ (engine.getLoopStatus (first).bufferSeconds, bufferSeconds);

    // Two seconds or more (a busy machine's test thread may come late) of
    // the tone recorded from the start of a 20 s window, which it does not
    // fill, replacing what is there.
    ASSERT_EQ (engine.setLoopWindow (first, 0.0, 20.0), EngineStatus::ok);
    ASSERT_EQ (engine.setBufferKeepGain (first, 0.0), EngineStatus::ok);
    audio.waitForBlocks (2);
    ASSERT_EQ (engine.jumpToSeconds (first, 0.0), EngineStatus::ok);
    tone = true;
    audio.waitForBlocks (2);
    ASSERT_TRUE (p->toggleLoopRecord (first));
    audio.waitForBlocks (int (2.0 * hostRate / liveBlock));
    ASSERT_TRUE (p->toggleLoopRecord (first));
    audio.waitForBlocks (int (0.3 * hostRate / liveBlock));
    audio.stopAndExpectEveryBlockSounded();
    EXPECT_EQ (audio.allocations.load(), 0u);

    const auto recorded = engine.snapshotLoop (first);
    ASSERT_EQ (recorded.status, EngineStatus::ok);
    // Read from the pass's middle, wherever it began.
    const auto pass = test::readPassAgainstTone (recorded.left, hostRate, toneHz);
    ASSERT_TRUE (pass.measured) << "recorded " << pass.begin << " .. " << pass.end;
    EXPECT_LT (pass.otherDb, -90.0) << "the loop holds " << pass.otherHz << " Hz at " << pass.otherDb
                                    << " dB against the tone; recorded " << pass.begin << " .. " << pass.end;
}

// Saves made while the loops play hold what a save made with audio stopped
// holds, byte for byte, and no block is withheld for them.
TEST (LiveEdits, SavesDuringPlayKeepTheSoundAndTheChunk)
{
    auto p = processorWithSines (true);
    RealTimeAudio audio (*p);
    audio.waitForBlocks (4);

    std::vector<juce::MemoryBlock> during (4);
    for (auto& chunk : during)
        p->getStateInformation (chunk);
    audio.stopAndExpectEveryBlockSounded();

    juce::MemoryBlock stopped;
    p->getStateInformation (stopped);
    ASSERT_GT (stopped.getSize(), 0u);
    for (const auto& chunk : during)
        EXPECT_TRUE (chunk == stopped);
}

// The host saves and restores on its own thread while the message thread
// changes loops: the two take turns as the processor's owner.
TEST (LiveEdits, HostStateCallsBesideLoopChangesTakeTurns)
{
    auto p = processorWithSines (false);
    juce::MemoryBlock initial;
    p->getStateInformation (initial);
    ASSERT_GT (initial.getSize(), 0u);

    RealTimeAudio audio (*p);
    audio.waitForBlocks (2);

    HostSaves host (*p, &initial);

    for (int round = 0; round < 12; ++round)
    {
        const auto loops = p->getPublishedLoopList();
        ASSERT_FALSE (loops.empty());
        const auto loop = loops[static_cast<size_t> (round) % loops.size()].handle;
        p->toggleLoopRecord (loop);
        if (const auto copy = p->duplicateLoop (loop))
        {
            p->clearLoopAudio (*copy);
            p->removeLoop (*copy);
        }
        p->syncControlState();
    }
    host.stopAfter (2);

    p->setStateInformation (initial.getData(), static_cast<int> (initial.getSize()));
    audio.waitForBlocks (2);
    audio.stop();
    EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3 }));
    EXPECT_FALSE (p->isSuspended());
}

bool allZero (const std::vector<double>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (double s) { return s == 0.0; });
}

// Scripts duplicate, clear and delete loops and toggle recording while the
// loops play and the host saves on its own thread, then create standard
// loops and clear them (each clear rewrites 80 s of audio): the script's
// calls reach the block through the message thread as the window's do, no
// block is withheld or silent, and each call has its usual result.
TEST (LiveEdits, ScriptLoopChangesDuringPlayKeepTheSound)
{
    const test::ScopedEnvironment inPlugin ("KELO_TAVI_RUNTIME_IN_PLUGIN", "1");
    auto p = processorWithSines (false, juce::AudioProcessor::wrapperType_VST3);
    auto& engine = p->getEngine();
    const auto url = p->getTaviWebUiUrl();
    ASSERT_TRUE (url.startsWith ("http://127.0.0.1:")) << url;
    const auto port = static_cast<std::uint16_t> (url.trimCharactersAtEnd ("/").fromLastOccurrenceOf (":", false, false).getIntValue());
    const auto first = *p->findLoopByNumber (1);

    RealTimeAudio audio (*p);
    audio.waitForBlocks (4);

    HostSaves host (*p);

    test::withMessageLoop ([&]
    {
        tavi::test::WebSocketClient client (port);
        ASSERT_TRUE (client.isOpen());
        // Loops 1 to 3 take the script's ids 1 to 3.
        EXPECT_EQ (tavi::test::runLuaSegment (client, "print(#o.list())"), "3");

        EXPECT_EQ (tavi::test::runLuaSegment (client, "for i = 1, 3 do print(o.duplicate(1)) end print(#o.list())"), "4\n5\n6\n6");
        const auto sourceAudio = engine.snapshotLoop (first);
        for (int n = 4; n <= 6; ++n)
        {
            const auto copy = *p->findLoopByNumber (n);
            const auto copied = engine.snapshotLoop (copy);
            ASSERT_EQ (copied.status, EngineStatus::ok) << n;
            EXPECT_EQ (copied.left, sourceAudio.left) << n;
            EXPECT_EQ (copied.right, sourceAudio.right) << n;
            EXPECT_EQ (engine.getLoopStatus (copy).isPlaying, 1) << n;
        }

        // A script's clear empties the copy and leaves it playing.
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 4, 6 do print(o.clear(id)) end"), "true\ntrue\ntrue");
        for (int n = 4; n <= 6; ++n)
        {
            const auto copy = *p->findLoopByNumber (n);
            const auto cleared = engine.snapshotLoop (copy);
            EXPECT_TRUE (allZero (cleared.left) && allZero (cleared.right)) << n;
            EXPECT_EQ (engine.getLoopStatus (copy).isPlaying, 1) << n;
        }
        EXPECT_FALSE (allZero (engine.snapshotLoop (first).left));

        EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 4, 6 do print(o.delete(id)) end print(#o.list(), o.delete(4))"),
                   "true\ntrue\ntrue\n3\tnil\tinvalid loop_id");
        EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3 }));

        // Toggled from a script, loop 2 records and stops; it plays on.
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for i = 1, 40 do assert(o.record(2, i % 2 == 1)) end print('done')"), "done");
        const auto second = *p->findLoopByNumber (2);
        EXPECT_EQ (engine.getLoopStatus (second).isRecording, 0);
        EXPECT_EQ (engine.getLoopStatus (second).isPlaying, 1);
        host.stopAfter (2);

        // New standard loops take the lowest free numbers, stopped; clearing
        // one rewrites its 80 s of audio.
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for i = 1, 3 do print(o.create()) end print(#o.list())"), "7\n8\n9\n6");
        EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3, 4, 5, 6 }));
        for (int n = 4; n <= 6; ++n)
            EXPECT_EQ (engine.getLoopStatus (*p->findLoopByNumber (n)).isPlaying, 0) << n;
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 7, 9 do assert(o.clear(id)) end for id = 7, 9 do assert(o.delete(id)) end "
                                   "print(#o.list())"),
                   "3");
    });
    host.stopAfter (2);

    audio.stopAndExpectEveryBlockSounded();
    EXPECT_FALSE (p->isSuspended());
    p.reset();
}

// Scripts fill the loop list up to its 16 loops with copies of a short loop,
// make standard loops, and delete them all again, twice, while the loops
// play: the blocks that link the loops in and out allocate and free nothing
// (the buffers are made and freed by the script's thread).
TEST (LiveEdits, ScriptLoopChangesDuringPlayAllocateNothingInTheBlock)
{
    const test::ScopedEnvironment inPlugin ("KELO_TAVI_RUNTIME_IN_PLUGIN", "1");
    auto p = processorWithSines (false, juce::AudioProcessor::wrapperType_VST3);
    const auto url = p->getTaviWebUiUrl();
    ASSERT_TRUE (url.startsWith ("http://127.0.0.1:")) << url;
    const auto port = static_cast<std::uint16_t> (url.trimCharactersAtEnd ("/").fromLastOccurrenceOf (":", false, false).getIntValue());

    RealTimeAudio audio (*p);
    audio.waitForBlocks (4);

    test::withMessageLoop ([&]
    {
        tavi::test::WebSocketClient client (port);
        ASSERT_TRUE (client.isOpen());
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            EXPECT_EQ (tavi::test::runLuaSegment (client, "local made = {} for i = 1, 13 do made[i] = assert(o.duplicate(1)) end "
                                                          "print(#o.list()) for _, id in ipairs(made) do assert(o.delete(id)) end "
                                                          "print(#o.list())"),
                       "16\n3");
            EXPECT_EQ (tavi::test::runLuaSegment (client, "local made = {} for i = 1, 2 do made[i] = assert(o.create()) end "
                                                          "print(#o.list()) for _, id in ipairs(made) do assert(o.delete(id)) end "
                                                          "print(#o.list())"),
                       "5\n3");
        }
    });
    EXPECT_EQ (publishedNumbers (*p), (std::vector<uint32_t> { 1, 2, 3 }));

    audio.stopAndExpectEveryBlockSounded();
    EXPECT_EQ (audio.allocations.load(), 0u);
    EXPECT_EQ (audio.deallocations.load(), 0u);
    p.reset();
}

// Looks at the processor as often as it can and counts the looks that find
// it suspended: a change that suspends it for a few microseconds falls
// between two real-time blocks almost always, but not between two looks.
class SuspensionWatcher
{
public:
    explicit SuspensionWatcher (KELOProcessor& p)
        : thread ([this, &p]
        {
            while (! done.load())
            {
                {
                    const juce::ScopedLock lock (p.getCallbackLock());
                    if (p.isSuspended())
                        seen.fetch_add (1);
                }
                looking = true;
            }
        })
    {
        while (! looking.load())
            std::this_thread::yield();
    }

    int stop()
    {
        done = true;
        thread.join();
        return seen.load();
    }

private:
    std::atomic<bool> done { false }, looking { false };
    std::atomic<int> seen { 0 };
    std::thread thread;
};

// What a script or the grid sets off the audio thread (a loop's level, the
// global levels, the record threshold) reaches the loops while they sound,
// and never suspends processing.
TEST (LiveEdits, SettingsChangedOffTheAudioThreadKeepTheSound)
{
    auto p = processorWithSines (false);
    const auto second = *p->findLoopByNumber (2);
    RealTimeAudio audio (*p);
    audio.waitForBlocks (2);
    SuspensionWatcher watcher (*p);

    for (int round = 0; round < 50; ++round)
    {
        LoopStatePatch loop;
        loop.volumeDb = -1.0 - round;
        p->patchAppliedLoopState (second, loop);
        GlobalSettingsPatch global;
        global.wetDb = -10.0 - round;
        p->applyGlobalSettingsPatch (global);
        p->setRecordThresholdDb (-30.0 - round);
    }
    EXPECT_EQ (watcher.stop(), 0);
    audio.stopAndExpectEveryBlockSounded();

    ASSERT_TRUE (p->getAppliedLoopState (second).has_value());
    EXPECT_EQ (p->getAppliedLoopState (second)->volumeDb, -50.0);
    EXPECT_EQ (p->getGlobalParameters().wetDb, -59.0);
    EXPECT_EQ (p->getEffectiveRecordThresholdDb(), -79.0);
}

} // namespace
} // namespace kelo
