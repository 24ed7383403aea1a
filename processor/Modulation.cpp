/*
 * Evaluates and re-phases sine LFOs, converts MIDI notes to frequencies, and carries host
 * parameter moves into the selected loop. syncHostParametersToSelectedLoop compares every host
 * parameter with the value it last saw. For each moved parameter it calls setLoopSettingFromHost,
 * which writes one field and notes whether the window start or length moved. The collected
 * settings are then pushed with applyLoopSettings. The loop's live control record is updated so
 * that a failed push is retried later with its window flags intact.
 */
#include "Modulation.h"

#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

namespace
{

constexpr double twoPi = 6.283185307179586;

double wrappedDistance (double a, double b) noexcept
{
    // atan2 of the sine and cosine folds the difference into [-π, π], so the result is the
    // shortest angular gap, 0..π. For example, angles 0.1 and 2π − 0.1 are 0.2 apart.
    return std::abs (std::atan2 (std::sin (a - b), std::cos (a - b)));
}

uint32_t roundHalfEven (double value) noexcept
{
    // nearbyint rounds by the current floating-point mode, which is ties to even by default: 2.5
    // gives 2 and 3.5 gives 4. Negative inputs give 0.
    return static_cast<uint32_t> (std::max (0.0, std::nearbyint (value)));
}

} // namespace

double evaluateLfo (const LfoState& lfo, double t) noexcept
{
    if (! lfo.initialized)
        return 0.0;
    const double lo = std::min (lfo.min, lfo.max);
    const double hi = std::max (lfo.min, lfo.max);
    const double centre = (lo + hi) * 0.5;
    const double half = (hi - lo) * 0.5;
    // The negated test also catches a NaN range, which then returns the NaN centre.
    if (! (half > 0.0))
        return centre;
    // The period is floored at 1 ms, so a zero or negative period cannot divide by zero. Example:
    // min 2, max 0, period 4, phase 0 at t = 1 gives 1 + 1 × sin(π/2) = 2.
    return centre + half * std::sin (t * twoPi / std::max (lfo.period, 0.001) + lfo.phase);
}

void alignLfoPhase (LfoState& lfo, double value, double now) noexcept
{
    const double w = now * twoPi / std::max (lfo.period, 0.001);
    const double theta = w + lfo.phase;
    const double lo = std::min (lfo.min, lfo.max);
    const double hi = std::max (lfo.min, lfo.max);
    const double centre = (lo + hi) * 0.5;
    // The half range is floored at 1e-9 so an empty range cannot divide by zero. Unlike
    // evaluateLfo, this does not check initialized.
    const double half = std::max ((hi - lo) * 0.5, 1e-9);
    const double s = std::clamp ((value - centre) / half, -1.0, 1.0);
    const double alpha = std::asin (s);
    const double beta = juce::MathConstants<double>::pi - alpha;
    // Both alpha and π − alpha have sine s. For example, range 0..2 and value 1.5 give s = 0.5,
    // alpha = π/6 and beta = 5π/6. The one nearer the current angle is kept, which limits the jump
    // in the waveform's direction.
    const double target = wrappedDistance (theta, beta) < wrappedDistance (theta, alpha) ? beta : alpha;
    // Subtracting the time term makes the angle at now equal target, so evaluateLfo returns value
    // at that moment.
    lfo.phase = target - w;
}

double midiNoteToFrequency (int note) noexcept
{
    // Note 69 gives 440 Hz, and note 36 gives about 65.406 Hz, the tape bass default.
    return 440.0 * std::exp2 ((note - 69) / 12.0);
}

//==============================================================================

// One loop field by parameter id, as the host parameters write it.
void KELOProcessor::setLoopSettingFromHost (LoopSettingTarget& target, ParameterId id, double value) const noexcept
{
    auto& s = target.settings;
    switch (id)
    {
        case 0: s.pan = value; break;
        case 1: s.volumeDb = value; break;
        case 2: s.bufferKeepGain = value; break;
        case 3: s.inputWriteGain = value; break;
        // The window flags tell the caller which parts of the window the host moved, and so choose
        // the push's window mode.
        case 4: s.loopLengthSeconds = value; target.lengthChanged = true; break;
        case 5: s.loopStartSeconds = value; target.startChanged = true; break;
        case 6: s.playbackRate = value; break;
        case 7: s.fadeTimeSeconds = value; break;
        case 8: s.sendBus1 = value; break;
        // Mode values arrive as doubles and are rounded here. Limiting them to their ranges
        // happens when the state is applied.
        case 9: s.tapeStopMode = roundHalfEven (value); break;
        case 10: s.tapeBias = value; break;
        case 11: s.tapePregain = value; break;
        case 12: s.tapeBassFrequencyHz = midiNoteToFrequency (static_cast<int> (std::lround (value))); break; // the host's unit is a note
        case 13: s.tapeBassBoostDb = value; break;
        case 14: s.tapeBassQ = value; break;
        case 15: s.postLowpassHz = value; break;
        case 16: s.postLowpassQ = value; break;
        case 17: s.postHighpassHz = value; break;
        case 18: s.postHighpassQ = value; break;
        case 19: s.noteAttackSeconds = value; break;
        case 20: s.noteDecaySeconds = value; break;
        case 21: s.noteSustainLevel = value; break;
        case 22: s.noteReleaseSeconds = value; break;
        case 23: s.noteStartPercent = value; break;
        // A boolean host value counts as on from 0.5.
        case 24: s.dawSyncEnabled = value >= 0.5; break;
        case 25: s.midiChannelMode = roundHalfEven (value); break;
        case 26: s.noteMode = roundHalfEven (value); break;
        case 27: s.recordMode = roundHalfEven (value); break;
        case 43: s.resetEverySeconds = value; break;
        case 44: s.resetToPercent = value; break;
        case 45: s.bufferKeepFilterCutoffHz = value; break;
        case 46: s.inputLivePercent = std::clamp (value, 0.0, 100.0); break;
        default:
            // Ids 28..42 address input slots 0..14 of the loop. For example, id 30 is slot 2. If
            // that slot holds loop number 5, element 4 is written. Numbers outside 1..16 are
            // ignored.
            if (id >= 28 && id <= 42)
                if (const auto number = getInputSlotLoopNumber (target.loop, id - 28))
                    if (*number >= 1 && *number <= static_cast<uint32_t> (maxLoopNumber))
                        s.loopInputPercentByLoopNumber[*number - 1] = std::clamp (value, 0.0, 100.0);
            break;
    }
}

// Host parameter moves flow into the selected loop. The values found at a
// selection change are the baseline, never written into the new loop. The
// moves land on the loop's live record when it has one, so edits and LFO
// values the record holds but the engine has not had yet go along instead of
// being overwritten by the older applied state; a window change the record
// holds back stays marked unless the host moved that part itself.
bool KELOProcessor::syncHostParametersToSelectedLoop()
{
    if (! selectedLoop.has_value())
    {
        // Dropping the primed flag makes the next selection record a fresh baseline instead of
        // writing stale values into the new loop.
        hostParametersPrimed = false;
        return false;
    }
    const auto loop = *selectedLoop;
    if (findLoopEntry (loop) == nullptr)
        return false;

    if (! hostParametersPrimed)
    {
        // The first call after a selection only records the baseline and writes nothing.
        for (uint8_t i = 0; i < hostParameterCount; ++i)
            lastHostParameterValues[i] = getHostParameterValue (i);
        hostParametersPrimed = true;
        return false;
    }

    // The live record is preferred because it can hold edits and LFO values newer than the applied
    // state.
    const auto record = loopControls.find (voiceHandleKey (loop));
    std::optional<LoopSettings> settings;
    if (record != loopControls.end())
        settings = record->second.settings;
    else
        settings = getLoopSettings (loop);
    if (! settings.has_value())
        return false;

    LoopSettingTarget target { loop, *settings };
    bool changed = false;
    for (uint8_t i = 0; i < hostParameterCount; ++i)
    {
        const float v = getHostParameterValue (i);
        // Differences up to 0.0001 count as unchanged, so float jitter does not trigger a push.
        if (std::abs (v - lastHostParameterValues[i]) <= 0.0001f)
            continue;
        lastHostParameterValues[i] = v;
        if (const auto id = hostParameterToParameterId (i))
            setLoopSettingFromHost (target, *id, static_cast<double> (v));
        changed = true;
    }
    if (! changed)
        return false;

    // Start alone gives 1, length alone gives 2, and both give 3, which is windowSetBoth.
    const uint32_t windowMode = (target.startChanged ? windowSetStart : windowKeep)
                                | (target.lengthChanged ? windowSetLength : windowKeep);
    const bool pushed = applyLoopSettings (loop, *settings, windowMode, true, nullptr);

    if (record != loopControls.end())
    {
        auto& controls = record->second;
        controls.settings = *settings;
        if (pushed)
        {
            // A successful push covers only the window parts the host moved. Flags set by other
            // edits stay for the next apply.
            controls.startChanged = controls.startChanged && ! target.startChanged;
            controls.lengthChanged = controls.lengthChanged && ! target.lengthChanged;
            controls.needsApply = false;
        }
        else
        {
            // The modulation update tries again.
            controls.startChanged = controls.startChanged || target.startChanged;
            controls.lengthChanged = controls.lengthChanged || target.lengthChanged;
            controls.needsApply = true;
        }
    }
    // True means host values changed and were handled, whether or not the push succeeded.
    return true;
}

} // namespace kelo
