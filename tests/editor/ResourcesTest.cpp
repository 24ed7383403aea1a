// The embedded typeface and icons: found by file name in the framework's
// binary data table, parsed into normalised outlines; failures give empty
// icons with a log line.

#include "BinaryData.h"
#include "EditorFonts.h"
#include "EditorIcons.h"
#include "FirstRunImport.h"
#include "processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelo
{
namespace
{

bool insideUnitSquare (const juce::Path& path)
{
    const auto b = path.getBounds();
    return b.getX() > -1e-4f && b.getY() > -1e-4f && b.getRight() < 1.0001f && b.getBottom() < 1.0001f
           && b.getWidth() > 0.999f && b.getHeight() > 0.999f;
}

TEST (EmbeddedResources, FoundByFileName)
{
    struct Case
    {
        const char* fileName;
        const char* identifier; // the table's name for it; null when not in the table
        const char* startsWith;
    };
    const Case cases[] = {
        { editorTypefaceFileName, "ManropeRegular_ttf", "" },
        { "Manrope-OFL.txt", "ManropeOFL_txt", "Format:" },
        { "play.svg", "play_svg", "<svg" },
        { "square.svg", "square_svg", "<svg" },
        { "fast-forward.svg", "fastforward_svg", "<svg" },
        { "rewind.svg", "rewind_svg", "<svg" },
        { "circle.svg", "circle_svg", "<svg" },
        { "smile.svg", "smile_svg", "<svg" },
        { "x.svg", "x_svg", "<svg" },
        { "flute.wav", nullptr, "RIFF" }, // the first run's recording, synthesised into the program's own bundle
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        int size = -1;
        const auto* data = static_cast<const char*> (findEmbeddedResourceByFileName (c.fileName, size));
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 100);
        EXPECT_EQ (std::string (data, std::strlen (c.startsWith)), c.startsWith);
        if (c.identifier != nullptr)
        {
            int tableSize = 0;
            EXPECT_EQ (BinaryData::getNamedResource (c.identifier, tableSize), data);
            EXPECT_EQ (tableSize, size);
        }
    }

    for (const char* missing : { "Poppins-Regular.ttf", "PLAY.SVG", "", "play" })
    {
        int size = -1;
        EXPECT_EQ (findEmbeddedResourceByFileName (missing, size), nullptr) << missing;
        EXPECT_EQ (size, 0);
    }
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("no_such_svg", size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, TypefaceLoadsAndMakesFonts)
{
    const auto typeface = loadEmbeddedTypeface (editorTypefaceFileName);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Manrope");
    EXPECT_GT (makeFont (typeface, 20.0f).getStringWidthFloat ("GLOBAL"), 10.0f);
    EXPECT_FLOAT_EQ (makeFont (typeface, 14.0f).getHeight(), 14.0f);
    EXPECT_EQ (makeFont (typeface, 14.0f).getTypefacePtr(), typeface);

    EXPECT_EQ (loadEmbeddedTypeface ("missing.ttf"), nullptr);
    EXPECT_FLOAT_EQ (makeFont (nullptr, 12.6f).getHeight(), 12.6f) << "the default font at that height";
}

TEST (EditorIcons, SvgIconsAreNormalisedOutlines)
{
    for (const char* name : { "play.svg", "square.svg", "fast-forward.svg", "rewind.svg", "circle.svg", "smile.svg", "x.svg" })
    {
        SCOPED_TRACE (name);
        const auto icon = loadSvgIcon (name);
        ASSERT_FALSE (icon.isEmpty());
        EXPECT_TRUE (insideUnitSquare (icon)) << icon.getBounds().toString();
    }

    // The outline includes the strokes: the circle icon is a ring, hollow at
    // its centre and solid on its edge.
    const auto circle = loadSvgIcon ("circle.svg");
    EXPECT_FALSE (circle.contains (0.5f, 0.5f));
    EXPECT_TRUE (circle.contains (0.5f, 0.04f));
}

TEST (EditorIcons, PathIconsAndTheirShapes)
{
    for (auto icon : { PathIcon::sun, PathIcon::moon, PathIcon::maximize, PathIcon::minimize, PathIcon::terminal, PathIcon::grid })
    {
        const auto path = buildPathIcon (icon);
        ASSERT_FALSE (path.isEmpty()) << static_cast<int> (icon);
        EXPECT_TRUE (insideUnitSquare (path)) << static_cast<int> (icon);
    }

    // The grid icon's four squares (stroked 2 wide over 2 .. 22): their
    // outlines are drawn, the gap between them is not.
    const auto grid = buildPathIcon (PathIcon::grid);
    const auto at = [] (float x24, float y24) { return juce::Point<float> ((x24 - 2.0f) / 20.0f, (y24 - 2.0f) / 20.0f); };
    EXPECT_TRUE (grid.contains (at (3.0f, 6.0f)));
    EXPECT_TRUE (grid.contains (at (14.0f, 17.0f)));
    EXPECT_FALSE (grid.contains (at (12.0f, 12.0f)));
    EXPECT_FALSE (grid.contains (at (6.5f, 6.5f))) << "the squares are outlines";

    // Maximize's brackets reach the corners; minimize's stay off them.
    EXPECT_TRUE (buildPathIcon (PathIcon::maximize).contains (0.05f, 0.05f));
    EXPECT_FALSE (buildPathIcon (PathIcon::minimize).contains (0.05f, 0.05f));
}

TEST (EditorIcons, FailuresGiveEmptyIconsAndOneLogLine)
{
    test::LogCapture log;
    EXPECT_TRUE (loadSvgIcon ("missing.svg").isEmpty());
    EXPECT_TRUE (log.contains ("[theme] missing svg resource missing.svg"));
    EXPECT_TRUE (loadSvgIcon ("Manrope-OFL.txt").isEmpty());
    EXPECT_TRUE (log.contains ("[theme] failed to parse svg xml for Manrope-OFL.txt"));
    EXPECT_TRUE (parsePathIcon ("moon", "").isEmpty());
    EXPECT_TRUE (log.contains ("[theme] failed to parse icon moon"));
}

TEST (EditorIcons, Normalisation)
{
    EXPECT_TRUE (normaliseIcon ({}).isEmpty());

    juce::Path flat;
    flat.startNewSubPath (2.0f, 5.0f);
    flat.lineTo (20.0f, 5.0f);
    EXPECT_TRUE (normaliseIcon (flat).isEmpty()) << "no height";

    // Scaling by 1 / width is a float multiplication: a corner may land one
    // ulp off 1, so positions are compared to a millionth.
    const auto expectNear = [] (juce::Point<float> actual, juce::Point<float> expected) {
        EXPECT_NEAR (actual.x, expected.x, 1.0e-6f);
        EXPECT_NEAR (actual.y, expected.y, 1.0e-6f);
    };
    const auto expectUnitBounds = [&] (const juce::Path& path) {
        const auto bounds = path.getBounds();
        expectNear (bounds.getTopLeft(), { 0.0f, 0.0f });
        expectNear (bounds.getBottomRight(), { 1.0f, 1.0f });
    };

    // A 40 x 10 box at (10, 20): every corner maps onto the unit square's,
    // and an inner point keeps its relative place.
    juce::Path box;
    box.startNewSubPath (10.0f, 20.0f);
    box.lineTo (50.0f, 20.0f);
    box.lineTo (50.0f, 30.0f);
    box.lineTo (10.0f, 30.0f);
    box.closeSubPath();
    box.startNewSubPath (20.0f, 22.0f);
    box.lineTo (30.0f, 22.0f);
    box.lineTo (30.0f, 24.0f);
    box.closeSubPath();
    const auto normalisedBox = normaliseIcon (box);
    expectUnitBounds (normalisedBox);
    EXPECT_TRUE (normalisedBox.contains (0.01f, 0.99f));
    juce::Path::Iterator it (normalisedBox);
    std::vector<juce::Point<float>> starts;
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            starts.push_back ({ it.x1, it.y1 });
    ASSERT_EQ (starts.size(), 2u);
    expectNear (starts[0], { 0.0f, 0.0f });
    expectNear (starts[1], { 0.25f, 0.2f }); // (20 - 10) / 40, (22 - 20) / 10

    // A line stroked 2 wide with round caps: 20 wide and 2 high before
    // normalising, so its middle lies at half height.
    const auto stroked = strokeIcon (flat);
    expectUnitBounds (stroked);
    EXPECT_TRUE (stroked.contains (0.5f, 0.5f));
    EXPECT_FALSE (stroked.contains (0.01f, 0.02f)) << "the round cap leaves the corner empty";
}

} // namespace
} // namespace kelo
