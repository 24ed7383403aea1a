#pragma once

// The control state that the processor, the editor, the grid and the
// scripting bridge share: per-loop control records with their LFO slots, the
// global settings block, the processor's global values, the published
// snapshot and the mailbox through which other threads post edits.

#include "EngineTypes.h"
#include "LoopSettings.h"
#include "NodeRecycler.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace kelo
{

// 64-bit FNV-1a over the key's eight bytes, least significant byte first.
struct LoopKeyHash
{
    size_t operator() (uint64_t key) const noexcept
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < 8; ++i)
        {
            hash ^= (key >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
        return static_cast<size_t> (hash);
    }
};

using ParameterId = uint32_t;

constexpr ParameterId loopParameterCount = 47;   // ids 0..46
constexpr ParameterId parameterIdCount = 66;     // ids 0..65

struct LfoState
{
    bool enabled = false;
    bool initialized = false;
    double min = 0.0;
    double max = 1.0;
    double period = 2.0;
    double phase = 0.0;
};

struct LoopControls
{
    LoopControls() = default;
    explicit LoopControls (const LoopSettings& s) : settings (s) {}

    LoopSettings settings;
    bool lengthChanged = false;
    bool startChanged = false;
    bool needsApply = false;
    std::array<LfoState, loopParameterCount> lfos {};
};

struct GlobalSettingsPatch
{
    std::optional<double> inputDb;
    std::optional<double> dryDb;
    std::optional<double> wetDb;
    std::optional<uint8_t> lengthQuantizeMode;
    std::optional<uint8_t> rateScaleMode;
    std::optional<double> quantizeBpm;
    std::optional<double> reverbPredelayMs;
    std::optional<double> reverbInputAmountPercent;
    std::optional<double> reverbInputLowpassHz;
    std::optional<double> reverbInputHighpassHz;
    std::optional<double> reverbDampingHz;
    std::optional<double> reverbModFrequencyHz;
    std::optional<double> reverbModDepthMs;
    std::optional<double> reverbShimmerPercent;
    std::optional<bool> recordChainEnabled;
    std::optional<bool> autoTruncationEnabled;
    std::optional<double> recordThresholdDb;
};

// A complete patch followed by the apply flag and the 66 LFO slots, so a patch
// can be taken from it or written into it as one piece.
struct GlobalSettings : GlobalSettingsPatch
{
    bool needsApply = false;
    std::array<LfoState, parameterIdCount> lfos {};
};

struct GlobalParameters
{
    double inputDb = -6.0;
    double dryDb = -6.0;
    double wetDb = -6.0;
    uint8_t lengthQuantizeMode = 0;
    uint8_t rateScaleMode = 0;
    double quantizeBpm = 120.0;
    double reverbPredelayMs = 0.0;
    double reverbInputAmountPercent = 0.0;
    double reverbInputLowpassHz = 15000.0;
    double reverbInputHighpassHz = 40.0;
    double reverbDampingHz = 6000.0;
    double reverbModFrequencyHz = 0.3;
    double reverbModDepthMs = 4.0;
    double reverbShimmerPercent = 0.0;
    bool recordChainEnabled = false;
    bool autoTruncationEnabled = false;
    double recordThresholdDb = -120.0;
};

using LoopControlsMap = std::unordered_map<uint64_t, LoopControls, LoopKeyHash>;
using LoopKeySet = std::unordered_set<uint64_t, LoopKeyHash>;

// Room for this many loop records before a table rehashes; comfortably above
// the 16 loops, so records of loops gone stale never force a rehash either.
constexpr size_t loopTableReserve = 64;

// The control snapshot: replaced whole, never changed once published.
struct PublishedControlState
{
    std::optional<VoiceHandle> selectedLoop;
    GlobalSettings globals;
    LoopControlsMap loops;
};

// Edits posted by threads other than the audio thread, emptied at the start
// of each block. Each mailbox keeps the nodes of its emptied tables for the
// next posts, so the two mailboxes that trade places with every hand-over
// settle on a fixed set of nodes.
struct ControlMailbox
{
    ControlMailbox();

    bool selectionPending = false;
    std::optional<VoiceHandle> selection;
    bool globalsPending = false;
    GlobalSettings globals;
    LoopControlsMap loopEdits;
    LoopKeySet loopRemovals;
    bool replacementPending = false;
    PublishedControlState replacement;

    NodeRecycler<LoopControlsMap> recordNodes;
    NodeRecycler<LoopKeySet> keyNodes;

    bool hasPending() const noexcept;

    // Back to nothing pending, keeping the nodes.
    void reset();

    // Trades contents with another mailbox. Blocks that are not pending in
    // either mailbox are left where they are: they mean nothing.
    void swap (ControlMailbox& other) noexcept;
};

constexpr bool sameLoop (const std::optional<VoiceHandle>& a, const std::optional<VoiceHandle>& b) noexcept
{
    return a.has_value() == b.has_value() && (! a.has_value() || *a == *b);
}

} // namespace kelo
