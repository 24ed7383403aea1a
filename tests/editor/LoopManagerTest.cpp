// The loop field over a real processor: views follow the processor's loops,
// presses select, drag and jump, and the empty field reports its drags.

#include "EditorEnvironment.h"
#include "EditorRig.h"
#include "EditorSeams.h"
#include "LoopManager.h"
#include "PlayingLoops.h"
#include "grid/GridTestSupport.h"
#include "processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

using P = juce::Point<float>;
using R = juce::Rectangle<int>;

juce::MouseEvent mouseAt (juce::Component& component, P position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, clicks, false);
}

struct FieldRig
{
    FieldRig()
    {
        manager.setBounds (0, 0, 800, 600);
        manager.setOnSelectionChanged ([this] (bool has) { selectionReports.push_back (has); });
        manager.setOnLoopPanVolumeDragged ([this] (double pan, double volumeDb) { mixReports.push_back ({ pan, volumeDb }); });
        manager.setOnBackgroundDragged ([this] (double fraction) { backgroundReports.push_back (fraction); });
        manager.setOnBackgroundDragEnded ([this] { ++backgroundEnds; });
    }

    Loop& view (VoiceHandle key)
    {
        auto* found = manager.findLoopView (key);
        EXPECT_NE (found, nullptr);
        return *found;
    }
    P centreOf (VoiceHandle key) { return view (key).getBounds().toFloat().getCentre(); }
    // A point of a loop's outline in the field's coordinates.
    P outlinePoint (VoiceHandle key, double phase)
    {
        return view (key).getBlobPoint (phase).position + view (key).getPosition().toFloat();
    }

    void press (P at, int clicks = 1) { manager.mouseDown (mouseAt (manager, at, clicks)); }
    void drag (P to) { manager.mouseDrag (mouseAt (manager, to)); }
    void release (P at) { manager.mouseUp (mouseAt (manager, at)); }
    void click (P at, int clicks = 1)
    {
        press (at, clicks);
        release (at);
    }

    std::unique_ptr<KELOProcessor> processor = test::makeProcessor();
    VoiceHandle first = processor->getLoopHandles().at (0);
    LoopManager manager { *processor };
    std::vector<bool> selectionReports;
    std::vector<std::pair<double, double>> mixReports;
    std::vector<double> backgroundReports;
    int backgroundEnds = 0;
};

TEST (LoopManager, ViewsFollowTheProcessorsLoops)
{
    FieldRig rig;
    rig.manager.reconcile();
    ASSERT_EQ (rig.manager.getNumLoopViews(), 1u);
    EXPECT_EQ (rig.view (rig.first).getBounds(), R (144, 44, 512, 512)) << "centred, the field's smaller side";

    // Two loops made between two ticks fan out 22 px apart on the diagonal.
    const auto a = test::smallLoop (*rig.processor);
    const auto b = test::smallLoop (*rig.processor);
    ASSERT_TRUE (a && b);
    rig.manager.reconcile();
    ASSERT_EQ (rig.manager.getNumLoopViews(), 3u);
    EXPECT_EQ (rig.centreOf (*a), P (422.0f, 322.0f));
    EXPECT_EQ (rig.centreOf (*b), P (444.0f, 344.0f));
    EXPECT_EQ (rig.manager.getLoopView (1)->getKey(), *a) << "in the processor's order";
    bool selfClicks = true, childClicks = true;
    rig.view (*a).getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks || childClicks) << "presses go to the field";

    // Placing by pan and volume; NaN volume on the middle line, -inf at the
    // bottom edge.
    rig.manager.positionLoop (*a, -1.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (rig.centreOf (*a), P (0.0f, 300.0f));
    rig.manager.positionLoop (*a, 0.5, -std::numeric_limits<double>::infinity());
    EXPECT_EQ (rig.centreOf (*a), P (600.0f, 600.0f));
    rig.manager.positionLoop (*a, 0.0, 12.0);
    EXPECT_EQ (rig.centreOf (*a), P (400.0f, 0.0f));

    // The views' size follows the field.
    rig.manager.setBounds (0, 0, 2000, 900);
    EXPECT_EQ (rig.view (*b).getWidth(), 512);
    rig.manager.setBounds (0, 0, 300, 200);
    EXPECT_EQ (rig.view (*b).getBounds().getWidth(), 200);
    EXPECT_TRUE (R (0, 0, 300, 200).contains (rig.view (*b).getBounds().getCentre()));
    rig.manager.setBounds (0, 0, 0, 600);
    EXPECT_EQ (rig.view (*b).getWidth(), 1);

    // A deleted loop loses its view, and the selection goes with it.
    rig.manager.setBounds (0, 0, 800, 600);
    rig.manager.selectLoop (*b);
    ASSERT_EQ (rig.manager.getSelectedLoopKey(), b);
    ASSERT_TRUE (rig.processor->removeLoop (*b));
    rig.manager.reconcile();
    EXPECT_EQ (rig.manager.getNumLoopViews(), 2u);
    EXPECT_FALSE (rig.manager.hasSelection());
    EXPECT_EQ (rig.selectionReports, (std::vector<bool> { true, false }));
}

TEST (LoopManager, PressesSelectAndDragsSetTheMix)
{
    FieldRig rig;
    const auto other = test::smallLoop (*rig.processor);
    ASSERT_TRUE (other);
    rig.manager.reconcile();
    rig.manager.positionLoop (*other, 0.9, 9.0); // well away from the first loop
    EXPECT_TRUE (rig.view (rig.first).isSelected() == false && ! rig.manager.hasSelection());

    // A press on a loop selects it (once); a second press on it does not
    // report again.
    const auto centre = rig.centreOf (rig.first);
    rig.click (centre);
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), rig.first);
    EXPECT_TRUE (rig.view (rig.first).isSelected());
    rig.press (centre);
    EXPECT_EQ (rig.selectionReports, (std::vector<bool> { true }));

    // Dragging it: top edge +12 dB, middle 0 dB, bottom edge -160 dB, left
    // edge pan -1. While dragged, the processor's placement leaves it alone.
    struct Step
    {
        P to;
        double pan, volumeDb;
    };
    const Step steps[] = {
        { { 400.0f, 0.0f }, 0.0, 12.0 },  { { 400.0f, 300.0f }, 0.0, 0.0 }, { { 400.0f, 600.0f }, 0.0, -160.0 },
        { { 0.0f, 150.0f }, -1.0, 6.0 },  { { -500.0f, 150.0f }, -1.0, 6.0 }, { { 800.0f, 300.0f }, 1.0, 0.0 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.to.toString());
        rig.drag (step.to);
        ASSERT_FALSE (rig.mixReports.empty());
        EXPECT_NEAR (rig.mixReports.back().first, step.pan, 1.0e-9);
        EXPECT_NEAR (rig.mixReports.back().second, step.volumeDb, 1.0e-9);
        rig.manager.positionLoop (rig.first, -0.5, -20.0);
        rig.manager.positionSelectedLoop (-0.5, -20.0);
        EXPECT_EQ (rig.centreOf (rig.first), juce::Point<float> (std::clamp (step.to.x, 0.0f, 800.0f), step.to.y));
    }
    rig.release ({ 800.0f, 300.0f });
    EXPECT_EQ (rig.backgroundEnds, 0) << "a loop drag is no background drag";
    rig.manager.positionSelectedLoop (-0.5, 0.0);
    EXPECT_EQ (rig.centreOf (rig.first), P (200.0f, 300.0f)) << "released, it follows the processor again";

    // Pressing the other loop selects it first, so the drag moves it.
    const auto mixesBefore = rig.mixReports.size();
    rig.press (rig.centreOf (*other));
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), other);
    rig.drag (rig.centreOf (*other) + P (0.0f, 10.0f));
    EXPECT_EQ (rig.mixReports.size(), mixesBefore + 1);
    rig.release ({});

    // A press the editor takes for itself changes nothing here.
    rig.manager.setMouseDownInterceptor ([] (const juce::MouseEvent&) { return true; });
    rig.press (rig.centreOf (rig.first));
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), other);
    rig.drag ({ 0.0f, 0.0f });
    EXPECT_EQ (rig.mixReports.size(), mixesBefore + 1);
    EXPECT_EQ (rig.selectionReports, (std::vector<bool> { true, true }));
}

TEST (LoopManager, APressTakesTheLoopDrawnOnTop)
{
    FieldRig rig;
    const auto other = test::smallLoop (*rig.processor);
    ASSERT_TRUE (other);
    rig.manager.reconcile();
    rig.manager.positionLoop (rig.first, 0.0, 0.0);
    rig.manager.positionLoop (*other, 0.0, 0.0);
    const auto centre = rig.centreOf (rig.first);
    ASSERT_EQ (centre, rig.centreOf (*other)) << "stacked at one point";

    // The later loop is drawn over the earlier one; selecting the earlier
    // one brings it to the front, where it stays when the selection is
    // cleared.
    rig.click (centre);
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), other);
    rig.manager.selectLoop (rig.first);
    rig.click ({ 20.0f, 580.0f }, 2);
    ASSERT_FALSE (rig.manager.hasSelection());
    rig.click (centre);
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), rig.first);
}

TEST (LoopManager, TheEmptyField)
{
    FieldRig rig;
    rig.manager.reconcile();
    rig.manager.selectLoop (rig.first);
    const P empty (20.0f, 580.0f);

    // A background press reports drags only from 8 px on, and their end.
    rig.press (empty);
    rig.drag (empty + P (7.9f, 0.0f));
    EXPECT_TRUE (rig.backgroundReports.empty());
    rig.drag (empty + P (8.0f, 0.0f));
    rig.drag ({ 28.0f, 150.0f });
    rig.drag ({ 28.0f, 900.0f });
    EXPECT_EQ (rig.backgroundReports, (std::vector<double> { 580.0 / 600.0, 0.25, 1.0 }));
    rig.release ({ 28.0f, 900.0f });
    EXPECT_EQ (rig.backgroundEnds, 1);
    rig.click (empty);
    EXPECT_EQ (rig.backgroundEnds, 1) << "a press that never moved is no drag";
    EXPECT_TRUE (rig.manager.hasSelection()) << "a single press keeps the selection";

    // A double click clears the selection, reporting it once.
    rig.click (empty, 2);
    EXPECT_FALSE (rig.manager.hasSelection());
    rig.click (empty, 2);
    EXPECT_EQ (rig.selectionReports, (std::vector<bool> { true, false }));

    // Hovering is forwarded.
    int hovers = 0;
    rig.manager.setOnHover ([&hovers] (const juce::MouseEvent&) { ++hovers; });
    rig.manager.mouseMove (mouseAt (rig.manager, empty));
    rig.manager.mouseExit (mouseAt (rig.manager, empty));
    EXPECT_EQ (hovers, 2);
}

TEST (LoopManager, OutlineClicksOnTheSelectedLoopMoveThePlayhead)
{
    FieldRig rig;
    rig.manager.reconcile();
    auto& engine = rig.processor->getEngine();
    ASSERT_EQ (engine.jumpToWindowFraction (rig.first, 0.5), EngineStatus::ok);

    // Not selected: a click on the outline only selects the loop.
    const auto quarter = rig.outlinePoint (rig.first, 0.25);
    rig.click (quarter);
    EXPECT_EQ (rig.manager.getSelectedLoopKey(), rig.first);
    EXPECT_NEAR (engine.getLoopStatus (rig.first).windowPhase, 0.5, 1.0e-6);

    // Selected: the click moves the playhead there and starts no drag.
    rig.press (quarter);
    EXPECT_NEAR (engine.getLoopStatus (rig.first).windowPhase, 0.25, 1.0e-4);
    rig.drag ({ 0.0f, 0.0f });
    EXPECT_TRUE (rig.mixReports.empty());
    rig.release ({});

    // 12 px outside the outline still lands; 13 px is a press on the loop.
    const auto view = rig.view (rig.first).getBounds().toFloat();
    const auto outward = [&] (double phase, float pixels) {
        const auto on = rig.outlinePoint (rig.first, phase);
        const auto direction = (on - view.getCentre()) / on.getDistanceFrom (view.getCentre());
        return on + direction * pixels;
    };
    rig.click (outward (0.75, 11.5f));
    EXPECT_NEAR (engine.getLoopStatus (rig.first).windowPhase, 0.75, 2.0e-3);
    rig.press (outward (0.5, 13.0f));
    EXPECT_NEAR (engine.getLoopStatus (rig.first).windowPhase, 0.75, 2.0e-3);
    rig.drag ({ 400.0f, 0.0f });
    EXPECT_EQ (rig.mixReports.size(), 1u) << "the press became a drag of the loop";
}

TEST (LoopManager, TimingDiagnosticOncePerSecond)
{
    test::ScopedEnvironment timing ("KELO_DEBUG_UI_TIMING", "1");
    resetEditorEnvironment();
    testing::internal::CaptureStderr();
    {
        FieldRig rig; // sized: the first refresh
        for (int i = 0; i < 3; ++i)
            rig.manager.reconcile();
        std::this_thread::sleep_for (std::chrono::milliseconds (1050));
        rig.manager.reconcile(); // a second has passed: the line
        rig.manager.reconcile();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    resetEditorEnvironment();

    const std::string line = "[UIDBG_SNAPSHOT reconcile=5 snapshots=5 avgSnapshotMs=";
    const auto at = err.find (line);
    ASSERT_NE (at, std::string::npos) << err;
    const auto end = err.find ('\n', at);
    EXPECT_EQ (err.substr (end - 9, 10), " loops=1]\n") << err.substr (at, end - at);
    EXPECT_EQ (err.find ("[UIDBG_SNAPSHOT", at + 1), std::string::npos) << "one line a second";
}

// The whole road: two real loops play while another thread runs audio
// blocks; the editor places their views by the engine's pan and volume, the
// views follow the moving playheads, and a click on an outline moves the
// engine's playhead.
TEST (LoopManager, TwoPlayingLoopsBesideTheAudioThread)
{
    test::EditorRig rig;
    auto processor = test::makeProcessor();
    auto& engine = processor->getEngine();
    const auto loops = test::replaceWithPlayingLoops (*processor, { { 20.0, -0.5, 0.0 }, { 20.0, 0.5, -6.0206 } });
    ASSERT_EQ (loops.size(), 2u);
    const auto left = std::optional<VoiceHandle> (loops[0]);
    const auto right = std::optional<VoiceHandle> (loops[1]);

    test::AudioBlocks audio (*processor);
    auto editor = rig.open (*processor);
    auto& manager = editor->getLoopManager();
    ASSERT_EQ (manager.getBounds(), R (0, 0, 840, 760));

    // The pan and volume ramps have run in the engine.
    ASSERT_TRUE (test::waitUntil ([&] {
        const auto a = engine.getLoopStatus (*left);
        const auto b = engine.getLoopStatus (*right);
        return std::abs (a.panCurrent + 0.5) < 1.0e-6 && std::abs (b.panCurrent - 0.5) < 1.0e-6
               && std::abs (b.volumeDbCurrent + 6.0206) < 1.0e-3;
    }));
    editor->timerCallback();
    manager.reconcile();
    ASSERT_EQ (manager.getNumLoopViews(), 2u);
    const auto centreOf = [&] (VoiceHandle key) { return manager.findLoopView (key)->getBounds().toFloat().getCentre(); };
    EXPECT_EQ (centreOf (*left), P (210.0f, 380.0f)) << "a quarter across, on the 0 dB line";
    EXPECT_EQ (centreOf (*right), P (630.0f, 570.0f)) << "three quarters across, half the gain";

    // The views follow the playheads the engine reports.
    auto& view = *manager.findLoopView (*right);
    const double before = engine.getLoopStatus (*right).windowPhase;
    ASSERT_TRUE (test::waitUntil ([&] { return engine.getLoopStatus (*right).windowPhase > before + 0.01; }));
    manager.reconcile();
    for (int tick = 0; tick < 10; ++tick)
        view.advanceAnimation();
    EXPECT_GT (view.getDisplayedPhase(), before);
    EXPECT_GT (view.getActiveTrail().getTracker().vx, 0.0f) << "moving clockwise from twelve o'clock";

    // Select the right loop, then click its outline at three quarters.
    const auto press = [&] (P at) {
        manager.mouseDown (mouseAt (manager, at));
        manager.mouseUp (mouseAt (manager, at));
    };
    press (centreOf (*right));
    ASSERT_EQ (manager.getSelectedLoopKey(), right);
    ASSERT_EQ (engine.jumpToWindowFraction (*right, 0.25), EngineStatus::ok);
    ASSERT_TRUE (test::waitUntil ([&] {
        const double phase = engine.getLoopStatus (*right).windowPhase;
        return phase >= 0.25 && phase < 0.35;
    }));
    press (view.getBlobPoint (0.75).position + view.getPosition().toFloat());
    EXPECT_TRUE (test::waitUntil ([&] {
        const double phase = engine.getLoopStatus (*right).windowPhase;
        return phase >= 0.75 && phase < 0.85;
    })) << engine.getLoopStatus (*right).windowPhase;
    // The other loop was not moved: it is where its own playing took it.
    const double leftPhase = engine.getLoopStatus (*left).windowPhase;
    EXPECT_LT (leftPhase, 0.25);
    EXPECT_TRUE (test::waitUntil ([&] { return engine.getLoopStatus (*left).windowPhase > leftPhase; }));
    EXPECT_GT (audio.blocksRun(), 0u);
}

} // namespace
} // namespace kelo
