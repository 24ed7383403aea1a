// A loop's audio copied for an export while the loop goes away under it: the
// grid's hold-to-delete in the block (its buffers then freed by the grid's
// poll thread) and a removal from the window. The buffers are larger than
// the allocator keeps in its heap, so one freed under a copy is unmapped and
// the copy crashes the test (the plain build has no address checker); under
// ThreadSanitizer they are small, since it reports such a copy at any size.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

TEST (LoopBufferLifetime, ExportsCopyLoopsTheGridAndTheWindowDeleteMeanwhile)
{
    auto p = test::makeProcessor();
    p->prepareToPlay (48000.0, 256);
    p->removeLoop (p->getLoopEntries().front().handle);
    auto& engine = p->getEngine();

    std::atomic<bool> done { false };
    std::atomic<int> started { 0 }, passes { 0 };

    // The session export's copy of every listed loop, over and over.
    std::thread exporter ([&] {
        while (! done.load())
        {
            for (const auto& entry : p->getPublishedLoopList())
            {
                    started.fetch_add (1);
                const auto snapshot = engine.snapshotLoop (entry.handle);
                EXPECT_TRUE (snapshot.status == EngineStatus::ok || snapshot.status == EngineStatus::invalidVoiceId);
            }
            passes.fetch_add (1);
            std::this_thread::yield();
        }
    });
    // The grid's poll thread frees what the grid's deletions retired.
    std::thread poll ([&] {
        while (! done.load())
        {
            p->maintainGridLoopReserve();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

#if defined(__SANITIZE_THREAD__)
    constexpr uint32_t frames = 48'000; // the checker sees a copy of freed memory at any size
#else
    constexpr uint32_t frames = 4'200'000; // 34 MB a channel
#endif
    for (int round = 0; round < 4; ++round)
    {
        const auto loop = p->createLoop (frames, nullptr, 1.0, std::nullopt, std::nullopt);
        ASSERT_TRUE (loop.has_value()) << round;
        p->syncControlState(); // published: the exporter sees it
        // A copy of the loop is under way (its copy makes room for the
        // audio first, which takes a while) when the loop goes.
        const int before = started.load();
        while (started.load() == before)
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (round % 2 == 0)
            EXPECT_TRUE (Access::gridDelete (*p, *loop)) << round;
        else
            EXPECT_TRUE (p->removeLoop (*loop)) << round;
        p->syncControlState();
        // Nothing else is allocated until the copy under way has finished:
        // freed memory stays unmapped under it.
        const int deletedAt = passes.load();
        while (passes.load() < deletedAt + 1)
            std::this_thread::yield();
    }

    done = true;
    exporter.join();
    poll.join();
    EXPECT_TRUE (p->getPublishedLoopList().empty());
}

} // namespace
} // namespace kelo
