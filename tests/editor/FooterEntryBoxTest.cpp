// The typed-entry box over the footer value: opened by a double click on the
// value, confirmed by Return or a press elsewhere, dropped by Escape; and the
// loop field's presses that the footer takes first.

#include "EditorWithLoops.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

using R = juce::Rectangle<int>;

// Opens the editor over one loop, selects it and points the footer at the loop parameter whose id
// is 1, which volume() reads back; every check on the value below goes through that id.
class FooterEntryBox : public test::EditorWithLoops
{
protected:
    void SetUp() override
    {
        open ({ { 4.0, 0.0, -6.0 } });
        editor->getLoopManager().selectLoop (loops[0]);
        auto& model = editor->getFooterModel();
        // loopParameterOrder yields slot codes, not ids, so the code whose id maps to 1 is
        // searched for; if none matches, the ASSERT stops the fixture before the test body runs.
        for (const auto code : loopParameterOrder())
            if (loopSlotToParameterId (code) == 1)
                model.selectedLoopParameter = code;
        ASSERT_EQ (model.getSelectedParameterId(), 1u);
    }

    // Routes a press through the editor's loop-field intercept: true means the footer kept the
    // press, false means it goes on to the loop field.
    bool pressAt (int clicks, float x, float y) { return editor->interceptLoopFieldPress (clicks, { x, y }); }
    bool isOpen() { return editor->getFooterEditing().isNumericEntryOpen(); }
    double volume() { return editor->getFooterModel().getParameterValue (1); }

    // A point inside the value area; the box bounds checked later, x 559 to 831 and y 733 to 755,
    // contain it.
    const juce::Point<float> onValue { 700.0f, 744.0f };
};

TEST_F (FooterEntryBox, DoubleClickOpensReturnAndClickAwayConfirmEscapeDrops)
{
    auto& box = editor->getNumericEntryEditor();
    // Only a double click on the value opens the box: one click on it, or two clicks at y 700,
    // above the value area, both pass through.
    EXPECT_FALSE (pressAt (1, onValue.x, onValue.y)) << "a single click does not open it";
    EXPECT_FALSE (pressAt (2, 700.0f, 700.0f)) << "nor a double click off the value";
    EXPECT_FALSE (isOpen());

    ASSERT_TRUE (pressAt (2, onValue.x, onValue.y));
    EXPECT_TRUE (isOpen());
    EXPECT_TRUE (box.isVisible());
    EXPECT_EQ (box.getBounds(), R (559, 733, 272, 22)) << "the value area inset by 1 px";
    EXPECT_FALSE (box.getText().isEmpty());
    {
        // The snapshot is also saved as a PNG under KELO_EDITOR_SCREENSHOT_DIR; the old file is
        // deleted first because juce::FileOutputStream appends to an existing file.
        const juce::File folder { KELO_EDITOR_SCREENSHOT_DIR };
        folder.createDirectory();
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile ("editor-footer-entry.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
        // No frame: the box's left edge has the colour of its inside (the
        // value is justified right, so the left part is bare background).
        const int y = box.getBounds().getCentreY();
        EXPECT_EQ (image.getPixelAt (box.getX(), y), image.getPixelAt (box.getX() + 6, y));
        // Both the outermost column and the next one must match the column 6 px in, so a one-pixel
        // border at either x would fail.
        EXPECT_EQ (image.getPixelAt (box.getX() + 1, y), image.getPixelAt (box.getX() + 6, y));
    }
    // x 600 lies inside the box's 559 to 831 span, so the press is kept and the entry stays open.
    EXPECT_TRUE (pressAt (1, 600.0f, 744.0f)) << "a press in the box stays there";
    EXPECT_TRUE (isOpen());

    // dontSendNotification sets the text without firing change callbacks; onReturnKey is then
    // called directly, as the key would.
    box.setText ("-12", juce::dontSendNotification);
    box.onReturnKey();
    EXPECT_FALSE (isOpen());
    EXPECT_FALSE (box.isVisible());
    EXPECT_TRUE (box.getText().isEmpty());
    EXPECT_DOUBLE_EQ (volume(), -12.0);

    ASSERT_TRUE (pressAt (2, onValue.x, onValue.y));
    box.setText ("3", juce::dontSendNotification);
    box.onEscapeKey();
    EXPECT_FALSE (isOpen());
    EXPECT_DOUBLE_EQ (volume(), -12.0) << "Escape changes nothing";

    ASSERT_TRUE (pressAt (2, onValue.x, onValue.y));
    box.setText ("-3", juce::dontSendNotification);
    // (100, 100) is outside both the box and the value, so the press is not kept, yet it still
    // confirms -3 before going on.
    EXPECT_FALSE (pressAt (1, 100.0f, 100.0f)) << "the press goes on to the loop field";
    EXPECT_FALSE (isOpen());
    EXPECT_DOUBLE_EQ (volume(), -3.0) << "a press elsewhere confirms";

    ASSERT_TRUE (pressAt (2, onValue.x, onValue.y));
    box.setText ("loud", juce::dontSendNotification);
    box.onReturnKey();
    EXPECT_FALSE (isOpen()) << "closed although the text did not parse";
    EXPECT_DOUBLE_EQ (volume(), -3.0);

    // Not while the parameter's LFO runs.
    editor->toggleSelectedLfo();
    EXPECT_FALSE (pressAt (2, onValue.x, onValue.y));
    EXPECT_FALSE (isOpen());
}

TEST_F (FooterEntryBox, AClickOnTheWaveformFoldsItOpenAndShut)
{
    // The bounds are read only after ticks have run; folded, the strip is 256 by 20 at (292, 707).
    for (int i = 0; i < 3; ++i)
        tick();
    ASSERT_EQ (editor->getFooterWaveformBounds(), std::optional<R> (R (292, 707, 256, 20)));
    EXPECT_FALSE (pressAt (2, 420.0f, 717.0f)) << "a double click is not a fold";
    ASSERT_TRUE (pressAt (1, 420.0f, 717.0f));
    EXPECT_TRUE (editor->getFooterEditing().isFooterWaveformExpanded());
    // Expanded, the strip keeps its x, width and bottom edge at 727 while its height grows from 20
    // to 200, so its top moves from 707 to 527.
    ASSERT_EQ (editor->getFooterWaveformBounds(), std::optional<R> (R (292, 527, 256, 200)));
    // y 560 lies only in the expanded strip, 527 to 727, so this press shows the whole tall area
    // folds it shut.
    ASSERT_TRUE (pressAt (1, 420.0f, 560.0f)) << "anywhere on the tall strip";
    EXPECT_FALSE (editor->getFooterEditing().isFooterWaveformExpanded());
}

} // namespace
} // namespace kelo
