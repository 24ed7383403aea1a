// The footer's LFOs: the arithmetic of re-phasing and shaping them, the
// editor's L, Q/A/W/S and Up/Down keys on a real processor's loop, and the
// pan and volume drag of a loop view as one host gesture that pauses and
// resumes the loop's LFOs.

#include "EditorWithLoops.h"
#include "FooterLfos.h"
#include "Modulation.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

LfoState lfo (double min, double max, double period, double phase)
{
    return { true, true, min, max, period, phase };
}

// The LFO's slope at t, by its sign.
bool rising (const LfoState& l, double t)
{
    return evaluateLfo (l, t + 1.0e-4) > evaluateLfo (l, t - 1.0e-4);
}

TEST (FooterLfos, RephasingPassesTheValueFromTheNearerAngle)
{
    const double now = 1234.5;
    struct Case
    {
        double value, angleOffset; // angle relative to the rising crossing
        bool risingAfter;
    };
    // Value 0.75 of [0, 1]: the rising crossing is at asin(0.5) = pi / 6,
    // the falling one at 5 pi / 6.
    const double pi = juce::MathConstants<double>::pi;
    for (const auto& c : { Case { 0.75, 0.1, true }, Case { 0.75, 2.0 * pi / 3.0 - 0.1, false },
                           Case { 0.75, 2.0 * pi / 3.0 + 0.1, false }, Case { 5.0, 0.0, true } })
    {
        auto l = lfo (0.0, 1.0, 7.0, 0.3);
        rephaseLfo (l, now, c.value, pi / 6.0 + c.angleOffset);
        EXPECT_NEAR (evaluateLfo (l, now), std::min (c.value, 1.0), 1.0e-9) << c.value << " " << c.angleOffset;
        if (c.value < 1.0) // at the top of the swing it neither rises nor falls
        {
            EXPECT_EQ (rising (l, now), c.risingAfter) << c.angleOffset;
        }
    }

    auto flat = lfo (0.4, 0.4, 7.0, 0.3);
    rephaseLfo (flat, now, 0.9, 1.0);
    EXPECT_EQ (flat.phase, 0.3) << "a range of zero width is left alone";
}

TEST (FooterLfos, PeriodAndBoundsMoveWithoutAJump)
{
    const double now = 987.25;
    struct Period
    {
        double period, delta, expected;
    };
    for (const auto& c : { Period { 2.0, 1.0, 2.1 }, Period { 0.15, -1.0, 0.1 }, Period { 119.95, 3.0, 120.0 },
                           Period { 5.0, -2.5, 4.75 } })
    {
        auto l = lfo (-1.0, 1.0, c.period, 0.7);
        const double before = evaluateLfo (l, now);
        stepLfoPeriod (l, c.delta, now);
        EXPECT_NEAR (l.period, c.expected, 1.0e-12) << c.period;
        EXPECT_NEAR (evaluateLfo (l, now), before, 1.0e-9) << "no jump at " << c.period;
    }

    struct Bound
    {
        bool maximum;
        double delta;
        double min, max; // after the step, from [-0.2, 0.2] with step 0.05 within [-1, 1]
    };
    for (const auto& c : { Bound { false, 2.0, -0.1, 0.2 }, Bound { false, 10.0, 0.3, 0.3 }, Bound { true, -10.0, -0.3, -0.3 },
                           Bound { true, 100.0, -0.2, 1.0 }, Bound { false, -100.0, -1.0, 0.2 } })
    {
        auto l = lfo (-0.2, 0.2, 11.0, 0.1);
        stepLfoBound (l, c.maximum, c.delta, 0.05, -1.0, 1.0, 0.0, now);
        EXPECT_NEAR (l.min, c.min, 1.0e-12) << c.maximum << " " << c.delta;
        EXPECT_NEAR (l.max, c.max, 1.0e-12) << c.maximum << " " << c.delta;
        if (l.max - l.min > 1.0e-9 && l.min <= 0.0 && l.max >= 0.0)
        {
            EXPECT_NEAR (evaluateLfo (l, now), 0.0, 1.0e-9) << "passes the parameter's value";
        }
    }
}

TEST (FooterLfos, ResumingAfterADragStartsAtTheDraggedValueRising)
{
    const double now = 55.5;
    struct Case
    {
        double min, max, value, min2, max2;
    };
    for (const auto& c : { Case { -0.2, 0.2, 0.7, -0.2, 0.7 }, Case { -0.2, 0.2, 0.1, -0.2, 0.2 },
                           Case { 0.5, 0.5, 0.5, 0.5, 0.52 },     // widened by one step
                           Case { 0.9, 0.95, 1.5, 0.9, 1.0 } }) // within the limits
    {
        auto l = lfo (c.min, c.max, 9.0, 0.0);
        l.enabled = false;
        resumeLfoAfterGesture (l, c.value, 0.02, -1.0, 1.0, now);
        EXPECT_TRUE (l.enabled);
        EXPECT_NEAR (l.min, c.min2, 1.0e-12) << c.value;
        EXPECT_NEAR (l.max, c.max2, 1.0e-12) << c.value;
        EXPECT_NEAR (evaluateLfo (l, now), std::clamp (c.value, c.min2, c.max2), 1.0e-9) << c.value;
        if (c.value > c.min2 && c.value < c.max2) // not at a turning point
        {
            EXPECT_TRUE (rising (l, now)) << c.value;
        }
    }
}

//==============================================================================

class EditorLfos : public test::EditorWithLoops
{
protected:
    void SetUp() override
    {
        now = 3000.0;
        open ({ { 60.0, 0.0, -6.0 }, { 2.0, 0.5, 0.0 } });
        editor->getLoopManager().selectLoop (loops[0]);
        ASSERT_EQ (editor->getFooterModel().getFooterLoop(), std::optional<VoiceHandle> (loops[0]));
    }

    void select (ParameterId id)
    {
        auto& model = editor->getFooterModel();
        for (const auto code : loopParameterOrder())
            if (loopSlotToParameterId (code) == id)
                model.selectedLoopParameter = code;
        ASSERT_EQ (model.getSelectedParameterId(), id);
    }

    bool type (juce::juce_wchar character) { return editor->keyPressed (juce::KeyPress (0, {}, character)); }
    bool press (int keyCode) { return editor->keyPressed (juce::KeyPress (keyCode)); }

    const LfoState& slot (ParameterId id) { return editor->getFooterModel().lfoSlot (id); }
};

TEST_F (EditorLfos, SwitchingOnGivesAFirstRangeAroundThePresentValue)
{
    auto& model = editor->getFooterModel();
    struct Case
    {
        ParameterId id;
        double value, min, max;
    };
    const Case cases[] = {
        { 1, -6.0, -9.6, -2.4 },                                           // volume: 3.6 dB either side
        { 6, 1.0, std::exp2 (-1.0 / 120.0), std::exp2 (1.0 / 120.0) },    // rate: a tenth of a semitone
        { 6, 0.0, -0.8, 0.8 },                                             // rate 0: a tenth of the range
        { 4, 0.5, 1.0, 60.0 },                                             // length: from 1 s to the buffer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " at " << c.value);
        model.findSelectedLoopControls()->lfos[c.id] = {};
        model.loadFooterFromLoopControls (*model.findSelectedLoopControls());
        select (c.id);
        model.setParameterValue (c.id, c.value);
        model.commitFooterToSelectedLoop();

        ASSERT_TRUE (type ('l'));
        const auto l = slot (c.id);
        EXPECT_TRUE (l.enabled);
        EXPECT_NEAR (l.min, c.min, 1.0e-9);
        EXPECT_NEAR (l.max, c.max, 1.0e-9);
        EXPECT_GE (l.period, 20.0);
        EXPECT_LT (l.period, 40.0);
        EXPECT_NEAR (evaluateLfo (l, now), std::clamp (c.value, c.min, c.max), 1.0e-9) << "starts at the value";
        EXPECT_TRUE (editor->describeSelectedParameter().startsWith ("["));

        // Off and on again: the range stays, the LFO is only re-phased.
        ASSERT_TRUE (type ('L'));
        EXPECT_FALSE (slot (c.id).enabled);
        now += 7.0;
        ASSERT_TRUE (type ('l'));
        EXPECT_EQ (slot (c.id).min, l.min);
        EXPECT_EQ (slot (c.id).max, l.max);
        EXPECT_EQ (slot (c.id).period, l.period);
        EXPECT_NEAR (evaluateLfo (slot (c.id), now), std::clamp (c.value, c.min, c.max), 1.0e-9);
        ASSERT_TRUE (type ('l'));
    }
}

TEST_F (EditorLfos, KeysShapeARunningLfoAndTheLoopsRecordCarriesIt)
{
    auto& model = editor->getFooterModel();
    select (1);
    EXPECT_FALSE (type ('w')) << "nothing to shape while the LFO is off";
    ASSERT_TRUE (type ('l'));
    model.lfoSlot (1).period = 2.0;

    const double before = evaluateLfo (slot (1), now);
    ASSERT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_NEAR (slot (1).period, 2.1, 1.0e-12);
    EXPECT_NEAR (evaluateLfo (slot (1), now), before, 1.0e-9);
    EXPECT_NEAR (model.getParameterValue (1), -6.0, 1.0e-9) << "Up moved the period, not the value";

    const auto range = std::make_pair (slot (1).min, slot (1).max);
    now += 1.0; // past the key-repeat window
    ASSERT_TRUE (type ('w'));
    EXPECT_GT (slot (1).max, range.second);
    now += 1.0;
    ASSERT_TRUE (type ('a'));
    EXPECT_LT (slot (1).min, range.first);

    // The record is the loop's and reaches the processor.
    block();
    const auto published = processor->getPublishedLoopControls (loops[0]);
    ASSERT_TRUE (published);
    EXPECT_TRUE (published->lfos[1].enabled);
    EXPECT_NEAR (published->lfos[1].max, slot (1).max, 1.0e-12);
    EXPECT_NEAR (published->lfos[1].period, 2.1, 1.0e-12);
}

// Counts the host's gesture calls on the pan parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }
    int begins = 0, ends = 0;
};

TEST_F (EditorLfos, ADragIsOneHostGestureThatPausesAndResumesTheLfos)
{
    GestureCounter gestures;
    auto* pan = processor->getHostParameter (0);
    ASSERT_NE (pan, nullptr);
    pan->addListener (&gestures);

    select (0);
    ASSERT_TRUE (type ('l'));
    ASSERT_TRUE (slot (0).enabled);

    // Blocks run between the reports, as a host's do.
    editor->setPanVolumeFromLoopView (0.8, -3.0);
    block();
    now += 0.1;
    editor->timerCallback();
    editor->setPanVolumeFromLoopView (0.9, std::nan (""));
    block();
    EXPECT_EQ (gestures.begins, 1) << "two reports 0.1 s apart are one gesture";
    EXPECT_EQ (gestures.ends, 0);
    EXPECT_FALSE (slot (0).enabled) << "paused while dragging";
    EXPECT_EQ (editor->getFooterModel().footerLoopValues.volumeDb, 0.0) << "NaN gives 0 dB";
    EXPECT_NEAR (pan->get(), 0.9, 1.0e-6);

    now += 0.15;
    editor->timerCallback();
    EXPECT_EQ (gestures.ends, 0) << "0.15 s still";
    now += 0.1;
    editor->timerCallback();
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_FALSE (editor->isPanVolumeGestureActive (loops[0]));
    // The resumed record reaches the processor; until it publishes it, the
    // tick shows what the processor last published.
    ASSERT_TRUE (test::waitUntil ([&] {
        block();
        editor->timerCallback();
        return slot (0).enabled;
    }));

    const auto resumed = slot (0);
    EXPECT_TRUE (resumed.enabled);
    EXPECT_LE (resumed.min, 0.9);
    EXPECT_GE (resumed.max, 0.9);
    EXPECT_NEAR (evaluateLfo (resumed, now), 0.9, 1.0e-6) << "resumes at the dragged pan (through the host parameter's float)";

    // A dragged loop that disappears ends its gesture when the editor drops
    // the loop's state, and an editor closed mid-drag ends its gesture too.
    editor->setPanVolumeFromLoopView (0.1, 0.0);
    ASSERT_TRUE (processor->removeLoop (loops[0]));
    editor->getLoopManager().reconcile();
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    EXPECT_EQ (editor->getFooterModel().loopControlRecords.count (voiceHandleKey (loops[0])), 0u);

    editor->getLoopManager().selectLoop (loops[1]);
    editor->setPanVolumeFromLoopView (-0.4, 0.0);
    editor.reset();
    EXPECT_EQ (gestures.begins, 3);
    EXPECT_EQ (gestures.ends, 3) << "balanced after the editor closed";
    pan->removeListener (&gestures);
}

} // namespace
} // namespace kelo
