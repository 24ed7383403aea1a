// The editor's tick: the CPU figure's smoothing, and the selection that the
// editor posts and the processor publishes back (a stale published
// selection must not undo the user's latest click).

#include "CapturedStandardError.h"
#include "CpuLoadMeter.h"
#include "EditorWithLoops.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

TEST (CpuLoadMeter, FirstValueAtOnceThenOnePercentPerTick)
{
    CpuLoadMeter meter;
    EXPECT_EQ (meter.shown(), -1);
    EXPECT_TRUE (meter.update (37.6));
    EXPECT_EQ (meter.shown(), 38) << "the first value is taken unchanged";
    EXPECT_FALSE (meter.update (37.6));

    // A jump from 0 to 100 %: the smoothed value rises within about 40 ticks,
    // the figure walks up one per tick and reads 100 only at the 100th.
    CpuLoadMeter jump;
    jump.update (0.0);
    for (int tick = 1; tick <= 100; ++tick)
    {
        EXPECT_TRUE (jump.update (100.0));
        ASSERT_EQ (jump.shown(), tick);
        if (tick == 40)
        {
            EXPECT_GT (jump.smoothed(), 99.0);
        }
    }
    EXPECT_FALSE (jump.update (100.0));

    // Falling is slower: 3 % of the distance per tick.
    const double high = jump.smoothed();
    jump.update (0.0);
    EXPECT_DOUBLE_EQ (jump.smoothed(), high * 0.97);
    EXPECT_EQ (jump.shown(), 99);

    struct Case
    {
        double load;
        int shown;
    };
    for (const auto& c : { Case { -5.0, 0 }, Case { 250.0, 100 }, Case { std::nan (""), 0 } })
    {
        CpuLoadMeter first;
        first.update (c.load);
        EXPECT_EQ (first.shown(), c.shown) << c.load;
    }
}

// The UI scale line of the first tick, once per editor and only with the
// debug switch on ("0" is off, any other first character on).
TEST (EditorTick, UiScaleLineAtTheFirstTickOnly)
{
    struct Case
    {
        const char* value;
        int lines;
    };
    for (const auto& c : { Case { nullptr, 0 }, Case { "0", 0 }, Case { "1", 1 }, Case { "off", 1 } })
    {
        SCOPED_TRACE (c.value == nullptr ? "unset" : c.value);
        test::EditorRig rig;
        test::ScopedEnvironment debug ("KELO_DEBUG_UI_SCALE", c.value);
        resetEditorEnvironment();
        auto processor = test::makeProcessor();
        auto editor = rig.open (*processor);

        test::CapturedStandardError captured;
        editor->timerCallback();
        editor->timerCallback();
        const auto text = captured.read();
        int lines = 0;
        for (auto at = text.find ("[UI_SCALE] stage=timer"); at != std::string::npos;
             at = text.find ("[UI_SCALE] stage=timer", at + 1))
            ++lines;
        EXPECT_EQ (lines, c.lines) << text;
        if (c.lines > 0)
        {
            EXPECT_NE (text.find ("[UI_SCALE] stage=timer wrapper="), std::string::npos);
            EXPECT_NE (text.find (" desktopScale=1.000 approxScale=1.000 localSize=840x760 screenBounds=840x760\n"),
                       std::string::npos)
                << text;
        }
    }
}

class SelectionEcho : public test::EditorWithLoops
{
protected:
    void SetUp() override { open ({ { 2.0, -0.6, 0.0 }, { 2.0, 0.0, 0.0 }, { 2.0, 0.6, 0.0 } }); }

    // Audio blocks until the processor publishes this selection.
    bool publishes (VoiceHandle loop)
    {
        return test::waitUntil ([&] {
            block();
            return processor->getPublishedSelectedLoop() == std::optional<VoiceHandle> (loop);
        });
    }

    std::optional<VoiceHandle> shown() const { return editor->getLoopManager().getSelectedLoopKey(); }
};

TEST_F (SelectionEcho, TheEditorsClickWinsOverAStaleSnapshotThenOthersAreFollowed)
{
    const auto a = loops[0], b = loops[1], c = loops[2];
    editor->getLoopManager().selectLoop (a);
    ASSERT_TRUE (publishes (a));
    tick();
    ASSERT_EQ (shown(), std::optional<VoiceHandle> (a));

    // The user clicks B; until a block runs, the processor still publishes A.
    editor->getLoopManager().selectLoop (b);
    EXPECT_EQ (editor->getFooterModel().getFooterLoop(), std::optional<VoiceHandle> (b));
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ (shown(), std::optional<VoiceHandle> (b)) << "a stale A does not undo the click";
    EXPECT_EQ (editor->getFooterTitle(), "LOOP 2");

    ASSERT_TRUE (publishes (b));
    tick();
    EXPECT_EQ (shown(), std::optional<VoiceHandle> (b));

    // Another controller selects C: the editor follows, and posts nothing back.
    processor->setSelectedLoop (c);
    ASSERT_TRUE (publishes (c));
    tick();
    EXPECT_EQ (shown(), std::optional<VoiceHandle> (c));
    EXPECT_EQ (editor->getFooterModel().getFooterLoop(), std::optional<VoiceHandle> (c));
    EXPECT_EQ (editor->getFooterTitle(), "LOOP 3");
    for (int i = 0; i < 3; ++i)
    {
        block();
        tick();
    }
    EXPECT_EQ (processor->getPublishedSelectedLoop(), std::optional<VoiceHandle> (c));
    EXPECT_EQ (shown(), std::optional<VoiceHandle> (c));
}

TEST_F (SelectionEcho, AnOvertakingPublicationClearsTheEcho)
{
    const auto a = loops[0], b = loops[1], c = loops[2];
    editor->getLoopManager().selectLoop (a);
    ASSERT_TRUE (publishes (a));
    tick();

    // The editor posts B, but another controller's C reaches the processor
    // after it: C is new, so it is followed although B was awaited.
    editor->getLoopManager().selectLoop (b);
    processor->setSelectedLoop (c);
    ASSERT_TRUE (publishes (c));
    tick();
    EXPECT_EQ (shown(), std::optional<VoiceHandle> (c));
}

} // namespace
} // namespace kelo
