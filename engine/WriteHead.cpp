#include "WriteHead.h"

#include "EngineTypes.h"
#include "PlaybackHead.h"
#include "SampleAccess.h"
#include "WindowMath.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

namespace
{
    constexpr double pi = 3.141592653589793;
}

//==============================================================================
void WriteAntiAliasFilter::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    previousInput = s1 = s2 = Double2();
    lastCutoff = -1.0;
    setCutoff (0.48 * sampleRate);
}

void WriteAntiAliasFilter::setCutoff (double hz) noexcept
{
    const double f = std::min (0.48 * sampleRate, hz >= 20.0 ? hz : 20.0);

    if (std::abs (f - lastCutoff) < 0.5)
        return;

    lastCutoff = f;
    const double g = std::tan (pi * f / sampleRate);
    a2 = g / ((g + k) * g + 1.0);
    b = 2.0 * (g + k) * a2;
    c = 2.0 * a2;
    a3 = a2 * g;
}

//==============================================================================
void KeepFilter::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    state[0] = state[1] = 0.0;
    valid[0] = valid[1] = 0;
    cutoffHz = 0.0;
    coefficient = 1.0;
}

void KeepFilter::changeCutoff (double hz) noexcept
{
    requestedHz = hz;
    const double c = sanitizeCutoffHz (hz);

    if (isCutoffOff (c))
    {
        cutoffHz = 0.0;
        coefficient = 1.0;
        return;
    }

    if (cutoffHz > 0.0 && std::abs (cutoffHz - c) < 0.5)
        return;

    cutoffHz = c;
    coefficient = clampUnit (1.0 - std::exp (-2.0 * pi * c / sampleRate));
}

//==============================================================================
void WriteResampler::reset() noexcept
{
    *this = WriteResampler {};
}

void WriteResampler::setStep (double newStep) noexcept
{
    const double s = newStep > 0.0 ? newStep : 0.0;
    if (s == step)
        return; // set every frame, mostly to the same speed

    step = s;
    inverseStep = step <= 1e-12 ? 0.0 : 1.0 / step;
}

int WriteResampler::push (double x, double* out) noexcept
{
    newest = (newest + 1) & 3u;
    history[newest] = x;
    filled = std::min (filled + 1, 4u);

    if (step <= 1e-12)
    {
        out[0] = x;
        return 1;
    }

    const double accumulator = phase + step;
    const double whole = std::trunc (accumulator);
    const double fraction = accumulator - whole;

    // Oldest to newest; the output lies between the middle two.
    const double yMinus1 = history[(newest + 1) & 3u];
    const double y0 = history[(newest + 2) & 3u];
    const double y1 = history[(newest + 3) & 3u];
    const double y2 = history[newest];
    const double t = (1.0 - phase) * inverseStep;

    if (step <= 1.0)
    {
        if (whole < 1.0)
        {
            phase = accumulator;
            return 0;
        }

        // An output that falls on an input sample takes that sample: the
        // one the curve ends at (t = 1), or starts at (t = 0). At step 1 it
        // is the newest input, passed through unchanged; below 1 the curve
        // runs a frame behind the input, and the newest one here would put
        // a sample a frame early (a click wherever the steps land on whole
        // frames, as a 44.1 kHz loop's do at 48 kHz).
        if (filled == 4 && t > 1e-9 && t < 1.0 - 1e-9)
            out[0] = catmullRom (yMinus1, y0, y1, y2, t);
        else if (filled == 4 && step < 1.0)
            out[0] = t <= 1e-9 ? y0 : y1;
        else
            out[0] = x;
        phase = fraction;
        return 1;
    }

    const int count = static_cast<int> (std::min (whole, static_cast<double> (maxOutputs)));

    for (int k = 0; k < count; ++k)
        out[k] = filled == 4 ? catmullRom (yMinus1, y0, y1, y2, t + k * inverseStep) : x;

    phase = fraction;
    return count;
}

//==============================================================================
WriteHead::WriteHead() noexcept
{
    reset (48000.0);
}

void WriteHead::reset (double rate) noexcept
{
    sampleRate = rate > 1.0 ? rate : 48000.0;
    writing = 0;
    windowLimitedWrite = 1;
    writePosition = 0.0;
    writeDirection = 1.0;
    writePositionValid = 0;
    writeRate = 1.0;
    written.clear();
    antiAlias.prepare (sampleRate);
    keepFilter.prepare (sampleRate);
    for (auto& r : resamplers)
        r.reset();
}

void WriteHead::changeSampleRate (double rate) noexcept
{
    sampleRate = rate > 1.0 ? rate : 48000.0;
    antiAlias.prepare (sampleRate);
    keepFilter.prepare (sampleRate);
}

BlendGains BlendGains::of (const WriteGains& gains) noexcept
{
    return { clampUnit (gains.keepGain), clampUnit (gains.writeGain), isCutoffOff (gains.keepFilterHz), gains.keepFilterHz };
}

void WriteHead::write (const WriteTarget& target, double inLeft, double inRight, const WriteGains& gains) noexcept
{
    if (writing == 0 || target.left == nullptr || target.right == nullptr || target.capacity == 0)
        return;

    double resampled[2][WriteResampler::maxOutputs];
    const int count = resample (inLeft, inRight, resampled[0], resampled[1]);
    if (count < 1)
        return;

    writeBehind (target, resampled[0], resampled[1], count, BlendGains::of (gains));
}

int WriteHead::resample (double inLeft, double inRight, double* left, double* right) noexcept
{
    // A fast tape is low-passed below the frequency that would fold back;
    // otherwise the filter only follows the input so that it is settled.
    const double speed = std::abs (writeRate);
    if (speed > 1.0)
        antiAlias.setCutoff (0.5 * sampleRate / std::max (speed, 1e-6));

    const StereoFrame low = antiAlias.process (inLeft, inRight);
    const double x[2] = { speed > 1.0 ? low.left : inLeft, speed > 1.0 ? low.right : inRight };
    double* out[2] = { left, right };

    int count = WriteResampler::maxOutputs;
    for (int ch = 0; ch < 2; ++ch)
    {
        resamplers[ch].setStep (speed);
        count = std::min (count, resamplers[ch].push (x[ch], out[ch]));
    }
    return count;
}

} // namespace kelo
