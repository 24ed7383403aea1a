/*
 * Copies the processor's published global parameters and global LFO slots into the footer's own
 * copies and reports whether anything moved. The real-valued fields are walked through a table of
 * member-pointer pairs, so a new real field needs only a new row. The tempo, modes and switches
 * are handled one by one after that loop. Each field is written only when it differs from the copy
 * already held.
 */
#include "FooterGlobalSync.h"

#include <cmath>

namespace kelo
{
namespace
{

using P = GlobalParameters;
using F = FooterGlobalValues;

// Pairs a field of the published parameters with its matching footer field, so one loop can copy
// all of them.
struct GlobalRealField
{
    double P::*from;
    double F::*to;
};

constexpr GlobalRealField globalRealFields[] = {
    { &P::inputDb, &F::inputDb },
    { &P::dryDb, &F::dryDb },
    { &P::wetDb, &F::wetDb },
    { &P::reverbPredelayMs, &F::reverbPredelayMs },
    { &P::reverbInputAmountPercent, &F::reverbInputAmountPercent },
    { &P::reverbInputLowpassHz, &F::reverbInputLowpassHz },
    { &P::reverbInputHighpassHz, &F::reverbInputHighpassHz },
    { &P::reverbDampingHz, &F::reverbDampingHz },
    { &P::reverbModFrequencyHz, &F::reverbModFrequencyHz },
    { &P::reverbModDepthMs, &F::reverbModDepthMs },
    { &P::reverbShimmerPercent, &F::reverbShimmerPercent },
    { &P::recordThresholdDb, &F::recordThresholdDb },
};

template <typename T>
bool replaceIfUnequal (T& to, T value) noexcept
{
    if (to == value)
        return false;
    to = value;
    return true;
}

bool replaceIfApart (double& to, double value) noexcept
{
    // The 1e-6 tolerance keeps float drift from counting as a change. The isnan test makes NaN on
    // one side only count as apart, because any comparison with a NaN difference is false. Two
    // NaNs count as equal and are not rewritten.
    const bool apart = std::abs (to - value) > 1e-6 || std::isnan (to) != std::isnan (value);
    if (! apart)
        return false;
    to = value;
    return true;
}

} // namespace

bool syncGlobalValues (const GlobalParameters& from, FooterGlobalValues& to) noexcept
{
    bool changed = false;
    // changed sits on the right of each ||, so every field is still compared and copied after the
    // first change is found.
    for (const auto& field : globalRealFields)
        changed = replaceIfApart (to.*field.to, from.*field.from) || changed;
    // Whole BPM, halves to even (the default rounding mode).
    changed = replaceIfApart (to.quantizeBpm, std::nearbyint (from.quantizeBpm)) || changed;
    changed = replaceIfUnequal (to.lengthQuantizeMode, from.lengthQuantizeMode) || changed;
    changed = replaceIfUnequal (to.rateScaleMode, from.rateScaleMode) || changed;
    changed = replaceIfUnequal (to.recordChainEnabled, from.recordChainEnabled) || changed;
    changed = replaceIfUnequal (to.autoTruncationEnabled, from.autoTruncationEnabled) || changed;
    return changed;
}

bool syncGlobalLfos (const GlobalSettings& from, std::array<LfoState, parameterIdCount>& to) noexcept
{
    bool changed = false;
    for (ParameterId id = loopParameterCount; id < parameterIdCount; ++id)
        changed = copyLfoStateIfChanged (from.lfos[id], to[id]) || changed;
    return changed;
}

} // namespace kelo
