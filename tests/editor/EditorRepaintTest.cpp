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
// ask for is painted once, as one rectangle, at the editor's next tick (with
// its footer), never as a paint of its own in between (with eight loops
// playing those paints, each clipped to the pieces of many overlapping
// rectangles, cost several times the picture).
TEST_F (EditorRepaint, PlayingViewsArePaintedTogetherAtTheEditorsNextTick)
{
    std::vector<test::PlayingLoopSpec> specs;
    for (int i = 0; i < 8; ++i)
        specs.push_back ({ 1.0 + 0.5 * i, -0.7 + 0.2 * i, 6.0 - 3.0 * i });
    open (specs);
    editor->setVisible (true);
    for (int i = 0; i < 30; ++i)
    {
        block();
        frame();
    }

    // The test makes the editor's ticks and the field's refreshes itself
    // from here on (the views' own ticks only add to what the next tick
    // paints).
    auto& manager = editor->getLoopManager();
    editor->stopTimer();
    manager.stopTimer();
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}

    auto& recorder = test::RepaintRecorder::attach (manager);
    for (int step = 0; step < 2; ++step)
    {
        block();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            manager.getLoopView (i)->advanceAnimation();
        // Whatever the ticks posted is handled, as the running window would.
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }
    manager.reconcile();
    EXPECT_EQ (recorder.requests, 0) << "nothing is painted between the editor's ticks";

    tick();
    EXPECT_EQ (recorder.requests, 1);
    EXPECT_EQ (recorder.region.getNumRectangles(), 1);
    EXPECT_FALSE (recorder.region.isEmpty()) << "the playheads moved";
}

} // namespace
} // namespace kelo
