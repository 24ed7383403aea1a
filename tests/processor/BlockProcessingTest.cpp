/*
 * Tests how the processor handles each host block. They cover routing MIDI notes by each loop's
 * channel mode, zero-length and overlong blocks, mono buses, and threshold-armed recording starts.
 * PlayingLoop builds a processor whose loop holds a restored ramp, and runWithMidi runs one block
 * over a buffer filled with a constant. Most tests drive two rigs or buffers differently and
 * demand bit-identical samples, so any change to slicing, event timing or trigger placement must
 * stay sample-exact.
 */
#include "ProcessorRig.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// A processor whose newest loop holds one second of a ramp and plays it.
struct PlayingLoop
{
    // Left rises linearly from 0 toward 0.5 (frame 24000 is 0.25) and right is its negation, so
    // the two channels can never be confused in the output.
    PlayingLoop()
    {
        processor = test::makeProcessor();
        loop = *processor->createLoop (48000, nullptr, 1.0, 0.0, std::nullopt);
        std::vector<double> left (48000), right (48000);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.5 * double (i) / 48000.0;
            right[i] = -left[i];
        }
        // The window and the recorded end both span all 48000 frames, so the whole ramp is
        // playable from frame 0.
        LoopAudioRestore restore;
        restore.left = left.data();
        restore.right = right.data();
        restore.numFrames = 48000;
        restore.windowStartFrame = 0;
        restore.windowEndFrame = 48000;
        restore.recordedEndFrame = 48000;
        restore.sampleRate = 48000;
        EXPECT_EQ (processor->getEngine().restoreLoopAudio (loop, restore), EngineStatus::ok);
    }

    // Only the channel mode changes, and the other settings are read back first. A failed ASSERT
    // here only returns from this helper, so callers keep running after a failure.
    void setMidiChannelMode (uint32_t mode)
    {
        auto settings = *processor->getLoopSettings (loop);
        settings.midiChannelMode = mode;
        ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));
        ASSERT_EQ (processor->findLoopEntry (loop)->midiChannelMode, mode);
    }

    void play() { ASSERT_EQ (processor->getEngine().recordCommand (loop, uint8_t (RecordCommandKind::play)), EngineStatus::ok); }

    // Non-note heads are dropped, so the count reflects only voices started by MIDI notes.
    std::vector<HeadSnapshot> noteHeads() const
    {
        std::vector<HeadSnapshot> notes;
        const auto heads = processor->getEngine().getHeadSnapshots (loop);
        for (const auto& head : heads.value)
            if (head.role == HeadRole::note)
                notes.push_back (head);
        return notes;
    }

    std::unique_ptr<KELOProcessor> processor;
    VoiceHandle loop;
};

// Both channels start at a known value, so a caller can tell whether processing changed the
// buffer. processBlock works in place and the result is returned.
juce::AudioBuffer<float> runWithMidi (KELOProcessor& processor, int numSamples, juce::MidiBuffer& midi, float value = 0.0f)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    processor.processBlock (buffer, midi);
    return buffer;
}

TEST (BlockProcessing, NotesRouteByEachLoopsMidiChannelMode)
{
    struct Case
    {
        uint32_t mode;
        int channel;
        bool plays;
    };
    // Each row is a mode, an incoming channel and whether a note head must appear. The rows cover
    // a matching and a non-matching channel for one mode, two channels under mode 1, mode 0, and a
    // mode above 16.
    const Case cases[] = {
        { 5, 4, true }, { 5, 5, false }, { 1, 1, true }, { 1, 16, true }, { 0, 1, false }, { 17, 16, true },
    };

    for (const auto& c : cases)
    {
        // A fresh rig per case keeps heads from an earlier case out of the count.
        PlayingLoop rig;
        rig.setMidiChannelMode (c.mode);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (c.channel, 72, uint8_t (100)), 10);
        runWithMidi (*rig.processor, 256, midi);

        const auto notes = rig.noteHeads();
        // The streamed mode and channel identify which row failed.
        ASSERT_EQ (notes.size(), c.plays ? 1u : 0u) << c.mode << " " << c.channel;
        if (c.plays)
        {
            EXPECT_EQ (notes[0].note, 72);
            EXPECT_NEAR (notes[0].rate, 2.0, 1e-9); // an octave above 60 plays at double speed
        }
    }
}

TEST (BlockProcessing, ZeroSampleBlockAndOutOfRangePositionsStillRouteNotes)
{
    PlayingLoop rig;
    rig.setMidiChannelMode (1);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, uint8_t (90)), 5);
    // A zero-length buffer must still accept an event positioned past its end rather than drop it.
    juce::AudioBuffer<float> empty (2, 0);
    rig.processor->processBlock (empty, midi);
    juce::MidiBuffer none;
    runWithMidi (*rig.processor, 64, none); // the engine takes queued notes at its next block
    ASSERT_EQ (rig.noteHeads().size(), 1u);

    // Positions past the block clamp to its end; a note-on with velocity 0 is a note-off.
    juce::MidiBuffer release;
    release.addEvent (juce::MidiMessage::noteOn (1, 67, uint8_t (0)), 100000);
    runWithMidi (*rig.processor, 128, release);
    // As with the note-on, the release queued in the previous block is only taken by the engine at
    // this following block.
    runWithMidi (*rig.processor, 64, none);
    const auto notes = rig.noteHeads();
    ASSERT_FALSE (notes.empty());
    // A released note keeps its head and is flagged as releasing rather than removed.
    EXPECT_EQ (notes[0].releasing, 1);
}

TEST (BlockProcessing, LongHostBlockPlaysLikeEngineSizedBlocks)
{
    PlayingLoop whole, split;
    whole.play();
    split.play();

    juce::MidiBuffer none;
    // Input is a constant 0.25, so the playing loop's ramp shows up as a difference from the
    // input.
    const auto big = runWithMidi (*whole.processor, 2048, none, 0.25f);
    const auto first = runWithMidi (*split.processor, 1024, none, 0.25f);
    const auto second = runWithMidi (*split.processor, 1024, none, 0.25f);

    bool differsFromInput = false;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
        {
            const float expected = i < 1024 ? first.getSample (c, i) : second.getSample (c, i - 1024);
            // Exact equality, not a tolerance: one long block must be bit-identical to two
            // 1024-frame blocks.
            ASSERT_EQ (big.getSample (c, i), expected) << c << " " << i;
            // This guards against both runs passing input through untouched, which would also
            // compare equal.
            differsFromInput = differsFromInput || big.getSample (c, i) != 0.25f;
        }
    EXPECT_TRUE (differsFromInput);
}

// A host block longer than the prepared size runs in slices of the work
// buffers' room instead of growing them on the audio thread, and sounds like
// the same block run in one piece.
TEST (BlockProcessing, BlockLongerThanPreparedRunsInSlicesWithoutAllocating)
{
    PlayingLoop sliced, whole;
    sliced.processor->prepareToPlay (48000.0, 256); // room for 1024 frames at most
    whole.processor->prepareToPlay (48000.0, 4096);
    for (auto* rig : { &sliced, &whole })
    {
        rig->setMidiChannelMode (1);
        rig->play();
        juce::MidiBuffer none;
        // Four warm-up blocks at 0.1 bring both rigs to the same state before the measured block.
        for (int i = 0; i < 4; ++i)
            runWithMidi (*rig->processor, 256, none, 0.1f);
    }

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, uint8_t (100)), 600);
    // Events sit at 600, 1024, 2500 and 9000. The last lies beyond the 3000-frame block.
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, uint8_t (100)), 1024); // on a slice edge
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 2500);
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, uint8_t (100)), 9000); // clamps to the end

    // a and b start identical and are overwritten in place, so afterwards they hold the two rigs'
    // outputs.
    juce::AudioBuffer<float> a (2, 3000), b (2, 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
        {
            a.setSample (c, i, 0.2f * std::sin (0.01f * float (i + c)));
            b.setSample (c, i, a.getSample (c, i));
        }

    {
        // Only the sliced call is counted, so the whole rig may allocate freely.
        test::ScopedAllocationCounter counter;
        sliced.processor->processBlock (a, midi);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.lockWaits(), 0u);
    }
    whole.processor->processBlock (b, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (sliced.noteHeads().size(), whole.noteHeads().size());
}

TEST (BlockProcessing, MonoLayoutFeedsBothInputsAndTakesTheLeftOutput)
{
    PlayingLoop mono, stereo;
    mono.play();
    stereo.play();

    // The stereo buffer carries the mono signal on both channels. The mono rig's single output
    // must equal the stereo rig's left output.
    juce::AudioBuffer<float> one (1, 512), two (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        const float x = 0.3f * std::sin (0.05f * float (i));
        one.setSample (0, i, x);
        two.setSample (0, i, x);
        two.setSample (1, i, x);
    }
    juce::MidiBuffer midi;
    mono.processor->processBlock (one, midi);
    stereo.processor->processBlock (two, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
}

// A trigger inside a block starts recording on exactly the frame it would
// start on had the block been cut there and the trigger come at frame 0.
TEST (BlockProcessing, ThresholdTriggerStartsArmedLoopsOnTheCrossingFrame)
{
    auto armed = test::makeProcessor();
    auto reference = test::makeProcessor();
    std::vector<VoiceHandle> armedLoops, referenceLoops;
    for (int n = 0; n < 2; ++n)
    {
        armedLoops.push_back (*test::smallLoop (*armed));
        referenceLoops.push_back (*test::smallLoop (*reference));
    }

    // The published globals are copied and only the threshold is changed before they are set back.
    const auto setThreshold = [] (KELOProcessor& p, double db)
    {
        auto globals = p.getPublishedGlobalSettings();
        globals.recordThresholdDb = db;
        p.setGlobalSettings (globals);
    };
    const auto request = [] (KELOProcessor& p, VoiceHandle loop)
    {
        // The request map is filled directly through the test access, keyed by voiceHandleKey, and
        // the loop entry is flagged as armed.
        KELOProcessorTestAccess::thresholdRequests (p)[voiceHandleKey (loop)] = { loop, ThresholdRequest::plain };
        p.findLoopEntry (loop)->thresholdArmed = true;
    };

    setThreshold (*armed, -20.0);
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    juce::MidiBuffer none;
    armed->processBlock (silence, none); // takes the threshold edit
    for (auto loop : armedLoops)
        request (*armed, loop);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // Frames 0 to 299 are silent and frames 300 onward are 0.5, about -6 dB (20·log10 0.5). That
    // is above the -20 dB threshold, so the crossing is frame 300.
    for (int i = 300; i < 512; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, 0.5f);
    // head (300 silent frames) plus tail (212 frames at 0.5) is the same 512-frame block cut at
    // the crossing.
    juce::AudioBuffer<float> head (2, 300), tail (2, 212);
    head.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (tail.getWritePointer (c), 0.5f, 212);

    juce::MidiBuffer midi;
    {
        // Firing the requests and noting the record starts allocate nothing.
        test::ScopedAllocationCounter counter;
        armed->processBlock (block, midi);
        EXPECT_EQ (counter.allocations(), 0u);
    }

    // Threshold off: a request fires on the first frame of the next block.
    setThreshold (*reference, -120.0);
    reference->processBlock (head, midi);
    // The requests are added only after head, so in the reference they fire on tail's frame 0.
    for (auto loop : referenceLoops)
        request (*reference, loop);
    reference->processBlock (tail, midi);

    // Fired requests must leave the map.
    EXPECT_TRUE (KELOProcessorTestAccess::thresholdRequests (*armed).empty());
    for (size_t n = 0; n < 2; ++n)
    {
        const auto got = armed->getEngine().getLoopStatus (armedLoops[n]);
        const auto want = reference->getEngine().getLoopStatus (referenceLoops[n]);
        EXPECT_EQ (got.isRecording, 1);
        EXPECT_FALSE (armed->findLoopEntry (armedLoops[n])->thresholdArmed);
        // Exact equality shows the armed loops started on the same frame as the reference, not
        // merely near it.
        EXPECT_EQ (got.positionSeconds, want.positionSeconds) << n;
        EXPECT_EQ (armed->findLoopEntry (armedLoops[n])->audioL, reference->findLoopEntry (referenceLoops[n])->audioL) << n;
    }
}

TEST (BlockProcessing, ThresholdNotReachedKeepsTheRequest)
{
    auto processor = test::makeProcessor();
    const auto loop = *test::smallLoop (*processor);
    auto globals = processor->getPublishedGlobalSettings();
    // -6 dB is above a 0.1 amplitude, which is -20 dB, so the block run below must not fire the
    // request.
    globals.recordThresholdDb = -6.0;
    processor->setGlobalSettings (globals);
    KELOProcessorTestAccess::thresholdRequests (*processor)[voiceHandleKey (loop)] = { loop, ThresholdRequest::plain };

    test::runBlock (*processor, 256, 0.1f);
    // The unfired request stays queued and recording has not begun.
    EXPECT_EQ (KELOProcessorTestAccess::thresholdRequests (*processor).size(), 1u);
    EXPECT_EQ (processor->getEngine().getLoopStatus (loop).isRecording, 0);
}

} // namespace
} // namespace kelo
