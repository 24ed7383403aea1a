#include "KELOProcessor.h"

#include <algorithm>
#include <chrono>

namespace kelo
{
namespace
{

double steadySeconds() noexcept
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long after its last block a processor still counts as playing: a few
// blocks, and never less than half a second. Hosts pause between blocks now
// and then, and a loaded machine can hold the audio thread back for a tenth
// of a second; a change taken for a stopped host's then suspends processing
// and withholds the late block. A host that has really stopped only makes
// the first change after its last block wait this long.
double playingGraceSeconds (double blockLengthSeconds) noexcept
{
    return std::max (0.5, 4.0 * blockLengthSeconds);
}

} // namespace

std::recursive_mutex* ownerLockOf (juce::AudioProcessor& p) noexcept
{
    if (auto* processor = dynamic_cast<KELOProcessor*> (&p))
        return &processor->getOwnerLock();
    return nullptr;
}

// Audio thread, at the start of each block.
void KELOProcessor::noteBlockRunning (int numSamples) noexcept
{
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    lastBlockLengthSeconds.store (std::max (numSamples, 0) / rate, std::memory_order_relaxed);
    lastBlockThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    lastBlockSeconds.store (steadySeconds(), std::memory_order_release);
    if (hostReleased.load (std::memory_order_relaxed)) // a host that runs blocks without preparing again
        hostReleased.store (false, std::memory_order_release);
}

// Blocks come on another thread, none is held off (by a host call, a
// suspension or a release) and the last one came within the playing grace:
// a change handed to the block will be made soon.
KELOProcessor::BlockFlow KELOProcessor::blockFlow() const noexcept
{
    if (! engineReady || isSuspended() || hostCallsHoldingBlocksOff.load (std::memory_order_acquire) > 0
        || hostReleased.load (std::memory_order_acquire))
        return BlockFlow::heldOff;
    const double last = lastBlockSeconds.load (std::memory_order_acquire);
    if (last < 0.0 || lastBlockThread.load (std::memory_order_relaxed) == std::this_thread::get_id())
        return BlockFlow::heldOff;
    if (steadySeconds() - last < playingGraceSeconds (lastBlockLengthSeconds.load (std::memory_order_relaxed)))
        return BlockFlow::running;
    return BlockFlow::graceOver;
}

// Hands the task to the block and waits until it is made. False when no
// block took it (the host stopped calling, holds its blocks off for a call
// of its own, or processing was suspended): the caller then makes the
// change itself.
bool KELOProcessor::runInBlock (BlockTaskSlot::Task& task)
{
    if (! blocksAreRunning())
        return false;

    blockTasks.post (task);
    while (! task.done.load (std::memory_order_acquire))
    {
        // A block that leaves the task for later (a reader holds the loop
        // audio) is still running: the caller waits on. A host call that
        // holds the blocks off takes it back at once: the host may be
        // waiting for this turn to end before it runs a block again.
        const auto flow = blockFlow();
        if (flow != BlockFlow::running && blockTasks.withdraw (task))
        {
            if (flow == BlockFlow::graceOver)
                changesThatWaitedOutTheGrace.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

KELOProcessor::HostCallScope::HostCallScope (KELOProcessor& p, Kind k) noexcept
    : processor (p),
      kind (k),
      holdsBlocksOff (k != Kind::other
                      || p.lastBlockThread.load (std::memory_order_relaxed) == std::this_thread::get_id())
{
    if (! holdsBlocksOff)
        return;
    const double last = p.lastBlockSeconds.load (std::memory_order_acquire);
    playingBefore = k == Kind::prepare && last >= 0.0
                    && steadySeconds() - last < playingGraceSeconds (p.lastBlockLengthSeconds.load (std::memory_order_relaxed));
    p.hostCallsHoldingBlocksOff.fetch_add (1, std::memory_order_acq_rel);
}

KELOProcessor::HostCallScope::~HostCallScope()
{
    if (! holdsBlocksOff)
        return;
    if (kind == Kind::release)
    {
        // No block comes until the host prepares again.
        processor.hostReleased.store (true, std::memory_order_release);
    }
    else if (kind == Kind::prepare)
    {
        // A host that played until it prepared (a restart under a new rate
        // or buffer size, a re-activation) runs blocks again now: the grace
        // for the first of them counts from here, however long the prepare
        // took. One that had stopped has its next block say it runs.
        if (playingBefore)
            processor.lastBlockSeconds.store (steadySeconds(), std::memory_order_release);
        processor.hostReleased.store (false, std::memory_order_release);
    }
    processor.hostCallsHoldingBlocksOff.fetch_sub (1, std::memory_order_acq_rel);
}

// Audio thread, inside the block's control section: makes the change handed
// over, unless the message thread is reading loop audio (the change may
// touch the loop list it reads), which leaves it for the next block. The
// caller learns that it is done once the block has published what changed.
BlockTaskSlot::Task* KELOProcessor::runPostedBlockTask() noexcept
{
    if (! blockTasks.hasPending() || ! loopAudioLock.tryEnter())
        return nullptr;
    auto* task = blockTasks.take();
    if (task != nullptr)
        task->run (task->context);
    loopAudioLock.exit();
    return task;
}

// The buffers a caller took out of the block's loop list (or a list it
// cleared) are freed here, once no reader of loop audio holds them.
void KELOProcessor::freeLoopBuffers (LoopEntry& buffers) noexcept
{
    if (buffers.audioL.empty() && buffers.audioR.empty())
        return;
    if (const auto* store = engine.getStore())
    {
        const std::unique_lock<std::shared_mutex> noReader (store->bufferLifetime());
        std::vector<double>().swap (buffers.audioL);
        std::vector<double>().swap (buffers.audioR);
        return;
    }
    std::vector<double>().swap (buffers.audioL);
    std::vector<double>().swap (buffers.audioR);
}

// Moves a listed loop's buffers out of the list without freeing anything,
// so the list may drop the entry in the block.
void KELOProcessor::takeLoopBuffers (VoiceHandle loop, LoopEntry& into) noexcept
{
    if (auto* entry = findLoopEntry (loop))
    {
        std::swap (into.audioL, entry->audioL);
        std::swap (into.audioR, entry->audioR);
    }
}

} // namespace kelo
