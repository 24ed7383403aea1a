// Audio blocks on one thread while another thread does what the editor and
// the scripting bridge do: record toggles, stops, settings edits, loop
// creation and removal, snapshot reads. Meant to run under ThreadSanitizer.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelo
{
namespace
{

TEST (ConcurrencyStress, BlocksRunWhileOtherThreadsRecordEditAndRead)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    std::vector<VoiceHandle> loops;
    for (int n = 0; n < 3; ++n)
        loops.push_back (*test::smallLoop (*processor));

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    // The host's audio thread, holding the callback lock around each block
    // and skipping blocks while processing is suspended, as the wrappers do.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        int n = 0;
        while (! done.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (i + n) % 64 == 0 ? 0.8f : 0.01f);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n % 12, uint8_t (100)), n % 256);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (n + 6) % 12), (n * 7) % 256);

            const juce::ScopedLock lock (processor->getCallbackLock());
            if (! processor->isSuspended())
                processor->processBlock (buffer, midi);
            ++n;
            blocks.fetch_add (1);
        }
    });

    // The editor and the scripting bridge.
    for (int round = 0; round < 200; ++round)
    {
        const auto loop = loops[static_cast<size_t> (round) % loops.size()];
        auto globals = processor->getPublishedGlobalSettings();
        globals.recordThresholdDb = round % 3 == 0 ? -120.0 : -30.0;
        globals.recordChainEnabled = round % 5 == 0;
        globals.autoTruncationEnabled = round % 2 == 0;
        processor->setGlobalSettings (globals);

        processor->toggleLoopRecord (loop);
        if (round % 4 == 0)
            processor->stopLoopRecording (loop);
        if (round % 9 == 0)
            processor->cancelLoopRecording (loop);

        processor->setSelectedLoop (loop);
        (void) processor->getPublishedControlState();
        (void) processor->getPublishedLoopControls (loop);
        (void) processor->getPublishedLoopHandles();

        if (round % 100 == 50)
        {
            if (const auto added = processor->addLoop())
            {
                processor->toggleLoopRecord (*added);
                processor->removeLoop (*added);
            }
        }
    }

    done = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

} // namespace
} // namespace kelo
