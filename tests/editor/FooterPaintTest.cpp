// The footer as the editor paints it: its geometry at the window's size and
// at the edges, its texts, and an 840 x 760 image of the editor with a loop
// whose waveform, window and heads the test knows, saved in the build folder.

#include "EditorRig.h"
#include "FooterPainting.h"
#include "PlayingLoops.h"
#include "TestLog.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace kelo
{
namespace
{

using R = juce::Rectangle<int>;
using test::EditorRig;

TEST (FooterGeometry, ColumnsStripsAndBoxes)
{
    const auto at = computeFooterLayout ({ 0, 0, 840, 760 }, "Volume\n-6.0 dB");
    EXPECT_EQ (at.left, R (8, 594, 274, 162));
    EXPECT_EQ (at.middle, R (282, 594, 276, 162));
    EXPECT_EQ (at.right, R (558, 594, 274, 162));
    EXPECT_EQ (at.valueArea, std::optional<R> (R (558, 732, 274, 24)));
    EXPECT_EQ (at.lines, juce::StringArray ({ "Volume", "-6.0 dB" }));
    EXPECT_EQ (computeFooterLayout ({ 0, 0, 840, 760 }, "").lines, juce::StringArray ({ "" })) << "always a line";
    EXPECT_EQ (noticeBoundsFor (computeFooterColumns ({ 0, 0, 840, 760 })), juce::Rectangle<float> (752, 600, 74, 72));
    EXPECT_EQ (versionTextBoundsFor (computeFooterColumns ({ 0, 0, 840, 760 }), false), std::optional<R> (R (8, 732, 274, 24)))
        << "the title row";

    struct Strip
    {
        R column;
        bool expanded;
        std::optional<R> strip;
    };
    const auto low = computeFooterColumns ({ 0, 0, 840, 100 }).middle;
    ASSERT_EQ (low.getHeight(), 92);
    const Strip strips[] = {
        { at.middle, false, R (292, 707, 256, 20) },
        { at.middle, true, R (292, 527, 256, 200) },
        { low, false, R (low.getX() + 10, low.getY() + 43, 256, 20) },
        { low, true, R (low.getX() + 10, low.getY() - 137, 256, 200) }, // starts above a low column
        { R (0, 0, 35, 162), false, std::nullopt },                       // inner width 15
        { R (0, 0, 36, 162), false, R (10, 113, 16, 20) },
    };
    for (const auto& s : strips)
        EXPECT_EQ (placeFooterWaveform (s.column, s.expanded), s.strip) << s.column.toString() << " " << s.expanded;

    struct Status
    {
        int editorWidth;
        R box;
    };
    for (const auto& s : { Status { 100, R (-10, 50, 120, 32) }, Status { 840, R (100, 50, 640, 32) },
                           Status { 1000, R (180, 50, 640, 32) } })
        EXPECT_EQ (statusMessageBoundsFor (s.editorWidth), s.box) << s.editorWidth;
}

TEST (FooterGeometry, WindowMarksAndHeads)
{
    const R strip (292, 707, 256, 20);
    // A window ending at 0.99995 of the buffer ends on the strip's last pixel.
    const auto m = computeWaveformMarks (strip, 0.25, 0.99995, false);
    EXPECT_FLOAT_EQ (m.startX, 292.0f + 255.0f * 0.25f);
    EXPECT_FLOAT_EQ (m.endX, 547.0f);
    EXPECT_FLOAT_EQ (m.markY, 731.0f);

    struct Head
    {
        bool expanded;
        double windowStart, windowEnd, phase;
        float x;
    };
    const Head heads[] = {
        { false, 0.25, 0.75, 0.0, 292.0f + 63.75f },
        { false, 0.25, 0.75, 0.5, 292.0f + 127.5f },
        { false, 0.25, 0.75, 1.5, 292.0f + 191.25f },  // phases beyond the window stay on its end
        { false, 0.5, 0.5, 0.7, 292.0f + 127.5f },     // an empty window keeps its heads at its start
        { true, 0.25, 0.75, 0.5, 292.0f + 127.5f },    // the window fills the expanded strip
        { true, 0.25, 0.75, -1.0, 292.0f },
        { true, 0.25, 0.75, 1.0, 547.0f },
    };
    for (const auto& h : heads)
        EXPECT_FLOAT_EQ (computeWaveformMarks (strip, h.windowStart, h.windowEnd, h.expanded).headX (h.phase), h.x)
            << h.expanded << " " << h.phase;

    EXPECT_FLOAT_EQ (computeWaveformMarks (R (10, 0, 1, 20), 0.0, 1.0, true).headX (0.7), 10.0f) << "no span";
}

// The painter alone, white on black, so each mark's alpha is its grey level.
TEST (FooterGeometry, HeadMarksAndTheirAlphas)
{
    juce::Image image (juce::Image::RGB, 300, 60, true);
    juce::Graphics g (image);
    WaveformOverview overview; // silent: no peaks
    overview.windowStart = 0.0f;
    overview.windowEnd = 1.0f;
    const R strip (10, 10, 257, 20); // span 256: phase p sits at 10 + 256 p
    auto head = [] (HeadRole role, double phase, double rate, double level, bool releasing) {
        HeadSnapshot h;
        h.role = role;
        h.windowPhase = phase;
        h.rate = rate;
        h.level = level;
        h.releasing = releasing ? 1 : 0;
        return h;
    };
    const std::vector<HeadSnapshot> heads {
        head (HeadRole::active, 0.5, 1.0, 1.0, false),
        head (HeadRole::inactive, 0.25, 1.0, 1.0, false),
        head (HeadRole::note, 0.625, 1.0, 0.05, false), // quiet: alpha 0.1
        head (HeadRole::note, 0.875, -1.0, 1.0, true),  // releasing: alpha 0.6, pointing left
    };
    FooterWaveformPainter painter;
    painter.paint (g, strip, overview, &heads, false, juce::Colours::white);

    const auto grey = [&image] (int x, int y) { return image.getPixelAt (x, y).getRed(); };
    const int markY = 34;
    EXPECT_EQ (grey (138, markY + 2), 255) << "the active head's dot";
    EXPECT_NEAR (grey (74, markY + 1), 0.45 * 255, 12) << "the inactive head's dot";
    // The note marks sit 9.75 px below the dots: the centre of each triangle.
    EXPECT_NEAR (grey (170, markY + 9), 0.1 * 255, 6);
    EXPECT_NEAR (grey (234, markY + 9), 0.6 * 255, 12);
    // Pointing left (rate < 0): its tall side is on the right, its tip on the left.
    EXPECT_GT (grey (235, markY + 8), grey (232, markY + 8) + 20);
    EXPECT_GT (grey (232, markY + 9), 0) << "the tip";
    EXPECT_EQ (grey (10, 20), 0) << "a silent buffer draws no peaks";
}

TEST (FooterGeometry, Titles)
{
    const VoiceHandle slot3 { 2, 7 };
    const VoiceHandle invalid {};
    struct Case
    {
        bool loopMode;
        std::optional<VoiceHandle> selected;
        std::optional<uint32_t> number;
        const char* title;
    };
    const Case cases[] = {
        { false, slot3, 5u, "GLOBAL" },      { true, std::nullopt, std::nullopt, "LOOP" },
        { true, slot3, 5u, "LOOP 5" },       { true, slot3, std::nullopt, "LOOP 3" },
        { true, invalid, std::nullopt, "LOOP 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (footerTitle (c.loopMode, c.selected, c.number), c.title);
}

TEST (FooterText, NameAndValueOrTheLfosThreeLines)
{
    auto processor = test::makeProcessor();
    FooterModel model (*processor);
    const auto loop = processor->getLoopHandles().front();
    model.setFooterLoop (loop);
    model.loadFooterFromLoopControls (*model.ensureLoopControls (loop));
    for (const auto code : loopParameterOrder())
        if (loopSlotToParameterId (code) == 1)
            model.selectedLoopParameter = code;
    ASSERT_EQ (model.getSelectedParameterId(), 1u);
    model.setParameterValue (1, -6.0);

    const auto name = model.getParameterName (1);
    const auto off = describeFooterParameter (model, 100.0);
    EXPECT_EQ (off, name + "\n" + model.formatParameterValue (1, -6.0));

    // The LFO of the loop's record is shown: its range, its period and its
    // value now (the centre of an empty range).
    auto& lfo = model.findSelectedLoopControls()->lfos[1];
    lfo = { true, true, -3.0, -3.0, 2.5, 0.0 };
    EXPECT_EQ (describeFooterParameter (model, 100.0),
               "[" + model.formatParameterValue (1, -3.0) + ", " + model.formatParameterValue (1, -3.0) + "]\n2.50 sec\n"
                   + name + ": " + model.formatParameterValue (1, -3.0));
    EXPECT_EQ (computeFooterLayout ({ 0, 0, 840, 760 }, describeFooterParameter (model, 100.0)).lines.size(), 3);
}

//==============================================================================
// The editor.

juce::Image snapshot (KELOEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

void save (const juce::Image& image, const juce::String& name)
{
    const juce::File folder { KELO_EDITOR_SCREENSHOT_DIR };
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countNear (const juce::Image& image, R area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// The lit height of a pixel column of the strip, in pixels.
int litHeight (const juce::Image& image, int x, R strip, juce::Colour colour)
{
    return countNear (image, { x, strip.getY(), 1, strip.getHeight() }, colour, 60);
}

// A loop of 4 s whose loudness rises evenly from silence to full over the
// buffer, with its window over the middle half, playing.
std::optional<VoiceHandle> addRisingLoop (KELOProcessor& processor)
{
    constexpr uint32_t frames = 4 * 48000;
    const auto loop = processor.createLoop (frames, nullptr, 4.0, 0.0, std::nullopt);
    if (! loop)
        return std::nullopt;
    std::vector<double> audio (frames);
    for (uint32_t i = 0; i < frames; ++i)
        audio[i] = 0.5 * (static_cast<double> (i) / frames) * ((i / 24) % 2 == 0 ? 1.0 : -1.0);
    LoopAudioRestore restore;
    restore.left = restore.right = audio.data();
    restore.numFrames = frames;
    restore.windowStartFrame = frames / 4;
    restore.windowEndFrame = frames / 4 * 3;
    restore.recordedEndFrame = frames;
    restore.sampleRate = 48000;
    auto& engine = processor.getEngine();
    if (engine.restoreLoopAudio (*loop, restore) != EngineStatus::ok
        || engine.setPlaybackEnabled (*loop, true) != EngineStatus::ok)
        return std::nullopt;
    return loop;
}

TEST (EditorFooter, PaintsTitleParameterWaveformWindowAndHeads)
{
    EditorRig rig;
    double now = 1000.0;
    editorSeams().clockSeconds = [&now] { return now; };

    auto processor = test::makeProcessor();
    for (const auto old : processor->getLoopHandles())
        ASSERT_TRUE (processor->removeLoop (old));
    const auto loop = addRisingLoop (*processor);
    ASSERT_TRUE (loop);
    test::AudioBlocks audio (*processor);
    auto& engine = processor->getEngine();
    ASSERT_TRUE (test::waitUntil ([&] { return engine.getLoopStatus (*loop).windowPhase > 0.05; }));

    auto editor = rig.open (*processor);
    editor->setTheme (themeDark, false);
    const auto colours = themeColoursFor (themeDark);
    ASSERT_EQ (editor->getLoopManager().getSelectedLoopKey(), loop);
    EXPECT_TRUE (editor->isLoopMode());
    EXPECT_EQ (editor->getFooterModel().getFooterLoop(), loop) << "the footer follows the selection";
    EXPECT_EQ (editor->getFooterTitle(), "LOOP 1");
    for (int tick = 0; tick < 3; ++tick)
    {
        now += 1.0 / 60.0;
        editor->timerCallback();
    }
    ASSERT_EQ (editor->getFooterWaveformBounds(), std::optional<R> (R (292, 707, 256, 20)));
    EXPECT_EQ (editor->getFooterValueBounds(), std::optional<R> (R (558, 732, 274, 24)));

    // The keys step the footer: Right selects the next parameter, Up raises it.
    auto& model = editor->getFooterModel();
    const auto first = model.getSelectedParameterId();
    EXPECT_EQ (editor->describeSelectedParameter().upToFirstOccurrenceOf ("\n", false, false), model.getParameterName (first));
    ASSERT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    const auto second = model.getSelectedParameterId();
    EXPECT_NE (second, first);
    const auto before = editor->describeSelectedParameter();
    EXPECT_EQ (before.upToFirstOccurrenceOf ("\n", false, false), model.getParameterName (second));
    const double valueBefore = model.getParameterValue (second);
    ASSERT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NE (model.getParameterValue (second), valueBefore);
    EXPECT_EQ (editor->describeSelectedParameter(),
               model.getParameterName (second) + "\n" + model.formatParameterValue (second, model.getParameterValue (second)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('j')));

    const auto image = snapshot (*editor);
    save (image, "editor-footer.png");

    // The waveform: peaks rise from silence at the buffer's start to the full
    // strip at its end, one column per pixel, in the foreground colour.
    const R strip (292, 707, 256, 20);
    const auto ink = colours.foreground;
    EXPECT_LE (litHeight (image, 294, strip, ink), 3);
    EXPECT_GE (litHeight (image, 420, strip, ink), 6);
    EXPECT_GE (litHeight (image, 545, strip, ink), 16);
    EXPECT_LT (litHeight (image, 420, strip, ink), litHeight (image, 545, strip, ink));
    EXPECT_EQ (countNear (image, { 282, 690, 276, 16 }, ink, 60), 0) << "nothing above the strip";

    // The window's marks under the strip at a quarter and three quarters.
    EXPECT_TRUE (near (image.getPixelAt (356, 731), ink)) << "start mark";
    EXPECT_TRUE (near (image.getPixelAt (483, 731), ink)) << "end mark";
    EXPECT_EQ (countNear (image, { 292, 729, 60, 10 }, ink, 60), 0) << "no mark or head before the window";
    // The active head's dot inside the window, below the marks' rows.
    EXPECT_GE (countNear (image, { 350, 734, 140, 2 }, ink, 60), 3);

    // Ink in the title row and in the two rows of the right column; the
    // value row is drawn in the muted colour; nothing in the right column's third row.
    const auto muted = colours.muted;
    EXPECT_GT (countNear (image, { 8, 732, 274, 24 }, muted, 30), 20) << "title";
    EXPECT_GT (countNear (image, { 558, 708, 274, 24 }, muted, 30), 20) << "name";
    EXPECT_GT (countNear (image, { 558, 732, 274, 24 }, muted, 30), 20) << "value";
    EXPECT_EQ (countNear (image, { 558, 684, 274, 24 }, muted, 30), 0) << "no third line";
    EXPECT_GT (countNear (image, { 760, 6, 70, 28 }, muted, 30), 10) << "cpu figure";

    // With the LFO of the selected parameter on, the footer shows three lines.
    model.findSelectedLoopControls()->lfos[second] = { true, true, valueBefore, valueBefore, 3.0, 0.0 };
    const auto withLfo = snapshot (*editor);
    save (withLfo, "editor-footer-lfo.png");
    EXPECT_TRUE (editor->describeSelectedParameter().startsWith ("["));
    EXPECT_GT (countNear (withLfo, { 558, 684, 274, 24 }, muted, 30), 20) << "range line";
    model.findSelectedLoopControls()->lfos[second].enabled = false;

    // Folded open, the window fills a strip ten times as high: its start (a
    // quarter of the full loudness) is lower than its end (three quarters).
    const auto open = juce::Rectangle<float> (strip.toFloat());
    ASSERT_TRUE (editor->getFooterEditing().handleFooterWaveformClick (1, open.getCentre(), open));
    const R tall (292, 527, 256, 200);
    ASSERT_EQ (editor->getFooterWaveformBounds(), std::optional<R> (tall));
    const auto expanded = snapshot (*editor);
    save (expanded, "editor-footer-expanded.png");
    const int lowEnd = litHeight (expanded, 294, tall, ink);
    const int highEnd = litHeight (expanded, 545, tall, ink);
    EXPECT_NEAR (lowEnd, 200 * 0.25 * 0.99, 10);
    EXPECT_NEAR (highEnd, 200 * 0.75 * 0.99, 10);
    EXPECT_TRUE (near (expanded.getPixelAt (292, 731), ink)) << "start mark at the strip's left";
    EXPECT_TRUE (near (expanded.getPixelAt (547, 731), ink)) << "end mark at its right";
}

// The framework logger's waveform lines, from whichever thread logs.
class WaveformLines : public juce::Logger
{
public:
    WaveformLines() { juce::Logger::setCurrentLogger (this); }
    ~WaveformLines() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override
    {
        test::keepLogLine (message);
        if (! message.startsWith ("[FOOTER_WAVEFORM"))
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        lines.push_back (message.toStdString());
    }
    std::vector<std::string> taken()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

private:
    juce::Logger* const previous = juce::Logger::getCurrentLogger();
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST (EditorFooter, WaveformDiagnosticAtMostEveryHalfSecond)
{
    EditorRig rig;
    test::ScopedEnvironment debug ("KELO_DEBUG_FOOTER_WAVEFORM", "1");
    resetEditorEnvironment();
    double now = 1.0e6; // one clock for the process: later than any other test's
    editorSeams().clockSeconds = [&now] { return now; };
    WaveformLines log;
    {
        auto processor = test::makeProcessor();
        for (const auto old : processor->getLoopHandles())
            ASSERT_TRUE (processor->removeLoop (old));
        ASSERT_TRUE (addRisingLoop (*processor));
        auto editor = rig.open (*processor);
        editor->timerCallback();
        ASSERT_TRUE (editor->getFooterWaveformBounds());

        snapshot (*editor);
        now += 0.4;
        snapshot (*editor);
        ASSERT_EQ (log.taken().size(), 1u);
        now += 0.2;
        snapshot (*editor);
    }
    const auto lines = log.taken();
    ASSERT_EQ (lines.size(), 2u);
    // A 4 s buffer with its window from 1 s to 3 s, under the 256 px strip.
    EXPECT_EQ (lines[0].rfind ("[FOOTER_WAVEFORM normStart=0.250000 normEnd=0.750000 startX=356 endX=483 minX=292 "
                               "maxX=547 width=256 boundaryStartSec=1.000000 boundaryEndSec=3.000000 allocSec=4.000000 posSec=",
                               0),
               0u)
        << lines[0];
    EXPECT_EQ (lines[0].back(), ']');
}

TEST (EditorFooter, StatusMessageUntilItsDeadline)
{
    EditorRig rig;
    double now = 500.0;
    editorSeams().clockSeconds = [&now] { return now; };
    auto processor = test::makeProcessor();
    auto editor = rig.open (*processor);
    editor->setTheme (themeDark, false);
    const auto colours = themeColoursFor (themeDark);
    const R box (100, 50, 640, 32);
    ASSERT_EQ (editor->getStatusMessageBounds(), box);

    // The box's fill, left of the text: the accent for an error, the muted
    // colour otherwise, faint over the background.
    const juce::Point<int> inside (110, 66);
    struct Case
    {
        uint32_t kind;
        juce::Colour fill;
    };
    for (const auto& c : { Case { 1, colours.background.overlaidWith (colours.accent.withAlpha (0.16f)) },
                           Case { 0, colours.background.overlaidWith (colours.muted.withAlpha (0.2f)) } })
    {
        SCOPED_TRACE (c.kind);
        editor->setStatusMessage ("could not read the file", c.kind, 3.0, false);
        auto image = snapshot (*editor);
        save (image, "editor-status-" + juce::String (c.kind) + ".png");
        EXPECT_TRUE (near (image.getPixelAt (inside.x, inside.y), c.fill, 4)) << image.getPixelAt (inside.x, inside.y).toString();
        EXPECT_EQ (countNear (image, { 110, 50, 620, 1 }, colours.background, 4), 0) << "the outline's top edge";

        now += 2.9;
        editor->timerCallback();
        EXPECT_TRUE (editor->isStatusActive());
        now += 0.2;
        editor->timerCallback();
        EXPECT_FALSE (editor->isStatusActive());
        image = snapshot (*editor);
        EXPECT_EQ (image.getPixelAt (inside.x, inside.y), colours.background) << "gone";
    }

    // Empty text is not drawn, even while active.
    editor->setStatusMessage ("", 1, 3.0, false);
    EXPECT_EQ (snapshot (*editor).getPixelAt (inside.x, inside.y), colours.background);
}

} // namespace
} // namespace kelo
