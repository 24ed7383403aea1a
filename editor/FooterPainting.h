#pragma once

// What the footer draws and where: its layout with the selected parameter's
// text, the title, the waveform strip of the selected loop with its window
// marks and heads, and the status box. The geometry and the texts are pure
// functions; the waveform painter keeps one path it reuses every frame.

#include "EditorLayout.h"
#include "EngineTypes.h"
#include "HeadSnapshot.h"
#include "WaveformOverview.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace kelo
{

class FooterModel;

struct FooterLayout
{
    juce::Rectangle<int> left;   // the title row at its bottom
    juce::Rectangle<int> middle; // the waveform
    juce::Rectangle<int> right;  // the selected parameter's lines
    juce::String text;
    juce::StringArray lines;
    std::optional<juce::Rectangle<int>> valueArea; // the bottom row of right
};

FooterLayout computeFooterLayout (juce::Rectangle<int> bounds, const juce::String& text);

// The selected parameter: name and value, or with its LFO on the LFO's
// range, its period and the name with the LFO's value at nowSeconds.
juce::String describeFooterParameter (const FooterModel& model, double nowSeconds);

// "GLOBAL" off the loop page; "LOOP" with no loop selected; else "LOOP n".
juce::String footerTitle (bool loopMode, std::optional<VoiceHandle> selected, std::optional<uint32_t> loopNumber);

// The waveform strip inside a footer column: 20 px high (200 when
// expanded), ending 23 px above the column's inner bottom; none when the
// column is too narrow.
std::optional<juce::Rectangle<int>> placeFooterWaveform (juce::Rectangle<int> column, bool expanded) noexcept;

// The status message box of an editor this wide.
juce::Rectangle<int> statusMessageBoundsFor (int editorWidth) noexcept;

// Where the window's ends and the heads sit under a strip.
struct WaveformMarks
{
    float x0 = 0, x1 = 0, span = 0;
    float startX = 0, endX = 0;
    float markY = 0;
    bool expanded = false;

    float headX (double windowPhase) const noexcept;
};

WaveformMarks computeWaveformMarks (juce::Rectangle<int> strip, double windowStart, double windowEnd,
                                    bool expanded) noexcept;

// Peaks of the overview between two fractions of the buffer across the
// strip, one column per pixel; false (nothing drawn) for an empty range.
bool paintWaveformRange (juce::Graphics& g, const WaveformOverview& overview, juce::Rectangle<int> strip,
                         double from, double to, bool expanded);

class FooterWaveformPainter
{
public:
    // The peaks, the window marks and, when heads is given, the heads, all
    // in the current colour's hue (the heads at their own alphas).
    void paint (juce::Graphics& g, juce::Rectangle<int> strip, const WaveformOverview& overview,
                const std::vector<HeadSnapshot>* heads, bool expanded, juce::Colour foreground);

private:
    juce::Path triangle; // reused for the note voices' marks
};

} // namespace kelo
