/*
 * Clamps cutoffs and Qs, turns them into high-pass and low-pass biquad coefficients built on
 * shared cookbook terms, and keeps a PostFilters object's sections in step with its settings. Each
 * setter stores its clamped value and writes one coefficient set into both sections of that
 * filter. It then re-evaluates the bypass. prepare stores the new rate first and replays the
 * stored settings through the setters, so they are clamped again for that rate.
 */
#include "PostFilters.h"

#include "EngineTypes.h"

#include <cmath>

namespace kelo
{

double clampPostFilterHz (double hz, double sampleRate) noexcept
{
    // The rate ceiling keeps the cutoff under 0.9 x Nyquist. At 44100 the ceiling is 19845, so the
    // fixed 18000 wins; at 32000 it is 14400 and wins.
    const double limit = sampleRate > 0.0 ? 0.45 * sampleRate : 18000.0;
    const double clamped = clampToRange (hz, { 10.0, 18000.0 });
    return clamped > limit ? limit : clamped;
}

double clampPostFilterQ (double q) noexcept
{
    // Infinity and NaN fall back to the default rather than being clamped, so an infinite Q does
    // not become 10.
    return std::isfinite (q) ? clampToRange (q, { 0.1, 10.0 }) : PostFilters::defaultQ;
}

namespace
{
    struct CookbookTerms
    {
        double cosW, a0, a1, a2;
    };

    CookbookTerms cookbookTerms (double hz, double q, double sampleRate) noexcept
    {
        constexpr double twoPi = 6.283185307179586;
        const double w = twoPi * clampPostFilterHz (hz, sampleRate) / sampleRate;
        const double alpha = std::sin (w) / (2.0 * clampPostFilterQ (q));
        const double a0 = 1.0 + alpha;
        // a1 and a2 come back already divided by a0, so the recursion runs with a leading feedback
        // coefficient of 1; a0 is kept to scale the numerators.
        return { std::cos (w), a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
    }
} // namespace

BiquadCoefficients postHighpassCoefficients (double hz, double q, double sampleRate) noexcept
{
    const auto t = cookbookTerms (hz, q, sampleRate);
    BiquadCoefficients c;
    // These three numerators sum to zero, so the gain at DC is 0.
    c.b0 = c.b2 = (1.0 + t.cosW) / 2.0 / t.a0;
    c.b1 = -(1.0 + t.cosW) / t.a0;
    c.a1 = t.a1;
    c.a2 = t.a2;
    return c;
}

BiquadCoefficients postLowpassCoefficients (double hz, double q, double sampleRate) noexcept
{
    const auto t = cookbookTerms (hz, q, sampleRate);
    BiquadCoefficients c;
    // Numerators and denominator both sum to 2(1 - cos w)/a0, so the DC gain is exactly 1.
    c.b0 = c.b2 = (1.0 - t.cosW) / 2.0 / t.a0;
    c.b1 = (1.0 - t.cosW) / t.a0;
    c.a1 = t.a1;
    c.a2 = t.a2;
    return c;
}

void PostFilters::prepare (double rate) noexcept
{
    sampleRate = rate;
    setHighpassHz (highpassHz);
    setHighpassQ (highpassQ);
    setLowpassHz (lowpassHz);
    setLowpassQ (lowpassQ);
    clearStates();
}

void PostFilters::setHighpassHz (double hz) noexcept
{
    highpassHz = clampPostFilterHz (hz, sampleRate);
    updateHighpassCoefficients();
    updateBypass();
}

void PostFilters::setHighpassQ (double q) noexcept
{
    highpassQ = clampPostFilterQ (q);
    updateHighpassCoefficients();
    updateBypass();
}

void PostFilters::setLowpassHz (double hz) noexcept
{
    lowpassHz = clampPostFilterHz (hz, sampleRate);
    updateLowpassCoefficients();
    updateBypass();
}

void PostFilters::setLowpassQ (double q) noexcept
{
    lowpassQ = clampPostFilterQ (q);
    updateLowpassCoefficients();
    updateBypass();
}

void PostFilters::clearStates() noexcept
{
    for (auto& s : highpass)
        s.clear();
    for (auto& s : lowpass)
        s.clear();
}

void PostFilters::updateHighpassCoefficients() noexcept
{
    highpass[0].coefficients = highpass[1].coefficients = postHighpassCoefficients (highpassHz, highpassQ, sampleRate);
}

void PostFilters::updateLowpassCoefficients() noexcept
{
    lowpass[0].coefficients = lowpass[1].coefficients = postLowpassCoefficients (lowpassHz, lowpassQ, sampleRate);
}

void PostFilters::updateBypass() noexcept
{
    // A filter is skipped only when both cutoff and Q sit at their defaults. The stored cutoff is
    // already clamped, so at a rate of 32000 the low-pass holds 14400 and is never bypassed.
    const bool highpassOff = std::abs (highpassHz - defaultHighpassHz) <= 1e-9 && std::abs (highpassQ - defaultQ) <= 1e-9;
    const bool lowpassOff = std::abs (lowpassHz - defaultLowpassHz) <= 1e-9 && std::abs (lowpassQ - defaultQ) <= 1e-9;

    // Switching a filter in or out restarts every section from rest.
    if (highpassOff != highpassBypassed || lowpassOff != lowpassBypassed)
        clearStates();

    highpassBypassed = highpassOff;
    lowpassBypassed = lowpassOff;
}

} // namespace kelo
