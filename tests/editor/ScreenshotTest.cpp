// The editor painted at 840 x 760 in each theme, saved as PNG files in the
// build folder for a person to look at, and checked by pixel colour: the
// themed background, the icons where the layout puts them, and the notice
// ring in the footer's corner.

#include "EditorRig.h"
#include "PlayingLoops.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelo
{
namespace
{

using test::EditorRig;

const juce::File screenshotFolder { KELO_EDITOR_SCREENSHOT_DIR };

void save (const juce::Image& image, const juce::String& name)
{
    screenshotFolder.createDirectory();
    const auto file = screenshotFolder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// How many pixels of a rectangle are close to a colour (each channel within
// the tolerance).
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

juce::Image snapshot (KELOEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

TEST (EditorScreenshot, EachThemeAt840x760)
{
    EditorRig rig;
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 840, 760));

    for (auto theme : { themeDark, themeLight, themeSmile })
    {
        SCOPED_TRACE (themeName (theme));
        editor->setTheme (theme, false);
        const auto image = snapshot (*editor);
        save (image, juce::String ("editor-") + themeName (theme) + ".png");

        const auto colours = themeColoursFor (theme);
        // The background everywhere the controls are not.
        for (auto p : { juce::Point<int> (0, 0), juce::Point<int> (100, 300), juce::Point<int> (839, 759),
                        juce::Point<int> (300, 21), juce::Point<int> (387, 21) })
            EXPECT_EQ (image.getPixelAt (p.x, p.y), colours.background) << p.toString();

        // Each visible icon draws in its colour inside its button and nowhere
        // next to it (buttons 4 px apart in the transport group): the
        // transport's lights are unlit but for Stop, as the loop stands still.
        struct Icon
        {
            const char* name;
            juce::Rectangle<int> bounds;
            int minimumPixels;
        };
        const Icon icons[] = {
            { "theme", { 10, 12, 18, 18 }, 20 },  { "rewind", { 367, 12, 18, 18 }, 20 },
            { "stop", { 389, 12, 18, 18 }, 40 },  { "play", { 411, 12, 18, 18 }, 20 },
            { "fast forward", { 433, 12, 18, 18 }, 20 }, { "record", { 455, 12, 18, 18 }, 30 },
        };
        const auto unlit = colours.background.interpolatedWith (colours.muted, 0.82f);
        for (const auto& icon : icons)
        {
            SCOPED_TRACE (icon.name);
            const bool transport = icon.bounds.getX() > 300;
            const auto ink = ! transport ? colours.muted : (juce::String (icon.name) == "stop" ? colours.foreground : unlit);
            EXPECT_GE (countNear (image, icon.bounds, ink), icon.minimumPixels);
            EXPECT_EQ (countNear (image, icon.bounds.withX (icon.bounds.getRight()).withWidth (4), colours.background, 0), 4 * 18);
        }
        // The grid indicator and the runtime web button are hidden here.
        EXPECT_EQ (countNear (image, { 34, 12, 40, 18 }, colours.background, 0), 40 * 18);
    }
}

TEST (EditorScreenshot, NoticeRingAndHoldInTheFooterCorner)
{
    EditorRig rig;
    editorSeams().randomFloat = [] { return 0.125f; };
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    editor->setTheme (themeDark, false);

    auto& overlay = editor->getNoticeOverlay();
    overlay.startHold ("saving", "session", 1.0, 0.0);
    overlay.updateHold (true, 0.5);
    const auto hold = snapshot (*editor);
    save (hold, "editor-hold.png");

    // Ring centre (789, 636), radius 17.32: the progress arc (white) covers
    // the right half from twelve o'clock, the left half shows the faint base.
    const auto white = juce::Colours::white;
    EXPECT_GT (countNear (hold, { 804, 630, 5, 12 }, white, 40), 5) << "three o'clock";
    EXPECT_EQ (countNear (hold, { 769, 630, 5, 12 }, white, 40), 0) << "nine o'clock not reached";
    EXPECT_LT (countNear (hold, { 769, 630, 5, 12 }, juce::Colours::black, 0), 60) << "the base ring is there";
    EXPECT_EQ (hold.getPixelAt (789, 636), juce::Colours::black) << "the ring is hollow";

    overlay.updateHold (false, 0.6);
    editor->showToast ("saving", "presets", 1, true);
    const auto toast = snapshot (*editor);
    save (toast, "editor-toast.png");
    // An error toast's ring is in the accent colour, all the way round; its
    // particles start at the centre.
    const auto accent = themeColoursFor (themeDark).accent;
    for (auto area : { juce::Rectangle<int> (804, 630, 6, 12), juce::Rectangle<int> (768, 630, 6, 12),
                       juce::Rectangle<int> (783, 614, 12, 6), juce::Rectangle<int> (783, 654, 12, 6) })
        EXPECT_GT (countNear (toast, area, accent, 40), 3) << area.toString();
    EXPECT_GT (countNear (toast, { 788, 635, 4, 4 }, accent, 40), 0);
}

// Two loops playing while audio runs: a short one on the left at 0 dB, a
// long one on the right at half the gain, the right one selected.
TEST (EditorScreenshot, TwoPlayingLoops)
{
    EditorRig rig;
    auto processor = test::makeProcessor();
    auto& engine = processor->getEngine();
    const auto loops = test::replaceWithPlayingLoops (*processor, { { 2.0, -0.5, 0.0 }, { 60.0, 0.5, -6.0206 } });
    ASSERT_EQ (loops.size(), 2u);
    const auto shortLoop = std::optional<VoiceHandle> (loops[0]);
    const auto longLoop = std::optional<VoiceHandle> (loops[1]);
    test::AudioBlocks audio (*processor);
    ASSERT_TRUE (test::waitUntil ([&] { return std::abs (engine.getLoopStatus (*longLoop).panCurrent - 0.5) < 1.0e-6; }));

    auto editor = rig.open (*processor);
    auto& manager = editor->getLoopManager();
    manager.selectLoop (*longLoop);
    // The processor takes the selection at its next block; until it
    // publishes it, the editor's tick would see the old one echoed back. On a
    // machine busy enough to hold the audio thread back for the whole second
    // below, the old selection came back and the wrong ring was highlighted.
    ASSERT_TRUE (test::waitUntil ([&] {
        const auto published = processor->getPublishedControlState();
        return published != nullptr && published->selectedLoop == longLoop;
    }));
    // A second of the editor's life: sixty field ticks, two view ticks each.
    for (int tick = 0; tick < 60; ++tick)
    {
        editor->timerCallback();
        manager.reconcile();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            for (int step = 0; step < 2; ++step)
                manager.getLoopView (i)->advanceAnimation();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    for (auto theme : { themeDark, themeSmile })
    {
        SCOPED_TRACE (themeName (theme));
        editor->setTheme (theme, false);
        const auto image = snapshot (*editor);
        save (image, juce::String ("editor-loops-") + themeName (theme) + ".png");

        const auto outline = loopViewColours (theme);
        const auto background = themeColoursFor (theme).background;
        // Each loop's outline crosses the lines through its centre on all
        // four sides, inside its view; the selected loop's outline is drawn
        // in the highlighted colour, the other's dimmed. Where exactly it
        // crosses depends on the wobble and on how far the view has eased
        // towards its size and place, so each crossing is looked for from
        // a third of the radius out to the view's edge. A playhead's arrow
        // or its trail may cover one crossing wherever the head is at that
        // moment, so three of the four must show.
        struct Ring
        {
            VoiceHandle key;
            juce::Colour colour;
        };
        for (const auto& ring : { Ring { *shortLoop, outline.outline }, Ring { *longLoop, outline.outlineHighlighted } })
        {
            const auto* view = manager.findLoopView (ring.key);
            ASSERT_NE (view, nullptr);
            const auto bounds = view->getBounds();
            const auto centre = bounds.getCentre();
            const int inner = static_cast<int> (view->getBaseRadius() / 3.0f);
            const std::vector<juce::Rectangle<int>> crossings {
                juce::Rectangle<int>::leftTopRightBottom (bounds.getX(), centre.y - 1, centre.x - inner, centre.y + 2),
                juce::Rectangle<int>::leftTopRightBottom (centre.x + inner, centre.y - 1, bounds.getRight(), centre.y + 2),
                juce::Rectangle<int>::leftTopRightBottom (centre.x - 1, bounds.getY(), centre.x + 2, centre.y - inner),
                juce::Rectangle<int>::leftTopRightBottom (centre.x - 1, centre.y + inner, centre.x + 2, bounds.getBottom()),
            };
            int shown = 0;
            juce::String missing;
            for (const auto& strip : crossings)
            {
                // (The smile theme's dimmed outline is translucent.)
                if (countNear (image, strip, background.overlaidWith (ring.colour), 40) >= 3)
                    ++shown;
                else
                    missing << strip.toString() << " ";
            }
            EXPECT_GE (shown, 3) << "outline missing at " << missing;
        }
        EXPECT_EQ (image.getPixelAt (420, 150), background) << "between and above the loops";
    }
}

} // namespace
} // namespace kelo
