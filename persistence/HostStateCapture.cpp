#include "HostStateCapture.h"

#include "HostStateDocument.h"
#include "JsonVar.h"
#include "KELOProcessor.h"

#include "SampleAccess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace kelo
{
namespace
{

constexpr double maxU32 = 4294967295.0;

// Rounded half away from zero and limited to 1 .. 0xFFFFFFFF.
uint32_t rateField (double rate) noexcept
{
    return static_cast<uint32_t> (std::clamp (std::round (rate), 1.0, maxU32));
}

// Seconds as a frame within [low, high] at the given rate; the smaller bound
// for a rate that is not above 0 or seconds that are not finite.
uint32_t clampedFrame (double seconds, double rate, uint32_t low, uint32_t high) noexcept
{
    if (! (rate > 0.0) || ! std::isfinite (seconds))
        return std::min (low, high);
    const double frame = std::round (seconds * rate);
    if (! (frame >= low)) // also catches an overflow to infinity below
        return low;
    return frame >= static_cast<double> (high) ? high : static_cast<uint32_t> (frame);
}

// A record's frames are the loop's buffer frames, and its sampleRate names
// the rate they are seconds at: the rate of the loop's audio, whatever rate
// the host runs the engine at. Written so, a record round-trips frame for
// frame (no frame is ever converted to another rate), and frames /
// sampleRate read as the loop's real seconds. The restore reads every
// record's frames as buffer frames and plays them at sourceSampleRate, so
// records written before (sampleRate the engine's 48000, sourceSampleRate
// a loaded file's) read exactly as they always did.
double captureRate (KELOProcessor& processor, VoiceHandle loop) noexcept
{
    const auto source = processor.getEngine().getLoopSourceSampleRate (loop);
    return source.status == EngineStatus::ok ? source.value : 0.0;
}

// One loop as the save found it: its record's fields, its place in the list
// and where its audio lies.
struct SavedLoop
{
    ChunkLoopRecord record;
    PublishedLoopEntry entry;
    const double* left = nullptr;
    const double* right = nullptr;
};

// The loops' double buffers as the chunk's floats, written in place while
// the audio thread may record into them (one atomic sample at a time: no
// torn value). The save holds the buffers' lifetime lock meanwhile, so a
// loop deleted in the block after the capture keeps its buffers until then.
class SavedLoopSamples final : public ChunkSampleSource
{
public:
    SavedLoopSamples (const SavedLoop* savedLoops, size_t count) : loops (savedLoops), numLoops (count) {}

    void writeSamples (size_t recordIndex, uint8_t* destination) const noexcept override
    {
        if (recordIndex >= numLoops)
            return;
        const auto& loop = loops[recordIndex];
        for (size_t i = 0; i < loop.record.numFrames; ++i)
        {
            destination = storeChunkSample (destination, static_cast<float> (loadSample (loop.left[i])));
            destination = storeChunkSample (destination, static_cast<float> (loadSample (loop.right[i])));
        }
    }

private:
    const SavedLoop* loops;
    size_t numLoops;
};

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

} // namespace

bool captureLoopFields (KELOProcessor& processor, const LoopEntry& entry, ChunkLoopRecord& record) noexcept
{
    record = ChunkLoopRecord {};

    const auto frames = std::min (entry.audioL.size(), entry.audioR.size());
    if (frames < 1 || frames > std::numeric_limits<uint32_t>::max())
        return false;

    auto& engine = processor.getEngine();
    const auto window = engine.getLoopWindow (entry.handle);
    const auto status = engine.getLoopStatus (entry.handle);
    if (window.status != EngineStatus::ok || status.status != EngineStatus::ok)
        return false;

    const double rate = captureRate (processor, entry.handle);
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return false;

    const auto numFrames = static_cast<uint32_t> (frames);
    record.numFrames = numFrames;
    record.sampleRate = rateField (rate);
    record.sourceSampleRate = record.sampleRate;

    record.recordedStartFrame = clampedFrame (status.extentStartSeconds, rate, 0, numFrames - 1);
    record.recordedEndFrame = clampedFrame (status.extentEndSeconds, rate, record.recordedStartFrame + 1, numFrames);
    record.windowStartFrame = clampedFrame (window.start, rate, record.recordedStartFrame, record.recordedEndFrame - 1);
    record.windowEndFrame = clampedFrame (window.end, rate, record.windowStartFrame + 1, record.recordedEndFrame);

    record.loopNumber = entry.loopNumber;
    record.playing = entry.commandedPlayState >= 0 ? entry.commandedPlayState == 1 : status.isPlaying != 0;
    return true;
}

bool captureLoopRecord (KELOProcessor& processor, const LoopEntry& entry, ChunkLoopRecord& record) noexcept
{
    if (! captureLoopFields (processor, entry, record))
        return false;

    try
    {
        record.samples.resize (static_cast<size_t> (record.numFrames) * 2);
    }
    catch (...)
    {
        record = ChunkLoopRecord {};
        return false;
    }

    auto* out = record.samples.data();
    for (size_t i = 0; i < record.numFrames; ++i)
    {
        *out++ = static_cast<float> (entry.audioL[i]);
        *out++ = static_cast<float> (entry.audioR[i]);
    }
    return true;
}

bool applyDecodedState (KELOProcessor& processor, DecodedState& decoded, const StateDocuments& documents,
                        StateRestoreCounts* counts) noexcept
{
    StateRestoreCounts tally;
    bool ok = false;

    try
    {
        processor.clearAllLoops();

        struct Restored
        {
            VoiceHandle handle;
            bool playing;
        };
        std::vector<Restored> restored;
        restored.reserve (decoded.loops.size());

        for (auto& record : decoded.loops)
        {
            VoiceHandle handle = VoiceHandle::invalid();
            if (processor.restoreLoopRecord (record, &handle))
            {
                restored.push_back ({ handle, record.playing });
                ++tally.restored;
            }
            else
            {
                ++tally.skipped;
            }
            // The loop holds its own copy now: a state of many long loops
            // need not be held twice until the end.
            std::vector<float>().swap (record.samples);
        }

        if (! documents.globalState.is_null())
            applyGlobalStateDocument (processor, documents.globalState);

        processor.syncControlState();
        processor.rebuildLoopRouting();

        processor.gridPatternsFromJson (toVar (documents.gridPatterns));
        processor.monomeLoopAssignmentsFromJson (toVar (documents.tileAssignments));

        auto& engine = processor.getEngine();
        for (const auto& loop : restored)
        {
            processor.cancelLoopRecording (loop.handle);
            const auto kind = loop.playing ? RecordCommandKind::play : RecordCommandKind::stop;
            engine.recordCommand (loop.handle, static_cast<uint8_t> (kind));
            if (auto* entry = processor.findLoopEntry (loop.handle))
                entry->commandedPlayState = loop.playing ? 1 : 0;
        }
        ok = true;
    }
    catch (...)
    {
        ok = false;
    }

    if (counts != nullptr)
        *counts = tally;
    return ok;
}

bool encodeStateChunk (KELOProcessor& processor, juce::MemoryBlock& destination, juce::String* reason,
                       uint64_t byteLimit) noexcept
{
    const auto fail = [reason] (const char* why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };

    try
    {
        // Whoever frees a loop buffer waits for this; taken after the owner
        // lock, in the order every thread takes the two.
        std::unique_lock<std::recursive_mutex> turn (processor.getOwnerLock());
        std::shared_lock<std::shared_mutex> buffersKept;
        if (const auto* store = processor.getEngine().getStore())
            buffersKept = std::shared_lock<std::shared_mutex> (store->bufferLifetime());

        // The loop list, each loop's fields and where its audio lies, taken
        // by the live state's owner: the block while audio runs, so the save
        // never suspends it. Nothing there allocates; the newest control
        // state is published on the way.
        std::array<SavedLoop, maxLoopNumber> saved;
        size_t count = 0;
        const bool captured = processor.runAsLiveStateOwner ([&]
        {
            processor.syncControlState();
            for (const auto& entry : processor.getLoopEntries())
            {
                if (count == saved.size())
                    return false;
                auto& loop = saved[count++];
                if (! captureLoopFields (processor, entry, loop.record))
                    return false;
                loop.entry = publishedEntryOf (entry);
                loop.left = entry.audioL.data();
                loop.right = entry.audioR.data();
            }
            return true;
        });
        turn.unlock(); // the window's and the scripts' changes go on beside the copy
        if (! captured)
            return fail ("capture_failed");

        std::vector<PublishedLoopEntry> listed;
        for (size_t k = 0; k < count; ++k)
            listed.push_back (saved[k].entry);

        DecodedState state;
        state.globalStateJson = utf8 (buildGlobalStateJson (processor, listed));
        if (state.globalStateJson.empty())
            return fail (chunkEncodeStatusText (ChunkEncodeStatus::emptyGlobalState));

        state.gridPatternsJson = gridDocumentText (processor.gridPatternsToJson());
        state.tileAssignmentsJson = gridDocumentText (processor.monomeLoopAssignmentsToJson());

        // The records carry their fields only; each loop's samples go from
        // its own buffers straight into the host's block.
        state.loops.reserve (count);
        for (size_t k = 0; k < count; ++k)
            state.loops.push_back (saved[k].record);

        const SavedLoopSamples samples (saved.data(), count);
        const auto size = measureStateChunk (state, byteLimit, &samples);
        if (size.status != ChunkEncodeStatus::ok)
            return fail (chunkEncodeStatusText (size.status));

        // Replaced, not resized: a block the host reuses would otherwise copy
        // its old contents into the new allocation.
        destination.reset();
        destination.setSize (static_cast<size_t> (size.bytes));
        if (! writeStateChunk (state, destination.getData(), size.bytes, &samples))
            return fail ("write_failed");
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return fail (chunkEncodeStatusText (ChunkEncodeStatus::outOfMemory));
    }
    catch (...)
    {
        return fail ("exception");
    }
}

bool decodeStateChunk (KELOProcessor&, const void* data, int sizeInBytes, DecodedState& decoded) noexcept
{
    if (sizeInBytes < 0)
    {
        decoded = DecodedState {};
        return false;
    }
    return decodeStateChunk (data, static_cast<size_t> (sizeInBytes), decoded);
}

} // namespace kelo
