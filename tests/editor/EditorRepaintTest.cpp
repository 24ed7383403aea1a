// What the window asks to have repainted as it ticks: only the regions whose
// content moves (a loop's outline and marks, a playing loop's footer
// waveform), never the whole window for a poll that changed nothing.

#include "EditorWithLoops.h"
#include "host/MessagePump.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

class EditorRepaint : public test::EditorWithLoops
{
protected:
    // One 60 Hz frame of the window: the editor's tick, the loop field's
    // refresh and two 120 Hz animation steps of every loop view.
    void frame()
    {
        tick();
        auto& manager = editor->getLoopManager();
        manager.reconcile();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            for (int step = 0; step < 2; ++step)
                manager.getLoopView (i)->advanceAnimation();
    }

    // A second of frames after the window has settled; the region asked for.
    juce::RectangleList<int> secondOfFrames()
    {
        editor->setVisible (true);
        for (int i = 0; i < 60; ++i)
            frame();
        auto& recorder = test::RepaintRecorder::attach (*editor);
        for (int i = 0; i < 60; ++i)
            frame();
        return recorder.take();
    }

    // Paints what the window asked for since the last call, as the window
    // system would: a loop view's paint of its whole picture is what lets it
    // ask for less from then on.
    void paintAsked (test::RepaintRecorder& recorder)
    {
        const auto region = recorder.take();
        if (region.isEmpty())
            return;
        juce::Graphics g (canvas);
        g.reduceClipRegion (region);
        editor->paintEntireComponent (g, true);
    }

    static int64_t areaOf (const juce::RectangleList<int>& region)
    {
        int64_t total = 0;
        for (const auto& r : region)
            total += static_cast<int64_t> (r.getWidth()) * r.getHeight();
        return total;
    }

    juce::Image canvas { juce::Image::ARGB, 840, 760, true };

    // The part of the region outside the loop views.
    juce::RectangleList<int> outsideTheViews (juce::RectangleList<int> region)
    {
        auto& manager = editor->getLoopManager();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            region.subtract (manager.getLoopView (i)->getBounds());
        return region;
    }
};

class EditorRepaintIdle : public EditorRepaint,
                          public ::testing::WithParamInterface<juce::AudioProcessor::WrapperType>
{
};

// In a plug-in window and in the standalone's (which has a full-screen
// button of its own in the top bar).
TEST_P (EditorRepaintIdle, AnIdleWindowWithAStoppedSelectedLoopRepaintsOnlyTheLoop)
{
    open ({ { 0.5, -0.3, 9.0 } }, GetParam());
    ASSERT_EQ (processor->getEngine().setPlaybackEnabled (loops[0], false), EngineStatus::ok);
    editor->getLoopManager().selectLoop (loops[0]);
    const auto region = secondOfFrames();
    EXPECT_FALSE (region.isEmpty()) << "the outline wobbles";
    EXPECT_TRUE (outsideTheViews (region).isEmpty()) << outsideTheViews (region).getBounds().toString();
    EXPECT_FALSE (region.intersects (editor->computeFooterColumns().right)) << "the footer's value did not change";
}

INSTANTIATE_TEST_SUITE_P (Wrappers, EditorRepaintIdle,
                          ::testing::Values (juce::AudioProcessor::wrapperType_VST3,
                                             juce::AudioProcessor::wrapperType_Standalone),
                          [] (const ::testing::TestParamInfo<juce::AudioProcessor::WrapperType>& wrapper) {
                              return wrapper.param == juce::AudioProcessor::wrapperType_Standalone ? "Standalone"
                                                                                                  : "PlugIn";
                          });

TEST_F (EditorRepaint, APlayingSelectedLoopRepaintsItsFooterWaveformButNotTheFootersText)
{
    open ({ { 0.5, -0.3, 9.0 } });
    editor->getLoopManager().selectLoop (loops[0]);
    processor->requestWaveformOverview (loops[0]);
    for (int i = 0; i < 8; ++i)
        block();
    const auto columns = editor->computeFooterColumns();
    ASSERT_TRUE (editor->getFooterWaveformBounds().has_value());
    // The heads move only while blocks run; the blocks run between frames.
    editor->setVisible (true);
    for (int i = 0; i < 60; ++i)
        frame();
    auto& recorder = test::RepaintRecorder::attach (*editor);
    for (int i = 0; i < 30; ++i)
    {
        block();
        frame();
    }
    const auto region = recorder.take();
    EXPECT_TRUE (region.intersects (*editor->getFooterWaveformBounds())) << "the heads move";
    EXPECT_FALSE (region.intersects (columns.right)) << "the value did not change";
    EXPECT_FALSE (region.intersects (columns.left.withTrimmedTop (columns.left.getHeight() - 24))) << "nor the title";
}

// The views tick twice as often as the editor and each may move: what they
// ask for is painted once, at the editor's next tick (with its footer),
// never as a paint of its own in between, and as the pieces that moved:
// with eight loops playing, their bounding rectangle holds several times
// the area that changed.
TEST_F (EditorRepaint, PlayingViewsArePaintedTogetherAtTheEditorsNextTickAsThePiecesThatMoved)
{
    std::vector<test::PlayingLoopSpec> specs;
    for (int i = 0; i < 8; ++i)
        specs.push_back ({ 1.0 + 0.5 * i, -0.7 + 0.2 * i, 6.0 - 3.0 * i });
    open (specs);
    editor->setVisible (true);
    auto& recorder = test::RepaintRecorder::attach (*editor);
    for (int i = 0; i < 30; ++i)
    {
        block();
        frame();
        paintAsked (recorder);
    }

    // The test makes the editor's ticks and the field's refreshes itself
    // from here on (the views' own ticks only add to what the next tick
    // paints); both start their timers again as they run.
    auto& manager = editor->getLoopManager();
    const auto stopTimers = [&] {
        editor->stopTimer();
        manager.stopTimer();
    };
    stopTimers();
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    paintAsked (recorder);

    int64_t asked = 0, bounds = 0;
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
    {
        for (int step = 0; step < 2; ++step)
        {
            block();
            for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
                manager.getLoopView (i)->advanceAnimation();
            // Whatever the ticks posted is handled, as the running window would.
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        }
        manager.reconcile();
        ASSERT_EQ (recorder.requests, 0) << "nothing is painted between the editor's ticks";

        tick();
        stopTimers();
        ASSERT_GT (recorder.requests, 0) << "the playheads moved";
        asked += areaOf (recorder.region);
        bounds += static_cast<int64_t> (recorder.region.getBounds().getWidth()) * recorder.region.getBounds().getHeight();
        paintAsked (recorder);
    }
    EXPECT_LT (asked * 2, bounds) << "asked for " << asked / 30 << " px a frame, their bounds " << bounds / 30;
}

// A loop near the field's edge has part of its picture beyond it: a paint
// never holds that part, and the view must not take that for a picture not
// yet painted and ask for all of it on every tick. (A stopped loop: only its
// outline moves.)
TEST_F (EditorRepaint, ALoopAcrossTheFieldsEdgeAsksForItsWholePictureOnlyWhenItMoved)
{
    open ({ { 4.5, 0.7, -15.0 } });
    ASSERT_EQ (processor->getEngine().setPlaybackEnabled (loops[0], false), EngineStatus::ok);
    editor->setVisible (true);
    auto& manager = editor->getLoopManager();
    ASSERT_EQ (manager.getNumLoopViews(), 1u);
    const auto& view = *manager.getLoopView (0);
    auto& recorder = test::RepaintRecorder::attach (*editor);
    for (int i = 0; i < 30; ++i)
    {
        block(); // the loop's pan and volume reach their places
        frame();
        paintAsked (recorder);
    }

    // A frame that asks for the whole picture asks for the outline's square
    // (the part inside the window).
    const auto field = editor->getLocalArea (&manager, manager.getLocalBounds());
    const auto outline = editor->getLocalArea (&view, juce::Rectangle<float> (2.0f * view.getBaseRadius(),
                                                                              2.0f * view.getBaseRadius())
                                                          .withCentre (view.getCentre())
                                                          .getSmallestIntegerContainer());
    ASSERT_FALSE (field.contains (outline)) << "the picture crosses the edge";
    const auto outlineInside = outline.getIntersection (field);
    ASSERT_FALSE (outlineInside.isEmpty());

    int wholeFrames = 0;
    for (int i = 0; i < 60; ++i)
    {
        block();
        frame();
        if (recorder.region.containsRectangle (outlineInside))
            ++wholeFrames;
        paintAsked (recorder);
    }
    // The default theme's colour blob drifts a visible step about every
    // other frame; a view that took its picture for never painted asked for
    // all of it on every one.
    EXPECT_LE (wholeFrames, 40) << "of 60 frames";
}

} // namespace
} // namespace kelo
