#include "SessionArchive.h"

#include "KELOProcessor.h"
#include "LoopSettingsKeys.h"
#include "ScopedSuspend.h"
#include "SessionArchiveFormat.h"
#include "SessionArchiveZip.h"
#include "SessionDocuments.h"
#include "SessionLoopAudio.h"
#include "ZipWriter.h"

#include "AtomicFileWriter.h"
#include "LoopExport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kelo
{
namespace
{

namespace sa = sessionArchive;

bool fail (juce::String* error, const juce::String& message)
{
    if (error != nullptr)
        *error = message;
    return false;
}

// The number of bytes an audio entry may hold: the processor's largest loop
// as 32-bit float stereo frames, and room for a header and extra chunks.
uint64_t maxAudioEntryBytes (uint64_t maxFrames) noexcept
{
    return maxFrames * 8 + (1u << 20);
}

} // namespace

std::string sessionLoopKey (VoiceHandle loop)
{
    return std::to_string (static_cast<int64_t> (voiceHandleKey (loop)));
}

Json SessionArchive::buildLoopUiJsonFromProcessor (const LoopStatus& status, uint32_t defaultMidiChannelMode,
                                                   uint32_t loopNumber)
{
    std::optional<EngineLoopFacts> facts;
    if (status.status == EngineStatus::ok)
        facts = EngineLoopFacts { status.windowLengthSeconds, status.activeHeadRate, status.isPlaying != 0,
                                  status.isRecording != 0 };
    return fallbackLoopUi (facts, defaultMidiChannelMode, loopNumber);
}

//==============================================================================
// Export.

struct SessionArchiveExport::Shared
{
    struct Job
    {
        size_t position = 0;
        LoopSnapshot snapshot; // with the rate of its audio
    };
    struct Written
    {
        CompressedZipEntry wav, json;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<LoopSnapshot> spare; // the workers' snapshot memory, touched already
    std::vector<std::optional<Written>> ready;
    size_t nextToWrite = 0;
    bool writing = false;
    bool stop = false;
    bool done = false;
    juce::String error; // set once, by the first failure
    std::atomic<uint64_t> bytesWritten { 0 };

    void fail (const juce::String& message)
    {
        if (error.isEmpty())
            error = message;
        stop = true;
        done = true;
        changed.notify_all();
    }
};

SessionArchiveExport::SessionArchiveExport() : shared (std::make_unique<Shared>()) {}

SessionArchiveExport::~SessionArchiveExport()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->stop = true;
    }
    shared->changed.notify_all();
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

bool SessionArchiveExport::start (KELOProcessor& p, const juce::File& target, const SessionExportJson& documents,
                                  juce::String* error)
{
    processor = &p;
    if (! p.isEngineReady())
        return fail (error, sa::engineNotReady);

    const auto parent = target.getParentDirectory();
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return fail (error, "Invalid archive path");
    if (! target.hasFileExtension ("zip"))
        return fail (error, "Invalid archive path");

    const auto handles = p.getLoopHandles();
    const auto now = juce::Time::getCurrentTime();
    const auto createdLocalDate = now.formatted ("%Y-%m-%d").toStdString();
    engineRate = p.getEngine().getSampleRate();

    std::vector<ManifestLoop> manifestLoops;
    int selectedPosition = -1;
    auto& engine = p.getEngine();
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const auto handle = handles[i];
        PlannedExport loop;
        loop.handle = handle;
        const uint32_t loopNumber = p.getLoopNumber (handle).value_or (static_cast<uint32_t> (i + 1));
        loop.ui = Json::object();
        if (const auto* supplied = jsonMember (documents.loopUiByKey, sessionLoopKey (handle)))
        {
            loop.ui = *supplied;
            if (! loop.ui.is_object())
                loop.ui = SessionArchive::buildLoopUiJsonFromProcessor (engine.getLoopStatus (handle), i == 0 ? 1u : 0u,
                                                                        loopNumber);
        }
        const auto applied = p.getAppliedLoopState (handle);
        completeLoopUi (loop.ui, loopNumber, applied ? std::optional<LoopSettings> (*applied) : std::nullopt);
        // The store's record, not the live list, which the block changes.
        if (const auto* store = engine.getStore(); store != nullptr && engine.getLoopStatus (handle).status == EngineStatus::ok)
        {
            const size_t frames = store->getEntry (handle.index).capacityFrames;
            totalBytes += 44 + 8 * static_cast<uint64_t> (frames);
            longestLoopFrames = std::max (longestLoopFrames, frames);
        }
        planned.push_back (std::move (loop));
        manifestLoops.push_back ({ loopNumber });
        if (voiceHandleKey (handle) == documents.selectedLoopKey)
            selectedPosition = static_cast<int> (i);
    }

    try
    {
        const auto global = documents.sessionGlobal.is_object() ? documents.sessionGlobal : Json::object();
        globalText = global.dump();
        manifestText = writeSessionManifest (createdLocalDate, manifestLoops, selectedPosition).dump();
    }
    catch (...)
    {
        return fail (error, "Failed to write archive manifest");
    }

    file = std::make_unique<AtomicFileWriter> (target.getFullPathName().toStdString());
    if (! file->open())
        return fail (error, "Failed to write zip archive");
    zip = std::make_unique<ZipWriter> ([this] (const void* data, size_t size) { return file->write (data, size); },
                                       zipTimeWord (now), zipDateWord (now));
    shared->ready.resize (planned.size());

    // Each loop is converted and compressed apart: two at a time, which
    // keeps the memory of the loops in flight small.
    const size_t workers = std::min<size_t> (2, std::max<size_t> (planned.size(), 1));
    for (size_t w = 0; w < workers; ++w)
        threads.emplace_back ([this] { work(); });
    if (planned.empty())
    {
        std::unique_lock<std::mutex> lock (shared->mutex);
        shared->writing = true;
        finish (lock);
        shared->writing = false;
    }
    return true;
}

bool SessionArchiveExport::pump()
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    if (shared->done)
        return false;
    // A snapshot is taken only when a worker can take it at once: no more
    // than the workers' loops are ever held besides the processor's own.
    if (nextSnapshot >= planned.size() || ! shared->jobs.empty() || inFlight >= threads.size() || shared->spare.empty())
        return true;
    Shared::Job job;
    job.snapshot = std::move (shared->spare.back());
    shared->spare.pop_back();
    lock.unlock();

    job.position = nextSnapshot;
    // The worker writes the snapshot's own rate; this ratio is against the
    // engine's rate of this moment, which the host may change during the save.
    double ratioNow = 1.0;
    const auto status = processor->getEngine().takeLoopSnapshot (planned[nextSnapshot].handle, job.snapshot, ratioNow);
    lock.lock();
    if (status != EngineStatus::ok)
    {
        shared->fail ("Failed to export loop snapshot (status code " + juce::String (static_cast<int> (status)) + ")");
        return false;
    }
    ++nextSnapshot;
    ++inFlight;
    shared->jobs.push_back (std::move (job));
    shared->changed.notify_all();
    return true;
}

void SessionArchiveExport::work()
{
    // Memory for one snapshot of the longest loop, touched here, so that the
    // message thread's copy into it touches no fresh page.
    LoopSnapshot memory;
    try
    {
        memory.left.resize (longestLoopFrames);
        memory.right.resize (longestLoopFrames);
    }
    catch (const std::bad_alloc&)
    {
        memory = {};
    }
    std::unique_lock<std::mutex> lock (shared->mutex);
    shared->spare.push_back (std::move (memory));
    shared->changed.notify_all();
    for (;;)
    {
        shared->changed.wait (lock, [this] { return shared->stop || ! shared->jobs.empty(); });
        if (shared->stop)
            return;
        auto job = std::move (shared->jobs.front());
        shared->jobs.pop_front();
        lock.unlock();

        Shared::Written written;
        juce::String failure;
        {
            const auto& loop = planned[job.position];
            std::string wav, metadataText;
            // The audio's rate is the snapshot's own, over the engine's rate
            // the export started at (which the metadata names beside it).
            const auto status = loopExportBytes (job.snapshot, engineRate, job.snapshot.sampleRate / engineRate, wav,
                                                 metadataText);
            auto metadata = isOk (status) ? readJsonDocument (metadataText) : JsonReadResult {};
            if (! isOk (status))
                failure = "Failed to export loop snapshot (status code " + juce::String (static_cast<int> (status)) + ")";
            else if (! metadata.ok())
                failure = "Failed to parse exported loop metadata JSON";
            else
            {
                std::string document;
                try
                {
                    document = writeSessionLoopDocument (std::move (metadata.value), loop.ui).dump();
                }
                catch (...)
                {
                    failure = "Failed to write loop archive JSON";
                }
                if (failure.isEmpty()
                    && (! compressZipEntry (sessionLoopEntryName (job.position, ".wav"), wav.data(), wav.size(), 9, written.wav)
                        || ! compressZipEntry (sessionLoopEntryName (job.position, ".json"), document.data(), document.size(), 9,
                                               written.json)))
                    failure = "Failed to write zip archive";
            }
        }

        lock.lock();
        --inFlight;
        shared->spare.push_back (std::move (job.snapshot));
        if (failure.isNotEmpty())
        {
            shared->fail (failure);
            return;
        }
        shared->ready[job.position] = std::move (written);
        shared->changed.notify_all();
        writeReadyLocked (lock);
        if (shared->stop)
            return;
    }
}

// Writes the loops that are ready, in their order, by one thread at a time;
// after the last one the two documents and the directory, and moves the
// complete file over the target.
void SessionArchiveExport::writeReadyLocked (std::unique_lock<std::mutex>& lock)
{
    if (shared->writing)
        return;
    shared->writing = true;
    while (! shared->stop && shared->nextToWrite < shared->ready.size() && shared->ready[shared->nextToWrite])
    {
        auto written = std::move (*shared->ready[shared->nextToWrite]);
        shared->ready[shared->nextToWrite].reset();
        lock.unlock();
        const bool ok = zip->add (written.wav) && zip->add (written.json);
        lock.lock();
        if (! ok)
        {
            shared->writing = false;
            return shared->fail ("Failed to write zip archive");
        }
        shared->bytesWritten += written.wav.uncompressedSize;
        ++shared->nextToWrite;
    }
    if (! shared->stop && shared->nextToWrite == planned.size() && ! shared->done)
        finish (lock);
    shared->writing = false;
}

// The two documents, the directory and the move over the target (whose
// flush takes a while: the lock is not held meanwhile).
void SessionArchiveExport::finish (std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    CompressedZipEntry global, manifest;
    const bool written = compressZipEntry (sa::sessionGlobalName, globalText.data(), globalText.size(), 9, global)
                         && compressZipEntry (sa::manifestName, manifestText.data(), manifestText.size(), 9, manifest)
                         && zip->add (global) && zip->add (manifest) && zip->finish()
                         && file->commit() == EngineStatus::ok;
    lock.lock();
    if (! written)
        return shared->fail ("Failed to write zip archive");
    shared->bytesWritten = totalBytes;
    shared->done = true;
    shared->changed.notify_all();
}

double SessionArchiveExport::progress() const
{
    if (totalBytes == 0)
        return isDone() ? 1.0 : 0.0;
    return std::min (1.0, static_cast<double> (shared->bytesWritten.load()) / static_cast<double> (totalBytes));
}

bool SessionArchiveExport::isDone() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->done;
}

bool SessionArchiveExport::succeeded (juce::String* error) const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    if (error != nullptr)
        *error = shared->error;
    return shared->done && shared->error.isEmpty();
}

void SessionArchiveExport::waitForChange (int milliseconds) const
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    shared->changed.wait_for (lock, std::chrono::milliseconds (milliseconds));
}

bool SessionArchive::exportArchive (KELOProcessor& processor, const juce::File& target,
                                    const SessionExportJson& documents, juce::String* error)
{
    SessionArchiveExport job;
    if (! job.start (processor, target, documents, error))
        return false;
    while (job.pump())
        job.waitForChange (5);
    return job.succeeded (error);
}

//==============================================================================
// Import.

struct SessionArchiveImport::Shared
{
    struct Loop
    {
        std::string reason; // the loop's failure; empty: audio holds it
        DecodedLoopAudio audio;
        std::optional<EmptyLoopSeconds> empty; // set: audio is the silent pair of an empty loop
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool planned = false;
    SessionArchivePlan plan;
    std::deque<Loop> decoded; // in entry order, from the first not yet taken
    bool stop = false;
    uint64_t bytesDecoded = 0;
    uint64_t audioBytes = 1;
};

SessionArchiveImport::SessionArchiveImport() : shared (std::make_unique<Shared>()) {}

SessionArchiveImport::~SessionArchiveImport()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->stop = true;
    }
    shared->changed.notify_all();
    if (reader.joinable())
        reader.join();
}

bool SessionArchiveImport::start (KELOProcessor& p, const juce::File& archive, SessionImportResult& r)
{
    processor = &p;
    result = &r;
    r = SessionImportResult {};
    if (! p.isEngineReady())
        return fail (sa::engineNotReady);
    if (! archive.existsAsFile())
        return fail (sa::archiveMissing);

    // The audio of all loops together stays within twice what 16 standard
    // loops hold, so an archive of silence that inflates without end is
    // refused long before memory runs out.
    const uint64_t maxLoopFrames = p.maxLoopBufferFrames();
    reader = std::thread ([this, archive, maxLoopFrames] { read (archive, maxLoopFrames); });
    return true;
}

bool SessionArchiveImport::fail (const std::string& message)
{
    result->error = message;
    done = true;
    return false;
}

// A loop that holds no recording takes the engine's rate with its seconds:
// its silent pair for that rate is made here, on the reader's thread, since
// the message thread, making it, would freeze the window (80 s at 96 kHz take
// half a second to allocate and clear). A pair that is long enough already is
// the decoded one, shortened. A loop whose pair would pass what the load
// allows, or cannot be made, keeps its decoded silence at its own rate, as
// any loop of audio does.
void SessionArchiveImport::takeEngineRateIfEmpty (DecodedLoopAudio& audio, std::optional<EmptyLoopSeconds>& empty,
                                                  const ArchiveLoopSpans& spans, uint64_t allowedFrames) const
{
    const auto seconds = emptyLoopSeconds (audio, spans);
    if (! seconds)
        return;
    const auto frames = seconds->framesAt (processor->getEngineSampleRate());
    if (frames == 0 || frames > allowedFrames)
        return;
    try
    {
        makeSilentPair (audio, static_cast<size_t> (frames));
        empty = seconds;
    }
    catch (const std::bad_alloc&)
    {
    }
}

// The reader: the archive's documents, then each loop's audio read, checked
// and decoded, at most two loops ahead of the message thread.
void SessionArchiveImport::read (juce::File archive, uint64_t maxLoopFrames)
{
    const SessionArchiveZip zip (archive);
    auto plan = planSessionArchive (zip);
    const auto toRead = plan.error.empty() ? plan.loops : std::vector<PlannedLoop> {};
    uint64_t audioBytes = 0;
    for (const auto& loop : toRead)
        audioBytes += loop.wavSize;
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->audioBytes = std::max<uint64_t> (audioBytes, 1);
        shared->plan = std::move (plan);
        shared->planned = true;
    }
    shared->changed.notify_all();

    uint64_t framesLeft = 2 * maxLoopFrames;
    for (const auto& planned : toRead)
    {
        {
            std::unique_lock<std::mutex> lock (shared->mutex);
            shared->changed.wait (lock, [this] { return shared->stop || shared->decoded.size() < 2; });
            if (shared->stop)
                return;
        }

        Shared::Loop loop;
        if (! planned.reason.empty())
            loop.reason = planned.reason;
        else
        {
            try
            {
                std::string bytes;
                const auto read = zip.readEntry (planned.wavPath, maxAudioEntryBytes (maxLoopFrames), bytes);
                if (read == EntryRead::tooLarge)
                    loop.reason = sa::wavLengthOutOfRange;
                else if (read == EntryRead::corrupt)
                    loop.reason = sa::corruptEntry + planned.wavPath;
                else if (read != EntryRead::ok || bytes.empty())
                    loop.reason = sa::missingWav;
                else
                {
                    const uint64_t allowed = std::min (maxLoopFrames, framesLeft);
                    loop.audio = decodeLoopAudio (bytes, allowed);
                    loop.reason = loop.audio.reason;
                    if (loop.reason.empty())
                    {
                        takeEngineRateIfEmpty (loop.audio, loop.empty, planned.spans, allowed);
                        framesLeft -= loop.audio.left.size();
                    }
                }
            }
            catch (const std::bad_alloc&)
            {
                loop.reason = sa::allocationFailed;
                loop.audio = {};
            }
        }

        {
            const std::lock_guard<std::mutex> lock (shared->mutex);
            shared->decoded.push_back (std::move (loop));
            shared->bytesDecoded += planned.wavSize;
        }
        shared->changed.notify_all();
    }
}

bool SessionArchiveImport::pump()
{
    if (done)
        return false;

    std::unique_lock<std::mutex> lock (shared->mutex);
    if (! shared->planned)
        return true;
    if (! loopPhase)
    {
        if (! shared->plan.error.empty())
            return fail (shared->plan.error);

        // The archive is accepted: the old loops go, in a slice of their own.
        result->sessionGlobal = std::move (shared->plan.sessionGlobal);
        result->loopUiByKey = Json::object();
        result->manifestLoopCount = static_cast<uint32_t> (shared->plan.loops.size());
        loops = shared->plan.loops;
        selectedLoopIndex = shared->plan.selectedLoopIndex;
        loaded.assign (loops.size(), std::nullopt);
        lock.unlock();
        {
            const ScopedSuspend suspend (*processor);
            processor->clearAllLoops();
            processor->syncControlState();
        }
        loopPhase = true;
        return true;
    }

    if (nextLoop < loops.size())
    {
        if (shared->decoded.empty())
            return true;
        auto loop = std::move (shared->decoded.front());
        shared->decoded.pop_front();
        lock.unlock();
        shared->changed.notify_all();
        recreate (nextLoop, std::move (loop.audio), loop.empty, loop.reason);
        ++nextLoop;
        return true;
    }
    lock.unlock();

    {
        const ScopedSuspend suspend (*processor);
        processor->syncControlState();
        processor->rebuildLoopRouting();
    }
    const int selected = selectedLoopIndex;
    if (selected >= 0 && static_cast<size_t> (selected) < loaded.size() && loaded[static_cast<size_t> (selected)])
        result->selectedLoop = loaded[static_cast<size_t> (selected)];
    else
        for (const auto& handle : loaded)
            if (handle)
            {
                result->selectedLoop = handle;
                break;
            }
    done = true;
    return false;
}

// One loop of the archive into the processor, with its audio, settings and
// transport, as a structural change of its own.
void SessionArchiveImport::recreate (size_t i, DecodedLoopAudio audio, const std::optional<EmptyLoopSeconds>& empty,
                                     const std::string& reason)
{
    const auto failLoop = [this, i] (const std::string& why) { result->loopErrors.push_back (loopErrorText (i, why)); };
    if (! reason.empty())
        return failLoop (reason);
    const auto& planned = loops[i];
    auto& p = *processor;
    auto& engine = p.getEngine();
    if (audio.nonFiniteSamples > 0)
        juce::Logger::writeToLog ("[session_archive] " + juce::String (loopErrorText (i, "replaced "))
                                  + juce::String (audio.nonFiniteSamples) + " non-finite samples");

    try
    {
        // An empty loop's pair is sized at the engine's rate the reader
        // found. A host that prepares at another rate during the load (and
        // this turn has often just waited for that prepare) has the pair
        // made again here, outside the turn, at the rate the turn then
        // finds, so the loop keeps its seconds: on the message thread, as it
        // is rare. Should the rate change again and again, the last pair is
        // made inside the turn, which no prepare can retune.
        const auto framesNow = [&] { return empty ? empty->framesAt (p.getEngineSampleRate()) : uint64_t (0); };
        const auto makePairFor = [&] (uint64_t wanted) {
            if (wanted > 0 && wanted != audio.left.size())
                makeSilentPair (audio, static_cast<size_t> (wanted));
        };
        std::optional<ScopedSuspend> turn;
        for (int retries = 0;; ++retries)
        {
            makePairFor (framesNow());
            turn.emplace (p);
            const auto wanted = framesNow();
            if (wanted == 0 || wanted == audio.left.size())
                break;
            if (retries == 2)
            {
                makePairFor (wanted);
                break;
            }
            turn.reset();
        }

        const auto frames = static_cast<uint32_t> (audio.left.size());
        if (frames == 0 || audio.right.size() != audio.left.size())
            return failLoop (sa::allocationFailed);

        // The decoded audio, made by the load's reader thread, becomes the
        // loop's buffers: new buffers for a long loop would take the message
        // thread a fifth of a second to allocate and clear, with the window
        // frozen meanwhile. An empty loop is made over its silent pair at the
        // engine's rate with its seconds, and holds no recording.
        const std::optional<double> windowLength = empty ? std::optional<double> (empty->windowLength) : std::nullopt;
        const std::optional<double> windowStart = empty ? std::optional<double> (empty->windowStart) : std::nullopt;
        LoopEntry buffers;
        buffers.audioL = std::move (audio.left);
        buffers.audioR = std::move (audio.right);
        auto handle = p.createLoopOver (std::move (buffers), nullptr, windowLength, windowStart, planned.requestedLoopNumber);
        if (! handle && planned.requestedLoopNumber)
            handle = p.createLoopOver (std::move (buffers), nullptr, windowLength, windowStart, std::nullopt);
        const auto* made = handle ? p.findLoopEntry (*handle) : nullptr;
        if (made == nullptr)
            return failLoop (sa::allocationFailed);

        if (! empty)
        {
            const auto& s = planned.spans;
            LoopAudioRestore restore;
            restore.left = made->audioL.data();
            restore.right = made->audioR.data();
            restore.numFrames = frames;
            restore.windowStartFrame = s.loopStartFrame;
            restore.windowEndFrame = s.loopEndFrame;
            restore.recordedStartFrame = s.recordedStartFrame;
            restore.recordedEndFrame = s.recordedEndFrame;
            restore.sampleRate = s.sampleRateHz;
            restore.sourceSampleRate = s.sourceSampleRateHz;
            if (engine.restoreLoopAudio (*handle, restore) != EngineStatus::ok)
            {
                p.removeLoop (*handle);
                return failLoop (sa::engineRejected);
            }
        }
        audio = {};

        if (planned.ui.is_object())
        {
            const auto settings = archiveLoopSettings (planned.ui, i == 0);
            p.applyLoopSettings (*handle, settings, windowSetBoth, true, nullptr);
            p.setLoopControls (*handle, LoopControls (settings));
            if (jsonBool (jsonMember (planned.ui, "isRecording")).value_or (false))
            {
                p.startLoopRecording (*handle);
            }
            else
            {
                const bool playing = jsonBool (jsonMember (planned.ui, "isPlaying")).value_or (false);
                p.cancelLoopRecording (*handle);
                const auto kind = playing ? RecordCommandKind::play : RecordCommandKind::stop;
                engine.recordCommand (*handle, static_cast<uint8_t> (kind));
                if (auto* entry = p.findLoopEntry (*handle))
                    entry->commandedPlayState = playing ? 1 : 0;
            }

            auto ui = planned.ui;
            ui["loopNumber"] = p.getLoopNumber (*handle).value_or (static_cast<uint32_t> (i + 1));
            if (jsonMember (ui, "inputLivePercent") == nullptr)
                ui["inputLivePercent"] = settings.inputLivePercent;
            if (jsonMember (ui, "loopInputPercentByLoopNumber") == nullptr)
                writeLoopInputPercents (ui, settings, LoopSettingsDocument::session);
            result->loopUiByKey[sessionLoopKey (*handle)] = std::move (ui);
        }
        p.syncControlState();
        loaded[i] = *handle;
        ++result->loadedLoopCount;
    }
    catch (const std::bad_alloc&)
    {
        failLoop (sa::allocationFailed);
    }
}

double SessionArchiveImport::progress() const
{
    if (done)
        return 1.0;
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return std::min (1.0, static_cast<double> (shared->bytesDecoded) / static_cast<double> (shared->audioBytes));
}

void SessionArchiveImport::waitForChange (int milliseconds) const
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    shared->changed.wait_for (lock, std::chrono::milliseconds (milliseconds));
}

bool SessionArchive::importArchive (KELOProcessor& processor, const juce::File& archive, SessionImportResult& result)
{
    SessionArchiveImport job;
    if (! job.start (processor, archive, result))
        return false;
    while (job.pump())
        job.waitForChange (5);
    return result.error.empty();
}

} // namespace kelo
