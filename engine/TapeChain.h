#pragma once

// The tape colour every loop passes through: input drive, a saturator whose
// bias follows the signal envelope, a DC blocker, a second saturation, and a
// low bass shelf boost. It has no bypass.
//
// Threads: the setters may run on any thread while the audio thread calls
// process. They store single atomic words; the shelf coefficients are
// recomputed by the processing thread at its next frame.

#include "Biquad.h"
#include "CopyableAtomic.h"

#include <cstdint>

namespace kelo
{

class TapeChain
{
public:
    static constexpr double defaultBassFrequencyHz = 110.0;
    static constexpr double defaultBassQ = 0.7071067811865476;

    TapeChain() noexcept;

    // Not while process runs.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Each clamps to its range and ignores values that are not finite.
    void setBias (double bias) noexcept;
    void setPregain (double gain) noexcept;
    void setBassBoostDb (double db) noexcept;
    void setBassFrequencyHz (double hz) noexcept;
    void setBassQ (double q) noexcept;

    double getBias() const noexcept { return bias.load(); }
    double getPregain() const noexcept { return pregain.load(); }
    double getBassBoostDb() const noexcept { return bassBoostDb.load(); }
    double getBassFrequencyHz() const noexcept { return bassFrequencyHz.load(); }
    double getBassQ() const noexcept { return bassQ.load(); }

    // One stereo frame in place.
    void process (double& left, double& right) noexcept;
    // A block in place. Each stage runs over the whole block before the next
    // (the same operations on each frame, in the same order, as frame by
    // frame): the saturations of different frames do not wait for each other.
    void process (double* left, double* right, uint32_t frames) noexcept;

    // Processing thread only.
    const BiquadCoefficients& getBassCoefficients() const noexcept { return bassCoefficients; }
    double getEnvelope() const noexcept { return envelope; }

    static BiquadCoefficients bassShelfCoefficients (double hz, double boostDb, double q, double sampleRate) noexcept;

private:
    struct DcState
    {
        double x1 = 0.0, y1 = 0.0;
    };

    void updateBassCoefficients() noexcept;
    bool isAtRest() const noexcept;
    static bool isSilent (const double* left, const double* right, uint32_t frames) noexcept;
    template <bool exact>
    void processStages (double* left, double* right, uint32_t frames, double drive, double biasNow) noexcept;
    void markBassChanged() noexcept { bassChanged.store (true, std::memory_order_release); }

    double sampleRate = 48000.0;
    CopyableAtomic<double> bias { 0.0 };
    CopyableAtomic<double> pregain { 1.0 };
    CopyableAtomic<double> bassFrequencyHz { defaultBassFrequencyHz };
    CopyableAtomic<double> bassBoostDb { 0.0 };
    CopyableAtomic<double> bassQ { defaultBassQ };
    CopyableAtomic<bool> bassChanged { false };

    BiquadCoefficients bassCoefficients;
    BiquadState bassStates[2];
    double dcPole = 0.99;
    DcState dcStates[2];
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double envelope = 0.0;
};

} // namespace kelo
