// One loop's view fed by hand-made snapshots: how it takes a snapshot, how
// the playhead and the size glide, which marks shed trails, and what it
// paints for a recording, an armed and a playing loop.

#include "LoopEngine.h"
#include "LoopView.h"
#include "RepaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

LoopViewHead head (HeadRole role, double phase, double rate = 1.0, uint8_t note = 0, uint8_t state = 2)
{
    LoopViewHead h;
    h.role = static_cast<uint8_t> (role);
    h.state = state;
    h.windowPhase = phase;
    h.rate = rate;
    h.level = 1.0;
    h.note = note;
    return h;
}

LoopViewSnapshot snapshotAt (double lengthSeconds, double phase, std::initializer_list<LoopViewHead> heads = {})
{
    LoopViewSnapshot s;
    s.windowLengthSeconds = lengthSeconds;
    s.windowPhase = phase;
    for (const auto& h : heads)
        s.heads[s.headCount++] = h;
    return s;
}

struct ViewRig
{
    ViewRig() { view.setBounds (0, 0, 200, 200); }
    LoopEngine engine; // never prepared: every jump fails
    Loop view { engine, { 4, 1 } };
};

TEST (LoopView, SnapshotsSetSizeAndPlayhead)
{
    ViewRig rig;
    auto& view = rig.view;
    EXPECT_DOUBLE_EQ (view.getDisplayedLengthSeconds(), 1.0) << "a 1 s loop until the first snapshot";

    // The first snapshot is taken at once; the active head's phase wins
    // over the loop's.
    view.applySnapshot (snapshotAt (8.0, 0.1, { head (HeadRole::active, 0.4) }));
    EXPECT_DOUBLE_EQ (view.getDisplayedLengthSeconds(), 8.0);
    EXPECT_DOUBLE_EQ (view.getDisplayedPhase(), 0.4);

    // Later lengths glide over 102 ticks; a length of 0 or less is ignored.
    view.applySnapshot (snapshotAt (0.0, 0.4));
    view.applySnapshot (snapshotAt (-3.0, 0.4));
    view.applySnapshot (snapshotAt (110.0, 0.4));
    view.advanceAnimation();
    EXPECT_NEAR (view.getDisplayedLengthSeconds(), 8.0 + 1.0, 1.0e-9);
    for (int tick = 1; tick < 102; ++tick)
        view.advanceAnimation();
    EXPECT_DOUBLE_EQ (view.getDisplayedLengthSeconds(), 110.0);
    EXPECT_NEAR (view.getBaseRadius(), loopBaseRadius (200.0f, 200.0f, 110.0), 1.0e-5f);

    // A playhead stepping from 0.98 to 0.02 moves forward through twelve
    // o'clock in 9 ticks; a phase outside 0 .. 1 is clamped.
    view.applySnapshot (snapshotAt (110.0, 0.98));
    for (int tick = 0; tick < 9; ++tick)
        view.advanceAnimation();
    view.applySnapshot (snapshotAt (110.0, 0.02));
    std::vector<double> seen;
    for (int tick = 0; tick < 9; ++tick)
    {
        view.advanceAnimation();
        seen.push_back (view.getDisplayedPhase());
    }
    EXPECT_GT (seen.front(), 0.98);
    EXPECT_LT (seen.back(), 0.03);
    EXPECT_NEAR (seen.back(), 0.02, 1.0e-9);
    view.applySnapshot (snapshotAt (110.0, 1.7));
    for (int tick = 0; tick < 9; ++tick)
        view.advanceAnimation();
    EXPECT_NEAR (view.getDisplayedPhase(), 0.0, 1.0e-9) << "clamped to 1: twelve o'clock";
}

TEST (LoopView, MovingMarksShedTrails)
{
    ViewRig rig;
    auto& view = rig.view;
    // A 0.2 s loop: the playhead runs round quickly.
    auto fast = [&] (double phase, std::initializer_list<LoopViewHead> heads) {
        view.applySnapshot (snapshotAt (0.2, phase, heads));
        view.advanceAnimation();
        view.advanceAnimation();
    };
    for (int i = 0; i < 60; ++i)
    {
        const double phase = std::fmod (i * 0.04, 1.0);
        fast (phase, { head (HeadRole::active, phase), head (HeadRole::inactive, std::fmod (phase + 0.5, 1.0)),
                       head (HeadRole::note, std::fmod (phase + 0.25, 1.0), 1.0, 60),
                       head (HeadRole::note, std::fmod (phase + 0.75, 1.0), 1.0, 200) });
    }
    EXPECT_GT (view.getActiveTrail().getParticles().size(), 0u);
    EXPECT_GT (view.getInactiveTrail().getParticles().size(), 0u);
    EXPECT_GT (view.getNoteTrail (60).getParticles().size(), 0u);
    EXPECT_FALSE (view.getNoteTrail (200 & 127).getTracker().valid) << "note numbers above 127 get no trail";

    // A mark that goes away takes its trail with it.
    fast (0.5, { head (HeadRole::active, 0.5) });
    EXPECT_TRUE (view.getInactiveTrail().getParticles().empty());
    EXPECT_TRUE (view.getNoteTrail (60).getParticles().empty());
    EXPECT_FALSE (view.getNoteTrail (60).getTracker().valid);

    // A playhead that stands still sheds nothing new: its particles fade.
    for (int tick = 0; tick < 200; ++tick)
        view.advanceAnimation();
    EXPECT_TRUE (view.getActiveTrail().getParticles().empty());
}

TEST (LoopView, OutlineClicksNeedTheSelectionAndAWorkingEngine)
{
    ViewRig rig;
    auto& view = rig.view;
    const auto onOutline = view.getBlobPoint (0.25).position;
    EXPECT_TRUE (view.isNearBlob (onOutline));
    EXPECT_FALSE (view.handleOutlineClick (onOutline)) << "not selected";
    view.setSelected (true);
    EXPECT_FALSE (view.handleOutlineClick (onOutline)) << "the engine refuses the jump";
}

TEST (LoopView, PaintsThePlayheadForEachState)
{
    struct Case
    {
        const char* name;
        bool recording, armed;
        EditorTheme theme;
        bool selected;
        juce::Colour atPlayhead;
    };
    const Case cases[] = {
        { "playing, dark", false, false, themeDark, true, juce::Colours::white },
        { "playing, dark, another loop selected", false, false, themeDark, false, juce::Colour (0xff8f8f8f) },
        { "recording, light", true, false, themeLight, true, juce::Colours::black },
        { "armed, dark: hollow", false, true, themeDark, true, juce::Colours::black },
        { "armed, smile: hollow", false, true, themeSmile, true, juce::Colour (0xfffbf8cc) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewRig rig;
        auto& view = rig.view;
        auto snapshot = snapshotAt (1.0, 0.0);
        snapshot.isRecording = c.recording;
        snapshot.thresholdArmed = c.armed;
        view.applySnapshot (snapshot);
        view.setTheme (c.theme);
        view.setSelectionEmpty (false);
        view.setSelected (c.selected);

        juce::Image image (juce::Image::ARGB, 200, 200, true);
        {
            juce::Graphics g (image);
            view.paintEntireComponent (g, false);
        }
        const auto playhead = view.getBlobPoint (0.0).position.roundToInt();
        const auto pixel = image.getPixelAt (playhead.x, playhead.y);
        EXPECT_EQ (pixel.getARGB(), c.atPlayhead.getARGB()) << playhead.toString();
        if (c.armed)
        {
            // The ring around the hollow dot, 6 px out, in the outline colour.
            const auto ring = image.getPixelAt (playhead.x - 6, playhead.y);
            const auto outline = loopViewColours (c.theme).outlineHighlighted;
            EXPECT_GT (ring.getAlpha(), 200);
            EXPECT_NEAR (ring.getBrightness(), outline.getBrightness(), 0.1f);
        }
        // The blob's inside is tinted only in the smile theme.
        const auto inside = image.getPixelAt (100, 110);
        EXPECT_EQ (inside.getAlpha() > 0, c.theme == themeSmile);
    }
}

// A second of ticks, painting the view whenever it asks. A loop standing
// still asks for its whole picture only once its wobbling outline (or, in
// the smile theme, its drifting colour blob) has moved a visible fraction of
// a pixel since it was painted whole; a paint clipped to a corner does not
// show the picture, so the view keeps asking after one. A moving playhead
// asks on every tick, for the squares it leaves and enters, not for the
// whole picture.
TEST (LoopView, RepaintsWhatMovedVisibly)
{
    struct Case
    {
        const char* name;
        EditorTheme theme;
        bool playing;
        bool clippedPaints;
        int fewestRequests, mostRequests;
        int fewestWhole, mostWhole;
    };
    const Case cases[] = {
        { "still, dark", themeDark, false, false, 1, 12, 1, 12 },
        { "still, smile", themeSmile, false, false, 1, 12, 1, 12 },
        { "still, only corners painted", themeDark, false, true, 20, 30, 20, 30 },
        { "playing, dark", themeDark, true, false, 110, 120, 1, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewRig rig;
        auto& view = rig.view;
        view.setVisible (true); // hidden components ask for nothing
        view.setTheme (c.theme);
        const uint8_t state = c.playing ? 2 : 0;
        view.applySnapshot (snapshotAt (60.0, 0.25, { head (HeadRole::active, 0.25, 1.0, 0, state) }));
        auto paint = [&view] (bool corner) {
            juce::Image image (juce::Image::ARGB, 200, 200, true);
            juce::Graphics g (image);
            if (corner)
                g.reduceClipRegion (0, 0, 20, 20);
            view.paintEntireComponent (g, false);
        };
        auto& recorder = test::RepaintRecorder::attach (view);
        paint (false);
        recorder.take();

        int requests = 0, whole = 0;
        for (int tick = 0; tick < Loop::animationHz; ++tick)
        {
            const double phase = 0.25 + (c.playing ? tick * 0.002 : 0.0);
            view.applySnapshot (snapshotAt (60.0, phase, { head (HeadRole::active, phase, 1.0, 0, state) }));
            view.advanceAnimation();
            if (recorder.requests == 0)
                continue;
            ++requests;
            const auto region = recorder.take();
            const juce::Point<float> rim[] = { view.getBlobPoint (0.0).position, view.getBlobPoint (0.25).position,
                                               view.getBlobPoint (0.5).position, view.getBlobPoint (0.75).position };
            if (region.containsRectangle (juce::Rectangle<float>::findAreaContainingPoints (rim, 4).getSmallestIntegerContainer()))
                ++whole;
            const auto playhead = view.getBlobPoint (view.getDisplayedPhase()).position;
            EXPECT_TRUE (region.containsRectangle (juce::Rectangle<float> (16.0f, 16.0f).withCentre (playhead).getSmallestIntegerContainer()))
                << "the playhead's arrow, at tick " << tick;
            paint (c.clippedPaints);
        }
        EXPECT_GE (requests, c.fewestRequests);
        EXPECT_LE (requests, c.mostRequests);
        EXPECT_GE (whole, c.fewestWhole);
        EXPECT_LE (whole, c.mostWhole);
    }
}

// The playhead and a fading head stand on opposite sides of the outline: a
// tick that moves only the playhead asks for its square, not for the
// rectangle around both marks (which holds most of the picture).
TEST (LoopView, AMarkThatMovesAsksForItsOwnSquare)
{
    ViewRig rig;
    auto& view = rig.view;
    view.setVisible (true);
    view.setTheme (themeDark);
    const auto snapshot = [] (double phase) {
        return snapshotAt (60.0, phase, { head (HeadRole::active, phase), head (HeadRole::inactive, 0.75, 1.0, 0, 3) });
    };
    view.applySnapshot (snapshot (0.25));
    auto& recorder = test::RepaintRecorder::attach (view);
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    const auto paint = [&] {
        juce::Graphics g (image);
        g.reduceClipRegion (recorder.take());
        view.paintEntireComponent (g, false);
    };
    paint();

    int ticks = 0, holdingTheMiddle = 0;
    for (int tick = 0; tick < 30; ++tick)
    {
        const double phase = 0.25 + tick * 0.002;
        view.applySnapshot (snapshot (phase));
        view.advanceAnimation();
        if (recorder.requests == 0)
            continue;
        ++ticks;
        const auto playhead = view.getBlobPoint (view.getDisplayedPhase()).position;
        const auto fading = view.getBlobPoint (0.75).position;
        EXPECT_TRUE (recorder.region.containsRectangle (
            juce::Rectangle<float> (16.0f, 16.0f).withCentre (playhead).getSmallestIntegerContainer()));
        const auto middle = (playhead + fading) / 2.0f;
        if (recorder.region.containsPoint (middle.roundToInt()))
            ++holdingTheMiddle; // the whole picture, when the outline moved
        paint();
    }
    EXPECT_GE (ticks, 25);
    EXPECT_LE (holdingTheMiddle, 5) << "of " << ticks;
}

} // namespace
} // namespace kelo
