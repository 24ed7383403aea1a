#pragma once

// A stereo figure-of-eight plate reverb (after Dattorro, 1997) in single
// precision: per channel a predelay, a one-pole low-pass and high-pass and
// four diffusing allpasses; then a tank of two cross-coupled halves, each a
// modulated allpass, a delay, a damping low-pass, the decay gain and a second
// allpass; the outputs are sums of fourteen taps.
//
// The object holds every delay line itself (about 3.4 MiB), so it is created
// once, on the heap, outside the audio thread; init and compute allocate
// nothing. Callers write the eleven parameter fields directly between blocks;
// the DSP does not clamp them. Not thread-safe: one thread computes.

#include <array>
#include <cstdint>

namespace kelo
{

// Receives the description of a DSP object's parameters.
class UI
{
public:
    virtual ~UI() = default;
    virtual void openVerticalBox (const char* label) = 0;
    virtual void closeBox() = 0;
    virtual void declare (float* zone, const char* key, const char* value) = 0;
    virtual void addHorizontalSlider (const char* label, float* zone, float init, float min, float max, float step) = 0;
};

// Receives a DSP object's descriptive key and value pairs.
class Meta
{
public:
    virtual ~Meta() = default;
    virtual void declare (const char* key, const char* value) = 0;
};

// A block-processing signal processor with float inputs and outputs.
class dsp
{
public:
    virtual ~dsp() = default;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface (UI* ui) = 0;
    virtual int getSampleRate() = 0;
    virtual void init (int sampleRate) = 0;
    virtual void instanceInit (int sampleRate) = 0;
    virtual void instanceConstants (int sampleRate) = 0;
    virtual void instanceResetUserInterface() = 0;
    virtual void instanceClear() = 0;
    virtual dsp* clone() = 0;
    virtual void metadata (Meta* meta) = 0;
    virtual void control() {}
    virtual void frame (float** inputs, float** outputs) {}
    virtual void compute (double dateMicroseconds, int count, float** inputs, float** outputs)
    {
        compute (count, inputs, outputs);
    }
    virtual void compute (int count, float** inputs, float** outputs) = 0;
};

class FVerbDSP : public dsp
{
public:
    FVerbDSP();

    FVerbDSP (const FVerbDSP&) = delete;
    FVerbDSP& operator= (const FVerbDSP&) = delete;

    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void buildUserInterface (UI* ui) override;
    int getSampleRate() override { return sampleRate; }
    // Fills the shared sine table (once per process), then instanceInit.
    void init (int sampleRate) override;
    void instanceInit (int sampleRate) override;
    void instanceConstants (int sampleRate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override;
    dsp* clone() override;
    void metadata (Meta* meta) override;
    using dsp::compute;
    // Input 0 and output 0 are the left channel. Before init it writes silence.
    void compute (int count, float** inputs, float** outputs) override;

    // The parameters in their natural units; instanceResetUserInterface
    // gives their initial values.
    float predelay = 0.0f;          // ms
    float input = 0.0f;             // %
    float input_lowpass = 0.0f;     // Hz
    float input_highpass = 0.0f;    // Hz
    float input_diffusion_1 = 0.0f; // %
    float input_diffusion_2 = 0.0f; // %
    float tail_density = 0.0f;      // %
    float decay = 0.0f;             // %
    float damping = 0.0f;           // Hz
    float mod_frequency = 0.0f;     // Hz
    float mod_depth = 0.0f;         // ms

    // Delay lengths in samples at the running rate.
    struct DelayLengths
    {
        std::array<int, 4> inputAllpassLeft {}, inputAllpassRight {};
        std::array<int, 2> tankAllpass {}; // half A, half B
        std::array<int, 2> tankDelay {};
        int crossFeedIntoA = 0, crossFeedIntoB = 0;
        std::array<int, 7> tapsLeft {}, tapsRight {};
        int crossfade = 0;
    };
    const DelayLengths& getDelayLengths() const noexcept { return lengths; }

    // The per-sample smoothed values the parameters map to.
    struct Smoothed
    {
        float inputGain, predelaySeconds, lowpassPole, highpassPole, diffusion1, diffusion2,
            tailDensity, decay, dampingPole, modFrequencyHz, modDepthSeconds;
    };
    Smoothed getSmoothed() const noexcept;

    // Predelay in samples: trunc(seconds x fs) limited to 0 .. 65536.
    static int predelaySamples (float seconds, float fs) noexcept;
    // Gain of each half's second allpass: decay + 0.15 limited to 0.25 .. 0.5.
    static float secondAllpassGain (float decay) noexcept;
    // The pole of a one-pole filter at hz: exp(-2 pi hz / fs).
    static float onePolePole (float hz, float fs) noexcept;

private:
    // Every line is a power of two long and written at the same counter, so
    // unstaggered they would all write into one cache set each sample. Each
    // line starts `stagger` cache lines into its storage instead, a
    // different number for every line.
    static constexpr uint32_t floatsPerCacheLine = 16;
    static constexpr uint32_t maxStagger = 32;

    template <uint32_t Size>
    struct Line
    {
        static_assert ((Size & (Size - 1)) == 0, "lines are indexed by masking");
        std::array<float, Size + maxStagger * floatsPerCacheLine> storage;
        uint32_t start = 0;

        float read (uint32_t counter, int delay) const noexcept
        {
            return storage[start + ((counter - static_cast<uint32_t> (delay)) & (Size - 1))];
        }
        void write (uint32_t counter, float value) noexcept { storage[start + (counter & (Size - 1))] = value; }
        void clear() noexcept { storage.fill (0.0f); }
        void stagger (uint32_t cacheLines) noexcept { start = (cacheLines % maxStagger) * floatsPerCacheLine; }
    };

    // Long enough for 65536 samples of delay; the others for every delay
    // at 192000 Hz.
    using LongLine = Line<131072>;
    using TankLine = Line<32768>;
    using DiffuserLine = Line<4096>;

    struct InputChain
    {
        LongLine predelay;
        float lowpass, highpass;
        std::array<DiffuserLine, 4> diffusers;
    };

    // A delay read through two integer taps, crossfaded over a fixed length
    // whenever the wanted delay moves, instead of interpolating.
    struct CrossfadeDelay
    {
        int tapA, tapB;
        float fade, step;
    };

    struct TankHalf
    {
        LongLine modulated;
        CrossfadeDelay crossfade;
        float modulatedRead; // becomes the allpass's z one sample later
        TankLine delay;
        float damping;
        TankLine allpass;
        TankLine tap1, tap2, tap3;
    };

    enum Parameter { inputGainIndex, predelayIndex, lowpassIndex, highpassIndex, diffusion1Index, diffusion2Index,
                     tailDensityIndex, decayIndex, dampingIndex, modFrequencyIndex, modDepthIndex, parameterCount };

    float readCrossfaded (TankHalf& half, int wantedDelay) noexcept;
    float processHalf (TankHalf& half, float input, int tankDelay, int allpassDelay, float modulatedDelaySeconds,
                       float tailDensity, float decay, float dampingPole, float secondGain) noexcept;

    const float* sine = nullptr; // the shared table, once init ran
    int sampleRate = 0;
    float fs = 48000.0f;
    float smoothing = 0.0f;
    float crossfadeStep = 1.0f;
    DelayLengths lengths;
    std::array<float, parameterCount> smoothed {};
    float lfoPhase = 0.0f;
    uint32_t sampleCounter = 0;
    std::array<InputChain, 2> inputs;
    std::array<TankHalf, 2> halves;
};

} // namespace kelo
