#include "KELOProcessor.h"

#include "SampleAccess.h"
#include "ScopedSuspend.h"

#include "FirstRunImport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <shared_mutex>

namespace kelo
{
namespace
{

void setError (juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
}

// llround of a value first limited to [lo, hi], so no input can overflow it.
int64_t roundWithin (double value, int64_t lo, int64_t hi) noexcept
{
    return std::llround (std::clamp (value, static_cast<double> (lo), static_cast<double> (hi)));
}

} // namespace

double KELOProcessor::loopSampleRate() const noexcept
{
    if (engineSampleRate > 0.0)
        return engineSampleRate;
    if (getSampleRate() > 0.0)
        return getSampleRate();
    return 48000.0;
}

uint64_t KELOProcessor::maxLoopBufferFrames() const noexcept
{
    return static_cast<uint64_t> (maxLoopNumber * loopAllocationSeconds (loopAllocationSecondsDefault) * loopSampleRate());
}

// The number a new loop takes: the one asked for (an error when it is out of
// range or taken), else the lowest free one.
std::optional<uint32_t> KELOProcessor::loopNumberForNewLoop (std::optional<uint32_t> loopNumber,
                                                             juce::String* error) const
{
    uint32_t number = 1;
    if (loopNumber.has_value())
    {
        if (*loopNumber < 1 || *loopNumber > maxLoopNumber)
            return setError (error, "invalid-loop-number"), std::nullopt;
        if (liveLoopNumberInUse (static_cast<int> (*loopNumber)))
            return setError (error, "loop-number-in-use"), std::nullopt;
        number = *loopNumber;
    }
    else
    {
        while (liveLoopNumberInUse (static_cast<int> (number)))
            ++number;
        if (number > maxLoopNumber)
            return setError (error, "no-free-loop-number"), std::nullopt;
    }
    return number;
}

std::optional<VoiceHandle> KELOProcessor::createLoop (uint32_t bufferFrames, juce::String* error,
                                                      const std::optional<double>& windowLengthSeconds,
                                                      const std::optional<double>& windowStartSeconds,
                                                      std::optional<uint32_t> loopNumber)
{
    if (! engineReady)
        return setError (error, "engine-not-ready"), std::nullopt;
    if (bufferFrames == 0)
        return setError (error, "required-frames-zero"), std::nullopt;

    const auto number = loopNumberForNewLoop (loopNumber, error);
    if (! number.has_value())
        return std::nullopt;

    LoopEntry entry;
    if (! allocateLoopBuffers (entry, bufferFrames, error))
        return std::nullopt;

    return insertLoop (std::move (entry), *number, error, windowLengthSeconds, windowStartSeconds,
                       VoiceHandle::invalid());
}

// createLoop over buffers the caller made, for the block to run: nothing is
// allocated, and buffers the list did not take stay with the caller.
std::optional<VoiceHandle> KELOProcessor::createLoopOver (LoopEntry&& entry, juce::String* error,
                                                          const std::optional<double>& windowLengthSeconds,
                                                          const std::optional<double>& windowStartSeconds,
                                                          std::optional<uint32_t> loopNumber)
{
    if (! engineReady)
        return setError (error, "engine-not-ready"), std::nullopt;

    const auto number = loopNumberForNewLoop (loopNumber, error);
    if (! number.has_value())
        return std::nullopt;
    if (loopEntries.size() >= loopEntries.capacity())
        return setError (error, "no-free-loop-number"), std::nullopt;

    return insertLoop (std::move (entry), *number, error, windowLengthSeconds, windowStartSeconds,
                       VoiceHandle::invalid());
}

// Lengths come from presets, state chunks, archives and imported files: a
// buffer larger than all 16 standard loops together is refused rather than
// asked of the system.
bool KELOProcessor::allocateLoopBuffers (LoopEntry& entry, uint32_t bufferFrames, juce::String* error) const
{
    try
    {
        if (bufferFrames > maxLoopBufferFrames())
            throw std::bad_alloc();
        entry.audioL.assign (bufferFrames, 0.0);
        entry.audioR.assign (bufferFrames, 0.0);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        setError (error, "buffer-allocation-bad_alloc");
    }
    catch (const std::exception& e)
    {
        setError (error, juce::String ("buffer-allocation-exception(") + e.what() + ")");
    }
    catch (...)
    {
        setError (error, "buffer-allocation-unknown-exception");
    }
    entry.audioL = {};
    entry.audioR = {};
    return false;
}

// Makes an engine loop over the entry's buffers and adds it to the list under
// the given number, which is not checked here. The loop `replacing` (one
// about to give its place to the new loop) counts as gone for what the new
// loop inherits from the list.
std::optional<VoiceHandle> KELOProcessor::insertLoop (LoopEntry&& entry, uint32_t number, juce::String* error,
                                                      const std::optional<double>& windowLengthSeconds,
                                                      const std::optional<double>& windowStartSeconds,
                                                      VoiceHandle replacing)
{
    const LoopEntry* last = nullptr;
    for (const auto& other : loopEntries)
        if (other.handle != replacing)
            last = &other;

    const bool isFirst = last == nullptr;
    const auto bufferFrames = static_cast<uint32_t> (std::min (entry.audioL.size(), entry.audioR.size()));
    if (bufferFrames == 0)
        return setError (error, "required-frames-zero"), std::nullopt;
    const double r = loopSampleRate();

    double length = loopAllocationSecondsDefault;
    if (windowLengthSeconds.has_value())
        length = *windowLengthSeconds >= 1.0 / r ? *windowLengthSeconds : 1.0 / r;
    const auto windowFrames = roundWithin (length * r, 1, bufferFrames);
    const auto room = static_cast<int64_t> (bufferFrames) - windowFrames;

    int64_t startFrames = 0;
    if (windowStartSeconds.has_value() && std::isfinite (*windowStartSeconds))
        startFrames = roundWithin (*windowStartSeconds * r, 0, room);

    NewLoopDescriptor descriptor;
    descriptor.left = entry.audioL.data();
    descriptor.right = entry.audioR.data();
    descriptor.capacityFrames = bufferFrames;
    descriptor.loopLengthSeconds = static_cast<double> (windowFrames) / r;
    descriptor.fadeTimeSeconds = 0.1;
    descriptor.liveInputLevelLeft = 1.0;
    descriptor.liveInputLevelRight = 1.0;
    descriptor.inputWriteGain = 1.0;
    descriptor.bufferKeepGain = 1.0;
    descriptor.preRollSeconds = static_cast<double> (startFrames) / r;
    descriptor.noteSettings.attackSeconds = 2.0;
    descriptor.noteSettings.decaySeconds = 0.05;
    descriptor.noteSettings.sustainLevel = 1.0;
    descriptor.noteSettings.releaseSeconds = 2.0;
    descriptor.noteSettings.noteFollowsHead = 1;
    descriptor.noteSettings.noteStartPercent = 0.0;
    descriptor.noteSettings.resetEverySeconds = 0.0;
    descriptor.noteSettings.resetToPercent = 0.0;
    descriptor.tapeStopMode = 0;
    descriptor.bufferKeepFilterCutoffHz = 0.0;

    const auto created = engine.createLoop (descriptor);
    if (created.status != EngineStatus::ok)
    {
        setError (error, juce::String ("engine.createLoop status=") + engineStatusText (created.status) + " ("
                         + juce::String (static_cast<int> (created.status)) + ")");
        return std::nullopt;
    }

    const auto handle = created.handle;
    engine.setPostRollSeconds (handle, 0.1);

    LoopSettings settings;
    settings.loopLengthSeconds = static_cast<double> (windowFrames) / r;
    settings.loopStartSeconds = 0.0;
    settings.midiChannelMode = isFirst ? 1u : 0u;
    if (last != nullptr)
    {
        const auto state = appliedLoopStates.find (voiceHandleKey (last->handle));
        settings.dawSyncEnabled = state != appliedLoopStates.end() && state->second.dawSyncEnabled;
    }

    appliedStateNodes.assign (appliedLoopStates, voiceHandleKey (handle), toAppliedLoopState (settings));
    initLoopControls (handle, settings);

    entry.handle = handle;
    entry.loopNumber = static_cast<uint8_t> (number);
    entry.midiChannelMode = settings.midiChannelMode;
    entry.noteMode = 0;
    entry.thresholdArmed = false;
    loopEntries.push_back (std::move (entry));
    finishLoopSetChange();
    return handle;
}

// What every change of the loop set ends with.
void KELOProcessor::finishLoopSetChange()
{
    sortLoopEntries();
    publishLoopHandles();
    pruneTransportState();
    rebuildLoopRouting();
    liveStateChanged();
}

// Forgets a loop the engine no longer has: its processor state, its control
// record and its list entry. Off the audio thread its audio is freed once no
// reader holds it; the block's callers take the buffers out first.
void KELOProcessor::forgetLoop (VoiceHandle loop)
{
    LoopEntry buffers;
    if (! isBlockThread())
        takeLoopBuffers (loop, buffers);

    eraseLoopState (loop);
    removeLoopControls (loop);
    loopEntries.erase (std::remove_if (loopEntries.begin(), loopEntries.end(),
                                       [loop] (const LoopEntry& e) { return e.handle == loop; }),
                       loopEntries.end());
    finishLoopSetChange();
    freeLoopBuffers (buffers);
}

// The structural operations below are made by the live state's owner: in
// the block while audio runs, so the sound goes on. The caller's thread
// makes and frees the buffers and copies audio; the block only links them
// in and out of the engine and the list.

std::optional<VoiceHandle> KELOProcessor::addLoop()
{
    if (! engineReady)
        return std::nullopt;

    // The buffers are sized at the engine's rate before the owner's turn; a
    // host that changes the rate meanwhile has them made again at the new one.
    for (;;)
    {
        if (getPublishedLoopList().size() >= static_cast<size_t> (maxLoopNumber))
            return std::nullopt; // every number is taken: no buffers are made

        const double r = loopSampleRate();
        const auto bufferFrames = std::max<uint32_t> (
            static_cast<uint32_t> (loopAllocationSeconds (loopAllocationSecondsDefault) * r), 1u);

        LoopEntry entry;
        if (! allocateLoopBuffers (entry, bufferFrames, nullptr))
            return std::nullopt;

        bool retuned = false;
        const auto handle = runAsLiveStateOwner ([&]() -> std::optional<VoiceHandle>
        {
            if (loopSampleRate() != r)
            {
                retuned = true;
                return std::nullopt;
            }
            const auto created = createLoopOver (std::move (entry), nullptr, loopAllocationSecondsDefault,
                                                 defaultWindowStartSeconds, std::nullopt);
            syncControlState();
            return created;
        });
        freeLoopBuffers (entry); // the buffers of a loop that was not made
        if (! retuned)
            return handle;
    }
}

bool KELOProcessor::removeLoop (VoiceHandle loop)
{
    if (! engineReady)
        return false;

    LoopEntry removed;
    const bool deleted = runAsLiveStateOwner ([&]
    {
        if (findLoopEntry (loop) == nullptr)
            return false;
        releaseGridNotesForLoop (loop);
        const bool ok = engine.deleteLoop (loop) == EngineStatus::ok;
        if (ok)
        {
            takeLoopBuffers (loop, removed);
            forgetLoop (loop);
        }
        syncControlState();
        return ok;
    });
    freeLoopBuffers (removed);
    return deleted;
}

// The clear runs in the block over a silent pair of buffers made here, off
// the audio thread: the block only swaps the pair in (zeroing a long loop
// there took it milliseconds), and the loop's old audio is freed here once
// no reader copies it any more. A recording made right after the clear goes
// into the new pair, so nothing zeroed later can reach it. The pair holds
// the loop's seconds at the engine's rate, and the cleared loop takes that
// rate: a loop that held audio of another rate (an imported file, the
// first-run recording, a state saved at another rate) records the input
// frame for frame from then on. On the audio thread, where no buffer is
// made, or when none could be, the loop is zeroed in place at its own rate.
EngineStatus KELOProcessor::clearLoopAudio (VoiceHandle loop, ClearTransport transport)
{
    const bool makesPair = ! isBlockThread() && ! isOnAudioThread();
    for (int attempt = 0;; ++attempt)
    {
        LoopEntry silent;
        if (makesPair)
            if (const auto capacity = engine.getLoopCapacityFramesAtEngineRate (loop); capacity.status == EngineStatus::ok)
                allocateLoopBuffers (silent, capacity.value, nullptr);

        bool retuned = false;
        const auto status = runAsLiveStateOwner ([&]
        {
            auto* entry = findLoopEntry (loop);
            const auto wanted = engine.getLoopCapacityFramesAtEngineRate (loop);
            const bool fits = entry != nullptr && wanted.status == EngineStatus::ok && ! silent.audioL.empty()
                              && silent.audioL.size() == wanted.value && silent.audioR.size() == wanted.value;
            // The host retuned the engine after the pair was made: a pair for
            // the new rate is made and the clear comes with it.
            if (! fits && ! silent.audioL.empty() && wanted.status == EngineStatus::ok && attempt < 3)
            {
                retuned = true;
                return EngineStatus::ok;
            }

            if (transport == ClearTransport::stop)
            {
                engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stopRecording));
                engine.recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stop));
            }
            if (! fits)
                return engine.clearLoop (loop);

            const auto cleared = engine.clearLoopOverAtEngineRate (loop, silent.audioL.data(), silent.audioR.data(), wanted.value);
            if (cleared == EngineStatus::ok)
            {
                std::swap (entry->audioL, silent.audioL);
                std::swap (entry->audioR, silent.audioR);
            }
            return cleared;
        });
        freeLoopBuffers (silent); // the old audio, or the pair that was not used
        if (! retuned)
            return status;
    }
}

// A loop that holds nothing recorded takes the engine's rate, so that what
// it records is the input frame for frame: the first loop is made before the
// host says its rate, and a loop restored empty or left empty keeps the rate
// it was made at. Runs where the host prepares, off the audio thread, in two
// turns as the live state's owner with the slow work between them, so that
// neither the audio nor another thread's loop change waits for it: the first
// turn picks the loops; then a loop that needs a shorter buffer is looked at
// (its own holds nothing but silence, and it keeps it and uses the front of
// it) and one that needs a longer buffer gets a silent pair made for it; the
// second turn swaps, for each loop still as it was.
void KELOProcessor::retakeEngineRateForEmptyLoops()
{
    if (! engineReady)
        return;

    struct Retake
    {
        VoiceHandle loop;
        uint8_t loopNumber = 0;
        uint32_t capacity = 0;
        const double* left = nullptr; // the loop's own buffers, when long enough to keep
        const double* right = nullptr;
        bool keepOwn = false;
        LoopEntry silent; // a new pair, then the old one
    };
    std::vector<Retake> retakes;
    double rate = 0.0; // the engine's, as the first turn found it
    const auto* store = engine.getStore();
    std::shared_lock<std::shared_mutex> buffersAlive;
    {
        const ScopedSuspend owner (*this);
        rate = engineSampleRate;
        for (const auto& entry : loopEntries)
        {
            const auto empty = engine.holdsNoRecording (entry.handle);
            const auto capacity = engine.getLoopCapacityFramesAtEngineRate (entry.handle);
            const auto own = engine.getLoopSourceSampleRate (entry.handle);
            if (empty.status != EngineStatus::ok || empty.flag == 0 || capacity.status != EngineStatus::ok
                || own.status != EngineStatus::ok || own.value == rate)
                continue;

            Retake retake;
            retake.loop = entry.handle;
            retake.loopNumber = entry.loopNumber;
            retake.capacity = capacity.value;
            if (capacity.value <= std::min (entry.audioL.size(), entry.audioR.size()))
            {
                retake.left = entry.audioL.data();
                retake.right = entry.audioR.data();
            }
            retakes.push_back (std::move (retake));
        }
        if (retakes.empty())
            return;
        // Nobody frees a buffer of the list before the look below is done
        // with it, whatever removal or clear comes meanwhile.
        if (store != nullptr)
            buffersAlive = std::shared_lock<std::shared_mutex> (store->bufferLifetime());
    }

    const auto silentThroughout = [] (const double* audio, uint32_t frames)
    {
        // Sample by sample as the recorder writes: a pass may start meanwhile
        // (and the second turn then leaves the loop alone).
        for (uint32_t i = 0; i < frames; ++i)
            if (loadSample (audio[i]) != 0.0)
                return false;
        return true;
    };
    for (auto& retake : retakes)
        retake.keepOwn = retake.left != nullptr && silentThroughout (retake.left, retake.capacity)
                         && silentThroughout (retake.right, retake.capacity);
    if (buffersAlive.owns_lock())
        buffersAlive.unlock();

    for (auto& retake : retakes)
        if (! retake.keepOwn && ! allocateLoopBuffers (retake.silent, retake.capacity, nullptr))
            juce::Logger::writeToLog ("[lifecycle] loop " + juce::String (retake.loopNumber)
                                      + " keeps its rate: no buffer for " + juce::String (retake.capacity) + " frames");

    {
        const ScopedSuspend owner (*this);
        for (auto& retake : retakes)
        {
            // Nothing recorded, cleared or retuned since the first turn.
            auto* entry = findLoopEntry (retake.loop);
            const auto empty = engine.holdsNoRecording (retake.loop);
            const auto capacity = engine.getLoopCapacityFramesAtEngineRate (retake.loop);
            if (entry == nullptr || empty.status != EngineStatus::ok || empty.flag == 0
                || capacity.status != EngineStatus::ok || capacity.value != retake.capacity
                || engineSampleRate != rate)
                continue;
            if (retake.keepOwn
                && (entry->audioL.data() != retake.left || entry->audioR.data() != retake.right
                    || std::min (entry->audioL.size(), entry->audioR.size()) < retake.capacity))
                continue;
            if (! retake.keepOwn && retake.silent.audioL.size() != retake.capacity)
                continue; // no pair could be made

            auto& pair = retake.keepOwn ? *entry : retake.silent;
            if (engine.clearLoopOverAtEngineRate (retake.loop, pair.audioL.data(), pair.audioR.data(), retake.capacity)
                != EngineStatus::ok)
                continue;
            if (retake.keepOwn)
            {
                // Shortened in place: the storage stays where the engine points.
                entry->audioL.resize (retake.capacity);
                entry->audioR.resize (retake.capacity);
            }
            else
            {
                std::swap (entry->audioL, retake.silent.audioL);
                std::swap (entry->audioR, retake.silent.audioR);
            }
        }
        liveStateChanged();
    }
    for (auto& retake : retakes)
        freeLoopBuffers (retake.silent); // the old pairs, or those not used
}

std::optional<VoiceHandle> KELOProcessor::duplicateLoop (VoiceHandle source)
{
    if (! engineReady)
        return std::nullopt;

    // The copy's buffers are the source's audio, copied here while it plays
    // (a loop that records meanwhile gives its newest samples or the ones
    // before, never torn values).
    auto audio = engine.snapshotLoop (source);
    if (audio.status != EngineStatus::ok || audio.numFrames == 0)
    {
        syncControlState();
        return std::nullopt;
    }
    LoopEntry entry;
    entry.audioL = std::move (audio.left);
    entry.audioR = std::move (audio.right);
    const auto frames = audio.numFrames;
    // The rate of the copied frames, read with them: the source's own may be
    // that of a pair a clear swapped in since.
    const double audioRate = audio.sampleRate;

    struct DebugValues
    {
        double ratio = 0.0, activeRate = 0.0, playbackRate = 0.0, sourceRate = 0.0;
    } debug;

    LoopEntry leftover; // a copy made and undone again gives its buffers back here
    const auto copy = runAsLiveStateOwner ([&]() -> std::optional<VoiceHandle>
    {
        // A failure after the copy exists removes it again, so a failed
        // duplication leaves the loop set as it was.
        auto failWith = [&] (std::optional<VoiceHandle> made) -> std::optional<VoiceHandle> {
            if (made.has_value() && engine.deleteLoop (*made) == EngineStatus::ok)
            {
                takeLoopBuffers (*made, leftover);
                forgetLoop (*made);
            }
            syncControlState();
            return std::nullopt;
        };

        const auto* sourceEntry = findLoopEntry (source);
        if (sourceEntry == nullptr
            || std::min (sourceEntry->audioL.size(), sourceEntry->audioR.size()) != static_cast<size_t> (frames))
            return failWith (std::nullopt);

        const auto made = createLoopOver (std::move (entry), nullptr, std::nullopt, std::nullopt, std::nullopt);
        if (! made.has_value())
            return failWith (std::nullopt);

        LoopSettings settings;
        if (const auto state = getAppliedLoopState (source))
            settings = *state; // the settings, ramp times dropped

        const auto status = engine.getLoopStatus (source);
        if (status.status != EngineStatus::ok)
            return failWith (made);

        // The source's seconds are its buffer frames at the rate of its audio:
        // the copy takes the very frames, and that rate (the check above has
        // refused a copy of a buffer the source no longer holds).
        const double r = audioRate > 0.0 && std::isfinite (audioRate) ? audioRate : loopSampleRate();
        const double ratio = std::max (status.sampleRateRatio, 1e-6);
        settings.playbackRate = status.activeHeadRate / ratio;

        const auto window = engine.getLoopWindow (source);
        if (window.status != EngineStatus::ok)
            return failWith (made);

        const int64_t total = frames;
        auto convertible = [r] (double seconds) { return r > 0.0 && std::isfinite (seconds); };

        const int64_t recordedStart = convertible (status.extentStartSeconds)
                                          ? roundWithin (r * status.extentStartSeconds, 0, total - 1) : 0;
        const int64_t recordedEnd = convertible (status.extentEndSeconds)
                                        ? roundWithin (r * status.extentEndSeconds, recordedStart + 1, total)
                                        : std::min (total, recordedStart + 1);
        const int64_t windowStart = convertible (window.start)
                                        ? roundWithin (r * window.start, recordedStart, recordedEnd - 1)
                                        : std::min (recordedStart, recordedEnd - 1);
        const int64_t windowEnd = convertible (window.end) ? roundWithin (r * window.end, windowStart + 1, recordedEnd)
                                                          : std::min (recordedEnd, windowStart + 1);

        // The copy's buffers already hold the audio: the restore sets the
        // spans over them without copying in the block.
        const auto* copyEntry = findLoopEntry (*made);
        LoopAudioRestore restore;
        restore.left = copyEntry->audioL.data();
        restore.right = copyEntry->audioR.data();
        restore.numFrames = frames;
        restore.windowStartFrame = static_cast<uint32_t> (windowStart);
        restore.windowEndFrame = static_cast<uint32_t> (windowEnd);
        restore.recordedStartFrame = static_cast<uint32_t> (recordedStart);
        restore.recordedEndFrame = static_cast<uint32_t> (recordedEnd);
        restore.sampleRate = static_cast<uint32_t> (roundWithin (r, 1, 4294967295LL));
        restore.sourceSampleRate = restore.sampleRate;
        if (engine.restoreLoopAudio (*made, restore) != EngineStatus::ok)
            return failWith (made);

        settings.loopStartSeconds = window.start;
        const double span = window.end - window.start;
        settings.loopLengthSeconds = std::isfinite (span) ? std::max (0.005, span) : 0.005;
        applyLoopSettings (*made, settings, windowSetBoth, true, nullptr);
        setLoopControls (*made, LoopControls (settings));
        rebuildLoopRouting();

        if (engine.jumpToSeconds (*made, status.positionSeconds) != EngineStatus::ok)
            return failWith (made);

        if (status.isPlaying)
            engine.recordCommand (*made, static_cast<uint8_t> (RecordCommandKind::play));
        if (status.isRecording)
            startLoopRecording (*made);

        debug = { ratio, status.activeHeadRate, settings.playbackRate, r };
        syncControlState();
        return made;
    });
    freeLoopBuffers (entry);
    freeLoopBuffers (leftover);

    if (copy.has_value() && debugDuplicateEnabled())
    {
        char line[256];
        std::snprintf (line, sizeof (line), "[DUPDBG srcBase=%.6f srcActive=%.6f uiRate=%.6f srcSampleRate=%.3f",
                       debug.ratio, debug.activeRate, debug.playbackRate, debug.sourceRate);
        juce::String text (line);

        const auto copied = engine.getLoopStatus (*copy);
        if (copied.status == EngineStatus::ok)
        {
            std::snprintf (line, sizeof (line), " dstBase=%.6f dstActive=%.6f", copied.sampleRateRatio,
                           copied.activeHeadRate);
            text << line;
        }
        else
        {
            text << " dstSnapshotErr=" << static_cast<int> (copied.status);
        }
        juce::Logger::writeToLog (text + "]");
    }
    return copy;
}

//==============================================================================
LoopEntry* KELOProcessor::findLoopEntry (VoiceHandle loop) noexcept
{
    for (auto& entry : loopEntries)
        if (entry.handle == loop)
            return &entry;
    return nullptr;
}

const LoopEntry* KELOProcessor::findLoopEntry (VoiceHandle loop) const noexcept
{
    return const_cast<KELOProcessor*> (this)->findLoopEntry (loop);
}

bool KELOProcessor::liveLoopNumberInUse (int loopNumber) const noexcept
{
    for (const auto& entry : loopEntries)
        if (entry.loopNumber == loopNumber)
            return true;
    return false;
}

// Calls visit (entry) for the loops in list order until it returns true:
// the live list on its owner's thread (without allocating), the published
// list anywhere else.
template <typename Visit>
void KELOProcessor::visitLoopList (Visit&& visit) const noexcept
{
    if (ownsLiveState())
    {
        for (const auto& entry : loopEntries)
            if (visit (publishedEntryOf (entry)))
                return;
        return;
    }

    try
    {
        const auto published = readPublishedLoopState();
        for (const auto& entry : published->loops)
            if (visit (entry))
                return;
    }
    catch (...)
    {
    }
}

std::optional<uint32_t> KELOProcessor::lookupLoopNumber (VoiceHandle loop) const noexcept
{
    std::optional<uint32_t> number;
    visitLoopList ([&] (const PublishedLoopEntry& entry)
    {
        if (entry.handle == loop)
            number = entry.loopNumber;
        return number.has_value();
    });
    return number;
}

std::optional<VoiceHandle> KELOProcessor::findLoopByNumber (int loopNumber) const noexcept
{
    std::optional<VoiceHandle> found;
    if (loopNumber < 1 || loopNumber > maxLoopNumber)
        return found;
    visitLoopList ([&] (const PublishedLoopEntry& entry)
    {
        if (entry.loopNumber == loopNumber)
            found = entry.handle;
        return found.has_value();
    });
    return found;
}

// Bit n set for each loop number n in use: the live list on its owner's
// thread, the published list on any other.
uint32_t KELOProcessor::loopNumbersInUse() const noexcept
{
    uint32_t inUse = 0;
    visitLoopList ([&inUse] (const PublishedLoopEntry& entry)
    {
        if (entry.loopNumber < 32)
            inUse |= 1u << entry.loopNumber;
        return false;
    });
    return inUse;
}

bool KELOProcessor::isLoopNumberInUse (int loopNumber) const noexcept
{
    return findLoopByNumber (loopNumber).has_value();
}

// The loop number that feeds input slot `slot` of a loop: the list without
// the loop itself.
std::optional<uint32_t> KELOProcessor::getInputSlotLoopNumber (VoiceHandle loop, uint32_t slot) const noexcept
{
    if (slot > 14)
        return std::nullopt;

    bool listed = false;
    std::array<uint32_t, maxLoopNumber> others {};
    size_t count = 0;
    visitLoopList ([&] (const PublishedLoopEntry& entry)
    {
        if (entry.handle == loop)
            listed = true;
        else if (count < others.size())
            others[count++] = entry.loopNumber;
        return false;
    });
    if (! listed || slot >= count)
        return std::nullopt;
    return others[slot];
}

void KELOProcessor::sortLoopEntries()
{
    std::sort (loopEntries.begin(), loopEntries.end(), loopListOrder);
}

} // namespace kelo
