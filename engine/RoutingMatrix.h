#pragma once

// What each loop hears: the live input at a per-loop level plus the other
// loops' outputs at per-pair levels.
//
// Loop-to-loop feeds pass through a delay line of exactly maxBlockFrames
// frames per source, filled by endBlock and read by the next buildInputs.
// Every frame a source produces thus reaches each destination once, in order,
// maxBlockFrames frames later, however the host splits its blocks; that is the
// shortest delay for which this holds, since a block may be maxBlockFrames
// long and none of its source frames exist yet when its inputs are built. It
// also keeps routing independent of the order in which loops run.
//
// Threads: the level setters may run on any thread while the audio thread
// builds inputs (each level is a relaxed atomic); buildInputs and endBlock
// run on the audio thread; clearLoop runs where structural changes run.

#include "EngineTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelo
{

struct LevelPairResult
{
    EngineStatus status = EngineStatus::ok;
    double left = 0.0;
    double right = 0.0;
};

class RoutingMatrix
{
public:
    RoutingMatrix (uint32_t numLoops, uint32_t maxBlockFrames);

    RoutingMatrix (const RoutingMatrix&) = delete;
    RoutingMatrix& operator= (const RoutingMatrix&) = delete;

    uint32_t getNumLoops() const noexcept { return numLoops; }
    // The loop-to-loop delay in frames.
    uint32_t getLatencyFrames() const noexcept { return latencyFrames; }
    uint32_t getLastBlockFrames() const noexcept { return lastBlockFrames; }

    EngineStatus setLiveInputLevels (uint32_t index, double left, double right) noexcept;
    LevelPairResult getLiveInputLevels (uint32_t index) const noexcept;
    EngineStatus setLoopToLoopLevels (uint32_t destination, uint32_t source, double left, double right) noexcept;

    // Zeroes a deleted loop's live levels, every level from and to it, and
    // what it left in the delay line, so a new loop in its slot inherits
    // nothing.
    EngineStatus clearLoop (uint32_t index) noexcept;

    // Audio thread, before any voice runs: writes each active loop's input
    // slices. The output tables are checked like the others but not read:
    // the sources come from the delay line. invalid_argument for a block
    // longer than maxBlockFrames.
    EngineStatus buildInputs (uint64_t blockStart, uint32_t numFrames,
                              const double* liveLeft, const double* liveRight,
                              const double* const* loopOutputLeft, const double* const* loopOutputRight,
                              double* const* loopInputLeft, double* const* loopInputRight,
                              const uint32_t* activeIndices, uint32_t activeCount) noexcept;

    // Audio thread, after all voices ran: pushes every slot's output of the
    // block into the delay line (a missing table or slice counts as silence).
    void endBlock (const double* const* loopOutputLeft, const double* const* loopOutputRight, uint32_t numFrames) noexcept;

private:
    struct LevelPair
    {
        std::atomic<double> left { 0.0 };
        std::atomic<double> right { 0.0 };

        void store (double l, double r) noexcept
        {
            left.store (l, std::memory_order_relaxed);
            right.store (r, std::memory_order_relaxed);
        }
    };

    LevelPair& loopLevel (uint32_t destination, uint32_t source) noexcept
    {
        return loopLevels[static_cast<size_t> (destination) * numLoops + source];
    }

    double* history (std::unique_ptr<double[]>& channel, uint32_t source) noexcept
    {
        return channel.get() + static_cast<size_t> (source) * latencyFrames;
    }

    const uint32_t numLoops;
    const uint32_t latencyFrames;
    std::unique_ptr<LevelPair[]> liveLevels;
    std::unique_ptr<LevelPair[]> loopLevels; // row destination, column source
    // Per source, the last latencyFrames frames it produced; the oldest sits
    // at historyPosition, which is where the next block reads and writes.
    std::unique_ptr<double[]> historyLeft, historyRight;
    uint32_t historyPosition = 0;
    uint32_t lastBlockFrames = 0;
};

} // namespace kelo
