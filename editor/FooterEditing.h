#pragma once

// How the user changes the footer's selected parameter: arrow keys (with
// key-repeat acceleration), a vertical drag on the loop field's background
// (with a throttle for the loop window), typed entry, and moving the
// selection between parameters; plus the click that folds the footer's
// waveform open and shut. Every change goes through the model and is then
// committed to the processor.

#include "FooterModel.h"
#include "FooterStepping.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>

namespace kelo
{

class FooterEditing
{
public:
    using Clock = std::function<double()>; // milliseconds

    // The clock defaults to the high-resolution millisecond counter.
    explicit FooterEditing (FooterModel& model, Clock clockMs = {});
    FooterEditing (const FooterEditing&) = delete; // the acceleration's clock points back here
    FooterEditing& operator= (const FooterEditing&) = delete;

    // The preset code steps the Preset row; the footer is repainted after a change.
    std::function<void (int direction)> stepPreset;
    std::function<void()> repaint;

    // Up (+1) and Down (-1) on the footer; Left (-1) and Right (+1).
    void stepKey (int direction);
    void moveKey (int direction);

    void adjustSelectedParameter (double delta);
    double keyRepeatAcceleration (double base, int key) { return acceleration.next (base, key); }

    void normalizeSelectedLoopParameter();
    void selectAdjacentLoopParameter (int direction);
    void selectAdjacentGlobalParameter (int direction);

    // A vertical drag: position 0 at the top of the drag area, 1 at the bottom.
    void setSelectedParameterFromDrag (double position);
    void finishParameterDrag();
    bool isWindowDragActive() const noexcept { return windowDragActive; }

    // Typed entry. open gives the field's first text, or nothing when the
    // field cannot open (already open, controls hidden, no typed entry for
    // the parameter, or its LFO running).
    std::optional<juce::String> openNumericEntry (bool controlsHidden);
    // Return or loss of focus; false when the text did not parse (nothing changed).
    bool commitNumericEntry (const juce::String& text);
    void cancelNumericEntry() noexcept { numericEntryOpen = false; }
    bool isNumericEntryOpen() const noexcept { return numericEntryOpen; }
    void applyNumericEntryValue (ParameterId id, double value);

    // A single click inside the footer waveform's area (none while it is not
    // shown) folds it open or shut; true when the click was taken.
    bool handleFooterWaveformClick (int numberOfClicks, juce::Point<float> position,
                                    std::optional<juce::Rectangle<float>> waveformArea);
    bool isFooterWaveformExpanded() const noexcept { return footerWaveformExpanded; }

private:
    double nowMs() const { return clock(); }
    void commitLoopOrGlobal (ParameterId id);
    void commitWindowDrag (ParameterId id);
    double steppedValue (ParameterId id, double delta, double current) const;
    void placeSelectedLoopView (ParameterId id);
    void requestRepaint();

    FooterModel& model;
    Clock clock;
    KeyRepeatAcceleration acceleration;

    bool windowDragActive = false;
    double lastWindowCommitSeconds = 0.0;
    double lastCommittedStartSeconds = 0.0;
    double lastCommittedLengthSeconds = 0.0;

    bool numericEntryOpen = false;
    ParameterId numericEntryParameter = 0;
    double numericEntryValueAtOpen = 0.0;

    bool footerWaveformExpanded = false;
};

} // namespace kelo
