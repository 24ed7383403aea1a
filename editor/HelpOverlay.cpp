/*
 * Lays out and draws the key-binding help panel. helpPanelBounds places the panel inside the
 * editor, helpCloseButtonBounds puts the close square in its corner, and layoutHelpText splits the
 * panel into title, hint and one key and description rectangle per help row. paintHelpOverlay
 * calls all three with the bounds and scales it is given, so what it draws matches the geometry
 * any caller computes from the same inputs. The static row list fixes both the rows and their
 * order.
 */
#include "HelpOverlay.h"

#include "EditorFonts.h"
#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

const std::vector<HelpRow>& helpRows()
{
    // Built once on first call; paintHelpOverlay indexes these rows with the same index as the
    // layout's rows, so a row added here gets its own laid-out row.
    static const std::vector<HelpRow> rows {
        { "N", "create new loop" },
        { "CLICK+DRAG O", "select loop and set pan/volume" },
        { "CLICK PERIMETER O", "jump cut on selected loop" },
        { "DBL-CLICK OUTSIDE O", "clear loop selection" },
        { "CLICK+DRAG OUTSIDE O", "adjust selected parameter" },
        { "DBL-CLICK FOOTER VALUE", "type numeric value (enter/esc)" },
        { "LEFT / RIGHT / UP / DOWN", "select parameter + adjust" },
        { "P / R", "toggle play / record" },
        { "TOP TAPE CONTROLS", "mouse: rw, stop, play, ff, rec (stop while stopped = 0)" },
        { "Z", "hold to save loop setup as preset" },
        { "I / O", "hold to load / save session archive (.zip)" },
        { "DELETE / BACKSPACE", "hold to delete selected loop" },
        { "X", "hold to clear selected loop audio" },
        { "C / V", "copy selected loop / paste duplicate" },
        { "F1..F12", "select loop 1..12" },
        { "0..7", "cut: 0/8..7/8 (selected/all)" },
        { "L", "toggle LFO on selected parameter" },
        { "Q / A / W / S", "increase / decrease LFO min/max" },
    };
    return rows;
}

juce::Rectangle<int> helpPanelBounds (juce::Rectangle<int> b, float uiScale) noexcept
{
    // A window opened below the normal size keeps its margins in proportion,
    // so the panel keeps room for every row.
    const float s = std::clamp (uiScale, 0.5f, 1.0f);
    // At uiScale 0.5 or below the margins are 40 and 60 px; above 1 they stay 80 and 120. A 1000 x
    // 700 window at scale 1 gives an 840 x 460 panel at (80, 120).
    const int side = static_cast<int> (std::lround (80.0f * s));
    const int top = static_cast<int> (std::lround (120.0f * s));
    // Widths and heights stop at zero when the window is smaller than its margins.
    return { b.getX() + side, b.getY() + top, std::max (b.getWidth() - 2 * side, 0),
             std::max (b.getHeight() - 2 * top, 0) };
}

juce::Rectangle<int> helpCloseButtonBounds (juce::Rectangle<int> panel, float uiScale) noexcept
{
    // The floors hold at small scales: uiScale 0.5 gives a 16 px square 8 px in, and the casts
    // truncate.
    const int side = static_cast<int> (std::max (24.0f * uiScale, 16.0f));
    const int inset = static_cast<int> (std::max (10.0f * uiScale, 8.0f));
    return { panel.getRight() - inset - side, panel.getY() + inset, side, side };
}

HelpTextLayout layoutHelpText (juce::Rectangle<int> panel, float uiScale, float textScale)
{
    HelpTextLayout layout;
    const int x = panel.getX() + 18;
    int y = panel.getY() + 16;
    const int width = std::max (panel.getWidth() - 36, 0);
    // The height left after 16 px of padding at the top and bottom.
    int left = std::max (panel.getHeight() - 32, 0);
    // Row heights scale with uiScale, but no lower than 0.72 of normal.
    const float h = std::clamp (uiScale, 0.72f, 1.0f);
    const int rowCount = static_cast<int> (helpRows().size());

    // Every row is listed: where the title, the hint, the gap and the rows
    // at their normal heights do not fit, all of them shrink to the space.
    const int normalRowHeight = std::max (static_cast<int> (std::nearbyint (26.0f * h)), 16); // halves to even
    // 70 is the title, hint and gap at their normal 30 + 30 + 10 px. With 18 rows of 26 px the
    // content needs 538 px; a 400 px panel leaves 368, so fit is about 0.684 and the title, hint
    // and gap become 25, 25 and 6.
    const float fit = std::min (1.0f, static_cast<float> (left) / static_cast<float> (70 + rowCount * normalRowHeight));
    const auto shrunk = [fit] (int height) { return static_cast<int> (std::floor (static_cast<float> (height) * fit)); };

    layout.title = { x, y, width, shrunk (30) };
    // The font height never exceeds its shrunk box.
    layout.titleHeight = std::min (helpOverlayFontHeight (30.0f, textScale, uiScale), static_cast<float> (layout.title.getHeight()));
    y += layout.title.getHeight();
    left -= layout.title.getHeight();

    layout.hint = { x, y, width, shrunk (30) };
    layout.hintHeight = std::min (helpOverlayFontHeight (20.0f, textScale, uiScale), static_cast<float> (layout.hint.getHeight()));
    y += layout.hint.getHeight();
    left -= layout.hint.getHeight();

    const int gap = shrunk (10);
    y += gap;
    left -= gap;

    // Rows share what is left evenly, never above normal height: continuing the example, 312 / 18
    // gives 17 px rows.
    layout.rowHeight = std::min (normalRowHeight, left / rowCount);
    // The row's text keeps the proportion of the normal row (24 in 26).
    layout.rowFontHeight = std::min (helpOverlayFontHeight (24.0f, textScale, uiScale),
                                     static_cast<float> (layout.rowHeight) * 0.92f);
    // A row height below 1 leaves rows empty, so painting draws no rows.
    if (layout.rowHeight < 1)
        return layout;
    // Keys take the left half, shifted 10 px left and aligned right; descriptions start 2 px past
    // them and stop 24 px short of the width.
    const int keyWidth = width / 2;
    for (int i = 0; i < rowCount; ++i)
    {
        // One pixel stays free above and below each row's text.
        const int rowInner = std::max (layout.rowHeight - 2, 0);
        layout.rows.push_back ({ { x - 10, y + 1, keyWidth, rowInner },
                                 { x + keyWidth + 2, y + 1, std::max (width - keyWidth - 24, 0), rowInner } });
        y += layout.rowHeight;
    }
    return layout;
}

void paintHelpOverlay (juce::Graphics& g, juce::Rectangle<int> localBounds, float uiScale, float textScale,
                       float alpha, const HelpColours& colours, const juce::Path& closeIcon,
                       juce::Typeface::Ptr typeface)
{
    // An opacity at or below 0.001 draws nothing.
    if (alpha <= 0.001f)
        return;

    const auto panel = helpPanelBounds (localBounds, uiScale);
    g.setColour (colours.panel.withAlpha (alpha));
    g.fillRoundedRectangle (panel.toFloat(), 12.0f);
    g.setColour (colours.text.withAlpha (alpha));
    g.drawRoundedRectangle (panel.toFloat(), 12.0f, 1.0f);

    const auto close = helpCloseButtonBounds (panel, uiScale).toFloat();
    // A backdrop 3 px larger on each side frames the close button.
    const auto backdrop = close.expanded (3.0f);
    g.setColour (colours.foreground.withAlpha (0.14f * alpha));
    g.fillRoundedRectangle (backdrop, 6.0f);
    g.setColour (colours.foreground.withAlpha (0.55f * alpha));
    g.drawRoundedRectangle (backdrop, 6.0f, 1.0f);

    g.setColour (colours.foreground.withAlpha (alpha));
    if (! closeIcon.isEmpty())
    {
        // The icon sits inside a margin of 14 % of the button's width.
        const auto inset = close.reduced (0.14f * close.getWidth());
        // The icon's outline is stroked in its own unit square, then placed.
        juce::Path stroked;
        // The 0.083 stroke is in the icon's own units, so the scale that follows thickens the line
        // with the button.
        juce::PathStrokeType (0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath (stroked, closeIcon);
        stroked.applyTransform (juce::AffineTransform::scale (inset.getWidth(), inset.getHeight())
                                    .translated (inset.getX(), inset.getY()));
        g.fillPath (stroked);
    }
    else
    {
        // Without an icon a letter X marks the button.
        g.setFont (makeFont (typeface, scaledFontHeight (16.0f, textScale)));
        g.drawFittedText ("X", close.toNearestInt(), juce::Justification::centred, 1);
    }

    const auto layout = layoutHelpText (panel, uiScale, textScale);
    // A text wider than its row is narrowed (down to half its width) rather
    // than cut off or shortened with an ellipsis.
    const auto line = [&g] (const char* text, const juce::Font& font, juce::Rectangle<int> area,
                            juce::Justification justification) {
        auto f = font;
        const float width = f.getStringWidthFloat (text);
        if (width > static_cast<float> (area.getWidth()) && width > 0.0f)
            f.setHorizontalScale (std::max (static_cast<float> (area.getWidth()) / width, 0.5f));
        g.setFont (f);
        g.drawText (text, area, justification, false);
    };
    g.setColour (colours.muted.withAlpha (alpha));
    line ("Keybindings", makeFont (typeface, layout.titleHeight), layout.title, juce::Justification::centredTop);
    line ("Press 'H', click outside, or click X to close", makeFont (typeface, layout.hintHeight), layout.hint,
          juce::Justification::centredTop);

    const auto rowFont = makeFont (typeface, layout.rowFontHeight);
    // The loop runs over the laid-out rows, so an empty layout draws no rows.
    for (size_t i = 0; i < layout.rows.size(); ++i)
    {
        g.setColour (colours.foreground.withAlpha (alpha));
        line (helpRows()[i].key, rowFont, layout.rows[i].key, juce::Justification::centredRight);
        g.setColour (colours.muted.withAlpha (alpha));
        line (helpRows()[i].description, rowFont, layout.rows[i].description, juce::Justification::centredLeft);
    }
}

} // namespace kelo
