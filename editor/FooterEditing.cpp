/*
 * Turns arrow keys, vertical drags and typed text into changes of the footer's selected parameter.
 * Each path takes the selected id from the FooterModel, computes a value, stores it with
 * setParameterValue and then commits: loop parameters through commitSelectedLoopEdits followed by
 * a host push, globals through commitGlobalSettings. While a numeric entry is open, keys and drags
 * are ignored. Drags of the loop window are throttled by the injected millisecond clock, which the
 * key-repeat acceleration also reads. Selection walks cyclically, skipping input slots that
 * resolve to no loop and the Quantize BPM row while length quantization is off.
 */
#include "FooterEditing.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

constexpr ParameterId panId = 0;
constexpr ParameterId volumeId = 1;
constexpr ParameterId rateId = 6;

// Throttle for loop window drags; the sample distance becomes seconds through the processor's
// sample rate.
constexpr double windowCommitIntervalSeconds = 0.125;
constexpr double windowCommitSamples = 2048.0;

// These ids step one semitone per press, bounded by the parameter's own min and max.
bool stepsInSemitones (ParameterId id) noexcept
{
    return id == 15 || id == 17 || id == 57 || id == 58 || id == 59 || id == 60;
}

template <typename Array>
size_t positionOf (const Array& order, uint32_t value) noexcept
{
    // A value absent from the order counts as position 0, so the walk starts from the first entry.
    const auto it = std::find (order.begin(), order.end(), value);
    return it == order.end() ? 0 : static_cast<size_t> (it - order.begin());
}

// Walks cyclically from position p in the given direction and returns the
// first entry that may be selected.
template <typename Array, typename Allowed>
std::optional<uint32_t> adjacentEntry (const Array& order, size_t p, int direction, Allowed&& allowed)
{
    // An empty order never enters the loop and gives nullopt, so the modulo below never divides by
    // zero.
    const auto n = static_cast<long> (order.size());
    const long step = direction < 0 ? -1 : 1;
    for (long i = 1; i <= n; ++i)
    {
        // The double modulo keeps backward steps in 0..n-1. With n = 5, p = 0 and step -1, -1 % 5
        // is -1 and (-1 + 5) % 5 is 4. The start itself is tested last, at i = n.
        const auto position = ((static_cast<long> (p) + step * i) % n + n) % n;
        if (allowed (order[static_cast<size_t> (position)]))
            return order[static_cast<size_t> (position)];
    }
    return std::nullopt;
}

} // namespace

FooterEditing::FooterEditing (FooterModel& m, Clock clockMs)
    : model (m),
      clock (clockMs ? std::move (clockMs) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); })),
      acceleration ([this] { return nowMs(); })
{
}

void FooterEditing::requestRepaint()
{
    if (repaint)
        repaint();
}

//==============================================================================
// Keys.

void FooterEditing::stepKey (int direction)
{
    if (numericEntryOpen)
        return; // the keys belong to the entry field meanwhile
    const int dir = direction < 0 ? -1 : 1;
    // A loop selection on an unresolved input slot moves to the first resolved one. A global
    // selection left on Quantize BPM while quantization is off drops to row 1 before stepping.
    if (model.isLoopMode())
        normalizeSelectedLoopParameter();
    else if (model.selectedGlobalParameter == quantizeBpmIndex && ! model.isLengthQuantizeEnabled())
        model.selectedGlobalParameter = 1;

    // Global row 0 is the preset row: keys step presets one at a time without acceleration, and do
    // nothing when stepPreset is unset.
    if (! model.isLoopMode() && model.selectedGlobalParameter == 0)
    {
        if (stepPreset)
            stepPreset (dir);
        return;
    }

    // dir is passed as both the base step and the key identity.
    const double delta = keyRepeatAcceleration (dir, dir);
    // A running LFO takes the keys for its period; that belongs to the LFO editing.
    if (! model.isLfoEnabled (model.getSelectedParameterId()))
        adjustSelectedParameter (delta);
}

void FooterEditing::moveKey (int direction)
{
    if (numericEntryOpen)
        return;
    const int dir = direction < 0 ? -1 : 1;
    if (model.isLoopMode())
        selectAdjacentLoopParameter (dir);
    else
    {
        if (model.selectedGlobalParameter == quantizeBpmIndex && ! model.isLengthQuantizeEnabled())
            model.selectedGlobalParameter = 1;
        selectAdjacentGlobalParameter (dir);
    }
    // Repaints even when no other row could be selected and the selection stayed put.
    requestRepaint();
}

//==============================================================================
// Stepping.

double FooterEditing::steppedValue (ParameterId id, double delta, double current) const
{
    // stepCount turns the size of delta into a number of steps, and dir carries its sign. A zero
    // delta counts as upwards.
    const int dir = delta >= 0.0 ? 1 : -1;
    const int n = stepCount (delta);
    const bool quantizing = model.isLengthQuantizeEnabled();
    const double q = model.getLengthQuantumSeconds();

    if (id == quantizeResolutionId)
        return std::clamp (current + n * dir, 0.0, 6.0);
    if (id == loopLengthId)
    {
        if (quantizing)
            return stepQuantizedLoopLength (current, dir, n, q);
        // Without quantization, length runs from 5 ms to what the buffer holds after the start: a
        // 10 s buffer with the start at 7 s gives hi = 3 s. The 0.005 floors keep the range valid
        // for an empty buffer or a start at the end.
        const double b = std::max (model.getSelectedLoopBufferSeconds(), 0.005);
        const double hi = std::max (b - std::clamp (model.footerLoopValues.loopStartSeconds, 0.0, b), 0.005);
        return stepLoopLength (current, dir, n, 0.005, hi);
    }
    if (id == resetEveryId && quantizing)
        return stepQuantizedResetEvery (current, dir, n, q);
    if (id == rateId)
    {
        const auto mode = model.footerGlobalValues.rateScaleMode;
        // Rate scale mode 0 steps by tenths of a semitone; any other mode steps on that scale.
        return mode == 0 ? stepRateTenthSemitone (current, delta) : stepRateOnScale (current, delta, mode);
    }
    if (id == bassNoteId)
        return delta > 0.0 ? current + 1.0 : current - 1.0; // one note per press
    if (stepsInSemitones (id))
        return stepFrequencySemitone (current, delta, model.getParameterMin (id), model.getParameterMax (id));
    if (id == keepFrequencyId)
        return stepRecordKeepFrequency (current, delta, 0.0, model.getParameterMin (id), model.getParameterMax (id));
    // Every other parameter steps linearly by its step size scaled by delta.
    return current + getParameterStep (id) * delta;
}

void FooterEditing::adjustSelectedParameter (double delta)
{
    if (model.isLoopMode())
        normalizeSelectedLoopParameter();
    const ParameterId id = model.getSelectedParameterId();

    if (id == presetId)
    {
        // The preset row steps presets stepCount times and writes nothing to the model, so there
        // is nothing to commit.
        const int dir = delta >= 0.0 ? 1 : -1;
        for (int i = stepCount (delta); i > 0 && stepPreset; --i)
            stepPreset (dir);
        return;
    }

    model.setParameterValue (id, steppedValue (id, delta, model.getParameterValue (id)));
    commitLoopOrGlobal (id);
    requestRepaint();
}

void FooterEditing::commitLoopOrGlobal (ParameterId id)
{
    if (isLoopParameter (id))
    {
        // The loop edits are committed before the host is told of the change.
        model.commitSelectedLoopEdits();
        model.pushHostParameter (id);
    }
    else
    {
        model.commitGlobalSettings();
    }
}

//==============================================================================
// Selection.

void FooterEditing::normalizeSelectedLoopParameter()
{
    // A resolved selection is kept. When every slot is unresolved, the selection stays as it is.
    if (! model.isUnresolvedInputSlot (loopSlotToParameterId (model.selectedLoopParameter)))
        return;
    for (const auto code : loopParameterOrder())
        if (! model.isUnresolvedInputSlot (loopSlotToParameterId (code)))
        {
            model.selectedLoopParameter = code;
            return;
        }
}

void FooterEditing::selectAdjacentLoopParameter (int direction)
{
    normalizeSelectedLoopParameter();
    const auto& order = loopParameterOrder();
    // When no other slot is allowed, the walk returns to the current one, and if even that is
    // unresolved the selection is unchanged.
    const auto next = adjacentEntry (order, positionOf (order, model.selectedLoopParameter), direction,
                                     [this] (uint32_t code) {
                                         return ! model.isUnresolvedInputSlot (loopSlotToParameterId (code));
                                     });
    if (next)
        model.selectedLoopParameter = *next;
}

void FooterEditing::selectAdjacentGlobalParameter (int direction)
{
    const auto& order = globalParameterOrder();
    const auto next = adjacentEntry (order, positionOf (order, model.selectedGlobalParameter), direction,
                                     [this] (uint32_t index) {
                                         return index != quantizeBpmIndex || model.isLengthQuantizeEnabled();
                                     });
    if (next)
        model.selectedGlobalParameter = *next;
}

//==============================================================================
// Dragging.

void FooterEditing::placeSelectedLoopView (ParameterId id)
{
    // Pan and volume also place the selected loop's view, using the values setParameterValue just
    // stored.
    if ((id == panId || id == volumeId) && model.positionSelectedLoop)
        model.positionSelectedLoop (model.footerLoopValues.pan, model.footerLoopValues.volumeDb);
}

void FooterEditing::setSelectedParameterFromDrag (double position)
{
    if (numericEntryOpen)
        return;
    if (model.isLoopMode())
        normalizeSelectedLoopParameter();
    const ParameterId id = model.getSelectedParameterId();
    if (id == presetId)
        return;

    // Positions beyond the drag area are clamped to its ends.
    const double t = std::clamp (position, 0.0, 1.0);
    const double lo = model.getParameterMin (id);
    const double hi = model.getParameterMax (id);
    const bool quantizing = model.isLengthQuantizeEnabled();

    double value;
    // Rate and volume map through their own curves. Loop length has its own mapping only without
    // quantization, and Reset Every snaps to the length quantum while quantizing. Everything else
    // maps linearly between min and max.
    if (id == rateId)
        value = rateFromDragPosition (t);
    else if (id == volumeId)
        value = volumeFromDragPosition (t);
    else if (id == loopLengthId && ! quantizing)
        value = loopLengthFromDragPosition (t, lo, hi);
    else if (id == resetEveryId && quantizing)
        value = snapResetEvery (linearFromDragPosition (t, lo, hi), model.getLengthQuantumSeconds());
    else
        value = linearFromDragPosition (t, lo, hi);

    model.setParameterValue (id, value);
    placeSelectedLoopView (id);

    // Globals commit at once, and other loop parameters commit and push at once. The loop window
    // goes through the throttle, which pushes and repaints by itself.
    if (! isLoopParameter (id))
        model.commitGlobalSettings();
    else if (id == loopLengthId || id == loopStartId)
    {
        commitWindowDrag (id);
        return;
    }
    else
    {
        model.commitSelectedLoopEdits();
        model.pushHostParameter (id);
    }
    requestRepaint();
}

// A drag of the loop window commits at most every 0.125 s and only once the
// window moved by 2048 samples, so the engine is not asked for a new window
// with every mouse move; the drag's end commits the final state.
void FooterEditing::commitWindowDrag (ParameterId id)
{
    const auto& v = model.footerLoopValues;
    const double now = nowMs() / 1000.0;
    bool commit = true;
    // Without a window change flag set, every call commits.
    if (v.lengthChanged || v.startChanged)
    {
        // At 48000 Hz, 2048 samples come to about 0.043 s.
        const double minMove = windowCommitSamples / model.getProcessorSampleRate();
        // The first call of a drag always commits and starts the throttle. After that, a commit
        // needs 0.125 s since the last one and a move of at least minMove in start or length. A
        // commit at 1.000 s makes a call at 1.100 s wait, however far it moved.
        const bool waitedLongEnough = ! windowDragActive || now - lastWindowCommitSeconds >= windowCommitIntervalSeconds;
        const bool movedFarEnough = ! windowDragActive
                                    || std::abs (v.loopStartSeconds - lastCommittedStartSeconds) >= minMove
                                    || std::abs (v.loopLengthSeconds - lastCommittedLengthSeconds) >= minMove;
        commit = waitedLongEnough && movedFarEnough;
    }

    if (commit)
    {
        model.commitSelectedLoopEdits();
        // The window actually sent becomes the reference for the next distance test.
        lastCommittedStartSeconds = model.footerLoopValues.loopStartSeconds;
        lastCommittedLengthSeconds = model.footerLoopValues.loopLengthSeconds;
        lastWindowCommitSeconds = now;
        windowDragActive = true;
    }
    // The host hears every drag step, including the ones the throttle holds back.
    model.pushHostParameter (id);
    requestRepaint();
}

void FooterEditing::finishParameterDrag()
{
    // Commits the window change the throttle may have held back, and resets the throttle so the
    // next drag commits at once.
    if (model.isLoopMode() && (model.footerLoopValues.lengthChanged || model.footerLoopValues.startChanged))
        model.commitSelectedLoopEdits();
    windowDragActive = false;
}

//==============================================================================
// Typed entry.

std::optional<juce::String> FooterEditing::openNumericEntry (bool controlsHidden)
{
    const ParameterId id = model.getSelectedParameterId();
    if (numericEntryOpen || controlsHidden || ! acceptsNumericEntry (id) || model.isLfoEnabled (id))
        return std::nullopt;
    numericEntryOpen = true;
    // The id and value at opening are kept, so the commit parses against them even if the
    // selection moves meanwhile.
    numericEntryParameter = id;
    numericEntryValueAtOpen = model.getParameterValue (id);
    return formatParameterForEntry (id, numericEntryValueAtOpen, model.textContext());
}

bool FooterEditing::commitNumericEntry (const juce::String& text)
{
    if (! numericEntryOpen)
        return false;
    // The entry closes before parsing, so text that fails to parse also closes it.
    numericEntryOpen = false;
    const auto value = parseNumericEntry (numericEntryParameter, text, numericEntryValueAtOpen, model.textContext());
    if (value)
        applyNumericEntryValue (numericEntryParameter, *value);
    return value.has_value();
}

void FooterEditing::applyNumericEntryValue (ParameterId id, double value)
{
    if (! acceptsNumericEntry (id))
        return;
    model.setParameterValue (id, value);
    placeSelectedLoopView (id);
    commitLoopOrGlobal (id);
    requestRepaint();
}

//==============================================================================

bool FooterEditing::handleFooterWaveformClick (int numberOfClicks, juce::Point<float> position,
                                               std::optional<juce::Rectangle<float>> waveformArea)
{
    // Only a single click inside a shown area toggles the waveform; double clicks are not taken.
    if (numberOfClicks != 1 || ! waveformArea || ! waveformArea->contains (position))
        return false;
    footerWaveformExpanded = ! footerWaveformExpanded;
    requestRepaint();
    return true;
}

} // namespace kelo
