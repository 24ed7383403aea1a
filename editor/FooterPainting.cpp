/*
 * Builds the footer's geometry and texts and paints the selected loop's waveform strip. The text
 * and rectangle helpers are stateless: computeFooterLayout splits the bounds into columns and the
 * text into lines, placeFooterWaveform places the strip in a column, and computeWaveformMarks maps
 * window fractions to x positions under that strip. FooterWaveformPainter::paint clips to the
 * strip and its mark row, draws the peaks with paintWaveformRange, then the two window marks, then
 * the heads. The heads are drawn in three passes (inactive, note, active), so active heads end up
 * on top. The only state kept between calls is the painter's reusable triangle path.
 */
#include "FooterPainting.h"

#include "FooterModel.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Strip heights in pixels, picked by placeFooterWaveform from the expanded flag.
constexpr int normalStripHeight = 20;
constexpr int expandedStripHeight = 200;
// Head dots and note triangles are drawn at these sizes in pixels, starting at the marks' row.
constexpr float headDiameter = 5.0f;
constexpr float inactiveHeadDiameter = 3.5f;
constexpr float noteMarkSize = 3.5f;

// Clamps while still a double and narrows after, so a fraction just past either end reads as 0 or
// 1.
float clampUnitF (double x) noexcept
{
    return static_cast<float> (std::clamp (x, 0.0, 1.0));
}

} // namespace

FooterLayout computeFooterLayout (juce::Rectangle<int> bounds, const juce::String& text)
{
    const auto columns = computeFooterColumns (bounds);
    FooterLayout layout;
    layout.left = columns.left;
    layout.middle = columns.middle;
    layout.right = columns.right;
    layout.text = text;
    // If splitting yields no lines, the whole text becomes the one line, so lines always has at
    // least one entry.
    layout.lines.addLines (text);
    if (layout.lines.isEmpty())
        layout.lines.add (text);
    layout.valueArea = columns.valueArea;
    return layout;
}

juce::String describeFooterParameter (const FooterModel& model, double nowSeconds)
{
    const auto id = model.getSelectedParameterId();
    const auto name = model.getParameterName (id);
    // Without an LFO the text is the two lines "name" and "value".
    if (! model.isLfoEnabled (id))
        return name + "\n" + model.formatParameterValue (id, model.getParameterValue (id));

    const auto* record = model.findSelectedLoopControls();
    // A loop parameter uses the selected loop's own LFO when a loop record is found, otherwise the
    // footer's LFO for that id, e.g. giving "[min, max]\n1.50 sec\nName: value".
    const auto& lfo = (isLoopParameter (id) && record != nullptr) ? record->lfos[id] : model.footerLfos[id];
    return "[" + model.formatParameterValue (id, lfo.min) + ", " + model.formatParameterValue (id, lfo.max) + "]\n"
           + juce::String (lfo.period, 2) + " sec\n" + name + ": "
           + model.formatParameterValue (id, evaluateLfo (lfo, nowSeconds));
}

juce::String footerTitle (bool loopMode, std::optional<VoiceHandle> selected, std::optional<uint32_t> loopNumber)
{
    if (! loopMode)
        return "GLOBAL";
    if (! selected)
        return "LOOP";
    // An explicit loop number wins over the handle's slot.
    if (loopNumber)
        return "LOOP " + juce::String (*loopNumber);
    // A handle's slot index as a signed number, so the invalid index counts as none.
    const auto slot = static_cast<int32_t> (selected->index);
    // Slot index 2 gives "LOOP 3"; an index that turns negative as int32 is clamped to 0 and reads
    // "LOOP 1".
    return "LOOP " + juce::String (std::max (slot, 0) + 1);
}

std::optional<juce::Rectangle<int>> placeFooterWaveform (juce::Rectangle<int> c, bool expanded) noexcept
{
    // The strip is inset 10 px on each side and 6 px at top and bottom; e.g. a column at (0,0)
    // sized 200x100 gives w 180, h 88.
    const int w = std::max (c.getWidth() - 20, 0);
    const int h = std::max (c.getHeight() - 12, 0);
    if (w < 16)
        return std::nullopt;
    // Continuing the example, normal height 20 puts the strip at y = 6 + 88 - 23 - 20 = 51, giving
    // (10, 51, 180, 20); expanded height 200 gives y = -129.
    const int length = expanded ? expandedStripHeight : normalStripHeight;
    // Ends 23 px above the inner bottom; may start above a low column.
    const juce::Rectangle<int> strip (c.getX() + 10, c.getY() + 6 + h - 23 - length, w, length);
    if (strip.getWidth() < 2 || strip.getHeight() < 2)
        return std::nullopt;
    return strip;
}

juce::Rectangle<int> statusMessageBoundsFor (int editorWidth) noexcept
{
    // The box is centred horizontally at y 50 and is 32 high: width 400 gives 368 wide at x 16,
    // and width 100 is held to 120 at x -10.
    const int width = std::clamp (editorWidth - 32, 120, 640);
    return { (editorWidth - width) / 2, 50, width, 32 };
}

float WaveformMarks::headX (double windowPhase) const noexcept
{
    const float p = clampUnitF (windowPhase);
    // In the expanded view the window fills the whole strip, so the phase spans x0..x1; a strip
    // under 1 px puts every head at x0.
    if (expanded)
    {
        const float x = x0 + p * span;
        return (span >= 1.0f && x >= x0) ? std::min (x, x1) : x0;
    }
    if (std::abs (endX - startX) <= 0.000001f)
        return startX;
    // Otherwise the phase runs between the window's marks and stays inside them; a window of zero
    // width puts every head on its start mark.
    return std::clamp (startX + p * (endX - startX), std::min (startX, endX), std::max (startX, endX));
}

WaveformMarks computeWaveformMarks (juce::Rectangle<int> r, double windowStart, double windowEnd,
                                    bool expanded) noexcept
{
    WaveformMarks m;
    m.expanded = expanded;
    const float s = clampUnitF (windowStart);
    const float e = clampUnitF (windowEnd);
    m.x0 = static_cast<float> (r.getX());
    // x1 is the strip's last pixel column, not one past it: x 10 with width 180 gives x0 10, x1
    // 189, span 179, and a start of 0.25 puts startX at 54.75.
    m.x1 = static_cast<float> (r.getX() + r.getWidth() - 1);
    m.span = std::max (m.x1 - m.x0, 0.0f);
    m.startX = m.x0 + m.span * s;
    // An end at or above 0.9999 snaps to the last column, so a full window reaches the edge
    // exactly.
    m.endX = e >= 0.9999f ? m.x1 : m.x0 + m.span * e;
    // The marks' row begins 4 px below the strip's bottom.
    m.markY = static_cast<float> (r.getY() + r.getHeight() + 4);
    return m;
}

bool paintWaveformRange (juce::Graphics& g, const WaveformOverview& overview, juce::Rectangle<int> r, double from,
                         double to, bool expanded)
{
    const double a = std::clamp (from, 0.0, 1.0);
    const double b = std::clamp (to, 0.0, 1.0);
    const double lo = std::min (a, b);
    const double range = std::max (a, b) - lo;
    // Also catches NaN bounds; the caller uses false to fall back to the whole buffer.
    if (! std::isfinite (range) || range <= 0.000001)
        return false;

    constexpr int n = WaveformOverview::numPoints;
    const int w = r.getWidth();
    const double columns = std::max (w, 1);
    // Whole pixels wide, starting on a pixel's edge, so columns stay crisp.
    const int thickness = expanded ? 1 : 3;
    const int midY = r.getY() + r.getHeight() / 2;
    // Half the strip less a 1 px margin, never under 1, so full-scale peaks stay inside the strip.
    const float halfH = std::max (static_cast<float> (r.getHeight()) * 0.5f - 1.0f, 1.0f);

    for (int k = 0; k < w; ++k)
    {
        // Column k covers fractions k/w to (k+1)/w of the range; floor and ceil widen that to
        // every overview point it touches, so with w 100 over the whole buffer, column 10 reads
        // from point floor(0.10*(n-1)) through ceil(0.11*(n-1)).
        const int i0 = std::min (static_cast<int> (std::floor ((k / columns * range + lo) * (n - 1))), n - 1);
        const int i1 = std::min (static_cast<int> (std::ceil (((k + 1) / columns * range + lo) * (n - 1))), n - 1);
        // At least point i0 is read, even when a column is narrower than one point.
        const int end = std::min (std::max (i1, i0) + 1, n);
        float peak = 0.0f;
        for (int i = std::max (i0, 0); i < end; ++i)
            peak = std::max (peak, std::abs (overview.points[static_cast<size_t> (i)]));
        peak = std::clamp (peak, 0.0f, 1.0f);
        // thickness/2 is 1 for the 3 px bars, so a bar spans k-1..k+1; the 1 px bars start at k.
        // Each bar is 2*peak*halfH tall and centred on midY.
        g.fillRect (static_cast<float> (r.getX() + k - thickness / 2), static_cast<float> (midY) - peak * halfH,
                    static_cast<float> (thickness), 2.0f * peak * halfH);
    }
    return true;
}

void FooterWaveformPainter::paint (juce::Graphics& g, juce::Rectangle<int> r, const WaveformOverview& overview,
                                   const std::vector<HeadSnapshot>* heads, bool expanded, juce::Colour foreground)
{
    // Each mark's fill is worked out over the clip's bounds, which span the
    // loop field too while loops play: they are kept to the strip and the
    // marks under it.
    const juce::Graphics::ScopedSaveState state (g);
    // Widened 10 px each side for marks and heads at the strip's ends, 2 px upward, and 20 px past
    // the bottom for the marks' row (4 px down) and the note triangles centred 9.75 px below it.
    g.reduceClipRegion (r.expanded (10, 2).withBottom (r.getBottom() + 20));

    g.setColour (foreground);
    // A degenerate window in the expanded view falls back to the whole buffer.
    if (! expanded || ! paintWaveformRange (g, overview, r, overview.windowStart, overview.windowEnd, true))
        paintWaveformRange (g, overview, r, 0.0, 1.0, expanded);

    const auto m = computeWaveformMarks (r, overview.windowStart, overview.windowEnd, expanded);
    // Normal marks are rounded to whole pixels; expanded marks sit on the strip's ends because the
    // window fills it.
    const float startMark = expanded ? m.x0 : std::round (m.startX);
    const float endMark = expanded ? m.x1 : std::round (m.endX);
    for (const float mx : { startMark, endMark })
        g.fillRect (mx - 1.5f, m.markY, 3.0f, 2.0f);

    if (heads == nullptr)
        return;

    // Inactive heads are drawn first and dimmed, then note heads, then active heads on top.
    for (const auto& head : *heads)
        if (head.role == HeadRole::inactive)
        {
            g.setColour (foreground.withAlpha (0.45f));
            const float x = m.headX (head.windowPhase);
            g.fillEllipse (x - inactiveHeadDiameter / 2.0f, m.markY, inactiveHeadDiameter, inactiveHeadDiameter);
        }

    for (const auto& head : *heads)
        if (head.role == HeadRole::note)
        {
            // Level is clamped to 0.1..1 and a releasing voice is dimmed further: level 0.5 while
            // releasing gives alpha 0.3.
            float alpha = static_cast<float> (std::clamp (head.level, 0.1, 1.0));
            if (head.releasing != 0)
                alpha *= 0.6f;
            g.setColour (foreground.withAlpha (alpha));
            const float x = m.headX (head.windowPhase);
            // The sign of d flips the triangle with playback direction: the tip is at x + 0.6d and
            // the base at x - 0.4d, so forward play points 2.1 px right.
            const float d = head.rate >= 0.0 ? noteMarkSize : -noteMarkSize;
            const float cy = m.markY + 9.75f;
            // Cleared on each use, since the path is a member kept across heads and frames.
            triangle.clear();
            triangle.addTriangle (x + 0.6f * d, cy, x - 0.4f * d, cy - noteMarkSize / 2.0f, x - 0.4f * d,
                                  cy + noteMarkSize / 2.0f);
            g.fillPath (triangle);
        }

    g.setColour (foreground);
    for (const auto& head : *heads)
        if (head.role == HeadRole::active)
        {
            const float x = m.headX (head.windowPhase);
            g.fillEllipse (x - headDiameter / 2.0f, m.markY, headDiameter, headDiameter);
        }
}

} // namespace kelo
