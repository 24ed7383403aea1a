/*
 * Builds each active loop's input from the live input and the other loops' outputs at per-pair
 * stereo levels. It reads those outputs from a per-loop ring of latencyFrames frames, so loops
 * feed one another without an order within the block. Each block needs buildInputs, which reads
 * the rings at historyPosition, before endBlock, which writes this block's outputs there and
 * advances the position. Levels are read with relaxed atomic loads, so a setter can run while a
 * block is being built.
 */
#include "RoutingMatrix.h"

#include <algorithm>
#include <cstring>

namespace kelo
{

namespace
{
// Copies count frames into a ring of ringFrames frames starting at position,
// wrapping once; a null source writes silence.
void writeRing (double* ring, uint32_t ringFrames, uint32_t position, const double* source, uint32_t count) noexcept
{
    // Needs count <= ringFrames and position < ringFrames. A ring of 256 at position 200 with
    // count 100 writes 56 frames at the end and 44 at the start.
    const uint32_t firstRun = std::min (count, ringFrames - position);
    const uint32_t secondRun = count - firstRun;

    // Writing zeros keeps a loop with no output buffer from leaving stale audio in its history.
    if (source == nullptr)
    {
        std::fill_n (ring + position, firstRun, 0.0);
        std::fill_n (ring, secondRun, 0.0);
        return;
    }

    std::memcpy (ring + position, source, firstRun * sizeof (double));
    std::memcpy (ring, source + firstRun, secondRun * sizeof (double));
}

// destination[i] += level x ring[position + i], wrapping once.
void addFromRing (double* destination, const double* ring, uint32_t ringFrames, uint32_t position,
                  uint32_t count, double level) noexcept
{
    const uint32_t firstRun = std::min (count, ringFrames - position);

    for (uint32_t i = 0; i < firstRun; ++i)
        destination[i] += level * ring[position + i];

    for (uint32_t i = firstRun; i < count; ++i)
        destination[i] += level * ring[i - firstRun];
}
} // namespace

// The two history arrays hold one ring of maxBlockFrames frames per loop, loop after loop. They
// are zero-initialised, so reads before the first endBlock give silence.
RoutingMatrix::RoutingMatrix (uint32_t loops, uint32_t maxBlockFrames)
    : numLoops (loops),
      latencyFrames (maxBlockFrames),
      liveLevels (new LevelPair[loops]),
      loopLevels (new LevelPair[static_cast<size_t> (loops) * loops]),
      historyLeft (new double[static_cast<size_t> (loops) * maxBlockFrames]()),
      historyRight (new double[static_cast<size_t> (loops) * maxBlockFrames]())
{
}

EngineStatus RoutingMatrix::setLiveInputLevels (uint32_t index, double left, double right) noexcept
{
    if (index >= numLoops)
        return EngineStatus::invalidVoiceId;

    liveLevels[index].store (clampUnit (left), clampUnit (right));
    return EngineStatus::ok;
}

LevelPairResult RoutingMatrix::getLiveInputLevels (uint32_t index) const noexcept
{
    if (index >= numLoops)
        return { EngineStatus::invalidVoiceId, 0.0, 0.0 };

    return { EngineStatus::ok,
             liveLevels[index].left.load (std::memory_order_relaxed),
             liveLevels[index].right.load (std::memory_order_relaxed) };
}

EngineStatus RoutingMatrix::setLoopToLoopLevels (uint32_t destination, uint32_t source, double left, double right) noexcept
{
    if (destination >= numLoops || source >= numLoops)
        return EngineStatus::invalidVoiceId;

    // A loop may not feed itself; buildInputs skips that pair as well.
    if (destination == source)
        return EngineStatus::invalidArgument;

    loopLevel (destination, source).store (clampUnit (left), clampUnit (right));
    return EngineStatus::ok;
}

EngineStatus RoutingMatrix::clearLoop (uint32_t index) noexcept
{
    if (index >= numLoops)
        return EngineStatus::invalidVoiceId;

    // Zeroes the loop's live level, its row and column of loop levels and its history, so nothing
    // of it reaches other loops afterwards.
    liveLevels[index].store (0.0, 0.0);
    for (uint32_t other = 0; other < numLoops; ++other)
    {
        loopLevel (index, other).store (0.0, 0.0);
        loopLevel (other, index).store (0.0, 0.0);
    }

    std::fill_n (history (historyLeft, index), latencyFrames, 0.0);
    std::fill_n (history (historyRight, index), latencyFrames, 0.0);
    return EngineStatus::ok;
}

EngineStatus RoutingMatrix::buildInputs (uint64_t, uint32_t numFrames,
                                         const double* liveLeft, const double* liveRight,
                                         const double* const* loopOutputLeft, const double* const* loopOutputRight,
                                         double* const* loopInputLeft, double* const* loopInputRight,
                                         const uint32_t* activeIndices, uint32_t activeCount) noexcept
{
    // Zero frames succeed before any pointer is checked.
    if (numFrames == 0)
        return EngineStatus::ok;

    if (liveLeft == nullptr || liveRight == nullptr || loopOutputLeft == nullptr || loopOutputRight == nullptr
        || loopInputLeft == nullptr || loopInputRight == nullptr || (activeCount > 0 && activeIndices == nullptr))
        return EngineStatus::nullPointer;

    // Every loop's buffers are checked, not only the active ones'.
    for (uint32_t k = 0; k < numLoops; ++k)
        if (loopOutputLeft[k] == nullptr || loopOutputRight[k] == nullptr
            || loopInputLeft[k] == nullptr || loopInputRight[k] == nullptr)
            return EngineStatus::nullPointer;

    for (uint32_t a = 0; a < activeCount; ++a)
        if (activeIndices[a] >= numLoops)
            return EngineStatus::invalidVoiceId;

    // A longer block would need the ring to wrap more than once. All checks come before any write,
    // so a failure leaves the inputs untouched.
    if (numFrames > latencyFrames)
        return EngineStatus::invalidArgument;

    for (uint32_t a = 0; a < activeCount; ++a)
    {
        const uint32_t d = activeIndices[a];
        double* inL = loopInputLeft[d];
        double* inR = loopInputRight[d];
        const double liveL = liveLevels[d].left.load (std::memory_order_relaxed);
        const double liveR = liveLevels[d].right.load (std::memory_order_relaxed);

        for (uint32_t i = 0; i < numFrames; ++i)
        {
            // The live signal overwrites the input, then loop contributions are added on top.
            inL[i] = liveL * liveLeft[i];
            inR[i] = liveR * liveRight[i];
        }

        // Only active loops are sources; an inactive loop's history is not read.
        for (uint32_t b = 0; b < activeCount; ++b)
        {
            const uint32_t s = activeIndices[b];
            if (s == d)
                continue;

            auto& pair = loopLevel (d, s);
            const double levelL = pair.left.load (std::memory_order_relaxed);
            const double levelR = pair.right.load (std::memory_order_relaxed);
            if (levelL == 0.0 && levelR == 0.0)
                continue;

            // historyPosition is where endBlock writes next, so the frames read are the oldest in
            // the ring. With blocks of 256 and a 256-frame ring they are the previous block; with
            // blocks of 128 they come from two blocks back.
            addFromRing (inL, history (historyLeft, s), latencyFrames, historyPosition, numFrames, levelL);
            addFromRing (inR, history (historyRight, s), latencyFrames, historyPosition, numFrames, levelR);
        }
    }

    return EngineStatus::ok;
}

void RoutingMatrix::endBlock (const double* const* loopOutputLeft, const double* const* loopOutputRight, uint32_t numFrames) noexcept
{
    lastBlockFrames = numFrames;

    // A zero ring length would make the modulo below divide by zero.
    if (latencyFrames == 0 || numFrames == 0)
        return;

    // A block longer than the delay line leaves only its last frames in it.
    const uint32_t skipped = numFrames > latencyFrames ? numFrames - latencyFrames : 0;
    const uint32_t count = numFrames - skipped;
    // With a 256-frame ring at position 10 and a 300-frame block, 44 frames are skipped and 256
    // are written from position 54. historyPosition then moves to (10 + 300) % 256 = 54. The sum
    // is widened to 64 bits so it cannot overflow.
    const auto position = static_cast<uint32_t> ((static_cast<uint64_t> (historyPosition) + skipped) % latencyFrames);

    // Every loop's history is written, active or not, with silence where its buffer is missing.
    for (uint32_t s = 0; s < numLoops; ++s)
    {
        const double* left = loopOutputLeft != nullptr && loopOutputLeft[s] != nullptr ? loopOutputLeft[s] + skipped : nullptr;
        const double* right = loopOutputRight != nullptr && loopOutputRight[s] != nullptr ? loopOutputRight[s] + skipped : nullptr;
        writeRing (history (historyLeft, s), latencyFrames, position, left, count);
        writeRing (history (historyRight, s), latencyFrames, position, right, count);
    }

    // Advancing by the whole block puts the position where it would be had every frame been
    // written.
    historyPosition = static_cast<uint32_t> ((static_cast<uint64_t> (historyPosition) + numFrames) % latencyFrames);
}

} // namespace kelo
