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
    process (&left, &right, 1);
}

namespace
{
    bool isIdentity (const BiquadCoefficients& c) noexcept
    {
        return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
    }

    bool isFinite (Double2 a, Double2 b, Double2 c, Double2 d) noexcept
    {
        const Double2 sum = a + b + c + d;
        return std::isfinite (sum.left()) && std::isfinite (sum.right());
    }

    template <bool exact>
    void saturateChannels (double* left, double* right, uint32_t frames) noexcept
    {
        if constexpr (exact)
        {
            for (uint32_t i = 0; i < frames; ++i)
            {
                left[i] = std::tanh (left[i]);
                right[i] = std::tanh (right[i]);
            }
        }
        else
        {
            saturateBlock (left, frames);
            saturateBlock (right, frames);
        }
    }
} // namespace

// Drive and envelope, the first saturation, the DC blocker, the second
// saturation and the bass shelf, each over the whole block in turn: the
// saturations depend on no other frame, so they run over the block at the
// processor's vector width, apart from the short feedback of the envelope,
// the blocker and the shelf.
template <bool exact>
void TapeChain::processStages (double* left, double* right, uint32_t frames, double drive, double biasNow) noexcept
{
    const Double2 pole (dcPole);
    Double2 x1 (dcStates[0].x1, dcStates[1].x1), y1 (dcStates[0].y1, dcStates[1].y1);

    // The envelope follows a noisy peak up and down from frame to frame: its
    // coefficient pair (1 - c, c) is picked by a mask, not a branch, and the
    // envelope stays in a register (a member could alias the outputs).
    const Double2 attack (1.0 - attackCoefficient, attackCoefficient);
    const Double2 release (1.0 - releaseCoefficient, releaseCoefficient);
    double env = envelope;

    for (uint32_t i = 0; i < frames; ++i)
    {
        const double l = left[i] * drive;
        const double r = right[i] * drive;
        const double peak = std::abs (l) > std::abs (r) ? std::abs (l) : std::abs (r);
        const Double2 c = whereGreater (Double2 (peak), Double2 (env), attack, release);
        env = c.left() * peak + c.right() * env;
        const Double2 offset (env * biasNow);
        (offset + Double2 (l, r)).store (left, right, i);
    }
    envelope = env;

    saturateChannels<exact> (left, right, frames);

    for (uint32_t i = 0; i < frames; ++i)
    {
        const Double2 x = Double2::load (left, right, i);
        const Double2 y = x - x1 + pole * y1;
        x1 = x;
        y1 = y;
        y.store (left, right, i);
    }

    dcStates[0] = { x1.left(), y1.left() };
    dcStates[1] = { x1.right(), y1.right() };

    // Second saturation and the bass shelf.
    const auto& k = bassCoefficients;
    auto& sl = bassStates[0];
    auto& sr = bassStates[1];
    Double2 u1 (sl.x1, sr.x1), u2 (sl.x2, sr.x2), v1 (sl.y1, sr.y1), v2 (sl.y2, sr.y2);
    const Double2 b0 (k.b0), b1 (k.b1), b2 (k.b2), a1 (k.a1), a2 (k.a2);
    const auto shelf = [&] (Double2 u) noexcept { return b0 * u + b1 * u1 + b2 * u2 - a1 * v1 - a2 * v2; };

    saturateChannels<exact> (left, right, frames);

    if (isIdentity (k) && isFinite (u1, u2, v1, v2))
    {
        // At 0 dB the shelf gives back its input: a finite state times the
        // zero coefficients only adds zeros, which can change no bit of a
        // sum but a zero's sign, so only a zero takes the full sum. Every
        // saturated value is finite, so the state stays finite.
        for (uint32_t i = 0; i < frames; ++i)
        {
            const Double2 u = Double2::load (left, right, i);
            Double2 v = u;
            if (u.left() == 0.0 || u.right() == 0.0)
            {
                const Double2 full = shelf (u);
                v = { u.left() == 0.0 ? full.left() : u.left(), u.right() == 0.0 ? full.right() : u.right() };
            }
            u2 = u1;
            u1 = u;
            v2 = v1;
            v1 = v;
            v.store (left, right, i);
        }
    }
    else
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            const Double2 u = Double2::load (left, right, i);
            const Double2 v = shelf (u);
            u2 = u1;
            u1 = u;
            v2 = v1;
            v1 = v;
            v.store (left, right, i);
        }
    }

    sl = { u1.left(), u2.left(), v1.left(), v2.left() };
    sr = { u1.right(), u2.right(), v1.right(), v2.right() };
}

bool TapeChain::isAtRest() const noexcept
{
    const auto zero = [] (const BiquadState& b) { return b.x1 == 0.0 && b.x2 == 0.0 && b.y1 == 0.0 && b.y2 == 0.0; };
    return envelope == 0.0 && dcStates[0].x1 == 0.0 && dcStates[0].y1 == 0.0 && dcStates[1].x1 == 0.0
           && dcStates[1].y1 == 0.0 && zero (bassStates[0]) && zero (bassStates[1]);
}

bool TapeChain::isSilent (const double* left, const double* right, uint32_t frames) noexcept
{
    bool silent = true;
    for (uint32_t i = 0; i < frames; ++i)
        silent &= left[i] == 0.0 && right[i] == 0.0;
    return silent;
}

void TapeChain::process (double* left, double* right, uint32_t frames) noexcept
{
    // A cheap look first; the exchange then takes every change published
    // before it, and a later one is caught at the next block.
    if (bassChanged.load() && bassChanged.exchange (false, std::memory_order_acquire))
        updateBassCoefficients();

    // A chain at rest given silence stays at rest and puts out silence: a
    // loop that is not sounding skips the saturations.
    if (isAtRest() && isSilent (left, right, frames))
        return;

    const bool exact = saturation::exactCurveInUse();
    const double drive = pregain.load();
    const double biasNow = bias.load();

    if (exact)
        processStages<true> (left, right, frames, drive, biasNow);
    else
        processStages<false> (left, right, frames, drive, biasNow);
}

} // namespace kelo
