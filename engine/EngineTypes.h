#pragma once

// The small vocabulary every engine operation speaks: loop handles, status
// codes, result records, the per-frame linear smoother and the parameter
// clamps. Nothing here allocates, locks or throws.

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelo
{

// A loop handle: slot index in the low 32 bits, slot generation in the high
// 32 bits. Deleting a loop bumps its slot's generation, so every copy of the
// old handle turns stale even after the slot is reused.
struct VoiceHandle
{
    static constexpr uint32_t invalidIndex = 0xFFFFFFFFu;

    uint32_t index = invalidIndex;
    uint32_t generation = 0;

    constexpr uint64_t toBits() const noexcept
    {
        return (static_cast<uint64_t> (generation) << 32) | index;
    }

    static constexpr VoiceHandle fromBits (uint64_t bits) noexcept
    {
        return { static_cast<uint32_t> (bits & 0xFFFFFFFFu), static_cast<uint32_t> (bits >> 32) };
    }

    static constexpr VoiceHandle invalid() noexcept { return {}; }

    // True unless the handle is structurally unusable; whether it names a
    // live loop is the slot map's question.
    constexpr bool isWellFormed() const noexcept { return index != invalidIndex && generation != 0; }

    friend constexpr bool operator== (VoiceHandle a, VoiceHandle b) noexcept
    {
        return a.index == b.index && a.generation == b.generation;
    }
    friend constexpr bool operator!= (VoiceHandle a, VoiceHandle b) noexcept { return ! (a == b); }
};

static_assert (sizeof (VoiceHandle) == 8, "a handle travels as one 64-bit word");

// The key every per-loop table outside the engine uses: the handle rotated by
// 32 bits, so the slot index sits in the high half and the generation in the
// low half.
constexpr uint64_t voiceHandleKey (VoiceHandle handle) noexcept
{
    const uint64_t bits = handle.toBits();
    return (bits << 32) | (bits >> 32);
}

enum class EngineStatus : uint8_t
{
    ok = 0,
    invalidArgument = 1,
    invalidVoiceId = 2,
    capacityExceeded = 3,
    nullPointer = 4,
    queueOverflow = 5,
    invalidState = 6,
};

// The fixed text of a status code; any value outside 0..6 reads "unknown_status".
const char* engineStatusText (EngineStatus status) noexcept;
const char* engineStatusText (uint8_t code) noexcept;

constexpr bool isOk (EngineStatus status) noexcept { return status == EngineStatus::ok; }

// Result records: the status first, the value behind it. On failure the value
// fields hold the neutral values each query documents.
template <typename Value>
struct EngineResult
{
    EngineStatus status = EngineStatus::ok;
    Value value {};
};

struct EngineRange
{
    EngineStatus status = EngineStatus::ok;
    double start = 0.0;
    double end = 0.0;
};

struct EngineFlag
{
    EngineStatus status = EngineStatus::ok;
    uint8_t flag = 0;
};

struct EngineCount
{
    EngineStatus status = EngineStatus::ok;
    uint64_t count = 0;
};

struct CreateLoopResult
{
    EngineStatus status = EngineStatus::ok;
    VoiceHandle handle = VoiceHandle::invalid();
};

struct PositionRead
{
    EngineStatus status = EngineStatus::ok;
    double positionSeconds = 0.0;
    uint64_t frameClock = 0;
};

// A per-frame linear smoother. Ramp lengths are whole frames; a ramp of n
// frames reaches its target exactly on its n-th step.
struct LinearRamp
{
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    uint32_t rampFrames = 1;
    uint32_t progress = 1;
    double epsilon = 1e-12;

    void setTarget (double value) noexcept;
    void setRampSeconds (double seconds, double sampleRate) noexcept;
    // Not moving: next() gives the target on every call. Blocks in which
    // every ramp of a loop is at rest take their gains once.
    bool isAtRest() const noexcept
    {
        return ! (rampFrames > 1 && progress < rampFrames && std::abs (target - current) > epsilon);
    }

    // Inline: every loop advances several ramps per frame.
    double next() noexcept
    {
        if (! isAtRest())
        {
            current += step;
            ++progress;

            if (progress < rampFrames && std::abs (target - current) > epsilon)
                return current;

            current = target;
            return current;
        }

        current = target;
        progress = rampFrames;
        return target;
    }
};

// Ramp length for a time in seconds: max(1, llround(seconds x rate)), in the
// low 32 bits.
uint32_t rampFramesFor (double seconds, double sampleRate) noexcept;

double dbToGain (double db) noexcept;

// 0 (filter off) for values that are not greater than 0 or not finite,
// otherwise the value limited to 20 .. 20000 Hz.
double sanitizeCutoffHz (double hz) noexcept;
bool isCutoffOff (double hz) noexcept;

struct ClampRange
{
    double min;
    double max;
};

// The fixed-range clamps pass a NaN through unchanged: operations that must
// refuse non-finite values test for them before clamping.
constexpr double clampToRange (double value, ClampRange range) noexcept
{
    return value < range.min ? range.min : (value > range.max ? range.max : value);
}

namespace ranges
{
    constexpr ClampRange fadeSeconds { 0.0, 10.0 };
    constexpr ClampRange unit { 0.0, 1.0 };
    constexpr ClampRange secondsTo20 { 0.0, 20.0 };
    constexpr ClampRange resetEverySeconds { 0.0, 60.0 };
    constexpr ClampRange percent { 0.0, 100.0 };
    constexpr ClampRange playbackRate { -4.0, 4.0 };
    constexpr ClampRange pan { -1.0, 1.0 };
    constexpr ClampRange bassBoostDb { 0.0, 24.0 };
    // The frequencies of MIDI notes 24 and 60.
    constexpr ClampRange bassFrequencyHz { 32.70319566257483, 261.6255653005986 };
    constexpr ClampRange bassQ { 0.25, 4.0 };
    constexpr ClampRange tapeBias { -2.0, 2.0 };
    constexpr ClampRange tapePregain { 0.0, 16.0 };
} // namespace ranges

constexpr double clampFadeSeconds (double v) noexcept { return clampToRange (v, ranges::fadeSeconds); }
constexpr double clampUnit (double v) noexcept { return clampToRange (v, ranges::unit); }
constexpr double clampSecondsTo20 (double v) noexcept { return clampToRange (v, ranges::secondsTo20); }
constexpr double clampResetEverySeconds (double v) noexcept { return clampToRange (v, ranges::resetEverySeconds); }
constexpr double clampPercent (double v) noexcept { return clampToRange (v, ranges::percent); }
constexpr double clampPlaybackRate (double v) noexcept { return clampToRange (v, ranges::playbackRate); }
constexpr double clampPan (double v) noexcept { return clampToRange (v, ranges::pan); }
constexpr double clampBassBoostDb (double v) noexcept { return clampToRange (v, ranges::bassBoostDb); }
constexpr double clampBassFrequencyHz (double v) noexcept { return clampToRange (v, ranges::bassFrequencyHz); }
constexpr double clampBassQ (double v) noexcept { return clampToRange (v, ranges::bassQ); }
constexpr double clampTapeBias (double v) noexcept { return clampToRange (v, ranges::tapeBias); }
constexpr double clampTapePregain (double v) noexcept { return clampToRange (v, ranges::tapePregain); }

} // namespace kelo
