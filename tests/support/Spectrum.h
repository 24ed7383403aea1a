#pragma once

// The spectrum of a stretch of audio as a measuring instrument reads it:
// 65536 frames under a Blackman window, in dB of each bin's magnitude. The
// window's sidelobes fall fast, so a component a few hundred bins from a
// strong tone reads its own level, not the tone's leakage.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace kelo::test
{

class Spectrum
{
public:
    static constexpr size_t size = 65536;

    // x[from, from + size) at sampleRate; a shorter x reads as silence past its end.
    template <typename Sample>
    Spectrum (const std::vector<Sample>& x, size_t from, double sampleRate) : rate (sampleRate), db (size / 2 + 1)
    {
        constexpr double pi = 3.141592653589793;
        std::vector<std::complex<double>> bins (size);
        for (size_t n = 0; n < size; ++n)
        {
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * double (n) / double (size - 1))
                             + 0.08 * std::cos (4.0 * pi * double (n) / double (size - 1));
            bins[n] = w * (from + n < x.size() ? double (x[from + n]) : 0.0);
        }
        transform (bins);
        for (size_t k = 0; k < db.size(); ++k)
            db[k] = 20.0 * std::log10 (std::abs (bins[k]) + 1e-300);
    }

    size_t binOf (double hz) const { return std::min (db.size() - 1, size_t (std::lround (hz * double (size) / rate))); }
    double hzOf (size_t bin) const { return double (bin) * rate / double (size); }

    // The strongest bin within `halfWidth` bins of hz.
    double levelNear (double hz, size_t halfWidth = 8) const
    {
        const size_t centre = binOf (hz);
        double best = -1e300;
        for (size_t k = centre > halfWidth ? centre - halfWidth : 0; k <= centre + halfWidth && k < db.size(); ++k)
            best = std::max (best, db[k]);
        return best;
    }

    struct Peak
    {
        double hz = 0.0, db = -1e300;
    };

    // The strongest bin in [lowHz, highHz] further than `away` bins from
    // the bin of `exceptHz`.
    Peak strongestOther (double lowHz, double highHz, double exceptHz, size_t away = 200) const
    {
        Peak peak;
        const size_t except = binOf (exceptHz);
        for (size_t k = binOf (lowHz); k <= binOf (highHz); ++k)
        {
            if ((k > except ? k - except : except - k) <= away)
                continue;
            if (db[k] > peak.db)
                peak = { hzOf (k), db[k] };
        }
        return peak;
    }

private:
    // In-place radix-2 FFT.
    static void transform (std::vector<std::complex<double>>& a)
    {
        const size_t n = a.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[i], a[j]);
        }
        for (size_t length = 2; length <= n; length <<= 1)
        {
            const double angle = -2.0 * 3.141592653589793 / double (length);
            for (size_t i = 0; i < n; i += length)
                for (size_t k = 0; k < length / 2; ++k)
                {
                    const std::complex<double> w = std::polar (1.0, angle * double (k));
                    const auto u = a[i + k], v = a[i + k + length / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + length / 2] = u - v;
                }
        }
    }

    double rate;
    std::vector<double> db;
};

// A tone recorded into a loop buffer, read from the middle of the pass (its
// first to its last non-zero frame), 0.2 s clear of the fades at either end:
// the strongest other component of the audible band, in dB against the tone.
// Not measured when the pass is too short for a spectrum there.
struct PassAgainstTone
{
    bool measured = false;
    size_t begin = 0, end = 0; // the pass
    double otherHz = 0.0, otherDb = 0.0;
};

template <typename Sample>
PassAgainstTone readPassAgainstTone (const std::vector<Sample>& x, double sampleRate, double toneHz)
{
    PassAgainstTone pass;
    const auto nonZero = [] (Sample v) { return v != Sample (0); };
    pass.begin = size_t (std::find_if (x.begin(), x.end(), nonZero) - x.begin());
    pass.end = size_t (x.rend() - std::find_if (x.rbegin(), x.rend(), nonZero));
    const auto clear = size_t (0.2 * sampleRate);
    const auto from = pass.begin + clear;
    if (from + Spectrum::size + clear >= pass.end)
        return pass;

    const Spectrum spectrum (x, from, sampleRate);
    const auto other = spectrum.strongestOther (20.0, 20000.0, toneHz);
    pass.measured = true;
    pass.otherHz = other.hz;
    pass.otherDb = other.db - spectrum.levelNear (toneHz);
    return pass;
}

} // namespace kelo::test
