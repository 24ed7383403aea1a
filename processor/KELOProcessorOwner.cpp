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
}

// Blocks come on another thread and processing is not suspended: a change
// handed to the block will be made soon.
bool KELOProcessor::blocksAreRunning() const noexcept
{
    if (! engineReady || isSuspended())
        return false;
    const double last = lastBlockSeconds.load (std::memory_order_acquire);
    if (last < 0.0 || lastBlockThread.load (std::memory_order_relaxed) == std::this_thread::get_id())
        return false;
    return steadySeconds() - last < playingGraceSeconds (lastBlockLengthSeconds.load (std::memory_order_relaxed));
}

// Hands the task to the block and waits until it is made. False when no
// block took it (the host stopped calling, or suspended processing): the
// caller then makes the change itself.
bool KELOProcessor::runInBlock (BlockTaskSlot::Task& task)
{
    if (! blocksAreRunning())
        return false;

    blockTasks.post (task);
    while (! task.done.load (std::memory_order_acquire))
    {
        // A block that leaves the task for later (a reader holds the loop
        // audio) is still running: the caller waits on.
        if (! blocksAreRunning() && blockTasks.withdraw (task))
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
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
