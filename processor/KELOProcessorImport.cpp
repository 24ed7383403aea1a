#include "KELOProcessor.h"

#include "AudioFormats.h"
#include "FiniteSamples.h"
#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

// A decoded file laid into its padded buffers, ready for the engine.
struct ImportedAudio
{
    std::vector<double> left, right;
    uint32_t totalFrames = 0;
    int64_t padFrames = 0;
    int64_t lengthFrames = 0;
    double rate = 48000.0;       // the engine's: what the pad is counted in
    // The file's own: its frames are the loop's buffer frames, so the
    // window's seconds are frames at this rate.
    double sourceRate = 48000.0;
    size_t nonFiniteSamples = 0; // decoded as NaN or infinite, loaded as 0
};

namespace
{

// Silence laid before and after the imported audio.
constexpr double importPadSeconds = 10.0;
constexpr int decodeChunkFrames = 16384;

bool fail (juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

// Decodes the whole reader into the buffers from the pad on, through a small
// scratch buffer: no copy of the whole file in another format is made. Only
// the first two channels are read; a mono file fills both sides.
bool decodeInto (juce::AudioFormatReader& reader, ImportedAudio& audio)
{
    const int readChannels = reader.numChannels >= 2 ? 2 : 1;
    std::vector<float> scratch (2 * static_cast<size_t> (decodeChunkFrames), 0.0f);
    float* const channels[2] = { scratch.data(), scratch.data() + decodeChunkFrames };

    for (int64_t done = 0; done < audio.lengthFrames;)
    {
        const int count = static_cast<int> (std::min<int64_t> (decodeChunkFrames, audio.lengthFrames - done));
        if (! reader.read (channels, readChannels, done, count))
            return false;

        const float* left = channels[0];
        const float* right = channels[readChannels - 1];
        const auto offset = static_cast<size_t> (audio.padFrames + done);
        for (int i = 0; i < count; ++i)
        {
            audio.left[offset + static_cast<size_t> (i)] = left[i];
            audio.right[offset + static_cast<size_t> (i)] = right[i];
        }
        audio.nonFiniteSamples += replaceNonFiniteSamples (audio.left.data() + offset, static_cast<size_t> (count));
        audio.nonFiniteSamples += replaceNonFiniteSamples (audio.right.data() + offset, static_cast<size_t> (count));
        done += count;
    }
    return true;
}

} // namespace

bool KELOProcessor::importAudioFile (const juce::File& file, VoiceHandle target, VoiceHandle* outHandle,
                                     const LoopSettings* settings, juce::String* error)
{
    // A drop handler calls this: nothing a damaged file does may escape.
    try
    {
        const auto formats = makeAudioFormatManager();
        const auto reader = openAudioFileReader (*formats, file);
        if (reader == nullptr)
            return fail (error, "Unsupported or unreadable audio file");
        return importReaderIntoLoop (*reader, target, outHandle, settings, error);
    }
    catch (...)
    {
        return fail (error, "Unsupported or unreadable audio file");
    }
}

bool KELOProcessor::importReaderIntoLoop (juce::AudioFormatReader& reader, VoiceHandle target, VoiceHandle* outHandle,
                                          const LoopSettings* settings, juce::String* error)
{
    try
    {
        if (! engineReady)
            return fail (error, "Engine loop is not ready");
        if (! lookupLoopNumber (target).has_value()) // the published list: the block may change the live one
            return fail (error, "Selected loop is no longer active");

        const int64_t length = reader.lengthInSamples;
        if (length < 1 || length > 2147483647)
            return fail (error, "Audio file length is out of supported range");

        ImportedAudio audio;
        audio.rate = loopSampleRate();
        audio.sourceRate = reader.sampleRate > 0.0 && std::isfinite (reader.sampleRate) ? reader.sampleRate : audio.rate;
        audio.lengthFrames = length;
        audio.padFrames = std::max<int64_t> (1, std::llround (importPadSeconds * audio.rate));

        // The length comes from the file's header: whatever a loop cannot hold
        // is refused before anything is allocated for it.
        const int64_t total = length + 2 * audio.padFrames;
        if (total > 4294967295LL || static_cast<uint64_t> (total) > maxLoopBufferFrames())
            return fail (error, "Imported audio is too long for padded allocation");
        audio.totalFrames = static_cast<uint32_t> (total);

        try
        {
            audio.left.assign (audio.totalFrames, 0.0);
            audio.right.assign (audio.totalFrames, 0.0);
            if (! decodeInto (reader, audio))
                return fail (error, "Failed to decode audio file");
        }
        catch (...)
        {
            return fail (error, "Failed to decode audio file");
        }

        if (audio.nonFiniteSamples > 0)
            juce::Logger::writeToLog ("[KELO] import replaced " + juce::String (audio.nonFiniteSamples)
                                      + " non-finite samples");
        return importPrepared (audio, target, outHandle, settings, error);
    }
    catch (...)
    {
        return fail (error, "Failed to decode audio file");
    }
}

// Hands decoded audio to the target loop with processing suspended. A loop
// whose buffer has another length is replaced by a new one with the same
// number; the old loop goes only once the new one holds the audio, so a
// failure leaves it as it was.
bool KELOProcessor::importPrepared (ImportedAudio& audio, VoiceHandle target, VoiceHandle* outHandle,
                                    const LoopSettings* settings, juce::String* error)
{
    // The new loop's buffers are made before processing stops, sized by the
    // engine's report (the live list belongs to the block until then).
    const auto before = engine.getLoopStatus (target);
    const auto beforeRate = engine.getLoopSourceSampleRate (target);
    const bool sameLength = before.status == EngineStatus::ok && beforeRate.status == EngineStatus::ok
                            && std::abs (before.bufferSeconds * beforeRate.value - audio.totalFrames) < 0.5;
    LoopEntry fresh;
    if (! sameLength && ! allocateLoopBuffers (fresh, audio.totalFrames, nullptr))
        return fail (error, "Failed to recreate loop buffer for imported audio");

    const ScopedSuspend suspend (*this);
    const auto finish = [this, error] (const juce::String& text) {
        syncControlState();
        return fail (error, text);
    };

    const auto* entry = findLoopEntry (target);
    if (entry == nullptr)
        return finish ("Selected loop is no longer active");
    const bool recreate = entry->audioL.size() != audio.totalFrames || entry->audioR.size() != audio.totalFrames;
    if (recreate && fresh.audioL.size() != audio.totalFrames)
        return finish ("Failed to recreate loop buffer for imported audio");
    const uint32_t number = entry->loopNumber;

    const auto status = engine.getLoopStatus (target);
    const bool wasPlaying = status.status == EngineStatus::ok && status.isPlaying != 0;

    const LoopAudioSource source { audio.left.data(), audio.right.data(), audio.totalFrames, audio.sourceRate };
    const auto rejected = [] (EngineStatus s) {
        return "Engine rejected imported audio (status code " + juce::String (static_cast<int> (s)) + ")";
    };

    if (! recreate)
    {
        if (const auto loaded = engine.loadLoopAudio (target, source); loaded != EngineStatus::ok)
            return finish (rejected (loaded));
    }
    else
    {
        // With every engine slot taken the old loop has to make room first;
        // its replacement's buffers already exist, so only the engine itself
        // could still refuse.
        const bool slotFree = loopEntries.size() < engine.getMaxLoops();
        const auto dropLoop = [this] (VoiceHandle loop) {
            releaseGridNotesForLoop (loop);
            if (engine.deleteLoop (loop) != EngineStatus::ok)
                return false;
            forgetLoop (loop);
            return true;
        };

        if (! slotFree && ! dropLoop (target))
            return finish ("Failed to resize target loop");

        const double windowSeconds = static_cast<double> (audio.lengthFrames) / audio.rate;
        const auto created = insertLoop (std::move (fresh), number, nullptr, windowSeconds, importPadSeconds,
                                         slotFree ? target : VoiceHandle::invalid());
        if (! created.has_value())
            return finish ("Failed to recreate loop buffer for imported audio");

        if (const auto loaded = engine.loadLoopAudio (*created, source); loaded != EngineStatus::ok)
        {
            if (slotFree)
                dropLoop (*created);
            return finish (rejected (loaded));
        }

        if (slotFree && ! dropLoop (target))
        {
            dropLoop (*created);
            return finish ("Failed to resize target loop");
        }
        target = *created;
    }

    if (settings != nullptr)
        applyLoopSettings (target, *settings, windowKeep, true, nullptr);

    LoopUpdate window;
    window.settings.loopStartSeconds = static_cast<double> (audio.padFrames) / audio.sourceRate;
    window.settings.loopLengthSeconds = static_cast<double> (audio.lengthFrames) / audio.sourceRate;
    window.windowMode = windowSetBoth;
    window.applyParameters = false;
    applyLoopUpdate (target, window, nullptr);

    if (const auto current = getLoopSettings (target))
        setLoopControls (target, LoopControls (*current));

    if (wasPlaying)
        engine.recordCommand (target, static_cast<uint8_t> (RecordCommandKind::play));
    rebuildLoopRouting();
    syncControlState();

    if (outHandle != nullptr)
        *outHandle = target;
    return true;
}

} // namespace kelo
