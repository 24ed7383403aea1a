#include "TapeChain.h"

#include "EngineTypes.h"
#include "Saturator.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

TapeChain::TapeChain() noexcept
{
    prepare (48000.0);
}

void TapeChain::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    attackCoefficient = std::exp (-1.0 / (sampleRate * 0.001));
    releaseCoefficient = std::exp (-1.0 / (sampleRate * 0.02));
    bassChanged.store (false);
    updateBassCoefficients();
    reset();
}

void TapeChain::reset() noexcept
{
    for (auto& s : dcStates)
        s = {};
    for (auto& s : bassStates)
        s = {};
    envelope = 0.0;
}

void TapeChain::setBias (double value) noexcept
{
    if (std::isfinite (value))
        bias.store (clampTapeBias (value));
}

void TapeChain::setPregain (double value) noexcept
{
    if (std::isfinite (value))
        pregain.store (clampTapePregain (value));
}

void TapeChain::setBassBoostDb (double value) noexcept
{
    if (! std::isfinite (value))
        return;
    bassBoostDb.store (clampBassBoostDb (value));
    markBassChanged();
}

void TapeChain::setBassFrequencyHz (double value) noexcept
{
    if (! std::isfinite (value))
        return;
    bassFrequencyHz.store (clampBassFrequencyHz (value));
    markBassChanged();
}

void TapeChain::setBassQ (double value) noexcept
{
    if (! std::isfinite (value))
        return;
    bassQ.store (clampBassQ (value));
    markBassChanged();
}

BiquadCoefficients TapeChain::bassShelfCoefficients (double hz, double boostDb, double q, double rate) noexcept
{
    const double s = rate > 0.0 ? rate : 48000.0;
    const double f = std::min (std::max (clampBassFrequencyHz (hz), 1.0), s * 0.5 * 0.98);
    const double g = clampBassBoostDb (boostDb);
    const double quality = clampBassQ (q);

    if (! (g > 0.0))
        return {};

    constexpr double pi = 3.141592653589793;
    const double v = std::pow (10.0, g / 20.0);
    const double k = std::tan (pi * f / s);
    const double n = 1.0 + k / quality + k * k;

    if (! (n > 0.0))
        return {};

    const double rootV = std::sqrt (v);
    BiquadCoefficients c;
    c.b0 = (1.0 + rootV * k / quality + v * k * k) / n;
    c.b1 = 2.0 * (v * k * k - 1.0) / n;
    c.b2 = (1.0 - rootV * k / quality + v * k * k) / n;
    c.a1 = 2.0 * (k * k - 1.0) / n;
    c.a2 = (1.0 - k / quality + k * k) / n;
    return c;
}

void TapeChain::updateBassCoefficients() noexcept
{
    bassCoefficients = bassShelfCoefficients (bassFrequencyHz.load(), bassBoostDb.load(), bassQ.load(), sampleRate);
}

void TapeChain::process (double& left, double& right) noexcept
{
    // A cheap look first; the exchange then takes every change published
    // before it, and a later one is caught at the next frame.
    if (bassChanged.load() && bassChanged.exchange (false, std::memory_order_acquire))
        updateBassCoefficients();

    const double drive = pregain.load();
    left *= drive;
    right *= drive;

    const double peak = std::abs (left) > std::abs (right) ? std::abs (left) : std::abs (right);
    const double c = peak > envelope ? attackCoefficient : releaseCoefficient;
    envelope = (1.0 - c) * peak + c * envelope;

    const double offset = envelope * bias.load();
    double* channels[2] = { &left, &right };
    const bool exact = saturation::exactCurveInUse();

    for (int ch = 0; ch < 2; ++ch)
    {
        const double x = exact ? std::tanh (offset + *channels[ch]) : saturate (offset + *channels[ch]);

        auto& dc = dcStates[ch];
        const double y = x - dc.x1 + dcPole * dc.y1;
        dc.x1 = x;
        dc.y1 = y;

        *channels[ch] = processBiquad (bassCoefficients, bassStates[ch], exact ? std::tanh (y) : saturate (y));
    }
}

} // namespace kelo
