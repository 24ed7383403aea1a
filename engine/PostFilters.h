#pragma once

// The post high-pass and low-pass of a loop: each two identical second-order
// sections in series (fourth order). A filter at its default cutoff and Q is
// skipped entirely. Processing-thread object: the voice hands it settings.

#include "Biquad.h"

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

    // A block in place: each section runs over the block in turn.
    void process (double* left, double* right, uint32_t frames) noexcept
    {
        if (! highpassBypassed)
            for (auto& stage : highpass)
                processBiquadBlock (stage.coefficients, stage.left, stage.right, left, right, frames);

        if (! lowpassBypassed)
            for (auto& stage : lowpass)
                processBiquadBlock (stage.coefficients, stage.left, stage.right, left, right, frames);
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
