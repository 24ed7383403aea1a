#include "KELOProcessor.h"
#include "SampleAccess.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kelo
{
namespace
{

constexpr double overviewBuildIntervalSeconds = 0.05;

} // namespace

void KELOProcessor::requestWaveformOverview (std::optional<VoiceHandle> loop)
{
    const auto key = loop.has_value() ? voiceHandleKey (*loop) : noOverviewKey;
    if (requestedOverviewKey.exchange (key) != key)
        overviewRequestCounter.fetch_add (1);

    if (loop.has_value())
        return;

    // The grid may ask for no loop from the audio thread, which must not wait
    // for the lock: the clearing is noted, done now when the lock is free, and
    // finished by the next refresh on the message thread (which alone owns
    // what the last build was made for).
    overviewClearPending = true;
    if (overviewLock.tryEnter())
    {
        overviewValid = false;
        overviewLoopKey = noOverviewKey;
        overviewLock.exit();
    }
}

void KELOProcessor::refreshWaveformOverview()
{
    if (overviewClearPending.exchange (false))
    {
        {
            const juce::SpinLock::ScopedLockType lock (overviewLock);
            overviewValid = false;
            overviewLoopKey = noOverviewKey;
        }
        lastBuiltOverviewKey = noOverviewKey;
        lastBuiltOverviewCounter = overviewRequestCounter.load();
        nextOverviewBuildSeconds = 0.0;
    }

    const auto key = requestedOverviewKey.load();
    if (key == noOverviewKey)
        return;

    const auto counter = overviewRequestCounter.load();
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;

    // A new loop is drawn at once; the same one again only when blocks have
    // run since, and not more often than the interval.
    if (key == lastBuiltOverviewKey && (counter == lastBuiltOverviewCounter || now < nextOverviewBuildSeconds))
        return;

    if (! buildWaveformOverview())
        return; // tried again at the next refresh
    lastBuiltOverviewKey = key;
    lastBuiltOverviewCounter = counter;
    nextOverviewBuildSeconds = now + overviewBuildIntervalSeconds;
}

bool KELOProcessor::buildWaveformOverview()
{
    const auto key = requestedOverviewKey.load();
    if (key == noOverviewKey)
        return true;

    // Another thread acting as the live state's owner (a host preparing or
    // restoring on a thread of its own) may be changing the list and freeing
    // loop audio: this build then waits for the next refresh, not for it.
    const std::unique_lock<std::recursive_mutex> noOtherOwner (ownerLock, std::try_to_lock);
    if (! noOtherOwner.owns_lock())
        return false;
    // The grid may create or delete loops in the block meanwhile; it waits
    // for this lock, which is held only while the list and the audio are read.
    const juce::SpinLock::ScopedLockType audioLock (loopAudioLock);
    const auto found = std::find_if (loopEntries.begin(), loopEntries.end(),
                                     [key] (const LoopEntry& e) { return voiceHandleKey (e.handle) == key; });
    if (found == loopEntries.end())
        return true;

    auto& overview = overviewScratch;
    overview.points.fill (0.0f);
    overview.sampleRate = loopSampleRate();
    overview.windowStart = 0.0f;
    overview.windowEnd = 1.0f;

    const size_t frames = std::min (found->audioL.size(), found->audioR.size());
    if (frames == 0)
        return true;
    if (frames == 1)
        overview.windowEnd = 0.0f;

    const auto window = engine.getLoopWindow (found->handle);
    if (window.status == EngineStatus::ok)
    {
        const double start = std::max (window.start, 0.0);
        const double end = std::max (window.end, start);
        const auto status = engine.getLoopStatus (found->handle);
        if (status.status == EngineStatus::ok && status.bufferSeconds > 0.0)
        {
            overview.windowStart = static_cast<float> (std::clamp (start / status.bufferSeconds, 0.0, 1.0));
            overview.windowEnd = static_cast<float> (std::clamp (end / status.bufferSeconds, 0.0, 1.0));
        }
    }

    // The audio thread may be recording into the buffer meanwhile: a point
    // may mix old and new samples, which only affects the picture. Samples
    // are read as the engine's recorder writes them, one atomic value each.
    const double* audio = found->audioL.data();
    const auto last = static_cast<float> (frames - 1);
    constexpr int n = WaveformOverview::numPoints;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = static_cast<float> (i) / static_cast<float> (n - 1) * last;
        const auto j = std::min (frames - 1, static_cast<size_t> (std::floor (x)));
        const auto a = static_cast<float> (loadSample (audio[j]));
        const auto b = static_cast<float> (loadSample (audio[std::min (frames - 1, j + 1)]));
        const float point = a + (b - a) * (x - static_cast<float> (j));
        overview.points[static_cast<size_t> (i)] = point;
        peak = std::max (peak, std::abs (point));
    }

    if (peak > 1e-6f)
    {
        const float scale = 1.0f / peak;
        for (auto& point : overview.points)
            point = std::clamp (point * scale, -1.0f, 1.0f);
    }

    // Publish without waiting: a reader holding the lock costs this build.
    if (! overviewLock.tryEnter())
        return true;
    const auto next = overviewIndex ^ 1u;
    overviewBuffers[next] = overview;
    overviewIndex = next;
    overviewValid = true;
    overviewLoopKey = key;
    overviewLock.exit();
    return true;
}

std::optional<WaveformOverview> KELOProcessor::getWaveformOverview (VoiceHandle loop)
{
    const juce::SpinLock::ScopedLockType lock (overviewLock);
    if (! overviewValid || overviewClearPending || overviewLoopKey != voiceHandleKey (loop))
        return std::nullopt;
    return overviewBuffers[overviewIndex];
}

// Audio thread, once at the end of every block.
void KELOProcessor::noteBlockForOverview() noexcept
{
    if (requestedOverviewKey.load (std::memory_order_relaxed) != noOverviewKey)
        overviewRequestCounter.fetch_add (1, std::memory_order_relaxed);
}

} // namespace kelo
