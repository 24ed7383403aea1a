/*
 * Runs a stereo plate reverb one sample at a time over a block: each input channel passes through
 * a predelay, a low-pass, a high-pass and four diffusing allpasses, then feeds one half of a
 * cross-coupled tank, and both outputs are sums of taps read from the tank's lines. A table of
 * parameter specs, addressed through pointers to members, drives the UI description and the reset
 * to initial values. init must run before compute produces sound: it attaches the shared sine
 * table, turns delay times into sample counts for the rate, resets the parameters and zeroes every
 * line. During compute, eleven smoothed values move each sample toward targets derived from the
 * public fields and are stored back at the end of the block.
 */
#include "FVerbDSP.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

namespace
{
constexpr float twoPi = 6.283185307179586f;
// Upper limit for every computed delay length; a LongLine of 131072 samples can hold it.
constexpr int maxDelay = 65536;
constexpr int sineSize = 65536;

// One table for every instance, filled once on first use (a function-local
// static is initialised exactly once, even when threads race to it).
struct SineTable
{
    std::array<float, sineSize> values;

    SineTable() noexcept
    {
        for (int i = 0; i < sineSize; ++i)
            values[static_cast<size_t> (i)] = static_cast<float> (std::sin (2.0 * 3.141592653589793 * i / sineSize));
    }
};

// The table is built on the first call, so the first init pays for 65536 sine evaluations.
const float* sharedSineTable() noexcept
{
    static const SineTable table;
    return table.values.data();
}

// trunc(value) limited to 0 .. limit; NaN gives 0.
int truncatedLength (float value, int limit) noexcept
{
    // Written as "not greater than" so that NaN also takes this branch; otherwise 1464.47 with
    // limit 65536 gives 1464.
    if (! (value > 0.0f))
        return 0;
    if (value >= static_cast<float> (limit))
        return limit;
    return static_cast<int> (value);
}

// x - floor(x) without a library call; 0 for NaN, infinities and values too
// large to have a fraction.
float fractionalPart (float x) noexcept
{
    // 8388608 is 2^23; a float of at least that magnitude has no fractional bits, and the int cast
    // below stays in range.
    if (! (std::abs (x) < 8388608.0f))
        return 0.0f;

    float whole = static_cast<float> (static_cast<int> (x));
    // The cast truncates toward zero, so negatives need this: -0.25 gives whole 0, corrected to
    // -1, and a result of 0.75.
    if (whole > x)
        whole -= 1.0f;
    return x - whole;
}

// Delay times in seconds; at 29761 Hz the tank's are Dattorro's sample counts.
constexpr std::array<float, 4> inputAllpassLeftSeconds { 0.0046282047f, 0.0037031686f, 0.013116831f, 0.009028259f };
constexpr std::array<float, 4> inputAllpassRightSeconds { 0.0049144854f, 0.00348745f, 0.012352743f, 0.009586708f };
constexpr std::array<float, 2> tankAllpassSeconds { 0.08924431f, 0.06048184f };
constexpr std::array<float, 2> tankDelaySeconds { 0.14169551f, 0.14962535f };
constexpr std::array<float, 2> modulatedBaseSeconds { 0.030509727f, 0.025603978f };
constexpr float crossFeedIntoASeconds = 0.10628003f;
constexpr float crossFeedIntoBSeconds = 0.1249958f;
constexpr float crossfadeSeconds = 0.01f;

// Output taps: left reads a1, a1, a3, a2, b1, b2, b3; right reads b1, b1,
// b3, a1, b2, a2, a3; the first three of each add, the other four subtract.
constexpr std::array<float, 7> tapsLeftSeconds { 0.008937872f, 0.09992944f, 0.06706764f, 0.06427875f,
                                                  0.06686603f, 0.006283391f, 0.03581869f };
constexpr std::array<float, 7> tapsRightSeconds { 0.01186116f, 0.121870905f, 0.08981553f, 0.070931755f,
                                                   0.041262053f, 0.011256342f, 0.0040657236f };
constexpr float outputGain = 0.6f;

// Every line must hold its longest delay at 192000 Hz.
constexpr bool fitsAt192k (float seconds, double lineSize) { return 192000.0 * seconds + 2.0 < lineSize; }
// At 192000 Hz the longest diffuser delay is about 2518 samples, well inside 4096, and the longest
// tank delay about 28728, inside 32768.
static_assert (fitsAt192k (0.0131169f, 4096.0), "diffuser lines");
static_assert (fitsAt192k (0.14962535f, 32768.0) && fitsAt192k (0.121870905f, 32768.0) && fitsAt192k (0.1249958f, 32768.0),
               "tank lines");

struct ParameterSpec
{
    const char* order;
    const char* label;
    // Pointer to the parameter's field, so a single table serves buildUserInterface and
    // instanceResetUserInterface.
    float FVerbDSP::*field;
    const char* symbol;
    const char* unit;
    float init, min, max, step;
    bool logScale;
};

const std::array<ParameterSpec, 11> parameterSpecs { {
    { "01", "Predelay", &FVerbDSP::predelay, "predelay", "ms", 0.0f, 0.0f, 300.0f, 1.0f, false },
    { "02", "Input amount", &FVerbDSP::input, "input", "%", 100.0f, 0.0f, 100.0f, 0.01f, false },
    { "03", "Input low-pass cutoff", &FVerbDSP::input_lowpass, "input_lowpass", "Hz", 10000.0f, 1.0f, 20000.0f, 1.0f, true },
    { "04", "Input high-pass cutoff", &FVerbDSP::input_highpass, "input_highpass", "Hz", 100.0f, 1.0f, 1000.0f, 1.0f, true },
    { "05", "Input diffusion 1", &FVerbDSP::input_diffusion_1, "input_diffusion_1", "%", 75.0f, 0.0f, 100.0f, 0.01f, false },
    { "06", "Input diffusion 2", &FVerbDSP::input_diffusion_2, "input_diffusion_2", "%", 62.5f, 0.0f, 100.0f, 0.01f, false },
    { "07", "Tail density", &FVerbDSP::tail_density, "tail_density", "%", 70.0f, 0.0f, 100.0f, 0.01f, false },
    { "08", "Decay", &FVerbDSP::decay, "decay", "%", 50.0f, 0.0f, 100.0f, 0.01f, false },
    { "09", "Damping", &FVerbDSP::damping, "damping", "Hz", 5500.0f, 10.0f, 20000.0f, 1.0f, true },
    { "10", "Modulator frequency", &FVerbDSP::mod_frequency, "mod_frequency", "Hz", 1.0f, 0.01f, 4.0f, 0.01f, false },
    { "11", "Modulator depth", &FVerbDSP::mod_depth, "mod_depth", "ms", 0.5f, 0.0f, 10.0f, 0.1f, false },
} };

// The mappings behind the public helpers, here so the per-sample loop
// inlines them.
int predelayLength (float seconds, float rate) noexcept
{
    // 300 ms at 48000 Hz: 0.3 x 48000 gives 14400 samples.
    return truncatedLength (seconds * rate, maxDelay);
}

float allpassGainForDecay (float decayGain) noexcept
{
    // Decay 0.2 gives 0.35; decay 0.5 gives 0.65, held at 0.5; decay 0 gives 0.25.
    return std::min (std::max (decayGain + 0.15f, 0.25f), 0.5f);
}

float poleFor (float hz, float rate) noexcept
{
    // At 48000 Hz, 5500 Hz gives exp(-0.72), about 0.487; a higher frequency gives a smaller pole
    // and less smoothing.
    return std::exp (-twoPi * hz / rate);
}

// w := x - g z, y := g w + z, z being w of D samples ago.
template <typename LineType>
float diffuse (LineType& line, uint32_t counter, int delay, float gain, float x) noexcept
{
    // Read before write, so a delay of D returns the w stored D samples earlier.
    const float z = line.read (counter, delay);
    const float w = x - gain * z;
    line.write (counter, w);
    return gain * w + z;
}
} // namespace

FVerbDSP::FVerbDSP()
{
    // 2 x 5 input lines, 2 x 5 tank lines and 2 modulated lines take stagger values 0 to 21, all
    // below 32, so no two lines share an offset.
    uint32_t next = 0;
    for (auto& chain : inputs)
    {
        chain.predelay.stagger (next++);
        for (auto& line : chain.diffusers)
            line.stagger (next++);
    }
    for (auto& half : halves)
        for (auto* line : { &half.delay, &half.allpass, &half.tap1, &half.tap2, &half.tap3 })
            line->stagger (next++);
    for (auto& half : halves)
        half.modulated.stagger (next++);

    // Constants are not set here: lengths stay zero and sine stays null until init, and compute
    // writes silence until then.
    instanceResetUserInterface();
    instanceClear();
}

int FVerbDSP::predelaySamples (float seconds, float rate) noexcept
{
    return predelayLength (seconds, rate);
}

float FVerbDSP::secondAllpassGain (float decayGain) noexcept
{
    return allpassGainForDecay (decayGain);
}

float FVerbDSP::onePolePole (float hz, float rate) noexcept
{
    return poleFor (hz, rate);
}

void FVerbDSP::buildUserInterface (UI* ui)
{
    ui->openVerticalBox ("fverb");
    for (const auto& spec : parameterSpecs)
    {
        // The zones handed to the UI are addresses of this object's own fields.
        float* zone = &(this->*spec.field);
        ui->declare (zone, spec.order, "");
        ui->declare (zone, "symbol", spec.symbol);
        ui->declare (zone, "unit", spec.unit);
        if (spec.logScale)
            ui->declare (zone, "scale", "log");
        ui->addHorizontalSlider (spec.label, zone, spec.init, spec.min, spec.max, spec.step);
    }
    ui->closeBox();
}

void FVerbDSP::init (int rate)
{
    // Must come first: compute treats a null table as not initialised.
    sine = sharedSineTable();
    instanceInit (rate);
}

void FVerbDSP::instanceInit (int rate)
{
    // Resetting the interface puts every parameter back at its initial value, so fields written
    // before instanceInit are lost.
    instanceConstants (rate);
    instanceResetUserInterface();
    instanceClear();
}

void FVerbDSP::instanceConstants (int rate)
{
    sampleRate = rate;
    // Rates are held to 1 .. 192000, the range the line sizes are checked against; sampleRate
    // keeps the value as given.
    fs = std::min (std::max (static_cast<float> (rate), 1.0f), 192000.0f);
    // At 48000 Hz c is about 0.00092, so a smoothed value covers about 63% of a step in roughly
    // 1088 samples, about 23 ms.
    smoothing = 44.1f / fs;

    const auto length = [this] (float seconds) { return truncatedLength (fs * seconds, maxDelay); };

    for (size_t i = 0; i < 4; ++i)
    {
        lengths.inputAllpassLeft[i] = length (inputAllpassLeftSeconds[i]);
        lengths.inputAllpassRight[i] = length (inputAllpassRightSeconds[i]);
    }
    for (size_t h = 0; h < 2; ++h)
    {
        lengths.tankAllpass[h] = length (tankAllpassSeconds[h]);
        lengths.tankDelay[h] = length (tankDelaySeconds[h]);
    }
    // The +1 keeps each cross-feed delay at one sample or more, which compute relies on when it
    // reads both before either half writes.
    lengths.crossFeedIntoA = std::min (length (crossFeedIntoASeconds) + 1, maxDelay);
    lengths.crossFeedIntoB = std::min (length (crossFeedIntoBSeconds) + 1, maxDelay);
    for (size_t t = 0; t < 7; ++t)
    {
        lengths.tapsLeft[t] = length (tapsLeftSeconds[t]);
        lengths.tapsRight[t] = length (tapsRightSeconds[t]);
    }
    lengths.crossfade = length (crossfadeSeconds);
    // At 48000 Hz the fade lasts 480 samples with step 1/480; if the length truncates to 0 the
    // step of 1 switches taps within one sample.
    crossfadeStep = lengths.crossfade > 0 ? 1.0f / static_cast<float> (lengths.crossfade) : 1.0f;
}

void FVerbDSP::instanceResetUserInterface()
{
    for (const auto& spec : parameterSpecs)
        this->*spec.field = spec.init;
}

void FVerbDSP::instanceClear()
{
    // With zero smoothed values, every parameter glides up from 0 after a clear; the input gain,
    // for one, starts silent.
    smoothed.fill (0.0f);
    lfoPhase = 0.0f;
    sampleCounter = 0;

    for (auto& chain : inputs)
    {
        chain.predelay.clear();
        chain.lowpass = chain.highpass = 0.0f;
        for (auto& line : chain.diffusers)
            line.clear();
    }

    for (auto& half : halves)
    {
        half.modulated.clear();
        half.crossfade = { 0, 0, 0.0f, 0.0f };
        half.modulatedRead = 0.0f;
        half.delay.clear();
        half.damping = 0.0f;
        half.allpass.clear();
        half.tap1.clear();
        half.tap2.clear();
        half.tap3.clear();
    }
}

dsp* FVerbDSP::clone()
{
    // Returns a newly constructed instance the caller owns: its parameters are the initial ones
    // and it needs init before it makes sound.
    return new FVerbDSP();
}

void FVerbDSP::metadata (Meta* meta)
{
    meta->declare ("name", "fverb");
    meta->declare ("version", "0.5");
    meta->declare ("description", "stereo plate reverb after Dattorro");
}

FVerbDSP::Smoothed FVerbDSP::getSmoothed() const noexcept
{
    return { smoothed[inputGainIndex], smoothed[predelayIndex], smoothed[lowpassIndex], smoothed[highpassIndex],
             smoothed[diffusion1Index], smoothed[diffusion2Index], smoothed[tailDensityIndex], smoothed[decayIndex],
             smoothed[dampingIndex], smoothed[modFrequencyIndex], smoothed[modDepthIndex] };
}

inline float FVerbDSP::readCrossfaded (TankHalf& half, int wantedDelay) noexcept
{
    auto& x = half.crossfade;

    // A new tap is taken only at the end of a fade.
    if (x.step == 0.0f)
    {
        // The taps alternate roles: at fade 0 tapA is heard and tapB is retargeted, at fade 1 tapB
        // is heard and tapA is retargeted, and changes asked for during a fade wait until it ends.
        if (x.fade <= 0.0f && wantedDelay != x.tapA)
        {
            x.tapB = wantedDelay;
            x.step = crossfadeStep;
        }
        else if (x.fade >= 1.0f && wantedDelay != x.tapB)
        {
            x.tapA = wantedDelay;
            x.step = -crossfadeStep;
        }
    }

    const float a = half.modulated.read (sampleCounter, x.tapA);
    const float b = half.modulated.read (sampleCounter, x.tapB);
    // With fade 0.25, the output is three quarters tapA plus one quarter tapB.
    const float value = a + x.fade * (b - a);

    // The fade is clamped to exactly 0 or 1 so the tests at the top match on the next call.
    if (x.step != 0.0f)
    {
        x.fade += x.step;
        if (x.fade >= 1.0f)
        {
            x.fade = 1.0f;
            x.step = 0.0f;
        }
        else if (x.fade <= 0.0f)
        {
            x.fade = 0.0f;
            x.step = 0.0f;
        }
    }

    return value;
}

inline float FVerbDSP::processHalf (TankHalf& half, float u, int tankDelay, int allpassDelay, float modulatedDelaySeconds,
                             float tailDensity, float decayGain, float dampingPole, float secondGain) noexcept
{
    const uint32_t n = sampleCounter;

    // Modulated allpass, in the opposite sign convention.
    const float z = half.modulatedRead;
    const float w = u + tailDensity * z;
    const float y = z - tailDensity * w;
    half.modulated.write (n, w);
    // Minus one because the value read here is used as z only on the next sample, so the total
    // delay becomes trunc(seconds x fs); with no modulation at 48000 Hz half A wants 1463.
    const int wanted = std::max (truncatedLength (modulatedDelaySeconds * fs, maxDelay) - 1, 0);
    half.modulatedRead = readCrossfaded (half, wanted);
    half.tap1.write (n, y);

    half.delay.write (n, y);
    const float v = half.delay.read (n, tankDelay);
    // Scaling by 1 - pole gives a gain of one at DC, so damping changes only the highs.
    half.damping = v + dampingPole * half.damping;
    const float damped = (1.0f - dampingPole) * half.damping;
    half.tap2.write (n, damped);

    // Decay scales the signal once per pass round the tank, before the second allpass.
    const float x2 = damped * decayGain;
    const float z2 = half.allpass.read (n, allpassDelay);
    const float w2 = x2 + secondGain * z2;
    const float y2 = z2 - secondGain * w2;
    half.allpass.write (n, w2);
    half.tap3.write (n, y2);
    return y2;
}

void FVerbDSP::compute (int count, float** inputBuffers, float** outputBuffers)
{
    // The buffers are not checked; two inputs and two outputs of count samples each are required.
    if (count <= 0)
        return;

    if (sine == nullptr)
    {
        std::fill_n (outputBuffers[0], count, 0.0f);
        std::fill_n (outputBuffers[1], count, 0.0f);
        return;
    }

    // The fields hold still during a block: convert them once.
    std::array<float, parameterCount> target {};
    // Percentages become 0 .. 1, milliseconds become seconds and cutoffs become poles, so
    // smoothing runs in the units the loop uses.
    target[inputGainIndex] = input / 100.0f;
    target[predelayIndex] = predelay / 1000.0f;
    target[lowpassIndex] = poleFor (input_lowpass, fs);
    target[highpassIndex] = poleFor (input_highpass, fs);
    target[diffusion1Index] = input_diffusion_1 / 100.0f;
    target[diffusion2Index] = input_diffusion_2 / 100.0f;
    target[tailDensityIndex] = tail_density / 100.0f;
    target[decayIndex] = decay / 100.0f;
    target[dampingIndex] = poleFor (damping, fs);
    target[modFrequencyIndex] = mod_frequency;
    target[modDepthIndex] = mod_depth / 1000.0f;


    const float* inLeft = inputBuffers[0];
    const float* inRight = inputBuffers[1];
    float* outLeft = outputBuffers[0];
    float* outRight = outputBuffers[1];
    auto& a = halves[0];
    auto& b = halves[1];
    const auto& tl = lengths.tapsLeft;
    const auto& tr = lengths.tapsRight;

    // Kept in locals through the loop: the compiler cannot tell the member
    // from the delay lines that every sample writes.
    auto smooth = smoothed;
    // For the same reason as the copy above; the constant does not change during the block.
    const float c = smoothing;

    for (int i = 0; i < count; ++i)
    {
        // y := (1 - c) y + c target, written so that rounding 1 - c does
        // not bias where y comes to rest.
        for (size_t p = 0; p < parameterCount; ++p)
            smooth[p] += c * (target[p] - smooth[p]);

        const float gain = smooth[inputGainIndex];
        // Derived each sample from the smoothed seconds, so predelay changes glide instead of
        // jumping.
        const int predelayFrames = predelayLength (smooth[predelayIndex], fs);
        const float lowpassPole = smooth[lowpassIndex];
        const float highpassPole = smooth[highpassIndex];
        const float d1 = smooth[diffusion1Index];
        const float d2 = smooth[diffusion2Index];
        const uint32_t n = sampleCounter;

        const float dry[2] = { inLeft[i], inRight[i] };
        float diffused[2];
        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto& chain = inputs[ch];
            const auto& allpassLengths = ch == 0 ? lengths.inputAllpassLeft : lengths.inputAllpassRight;

            // The write comes before the read, so a predelay of 0 passes the current sample
            // through unchanged.
            chain.predelay.write (n, dry[ch] * gain);
            const float v = chain.predelay.read (n, predelayFrames);
            chain.lowpass = v + lowpassPole * chain.lowpass;
            const float u = (1.0f - lowpassPole) * chain.lowpass;
            const float previous = chain.highpass;
            chain.highpass = u + highpassPole * previous;
            // Difference of successive states, giving zero gain at DC; the (1 + pole) / 2 factor
            // makes the gain one at the Nyquist frequency.
            float x = (chain.highpass - previous) * (1.0f + highpassPole) * 0.5f;

            x = diffuse (chain.diffusers[0], n, allpassLengths[0], d1, x);
            x = diffuse (chain.diffusers[1], n, allpassLengths[1], d1, x);
            x = diffuse (chain.diffusers[2], n, allpassLengths[2], d2, x);
            diffused[ch] = diffuse (chain.diffusers[3], n, allpassLengths[3], d2, x);
        }

        // The phase stays in 0 .. 1; at 1 Hz and 48000 Hz it advances about 0.0000208 per sample.
        lfoPhase = fractionalPart (lfoPhase + smooth[modFrequencyIndex] / fs);
        // The quarter-cycle offset puts half A's modulation 90 degrees ahead of half B's; phase
        // 0.5 gives index 32768.
        const float lfoA = sine[truncatedLength (fractionalPart (lfoPhase + 0.25f) * sineSize, sineSize - 1)];
        const float lfoB = sine[truncatedLength (lfoPhase * sineSize, sineSize - 1)];

        const float depth = smooth[modDepthIndex];
        const float tailDensity = smooth[tailDensityIndex];
        const float decayGain = smooth[decayIndex];
        const float dampingPole = smooth[dampingIndex];
        // Derived from the smoothed decay each sample, so the second allpass follows decay
        // changes.
        const float secondGain = allpassGainForDecay (decayGain);

        // Both cross-feeds are at least a sample old, so reading them before
        // either half writes changes nothing.
        const float feedIntoA = b.tap3.read (n, lengths.crossFeedIntoA);
        const float feedIntoB = a.tap3.read (n, lengths.crossFeedIntoB);

        // The halves take the left and right diffused signals respectively and are coupled only
        // through the cross-feeds read above.
        processHalf (a, diffused[0] + decayGain * feedIntoA, lengths.tankDelay[0], lengths.tankAllpass[0],
                     depth * lfoA + modulatedBaseSeconds[0], tailDensity, decayGain, dampingPole, secondGain);
        processHalf (b, diffused[1] + decayGain * feedIntoB, lengths.tankDelay[1], lengths.tankAllpass[1],
                     depth * lfoB + modulatedBaseSeconds[1], tailDensity, decayGain, dampingPole, secondGain);

        // Read after both halves have written at n, so a tap length of 0 would return the current
        // sample.
        outLeft[i] = outputGain
                     * (a.tap1.read (n, tl[0]) + a.tap1.read (n, tl[1]) + a.tap3.read (n, tl[2]) - a.tap2.read (n, tl[3])
                        - b.tap1.read (n, tl[4]) - b.tap2.read (n, tl[5]) - b.tap3.read (n, tl[6]));
        outRight[i] = outputGain
                      * (b.tap1.read (n, tr[0]) + b.tap1.read (n, tr[1]) + b.tap3.read (n, tr[2]) - a.tap1.read (n, tr[3])
                         - b.tap2.read (n, tr[4]) - a.tap2.read (n, tr[5]) - a.tap3.read (n, tr[6]));

        // The counter wraps at 2^32; every line size divides 2^32, so masked indices stay
        // continuous across the wrap.
        ++sampleCounter;
    }

    // Stored back only at the end, so getSmoothed returns the values reached after the last
    // finished block.
    smoothed = smooth;
}

} // namespace kelo
