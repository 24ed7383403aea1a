/*
 * Tests the FVerbDSP reverb and the ReverbRunner that feeds it from the engine's double-precision
 * bus. Noise supplies repeatable input, StereoRun pushes stereo signals through compute in blocks,
 * and settle runs silence until the parameter smoothers reach their targets before values are
 * read. The tests cover rate-dependent delay lengths, runner preparation and its fixed values, the
 * parameter description, smoothed conversions, predelay timing, decay recirculation, glide speed
 * and long-run stability. They also check that processing allocates nothing, that the runner
 * matches the DSP exactly, and that instances built on separate threads behave alike.
 */
#include "FVerbDSP.h"
#include "ReverbRunner.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

// Deterministic white noise in -1 .. 1.
class Noise
{
public:
    float next() noexcept
    {
        // This is a linear congruential step that wraps modulo 2^32. The top 24 bits, scaled by
        // 2^-23, lie in 0 to just under 2, so subtracting 1 gives −1 to just under 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / static_cast<float> (1u << 23) - 1.0f;
    }

private:
    // Because the seed is fixed, every Noise instance produces the same sequence. The tests that
    // compare two runs depend on this.
    uint32_t state = 12345;
};

// Runs a DSP over a stereo signal in blocks, keeping the output.
struct StereoRun
{
    std::vector<float> left, right;

    // The block count comes from inLeft, so inRight must be at least as long.
    StereoRun (FVerbDSP& reverb, const std::vector<float>& inLeft, const std::vector<float>& inRight, int blockSize = 512)
        : left (inLeft.size()), right (inRight.size())
    {
        for (size_t done = 0; done < inLeft.size();)
        {
            // The last block can be short: 48000 samples in 512-frame blocks gives 93 full blocks
            // and one of 384.
            const auto count = std::min<size_t> (static_cast<size_t> (blockSize), inLeft.size() - done);
            // compute takes arrays of non-const float pointers, so the const input data is cast to
            // fit.
            float* ins[2] = { const_cast<float*> (inLeft.data() + done), const_cast<float*> (inRight.data() + done) };
            float* outs[2] = { left.data() + done, right.data() + done };
            reverb.compute (static_cast<int> (count), ins, outs);
            done += count;
        }
    }
};

std::unique_ptr<FVerbDSP> reverbAt (int rate)
{
    auto reverb = std::make_unique<FVerbDSP>();
    // init must run before any other call, since it sets the rate that the delay lengths and
    // smoothers use.
    reverb->init (rate);
    return reverb;
}

// Lets every smoother reach its target (about 50 time constants).
void settle (FVerbDSP& reverb)
{
    // One second of silence at the DSP's own rate is run through and the output discarded, so only
    // the internal state changes.
    const std::vector<float> silence (static_cast<size_t> (reverb.getSampleRate()), 0.0f);
    StereoRun (reverb, silence, silence);
}

size_t firstNonZero (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return i;
    // When every sample is zero, the size is returned, which places the onset past the end.
    return samples.size();
}

double energy (const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    // The squares are summed in double over the half-open range from to to.
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return sum;
}

// Each rate's delay lengths are compared field by field against exact tables. getSampleRate must
// report the integer rate given to init.
TEST (FVerbDSPTest, DelayLengthsFollowTheRate)
{
    using L = FVerbDSP::DelayLengths;
    const struct
    {
        int rate;
        L expected;
    } cases[] = {
        { 48000, { { 222, 177, 629, 433 }, { 235, 167, 592, 460 }, { 4283, 2903 }, { 6801, 7182 }, 5102, 6000,
                   { 429, 4796, 3219, 3085, 3209, 301, 1719 }, { 569, 5849, 4311, 3404, 1980, 540, 195 }, 480 } },
        { 44100, { { 204, 163, 578, 398 }, { 216, 153, 544, 422 }, { 3935, 2667 }, { 6248, 6598 }, 4687, 5513,
                   { 394, 4406, 2957, 2834, 2948, 277, 1579 }, { 523, 5374, 3960, 3128, 1819, 496, 179 }, 441 } },
        { 96000, { { 444, 355, 1259, 866 }, { 471, 334, 1185, 920 }, { 8567, 5806 }, { 13602, 14364 }, 10203, 12000,
                   { 858, 9593, 6438, 6170, 6419, 603, 3438 }, { 1138, 11699, 8622, 6809, 3961, 1080, 390 }, 960 } },
        { 192000, { { 888, 711, 2518, 1733 }, { 943, 669, 2371, 1840 }, { 17134, 11612 }, { 27205, 28728 }, 20406, 24000,
                    { 1716, 19186, 12876, 12341, 12838, 1206, 6877 }, { 2277, 23399, 17244, 13618, 7922, 2161, 780 }, 1920 } },
    };

    for (const auto& c : cases)
    {
        const auto reverb = reverbAt (c.rate);
        const auto& got = reverb->getDelayLengths();
        const auto& want = c.expected;
        const auto rate = std::to_string (c.rate) + " Hz";
        EXPECT_EQ (got.inputAllpassLeft, want.inputAllpassLeft) << rate;
        EXPECT_EQ (got.inputAllpassRight, want.inputAllpassRight) << rate;
        EXPECT_EQ (got.tankAllpass, want.tankAllpass) << rate;
        EXPECT_EQ (got.tankDelay, want.tankDelay) << rate;
        EXPECT_EQ (got.crossFeedIntoA, want.crossFeedIntoA) << rate;
        EXPECT_EQ (got.crossFeedIntoB, want.crossFeedIntoB) << rate;
        EXPECT_EQ (got.tapsLeft, want.tapsLeft) << rate;
        EXPECT_EQ (got.tapsRight, want.tapsRight) << rate;
        EXPECT_EQ (got.crossfade, want.crossfade) << rate;
        EXPECT_EQ (reverb->getSampleRate(), c.rate);
    }

    // Rates beyond 192000 Hz keep their number but run with 192000 Hz lengths.
    const auto fast = reverbAt (384000);
    // The reported rate stays 384000 even though the lengths come from the 192000 Hz table.
    EXPECT_EQ (fast->getSampleRate(), 384000);
    EXPECT_EQ (fast->getDelayLengths().tankDelay, (std::array<int, 2> { 27205, 28728 }));
}

TEST (FVerbDSPTest, RunnerPreparesAtTheEngineRateOr48000)
{
    const struct
    {
        double rate;
        int expected;
    } cases[] = { { 0.0, 48000 }, { -1.0, 48000 }, { std::nan (""), 48000 }, { 44100.9, 44100 }, { 96000.0, 96000 } };

    for (const auto& c : cases)
    {
        ReverbRunner runner;
        // No DSP exists until prepare runs. Afterwards getCapacity reports the requested block
        // size.
        EXPECT_EQ (runner.getDsp(), nullptr);
        runner.prepare (c.rate, 256);
        ASSERT_NE (runner.getDsp(), nullptr);
        EXPECT_EQ (runner.getDsp()->getSampleRate(), c.expected) << c.rate;
        EXPECT_EQ (runner.getCapacity(), 256u);
    }

    ReverbRunner runner;
    // Even with rate 0 and capacity 0, prepare builds a DSP, and its lengths match the 48000 Hz
    // table.
    runner.prepare (0.0, 0);
    EXPECT_EQ (runner.getDsp()->getDelayLengths().tankDelay, (std::array<int, 2> { 6801, 7182 }));
    EXPECT_EQ (runner.getCapacity(), 0u);

    // The bus's fixed values; the rest keep their initial values.
    const auto* reverb = runner.getDsp();
    EXPECT_EQ (reverb->predelay, 150.0f);
    EXPECT_EQ (reverb->decay, 82.0f);
    EXPECT_EQ (reverb->tail_density, 80.0f);
    EXPECT_EQ (reverb->input_diffusion_1, 70.0f);
    EXPECT_EQ (reverb->input_diffusion_2, 75.0f);
    EXPECT_EQ (reverb->damping, 5500.0f);

    // A second prepare keeps the object and never shrinks the buffers.
    runner.prepare (48000.0, 1024);
    runner.prepare (48000.0, 64);
    // Comparing pointers shows the same DSP object survives the second prepare. The capacity stays
    // at the largest request, 1024.
    EXPECT_EQ (runner.getDsp(), reverb);
    EXPECT_EQ (runner.getCapacity(), 1024u);
}

// Records the parameter description.
struct DescriptionRecorder : UI, Meta
{
    struct Slider
    {
        std::string label, order, symbol, unit, scale;
        float* zone;
        float init, min, max, step;
    };
    // Each declare (zone, key, value) call before a slider fills pending. addHorizontalSlider then
    // completes that entry, stores it and resets pending for the next slider.
    std::vector<Slider> sliders;
    Slider pending;
    std::vector<std::string> boxes;
    std::vector<std::pair<std::string, std::string>> meta;

    void openVerticalBox (const char* label) override { boxes.push_back (std::string ("open ") + label); }
    void closeBox() override { boxes.push_back ("close"); }
    // Any key other than symbol, unit or scale is taken as the slider's order, such as 01, and its
    // value is ignored.
    void declare (float*, const char* key, const char* value) override
    {
        const std::string k = key;
        if (k == "symbol") pending.symbol = value;
        else if (k == "unit") pending.unit = value;
        else if (k == "scale") pending.scale = value;
        else pending.order = k;
    }
    void addHorizontalSlider (const char* label, float* zone, float init, float min, float max, float step) override
    {
        pending.label = label;
        pending.zone = zone;
        pending.init = init;
        pending.min = min;
        pending.max = max;
        pending.step = step;
        sliders.push_back (pending);
        pending = {};
    }
    // This two-argument overload is the Meta one and gathers the DSP's global key/value pairs.
    void declare (const char* key, const char* value) override { meta.emplace_back (key, value); }
};

// The DSP must open a single box named fverb and describe eleven sliders in order. Each slider's
// zone must point at the matching member, and each member must hold its init value after init.
TEST (FVerbDSPTest, DescribesItsElevenParameters)
{
    auto reverb = reverbAt (48000);
    DescriptionRecorder recorder;
    reverb->buildUserInterface (&recorder);

    const struct
    {
        const char* order;
        const char* label;
        float FVerbDSP::*field;
        const char* symbol;
        const char* unit;
        float init, min, max, step;
        const char* scale;
    } expected[] = {
        { "01", "Predelay", &FVerbDSP::predelay, "predelay", "ms", 0, 0, 300, 1, "" },
        { "02", "Input amount", &FVerbDSP::input, "input", "%", 100, 0, 100, 0.01f, "" },
        { "03", "Input low-pass cutoff", &FVerbDSP::input_lowpass, "input_lowpass", "Hz", 10000, 1, 20000, 1, "log" },
        { "04", "Input high-pass cutoff", &FVerbDSP::input_highpass, "input_highpass", "Hz", 100, 1, 1000, 1, "log" },
        { "05", "Input diffusion 1", &FVerbDSP::input_diffusion_1, "input_diffusion_1", "%", 75, 0, 100, 0.01f, "" },
        { "06", "Input diffusion 2", &FVerbDSP::input_diffusion_2, "input_diffusion_2", "%", 62.5f, 0, 100, 0.01f, "" },
        { "07", "Tail density", &FVerbDSP::tail_density, "tail_density", "%", 70, 0, 100, 0.01f, "" },
        { "08", "Decay", &FVerbDSP::decay, "decay", "%", 50, 0, 100, 0.01f, "" },
        { "09", "Damping", &FVerbDSP::damping, "damping", "Hz", 5500, 10, 20000, 1, "log" },
        { "10", "Modulator frequency", &FVerbDSP::mod_frequency, "mod_frequency", "Hz", 1, 0.01f, 4, 0.01f, "" },
        { "11", "Modulator depth", &FVerbDSP::mod_depth, "mod_depth", "ms", 0.5f, 0, 10, 0.1f, "" },
    };

    EXPECT_EQ (recorder.boxes, (std::vector<std::string> { "open fverb", "close" }));
    ASSERT_EQ (recorder.sliders.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& got = recorder.sliders[i];
        const auto& want = expected[i];
        EXPECT_EQ (got.order, want.order);
        EXPECT_EQ (got.label, want.label);
        // The member pointer resolves to the field's address in this instance, so writing through
        // the slider's zone changes the DSP parameter itself.
        EXPECT_EQ (got.zone, &(reverb.get()->*want.field)) << want.label;
        EXPECT_EQ (got.symbol, want.symbol);
        EXPECT_EQ (got.unit, want.unit);
        EXPECT_EQ (got.scale, want.scale) << want.label;
        EXPECT_EQ (got.init, want.init) << want.label;
        EXPECT_EQ (got.min, want.min) << want.label;
        EXPECT_EQ (got.max, want.max) << want.label;
        EXPECT_EQ (got.step, want.step) << want.label;
        EXPECT_EQ (reverb.get()->*want.field, want.init) << "init resets " << want.label;
    }

    // The metadata pairs are searched for anywhere in the list, so their order and any extra
    // entries don't matter.
    reverb->metadata (&recorder);
    EXPECT_NE (std::find (recorder.meta.begin(), recorder.meta.end(), std::make_pair (std::string ("name"), std::string ("fverb"))),
               recorder.meta.end());
    EXPECT_NE (std::find (recorder.meta.begin(), recorder.meta.end(), std::make_pair (std::string ("version"), std::string ("0.5"))),
               recorder.meta.end());
}

TEST (FVerbDSPTest, ParametersSettleOnTheirConvertedValues)
{
    auto reverb = reverbAt (48000);
    reverb->predelay = 120.0f;
    reverb->input = 40.0f;
    reverb->input_lowpass = 2000.0f;
    reverb->input_highpass = 300.0f;
    reverb->input_diffusion_1 = 20.0f;
    reverb->input_diffusion_2 = 90.0f;
    reverb->tail_density = 55.0f;
    reverb->decay = 100.0f;
    reverb->damping = 10.0f;
    reverb->mod_frequency = 3.0f;
    reverb->mod_depth = 7.0f;
    settle (*reverb);

    // A cutoff becomes a one-pole coefficient exp(−2π f / 48000). For example, 2000 Hz gives
    // exp(−0.2618) ≈ 0.770.
    const auto pole = [] (double hz) { return std::exp (-2.0 * 3.141592653589793 * hz / 48000.0); };
    const auto s = reverb->getSmoothed();
    const struct
    {
        const char* name;
        float got;
        // The conversions under test: milliseconds become seconds (120 becomes 0.12), percentages
        // become fractions (40 becomes 0.4), and frequencies become poles.
        double expected;
    } cases[] = {
        { "predelay seconds", s.predelaySeconds, 0.12 },
        { "input gain", s.inputGain, 0.4 },
        { "low-pass pole", s.lowpassPole, pole (2000.0) },
        { "high-pass pole", s.highpassPole, pole (300.0) },
        { "diffusion 1", s.diffusion1, 0.2 },
        { "diffusion 2", s.diffusion2, 0.9 },
        { "tail density", s.tailDensity, 0.55 },
        { "decay", s.decay, 1.0 },
        { "damping pole", s.dampingPole, pole (10.0) },
        { "modulator frequency", s.modFrequencyHz, 3.0 },
        { "modulator depth seconds", s.modDepthSeconds, 0.007 },
    };

    // Single-precision smoothing stops moving once c x (target - y) drops
    // below half a unit in the last place of y, so it rests up to about
    // ulp / (2c) (3.3e-5 near 1) short of its target.
    for (const auto& c : cases)
        EXPECT_NEAR (c.got, c.expected, 5e-5 * std::max (1.0, c.expected)) << c.name;
}

TEST (FVerbDSPTest, PredelayMapsToSamplesUpToTheLimit)
{
    const struct
    {
        float seconds, fs;
        int samples;
    } cases[] = {
        { 0.3f, 48000.0f, 14400 },
        { 0.0f, 48000.0f, 0 },
        { 0.3f, 192000.0f, 57600 },  // 300 ms, the largest predelay, stays within the limit
        { 0.35f, 192000.0f, 65536 }, // beyond it (about 341 ms at 192000 Hz) it is cut
        { -0.1f, 48000.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 48000.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FVerbDSP::predelaySamples (c.seconds, c.fs), c.samples) << c.seconds << " s at " << c.fs;

    // The first output of an impulse comes the predelay after the earliest
    // tap (429 samples at 48000 Hz). The smoothed predelay rests a hair
    // short of 300 ms (see above), a sample or two short of 14400.
    const auto onset = [] (float predelayMs, int* smoothedSamples)
    {
        auto reverb = reverbAt (48000);
        reverb->predelay = predelayMs;
        settle (*reverb);
        *smoothedSamples = FVerbDSP::predelaySamples (reverb->getSmoothed().predelaySeconds, 48000.0f);
        // The impulse goes into the left input only. 20000 samples cover the latest expected
        // onset, 429 + 14400 = 14829.
        std::vector<float> impulse (20000, 0.0f), silence (20000, 0.0f);
        impulse[0] = 1.0f;
        return static_cast<int> (firstNonZero (StereoRun (*reverb, impulse, silence).left));
    };
    int none = -1, longest = -1;
    EXPECT_EQ (onset (0.0f, &none), 429);
    EXPECT_EQ (none, 0);
    const int delayed = onset (300.0f, &longest);
    // The onset shifts by exactly the predelay in samples that the settled smoother produces, not
    // by the nominal 14400.
    EXPECT_EQ (delayed, 429 + longest);
    EXPECT_GE (longest, 14395);
    EXPECT_LE (longest, 14400);
}

TEST (FVerbDSPTest, DecaySetsTheRecirculation)
{
    const struct
    {
        // The gain rises from 0.25 to a ceiling of 0.5, which is already reached at 0.35 and stays
        // there up to 1.
        float decay, gain;
    } gains[] = { { 0.0f, 0.25f }, { 0.05f, 0.25f }, { 0.2f, 0.35f }, { 0.35f, 0.5f }, { 1.0f, 0.5f } };
    for (const auto& g : gains)
        EXPECT_FLOAT_EQ (FVerbDSP::secondAllpassGain (g.decay), g.gain) << g.decay;

    // With decay 0 nothing crosses between the halves: the tail is only the
    // modulated allpasses' ringing and is gone within a second; with decay it
    // circulates for seconds.
    const auto lateShare = [] (float decay)
    {
        auto reverb = reverbAt (48000);
        reverb->decay = decay;
        settle (*reverb);
        std::vector<float> impulse (3 * 48000, 0.0f);
        impulse[0] = 1.0f;
        const StereoRun run (*reverb, impulse, impulse);
        // The late share is the energy from 2 s to 3 s, divided by the energy over the whole 3 s,
        // with both channels summed.
        return (energy (run.left, 96000, 144000) + energy (run.right, 96000, 144000))
               / (energy (run.left, 0, 144000) + energy (run.right, 0, 144000));
    };
    EXPECT_LT (lateShare (0.0f), 1e-12);
    // 82 is the bus's own decay setting.
    EXPECT_GT (lateShare (82.0f), 1e-4);
}

TEST (FVerbDSPTest, LowpassStepGlidesIn)
{
    auto reverb = reverbAt (48000);
    settle (*reverb);
    // The settled pole for the default 10000 Hz low-pass is the starting point, and the glide is
    // measured as the fraction travelled toward the 100 Hz pole.
    const float from = reverb->getSmoothed().lowpassPole;
    const float to = FVerbDSP::onePolePole (100.0f, 48000.0f);
    reverb->input_lowpass = 100.0f;

    // The DSP keeps running across calls, so the counts add up: 1, then 1088, then 13088 samples
    // in total.
    const auto progressAfter = [&] (size_t frames)
    {
        const std::vector<float> silence (frames, 0.0f);
        StereoRun (*reverb, silence, silence);
        return (reverb->getSmoothed().lowpassPole - from) / (to - from);
    };

    // c = 44.1 / 48000: a time constant of 1088 samples, about 23 ms.
    EXPECT_LT (progressAfter (1), 0.001);
    // At 1088 samples, about one time constant of 1 / c ≈ 1088.4, an exponential glide covers 1 −
    // e^-1 ≈ 0.632 of the way.
    const float afterOneTimeConstant = progressAfter (1087);
    EXPECT_GT (afterOneTimeConstant, 0.6);
    EXPECT_LT (afterOneTimeConstant, 0.66);
    // 13088 samples is about 12 time constants, leaving roughly e^-12 ≈ 6e-6 of the step.
    EXPECT_GT (progressAfter (12000), 0.9999);
}

// Long noise at the largest decay stays finite and bounded, and the tail
// dies away once the input stops. At decay 100 the tank passes its lowest
// frequencies with a loop gain of almost 1, so that tail fades slowly.
TEST (FVerbDSPTest, MaximumDecayStaysStableAndDecays)
{
    ReverbRunner runner;
    runner.prepare (48000.0, 1024);
    auto& reverb = *runner.getDsp();
    // This overrides the runner's bus decay of 82 while keeping its other fixed values.
    reverb.decay = 100.0f;

    constexpr size_t rate = 48000;
    Noise noise;
    // The signal is 20 s long: noise for the first 10 s, then silence. Left and right take
    // alternate draws, so the channels differ.
    std::vector<float> left (20 * rate, 0.0f), right (20 * rate, 0.0f);
    for (size_t i = 0; i < 10 * rate; ++i)
    {
        left[i] = noise.next();
        right[i] = noise.next();
    }

    const StereoRun run (reverb, left, right);

    float peak = 0.0f;
    for (size_t i = 0; i < run.left.size(); ++i)
    {
        // ASSERT stops at the first non-finite sample, so a blow-up is reported only once.
        ASSERT_TRUE (std::isfinite (run.left[i]) && std::isfinite (run.right[i])) << "sample " << i;
        peak = std::max ({ peak, std::abs (run.left[i]), std::abs (run.right[i]) });
    }
    EXPECT_LT (peak, 20.0f);

    // Energy of two-second windows after the input stopped.
    const auto window = [&] (size_t s) { return energy (run.left, s * rate, (s + 2) * rate) + energy (run.right, s * rate, (s + 2) * rate); };
    // The windows start at 10, 12, 14, 16 and 18 s, and each must hold less energy than the one
    // before it.
    for (size_t s = 12; s < 20; s += 2)
        EXPECT_LT (window (s), window (s - 2)) << "second " << s;
    // The last window, 18 to 20 s, must be under 60 % of the first window after the input stops.
    EXPECT_LT (window (18), 0.6 * window (10));
}

TEST (FVerbDSPTest, ComputeAndProcessAllocateNothing)
{
    ReverbRunner runner;
    runner.prepare (48000.0, 1024);
    std::vector<double> inL (1024, 0.25), inR (1024, -0.25), outL (1024), outR (1024);

    // From this point, every allocation and lock wait is counted, covering 50 full blocks, a
    // 37-frame partial block, clear and setParameter.
    test::ScopedAllocationCounter counter;
    for (int block = 0; block < 50; ++block)
        runner.process (inL.data(), inR.data(), outL.data(), outR.data(), 1024);
    runner.process (inL.data(), inR.data(), outL.data(), outR.data(), 37);
    runner.clear();
    runner.setParameter (ReverbParameter::dampingHz, 3000.0);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.lockWaits(), 0u);
}

// The runner converts the bus's doubles, writes rather than adds, and runs
// blocks longer than its buffers in pieces with the same result.
TEST (FVerbDSPTest, RunnerMatchesTheDspOnLongBlocks)
{
    constexpr size_t frames = 3000;
    Noise noise;
    std::vector<double> inL (frames), inR (frames);
    std::vector<float> floatL (frames), floatR (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        inL[i] = noise.next();
        inR[i] = noise.next();
        floatL[i] = static_cast<float> (inL[i]);
        floatR[i] = static_cast<float> (inR[i]);
    }

    ReverbRunner runner;
    runner.prepare (48000.0, 1024);
    // The output is filled with 5.0 beforehand, so if the runner added to the output instead of
    // overwriting it, every sample would be off.
    std::vector<double> outL (frames, 5.0), outR (frames, 5.0);
    // 3000 frames exceed the 1024-frame capacity, so the runner works in pieces of 1024, 1024 and
    // 952. The direct DSP below runs the same input as one 3000-frame block.
    runner.process (inL.data(), inR.data(), outL.data(), outR.data(), frames);

    auto direct = std::make_unique<FVerbDSP>();
    direct->init (48000);
    // These mirror the bus values the runner sets in prepare; damping stays at its init value of
    // 5500.
    direct->predelay = 150.0f;
    direct->decay = 82.0f;
    direct->tail_density = 80.0f;
    direct->input_diffusion_1 = 70.0f;
    direct->input_diffusion_2 = 75.0f;
    const StereoRun expected (*direct, floatL, floatR, static_cast<int> (frames));

    for (size_t i = 0; i < frames; ++i)
    {
        // The runner's double output must equal the float result widened to double, bit for bit.
        ASSERT_EQ (outL[i], static_cast<double> (expected.left[i])) << i;
        ASSERT_EQ (outR[i], static_cast<double> (expected.right[i])) << i;
    }

    // setParameter clamps the percentage into 0 to 100, so 150 becomes 100 and −3 becomes 0.
    runner.setParameter (ReverbParameter::inputAmountPercent, 150.0);
    EXPECT_EQ (runner.getDsp()->input, 100.0f);
    runner.setParameter (ReverbParameter::inputAmountPercent, -3.0);
    EXPECT_EQ (runner.getDsp()->input, 0.0f);
    runner.setParameter (ReverbParameter::predelayMs, 280.0);
    EXPECT_EQ (runner.getDsp()->predelay, 280.0f);

    // Cleared and fed silence, the return is exactly silent.
    runner.clear();
    std::fill (inL.begin(), inL.end(), 0.0);
    std::fill (inR.begin(), inR.end(), 0.0);
    runner.process (inL.data(), inR.data(), outL.data(), outR.data(), frames);
    EXPECT_EQ (outL, std::vector<double> (frames, 0.0));
    EXPECT_EQ (outR, std::vector<double> (frames, 0.0));
}

// Instances on different threads initialise the one shared sine table
// safely and sound alike.
TEST (FVerbDSPTest, InstancesShareOneSineTableAcrossThreads)
{
    // Each thread writes only its own element of reverbs, so the vector is never shared between
    // writers.
    std::vector<std::unique_ptr<FVerbDSP>> reverbs (4);
    std::vector<std::thread> threads;
    for (auto& reverb : reverbs)
        threads.emplace_back ([&reverb] { reverb = reverbAt (48000); });
    for (auto& t : threads)
        t.join();

    Noise noise;
    std::vector<float> inL (4096), inR (4096);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = noise.next();
        inR[i] = noise.next();
    }
    const StereoRun first (*reverbs[0], inL, inR);
    // Every instance receives the same noise, so its output must exactly match the first
    // instance's.
    for (size_t r = 1; r < reverbs.size(); ++r)
    {
        const StereoRun other (*reverbs[r], inL, inR);
        EXPECT_EQ (other.left, first.left);
        EXPECT_EQ (other.right, first.right);
    }
}

} // namespace
} // namespace kelo
