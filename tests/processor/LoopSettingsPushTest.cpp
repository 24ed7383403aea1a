/*
 * Checks how loop settings travel from a LoopSettings record into the engine, the voices and the
 * routing. The first test checks the free value functions that clamp each field. The rest push
 * settings through applyLoopSettings on a processor built by the rig, often running one audio
 * block so that queued engine commands land. They then compare three copies of the same loop: the
 * engine's voice, the applied state kept as it was given, and the loop entry. The last tests cover
 * routing rebuilds when loops are added, removed or duplicated, and replacing every loop from a
 * preset.
 */
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelo
{
namespace
{

// Dereferences the engine's voice for the handle's index without a check, so the handle must be
// live.
const LoopVoice& voiceOf (KELOProcessor& processor, VoiceHandle loop)
{
    return *processor.getEngine().getVoice (loop.index);
}

// Only the left level is read, since every push in these tests sets both sides alike.
double livelevelOf (KELOProcessor& processor, VoiceHandle loop)
{
    return processor.getEngine().getRouting()->getLiveInputLevels (loop.index).left;
}

TEST (LoopSettingsValues, RulesOfTheValueFunctions)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Volume is limited to -160..12 dB, and NaN falls back to 0 dB.
    EXPECT_EQ (clampVolumeDb (nan), 0.0);
    EXPECT_EQ (clampVolumeDb (-inf), -160.0);
    EXPECT_EQ (clampVolumeDb (20.0), 12.0);
    EXPECT_EQ (clampVolumeDb (-200.0), -160.0);
    // At or just below -160 dB, within a tolerance that takes -159.999999999 but not -159.99, the
    // volume becomes silence (-inf). Higher values are clamped as above.
    EXPECT_EQ (volumeDbOrSilence (-160.0), -inf);
    EXPECT_EQ (volumeDbOrSilence (-159.999999999), -inf);
    EXPECT_EQ (volumeDbOrSilence (-159.99), -159.99);
    EXPECT_EQ (volumeDbOrSilence (-inf), -inf);
    EXPECT_EQ (volumeDbOrSilence (20.0), 12.0);
    EXPECT_EQ (volumeDbOrSilence (nan), 0.0);

    // A 60 s loop gets an 80 s buffer, and a negative length still gets 20 s.
    EXPECT_EQ (loopAllocationSeconds (60.0), 80.0);
    EXPECT_EQ (loopAllocationSeconds (-5.0), 20.0);
    // Lengths below 5 ms, and non-finite lengths, become 5 ms.
    EXPECT_EQ (clampLoopLengthSeconds (0.001), 0.005);
    EXPECT_EQ (clampLoopLengthSeconds (nan), 0.005);
    EXPECT_EQ (clampLoopLengthSeconds (inf), 0.005);
    EXPECT_EQ (clampLoopLengthSeconds (2.5), 2.5);

    // Mode 5 answers channel 4 but not 5, mode 1 answers channel 16, and modes 0 and -3 miss
    // channel 1.
    EXPECT_FALSE (midiChannelModeMatches (0, 1));
    EXPECT_TRUE (midiChannelModeMatches (1, 16));
    EXPECT_TRUE (midiChannelModeMatches (5, 4));
    EXPECT_FALSE (midiChannelModeMatches (5, 5));
    EXPECT_TRUE (midiChannelModeMatches (40, 16)); // limited to 17
    EXPECT_FALSE (midiChannelModeMatches (-3, 1));
    EXPECT_TRUE (noteFollowsHeadForMode (0));
    EXPECT_FALSE (noteFollowsHeadForMode (1));
    EXPECT_TRUE (noteFollowsHeadForMode (-1));

    // Every mode out of range is limited to its top value (tape stop 3, MIDI channel 17, note and
    // record 1), and the live input share is limited to 100 %. The ramps keep their 0.05 s
    // defaults.
    LoopSettings wild;
    wild.tapeStopMode = 9;
    wild.midiChannelMode = 40;
    wild.noteMode = 3;
    wild.recordMode = 2;
    wild.inputLivePercent = 150.0;
    const auto state = toAppliedLoopState (wild);
    EXPECT_EQ (state.tapeStopMode, 3u);
    EXPECT_EQ (state.midiChannelMode, 17u);
    EXPECT_EQ (state.noteMode, 1u);
    EXPECT_EQ (state.recordMode, 1u);
    EXPECT_EQ (state.inputLivePercent, 100.0);
    EXPECT_EQ (state.panRampSeconds, 0.05);
    EXPECT_EQ (state.volumeRampSeconds, 0.05);
}

// Each test gets a fresh processor and works on the one loop that the processor creates by itself.
class LoopSettingsPush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = test::makeProcessor();
        loop = processor->getLoopEntries().front().handle;
    }

    std::unique_ptr<KELOProcessor> processor;
    VoiceHandle loop;
};

// The fade is the least of the fade time, a quarter of the window and 10 s, and never below zero.
// A 0.2 s window gives 0.05 s, and a 60 s window with a 25 s fade gives 10 s, because the window's
// quarter (15 s) is higher. A tape pregain of 2.5 reaches the tape chain as 3.5.
TEST_F (LoopSettingsPush, FadeIsAQuarterWindowAtMostAndPregainIsOffsetByOne)
{
    struct Case
    {
        double windowLength, fadeTime, expectedFade;
    };
    const Case cases[] = {
        { 0.2, 1.0, 0.05 },  // a quarter of the window
        { 10.0, 0.1, 0.1 },  // the fade time
        { 10.0, -3.0, 0.0 }, // negative fade time
        { 60.0, 25.0, 10.0 }, // fade time limited to 10 s
    };

    for (const auto& c : cases)
    {
        LoopSettings settings;
        settings.loopStartSeconds = 10.0;
        settings.loopLengthSeconds = c.windowLength;
        settings.fadeTimeSeconds = c.fadeTime;
        settings.tapePregain = 2.5;
        juce::String debug;
        // windowSetBoth sets start and length. The debug string names which steps of the push
        // failed.
        ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowSetBoth, true, &debug)) << debug;
        // The window and fade commands reach the voice only when the next block runs.
        test::runBlock (*processor, 64, 0.0f);

        EXPECT_NEAR (voiceOf (*processor, loop).getFadeTimeSeconds(), c.expectedFade, 1e-12) << c.windowLength;
        // The const_cast is needed only because tapeChain() is reached through the non-const
        // voice.
        auto& voice = const_cast<LoopVoice&> (voiceOf (*processor, loop));
        EXPECT_DOUBLE_EQ (voice.tapeChain().getPregain(), 3.5);
        EXPECT_EQ (processor->getAppliedLoopState (loop)->fadeTimeSeconds, c.fadeTime); // stored unchanged
    }
}

// The first push makes a 0.4 s window, whose quarter is 0.1 s. With windowKeep, the 60 s length is
// ignored, so the 5 s fade is limited by the engine's kept window and not by the settings.
TEST_F (LoopSettingsPush, KeepingTheWindowTakesTheFadeLimitFromTheEngine)
{
    LoopSettings settings;
    settings.loopStartSeconds = 10.0;
    settings.loopLengthSeconds = 0.4;
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowSetBoth, true, nullptr));
    test::runBlock (*processor, 64, 0.0f);

    settings.loopLengthSeconds = 60.0; // ignored: the window is kept
    settings.fadeTimeSeconds = 5.0;
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_NEAR (voiceOf (*processor, loop).getFadeTimeSeconds(), 0.1, 1e-12);
    EXPECT_NEAR (processor->getAppliedLoopState (loop)->loopLengthSeconds, 0.4, 1e-9);
}

// The engine reports silence as a -160 dB target, while the voice's gain target becomes exactly 0.
// The last case leaves -6 dB, so the gain is dbToGain(-6).
TEST_F (LoopSettingsPush, VolumeAtMinus160AndBelowIsSilence)
{
    struct Case
    {
        double volumeDb, expectedTargetDb;
    };
    const Case cases[] = {
        { -200.0, -160.0 }, // silence: gain 0
        { -160.0, -160.0 },
        { 20.0, 12.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
        { -6.0, -6.0 },
    };

    for (const auto& c : cases)
    {
        // Starts from the current settings, so that only volume changes between cases.
        LoopSettings settings = *processor->getLoopSettings (loop);
        settings.volumeDb = c.volumeDb;
        ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));
        EXPECT_NEAR (processor->getEngine().getLoopStatus (loop).volumeDbTarget, c.expectedTargetDb, 1e-9);
    }
    EXPECT_EQ (voiceOf (*processor, loop).volumeTarget(), dbToGain (-6.0));

    LoopSettings silent = *processor->getLoopSettings (loop);
    silent.volumeDb = -200.0;
    processor->applyLoopSettings (loop, silent, windowKeep, true, nullptr);
    EXPECT_EQ (voiceOf (*processor, loop).volumeTarget(), 0.0);
    EXPECT_EQ (processor->getAppliedLoopState (loop)->volumeDb, -200.0); // stored as given
}

// A refused window makes the push return false and keeps the whole applied state from before, so
// pan stays 0.5 and not -0.5. In the debug line, only loopWindow is flagged with 1.
TEST_F (LoopSettingsPush, FailedPushKeepsThePreviousAppliedStateAndNamesTheCall)
{
    LoopSettings settings = *processor->getLoopSettings (loop);
    settings.pan = 0.5;
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));

    // A window that does not fit the 80 s buffer is refused by the engine.
    LoopSettings refused = settings;
    refused.pan = -0.5;
    refused.loopStartSeconds = -1.0;
    juce::String debug;
    EXPECT_FALSE (processor->applyLoopSettings (loop, refused, windowSetBoth, true, &debug));
    EXPECT_EQ (debug, "update=0 loopWindow=1 rate=0 fade=0 postRoll=0 send1=0 tapeBias=0 tapePregain=0 "
                      "tapeBassFrequency=0 tapeBassBoost=0 tapeBassQ=0 postLpfHz=0 postLpfQ=0 postHpfHz=0 postHpfQ=0");
    EXPECT_EQ (processor->getAppliedLoopState (loop)->pan, 0.5);

    // A stale handle fails the whole push without touching any state.
    EXPECT_FALSE (processor->applyLoopSettings (VoiceHandle { 7, 3 }, settings, windowKeep, true, &debug));
    // The stale handle has no applied state at all afterwards.
    EXPECT_FALSE (processor->getAppliedLoopState (VoiceHandle { 7, 3 }).has_value());
}

// Mode 40 is stored in the loop entry as 17. Note mode 1 turns noteFollowsHead off on the voice
// after the next block.
TEST_F (LoopSettingsPush, PushCopiesModesIntoTheLoopEntry)
{
    LoopSettings settings = *processor->getLoopSettings (loop);
    settings.midiChannelMode = 40;
    settings.noteMode = 1;
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowKeep, true, nullptr));
    EXPECT_EQ (processor->findLoopEntry (loop)->midiChannelMode, 17u);
    EXPECT_EQ (processor->findLoopEntry (loop)->noteMode, 1u);
    test::runBlock (*processor, 64, 0.0f);
    EXPECT_EQ (voiceOf (*processor, loop).getNoteSettings().noteFollowsHead, 0);

    // Without parameters only the window is stored.
    settings.midiChannelMode = 3;
    settings.loopStartSeconds = 2.0;
    settings.loopLengthSeconds = 4.0;
    // The final false skips the parameters, so the entry keeps mode 17 and does not take 3.
    ASSERT_TRUE (processor->applyLoopSettings (loop, settings, windowSetBoth, false, nullptr));
    EXPECT_EQ (processor->findLoopEntry (loop)->midiChannelMode, 17u);
}

// Live control records alone do not reach the routing. Adding, removing or duplicating a loop
// rebuilds the routing from the pushed settings. That rebuild overwrites the 0.9 written straight
// into the engine, and the copy starts at the full level 1.0.
TEST_F (LoopSettingsPush, RoutingIsRebuiltAfterEveryChangeOfTheLoopSet)
{
    // Loop 1's live control record asks for 30 % of the live input.
    LoopControls controls (*processor->getLoopSettings (loop));
    controls.settings.inputLivePercent = 30.0;
    processor->setLoopControls (loop, controls);
    processor->syncControlState();
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, loop), 1.0); // not pushed yet

    const auto added = processor->addLoop();
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, loop), 0.3);

    processor->getEngine().setLiveInputLevels (loop, 0.9, 0.9);
    processor->removeLoop (*added);
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, loop), 0.3);

    processor->getEngine().setLiveInputLevels (loop, 0.9, 0.9);
    const auto copy = processor->duplicateLoop (loop);
    ASSERT_TRUE (copy.has_value());
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, loop), 0.3);
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, *copy), 1.0);
}

// The tone has a period of 100 frames at 48 kHz, which is 480 Hz. The processor's own loop is loop
// 1, so index 1 of loopInputPercentByLoopNumber is loop 2, the source.
TEST_F (LoopSettingsPush, RoutingFeedsLoopsByTheirNumbers)
{
    auto& engine = processor->getEngine();

    // Loop 2 plays one second of a 480 Hz tone.
    const auto source = processor->createLoop (48000, nullptr, 1.0, 0.0, std::nullopt);
    std::vector<double> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * double (i) / 100.0);
    LoopAudioRestore restore;
    restore.left = restore.right = tone.data();
    restore.numFrames = 48000;
    restore.windowEndFrame = restore.recordedEndFrame = 48000;
    restore.sampleRate = 48000;
    ASSERT_EQ (engine.restoreLoopAudio (*source, restore), EngineStatus::ok);
    ASSERT_EQ (engine.recordCommand (*source, uint8_t (RecordCommandKind::play)), EngineStatus::ok);

    // Loop 3 hears loop 2 and not the live input; loop 4 hears nothing.
    const auto listener = processor->createLoop (48000, nullptr, 1.0, 0.0, std::nullopt);
    const auto deaf = processor->createLoop (48000, nullptr, 1.0, 0.0, std::nullopt);
    for (const auto target : { *listener, *deaf })
    {
        LoopSettings settings = *processor->getLoopSettings (target);
        settings.inputLivePercent = 0.0;
        settings.loopInputPercentByLoopNumber[1] = target == *listener ? 100.0 : 0.0;
        ASSERT_TRUE (processor->applyLoopSettings (target, settings, windowKeep, true, nullptr));
        ASSERT_EQ (engine.recordCommand (target, uint8_t (RecordCommandKind::playAndRecord)), EngineStatus::ok);
    }
    // Live input is set to 0 for the listener, so the 0.25 block input must not reach it. The deaf
    // loop records a peak of exactly 0.
    EXPECT_DOUBLE_EQ (livelevelOf (*processor, *listener), 0.0);

    // 20 blocks of 480 frames record 0.2 s.
    for (int i = 0; i < 20; ++i)
        test::runBlock (*processor, 480, 0.25f);

    auto peakOf = [&] (VoiceHandle target) {
        double peak = 0.0;
        for (double v : processor->findLoopEntry (target)->audioL)
            peak = std::max (peak, std::abs (v));
        return peak;
    };
    EXPECT_GT (peakOf (*listener), 0.1);
    EXPECT_EQ (peakOf (*deaf), 0.0);
}

// Four small loops plus the processor's own give 5 loops. Slot 1 asks 1e9 s, which is
// 48000000000000 frames at 48 kHz, so its allocation fails and it is skipped. The two other slots
// become loops 1 and 2, and entry 1 carries slot 2's pan, 0.2. Each buffer is 2 s, or 96000
// frames.
TEST_F (LoopSettingsPush, PresetReplacesEveryLoopAndNumbersThemFromOne)
{
    for (int i = 0; i < 4; ++i)
        test::smallLoop (*processor);
    ASSERT_EQ (processor->getLoopEntries().size(), 5u);

    std::vector<PresetLoopEntry> preset (3);
    for (size_t i = 0; i < preset.size(); ++i)
    {
        preset[i].allocationSeconds = 2.0;
        preset[i].settings.loopStartSeconds = 0.5;
        preset[i].settings.loopLengthSeconds = 1.0;
        preset[i].settings.pan = 0.1 * double (i);
    }
    preset[1].allocationSeconds = 1e9; // more than any loop may own

    test::LogCapture log;
    juce::String summary;
    EXPECT_FALSE (processor->replaceLoopsFromPreset (preset, &summary));
    EXPECT_EQ (summary, "loop[1]: failed to allocate loop (reason=buffer-allocation-bad_alloc, "
                        "requested_allocation_seconds=1000000000.000000000, clamped_allocation_seconds=1000000000.000000000, "
                        "requested_frames=48000000000000, required_frames=4294967295, sample_rate=48000.000)");
    EXPECT_TRUE (log.contains ("[presets][debug] replaceLoopsFromPreset begin requestedLoops=3 sampleRate=48000.000 "
                               "minAllocationSeconds=0.000020833 engineConfiguredSampleRate=48000.000"));

    ASSERT_EQ (processor->getLoopEntries().size(), 2u);
    const auto& entries = processor->getLoopEntries();
    EXPECT_EQ (entries[0].loopNumber, 1);
    EXPECT_EQ (entries[1].loopNumber, 2);
    EXPECT_EQ (entries[0].audioL.size(), 96000u);
    EXPECT_EQ (processor->getLoopSettings (entries[1].handle)->pan, 0.2);
    test::runBlock (*processor, 64, 0.0f); // the window command lands with the next block
    EXPECT_NEAR (processor->getEngine().getLoopWindow (entries[1].handle).start, 0.5, 1e-9);
    EXPECT_EQ (processor->getLoopHandles().size(), 2u);
    EXPECT_TRUE (processor->getPublishedLoopControls (entries[0].handle).has_value());

    // Without the failing slot, the same replace succeeds and the summary is "ok".
    preset.erase (preset.begin() + 1);
    EXPECT_TRUE (processor->replaceLoopsFromPreset (preset, &summary));
    EXPECT_EQ (summary, "ok");
}

} // namespace
} // namespace kelo
