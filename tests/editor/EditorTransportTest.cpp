// The tape transport: its rate arithmetic and lights as tables, and the five
// buttons over a real processor whose loops play.

#include "EditorTransport.h"
#include "EditorWithLoops.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

TEST (TapeRates, FastForwardRewindAndTheRateALoopStartsWith)
{
    // One row of the rate table: whether the loop plays, its current rate, and the rates Fast
    // Forward and Rewind are expected to give from there.
    struct Case
    {
        bool playing;
        double rate, fastForward, rewind;
    };
    // Read across: playing at 1.0, Fast Forward adds 0.1 for 1.1 and Rewind jumps to -1.0; at 3.95
    // the sum 4.05 is held at 4.0; at -3.98 Rewind's -4.08 is held at -4.0; playing backwards at
    // -1.0, Fast Forward gives 1.1; a stopped loop gets 1.1 or -1.0 whatever its stored rate.
    const Case cases[] = {
        { true, 1.0, 1.1, -1.0 },   { true, 3.95, 4.0, -1.0 }, { false, 2.0, 1.1, -1.0 },
        { true, -1.0, 1.1, -1.1 },  { true, -3.98, 1.1, -4.0 }, { false, -2.0, 1.1, -1.0 },
    };
    for (const auto& c : cases)
    {
        // Labels each failure with the row's rate and whether it plays, since every row runs
        // through the same two checks.
        SCOPED_TRACE (juce::String (c.rate) + (c.playing ? " playing" : " stopped"));
        // The 1e-12 tolerance absorbs the rounding of the 0.1 steps, such as 3.95 + 0.1.
        EXPECT_NEAR (fastForwardRate (c.playing, c.rate), c.fastForward, 1.0e-12);
        EXPECT_NEAR (rewindRate (c.playing, c.rate), c.rewind, 1.0e-12);
    }

    // The first argument is taken when usable: 0.5 stands, and no value falls back to the second,
    // -2.0.
    EXPECT_DOUBLE_EQ (usablePlaybackRate (0.5, 1.0), 0.5);
    EXPECT_DOUBLE_EQ (usablePlaybackRate (std::nullopt, -2.0), -2.0);
    // A value as small as 1e-7 is treated like no value and also gives way to the fallback.
    EXPECT_DOUBLE_EQ (usablePlaybackRate (1.0e-7, 1.5), 1.5) << "nearly still gives way";
    // With both rate and fallback NaN the result is 1.0; a rate of 9.0 is held at the 4.0 ceiling
    // the table above also shows.
    EXPECT_DOUBLE_EQ (usablePlaybackRate (std::nan (""), std::nan ("")), 1.0);
    EXPECT_DOUBLE_EQ (usablePlaybackRate (9.0, 1.0), 4.0);
}

TEST (TapeRates, ThreeQuickPlayPressesAreOneDoubleTapAndASinglePress)
{
    // -1.0 marks no earlier press; registerPlayPress reads and updates it through the reference.
    double last = -1.0;
    EXPECT_FALSE (registerPlayPress (last, 10.0));
    // 0.25 s after the first press counts as a double tap, and the stored time goes back to -1.0
    // so the pair is used up.
    EXPECT_TRUE (registerPlayPress (last, 10.25));
    EXPECT_DOUBLE_EQ (last, -1.0);
    // With the mark cleared, 10.4 is stored as a first press; 10.71 comes 0.31 s later, past the
    // 0.3 s window, so it does not pair with it.
    EXPECT_FALSE (registerPlayPress (last, 10.4)) << "the third press starts afresh";
    EXPECT_FALSE (registerPlayPress (last, 10.71)) << "more than 0.3 s later";
}

TEST (TapeLights, SelectedLoopAndAllLoops)
{
    // The selected loop's state, or none when nothing is selected, and the five lights expected
    // for it.
    struct Case
    {
        std::optional<TapeLoopState> loop;
        bool play, stop, fastForward, rewind, record;
    };
    // By the rows: a playing loop at rate 1, or within 5e-7 of it, lights Play; at 0.5 it lights
    // Fast Forward, so a forward rate off 1 counts as winding; at -1 it lights Rewind; a stopped
    // loop lights Stop; the second flag lights Record alongside; no selection lights only Stop.
    const Case cases[] = {
        { TapeLoopState { true, false, 1.0 }, true, false, false, false, false },
        { TapeLoopState { true, false, 1.0000005 }, true, false, false, false, false },
        { TapeLoopState { true, false, 0.5 }, false, false, true, false, false },
        { TapeLoopState { true, true, -1.0 }, false, false, false, true, true },
        { TapeLoopState { false, true, 1.0 }, false, true, false, false, true },
        { std::nullopt, false, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        // Each light is compared on its own, so a failure names the one that differs.
        const auto l = selectedLoopLights (c.loop);
        EXPECT_EQ (l.play, c.play);
        EXPECT_EQ (l.stop, c.stop);
        EXPECT_EQ (l.fastForward, c.fastForward);
        EXPECT_EQ (l.rewind, c.rewind);
        EXPECT_EQ (l.record, c.record);
    }

    // on plays at 2.0 and off is stopped; absent entries in the list are left out, as the first
    // two checks show.
    const TapeLoopState on { true, false, 2.0 }, off { false, false, 1.0 };
    const auto all = allLoopsLights ({ on, on, std::nullopt });
    EXPECT_TRUE (all.play);
    EXPECT_FALSE (all.stop);
    EXPECT_FALSE (all.fastForward) << "only Play and Stop light without a selection";
    const auto none = allLoopsLights ({ off, std::nullopt });
    EXPECT_FALSE (none.play);
    EXPECT_TRUE (none.stop);
    // One playing and one stopped loop light neither Play nor Stop, and an empty list lights
    // neither.
    const auto mixed = allLoopsLights ({ on, off });
    EXPECT_FALSE (mixed.play);
    EXPECT_FALSE (mixed.stop);
    const auto empty = allLoopsLights ({});
    EXPECT_FALSE (empty.play || empty.stop);
}

// Adds two probes to EditorWithLoops: the engine's status of a loop and the colour a button
// currently paints.
class EditorTransport : public test::EditorWithLoops
{
protected:
    // Each test reads this after block(), since a click's effect reaches the engine only once a
    // block has run.
    LoopStatus status (VoiceHandle loop) { return processor->getEngine().getLoopStatus (loop); }
    juce::Colour colourOf (juce::ShapeButton* button)
    {
        // The image starts fully transparent, so any pixel with alpha comes from the button's own
        // painting.
        juce::Image image (juce::Image::ARGB, button->getWidth(), button->getHeight(), true);
        juce::Graphics g (image);
        button->paintEntireComponent (g, false);
        // The most opaque pixel is the icon's colour.
        juce::Colour best;
        // Strictly greater keeps the first pixel of the highest alpha; callers force the result's
        // alpha to 1 because icon pixels may be partly transparent.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    }
};

// One loop driven button by button, each step's rate read from the engine after a block and each
// light read after a tick.
TEST_F (EditorTransport, ButtonsDriveTheSelectedLoopAndLightUp)
{
    open ({ { 2.0, 0.0, -6.0 } });
    const auto b = editor->getButtons();
    const auto colours = editor->getThemeColours();
    const auto loop = loops[0];
    // A tick moves the editor clock 1/60 s and runs its timer, which refreshes the lights before a
    // colour is read.
    tick();
    EXPECT_EQ (colourOf (b.play).withAlpha (1.0f), colours.foreground) << "playing at rate 1";

    // Fast forward on a loop playing forwards adds 0.1; the rate reaches the
    // processor through the loop's controls.
    b.fastForward->onClick();
    // The click's rate reaches the engine only once a block runs.
    block();
    EXPECT_NEAR (status (loop).activeHeadRate, 1.1, 1.0e-9);
    EXPECT_NEAR (processor->getPublishedLoopControls (loop)->settings.playbackRate, 1.1, 1.0e-9);
    b.fastForward->onClick();
    block();
    // A second press adds another 0.1: 1.1 to 1.2.
    EXPECT_NEAR (status (loop).activeHeadRate, 1.2, 1.0e-9);
    tick();
    // At 1.2 the loop is winding forwards, so Fast Forward is lit and Play no longer is.
    EXPECT_EQ (colourOf (b.fastForward).withAlpha (1.0f), colours.foreground);
    EXPECT_NE (colourOf (b.play).withAlpha (1.0f), colours.foreground);

    // Rewind on a loop playing forwards gives -1, then 0.1 faster backwards.
    b.rewind->onClick();
    block();
    // From a forward rate Rewind does not subtract 0.1 but jumps to -1.0; the next press goes from
    // -1.0 to -1.1.
    EXPECT_NEAR (status (loop).activeHeadRate, -1.0, 1.0e-9);
    b.rewind->onClick();
    block();
    EXPECT_NEAR (status (loop).activeHeadRate, -1.1, 1.0e-9);

    // Stop, then Stop again on the stopped loop: back to its start.
    b.stop->onClick();
    // Twenty 512-frame blocks, about 0.21 s at 48 kHz, run before the loop is checked as stopped.
    for (int i = 0; i < 20; ++i)
        block();
    EXPECT_EQ (status (loop).isPlaying, 0);
    // A phase above 0 shows the first Stop left the playhead where it was.
    EXPECT_GT (status (loop).windowPhase, 0.0);
    b.stop->onClick();
    block();
    EXPECT_NEAR (status (loop).windowPhase, 0.0, 1.0e-9);
    tick();
    // Stop is lit once the loop is stopped.
    EXPECT_EQ (colourOf (b.stop).withAlpha (1.0f), colours.foreground);

    // Play resumes at the rate the loop was given, once the processor has
    // published it (at most every 1/30 s); a double tap sets it back to 1.
    juce::Thread::sleep (50);
    block();
    // A full second on the test clock keeps this press from pairing with any earlier Play press.
    now += 1.0;
    b.play->onClick();
    block();
    EXPECT_EQ (status (loop).isPlaying, 1);
    // The -1.1 set by Rewind survives Stop and is used on resume.
    EXPECT_NEAR (status (loop).activeHeadRate, -1.1, 1.0e-9);
    // 0.2 s later is inside the 0.3 s window, so this press completes a double tap and resets the
    // rate to 1.0.
    now += 0.2;
    b.play->onClick();
    block();
    EXPECT_NEAR (status (loop).activeHeadRate, 1.0, 1.0e-9);

    // Record toggles the selected loop's recording.
    b.record->onClick();
    block();
    // Record acts on the selected loop, and isRecording reads 1 after the next block.
    EXPECT_EQ (status (loop).isRecording, 1);
    tick();
    EXPECT_EQ (colourOf (b.record).withAlpha (1.0f), colours.foreground);
    // Play on a recording loop only ends the recording.
    now += 1.0;
    // One second on keeps this press out of the double-tap window.
    b.play->onClick();
    block();
    EXPECT_EQ (status (loop).isRecording, 0);
    EXPECT_EQ (status (loop).isPlaying, 1);
}

// A file recorded at 44.1 kHz plays on the 48 kHz engine with its heads
// resampling: the lights and the rate steps are about the user's rate.
TEST_F (EditorTransport, AFileOfAnotherRateLightsAndStepsByTheUsersRate)
{
    open ({ { 2.0, 0.0, -6.0 } });
    const auto file = rig.folder.getChildFile ("slow.wav");
    {
        // The unique_ptr from createOutputStream is unwrapped so the stream can be handed to
        // createWriterFor.
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once createWriterFor succeeds, so the local pointer gives it
        // up after the non-null check and the stream has one owner.
        stream.release();
        // One second of audio at 44.1 kHz: 44100 frames of a 0.2-amplitude sine on channel 0,
        // copied to channel 1.
        juce::AudioBuffer<float> tone (2, 44100);
        for (int i = 0; i < 44100; ++i)
            tone.setSample (0, i, 0.2f * std::sin (i * 0.03f)), tone.setSample (1, i, tone.getSample (0, i));
        // Leaving the enclosing block then destroys the writer, which finishes the WAV file before
        // it is imported.
        writer->writeFromAudioSampleBuffer (tone, 0, 44100);
    }
    auto imported = VoiceHandle::invalid();
    juce::String error;
    // The new loop's handle comes back in imported; on failure error carries the reason, printed
    // with the assertion.
    ASSERT_TRUE (processor->importAudioFile (file, loops[0], &imported, nullptr, &error)) << error;
    editor->getLoopManager().selectLoop (imported);
    block();
    // The ratio is the file's rate over the engine's: 44100 / 48000 = 0.91875.
    ASSERT_NEAR (status (imported).sampleRateRatio, 44100.0 / 48000.0, 1.0e-9);
    ASSERT_EQ (status (imported).isPlaying, 1);

    const auto b = editor->getButtons();
    const auto colours = editor->getThemeColours();
    tick();
    // Although the head runs slower than 1 to resample, Play and not Fast Forward is lit, because
    // the lights go by the user's rate, here 1.
    EXPECT_EQ (colourOf (b.play).withAlpha (1.0f), colours.foreground) << "playing at the user's rate 1";
    EXPECT_NE (colourOf (b.fastForward).withAlpha (1.0f), colours.foreground);
    b.fastForward->onClick();
    block();
    const auto s = status (imported);
    // Dividing out the ratio recovers the user's rate: Fast Forward took it from 1 to 1.1, so the
    // head itself runs near 1.1 × 0.91875 ≈ 1.0106.
    EXPECT_NEAR (s.activeHeadRate / s.sampleRateRatio, 1.1, 1.0e-9);
}

TEST_F (EditorTransport, TheRuntimeWebButtonRespectsThePluginPolicy)
{
    // The default wrapper makes this a plug-in editor, where the runtime web UI stays closed and
    // the call only logs why.
    open ({ { 1.0, 0.0, -6.0 } });
    test::LogCapture log;
    editor->openRuntimeWebUi();
    EXPECT_TRUE (log.contains ("[tavi] runtime web UI disabled by policy; "
                               "Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers."));
}

TEST_F (EditorTransport, WithoutASelectionEveryLoopIsDriven)
{
    // Three loops; removing the first leaves two and, after reconcile, no selection, so the
    // buttons act on both remaining loops.
    open ({ { 2.0, -0.5, -6.0 }, { 2.0, 0.0, -6.0 }, { 2.0, 0.5, -6.0 } });
    ASSERT_TRUE (processor->removeLoop (loops[0]));
    editor->getLoopManager().reconcile();
    ASSERT_FALSE (editor->getLoopManager().hasSelection());
    const auto b = editor->getButtons();

    b.stop->onClick();
    block();
    EXPECT_EQ (status (loops[1]).isPlaying, 0);
    EXPECT_EQ (status (loops[2]).isPlaying, 0);
    b.fastForward->onClick();
    block();
    // Stopped loops start at 1.1, as in the stopped rows of the rate table.
    EXPECT_NEAR (status (loops[1]).activeHeadRate, 1.1, 1.0e-9) << "a stopped loop starts at 1.1";
    EXPECT_NEAR (status (loops[2]).activeHeadRate, 1.1, 1.0e-9);
    // Record is the one button that does nothing here: neither loop starts recording.
    b.record->onClick();
    block();
    EXPECT_EQ (status (loops[1]).isRecording, 0) << "record needs a selected loop";
}

} // namespace
} // namespace kelo
