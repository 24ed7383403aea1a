#pragma once

// The post high-pass and low-pass of a loop: each two identical second-order
// sections in series (fourth order). A filter at its default cutoff and Q is
// skipped entirely. Processing-thread object: the voice hands it settings.

#include "Biquad.h"
#include "Double2.h"

#include <cstdint>

namespace kelo
{

// Limited to 10 .. 18000 Hz, then to at most 0.45 x the sample rate (18000
// when the rate is not positive). A NaN passes through.
double clampPostFilterHz (double hz, double sampleRate) noexcept;
// 0.1 .. 10 when finite; 0.7071067811865476 otherwise.
double clampPostFilterQ (double q) noexcept;

BiquadCoefficients postHighpassCoefficients (double hz, double q, double sampleRate) noexcept;
BiquadCoefficients postLowpassCoefficients (double hz, double q, double sampleRate) noexcept;

struct PostFilterStage
{
    BiquadCoefficients coefficients;
    BiquadState left, right;

    void clear() noexcept { left = right = {}; }

    void process (double& l, double& r) noexcept
    {
        l = processBiquad (coefficients, left, l);
        r = processBiquad (coefficients, right, r);
    }
};

// Sections in series over a block, both channels as one pair, in place.
template <int sections>
inline void processBiquadChain (PostFilterStage* const* stages, double* left, double* right, uint32_t frames) noexcept
{
    Double2 b0[sections], b1[sections], b2[sections], a1[sections], a2[sections];
    Double2 x1[sections], x2[sections], y1[sections], y2[sections];

    for (int k = 0; k < sections; ++k)
    {
        const auto& c = stages[k]->coefficients;
        const auto& l = stages[k]->left;
        const auto& r = stages[k]->right;
        b0[k] = c.b0, b1[k] = c.b1, b2[k] = c.b2, a1[k] = c.a1, a2[k] = c.a2;
        x1[k] = { l.x1, r.x1 }, x2[k] = { l.x2, r.x2 }, y1[k] = { l.y1, r.y1 }, y2[k] = { l.y2, r.y2 };
    }

    for (uint32_t i = 0; i < frames; ++i)
    {
        Double2 x = Double2::load (left, right, i);
        for (int k = 0; k < sections; ++k)
        {
            const Double2 y = b0[k] * x + b1[k] * x1[k] + b2[k] * x2[k] - a1[k] * y1[k] - a2[k] * y2[k];
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        x.store (left, right, i);
    }

    for (int k = 0; k < sections; ++k)
    {
        stages[k]->left = { x1[k].left(), x2[k].left(), y1[k].left(), y2[k].left() };
        stages[k]->right = { x1[k].right(), x2[k].right(), y1[k].right(), y2[k].right() };
    }
}

class PostFilters
{
public:
    static constexpr double defaultHighpassHz = 10.0;
    static constexpr double defaultLowpassHz = 18000.0;
    static constexpr double defaultQ = 0.7071067811865476;

    // Re-clamps the settings for the rate, recomputes both filters,
    // re-evaluates the bypass and clears all states.
    void prepare (double sampleRate) noexcept;

    // Store the clamped value, recompute that filter and re-evaluate the
    // bypass (a change of either bypass flag clears all four sections).
    void setHighpassHz (double hz) noexcept;
    void setHighpassQ (double q) noexcept;
    void setLowpassHz (double hz) noexcept;
    void setLowpassQ (double q) noexcept;

    void clearStates() noexcept;

    void process (double& left, double& right) noexcept
    {
        if (! highpassBypassed)
        {
            highpass[0].process (left, right);
            highpass[1].process (left, right);
        }

        if (! lowpassBypassed)
        {
            lowpass[0].process (left, right);
            lowpass[1].process (left, right);
        }
    }

    // A block in place. The sections in use run together frame by frame:
    // each one's feedback waits only on itself, so they overlap.
    void process (double* left, double* right, uint32_t frames) noexcept
    {
        PostFilterStage* stages[4];
        int count = 0;
        if (! highpassBypassed)
            stages[count++] = &highpass[0], stages[count++] = &highpass[1];
        if (! lowpassBypassed)
            stages[count++] = &lowpass[0], stages[count++] = &lowpass[1];

        if (count == 4)
            processBiquadChain<4> (stages, left, right, frames);
        else if (count == 2)
            processBiquadChain<2> (stages, left, right, frames);
    }

    double getHighpassHz() const noexcept { return highpassHz; }
    double getHighpassQ() const noexcept { return highpassQ; }
    double getLowpassHz() const noexcept { return lowpassHz; }
    double getLowpassQ() const noexcept { return lowpassQ; }
    bool isHighpassBypassed() const noexcept { return highpassBypassed; }
    bool isLowpassBypassed() const noexcept { return lowpassBypassed; }
    const PostFilterStage& highpassStage (int i) const noexcept { return highpass[i]; }
    const PostFilterStage& lowpassStage (int i) const noexcept { return lowpass[i]; }

private:
    void updateHighpassCoefficients() noexcept;
    void updateLowpassCoefficients() noexcept;
    void updateBypass() noexcept;

    double sampleRate = 48000.0;
    double highpassHz = defaultHighpassHz, highpassQ = defaultQ;
    double lowpassHz = defaultLowpassHz, lowpassQ = defaultQ;
    bool highpassBypassed = true, lowpassBypassed = true;
    PostFilterStage highpass[2], lowpass[2];
};

} // namespace kelo
