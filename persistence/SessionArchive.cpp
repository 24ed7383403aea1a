#include "SessionArchive.h"

#include "KELOProcessor.h"
#include "LoopSettingsKeys.h"
#include "ScopedSuspend.h"
#include "SessionArchiveFormat.h"
#include "SessionArchiveZip.h"
#include "SessionDocuments.h"
#include "SessionLoopAudio.h"
#include "SettingsFile.h"
#include "StaleFiles.h"

#include "AtomicFileWriter.h"

#include <algorithm>

namespace kelo
{
namespace
{

namespace sa = sessionArchive;

// The ZIP as the framework's builder writes it, into the engine's atomic
// writer: the target is replaced only by a complete, flushed file.
class AtomicOutputStream final : public juce::OutputStream
{
public:
    explicit AtomicOutputStream (AtomicFileWriter& w) : writer (w) {}
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t size) override
    {
        if (! writer.write (data, size))
            return false;
        position += static_cast<juce::int64> (size);
        return true;
    }

private:
    AtomicFileWriter& writer;
    juce::int64 position = 0;
};

// The staging folder, removed with everything in it when the export ends.
struct StagingFolder
{
    juce::File folder;
    ~StagingFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
};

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
bool SessionArchive::exportArchive (KELOProcessor& processor, const juce::File& target,
                                    const SessionExportJson& documents, juce::String* error)
{
    if (! processor.isEngineReady())
        return fail (error, sa::engineNotReady);

    const auto parent = target.getParentDirectory();
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return fail (error, "Invalid archive path");
    if (! target.hasFileExtension ("zip"))
        return fail (error, "Invalid archive path");

    const auto handles = processor.getLoopHandles();
    const auto createdLocalDate = juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();

    StagingFolder staging;
    // Named after this process, so a start after a crash can tell it from
    // the staging folder of an export that still runs.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile (stagingFolderPrefix()
                                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                      stagingFolderEnding, false);
    folder.deleteRecursively();
    if (! folder.createDirectory().wasOk())
        return fail (error, "Failed to create temporary archive directory");
    staging.folder = folder;
    const auto loopsFolder = folder.getChildFile ("loops");
    if (! loopsFolder.createDirectory().wasOk())
        return fail (error, "Failed to create temporary loop directory");

    juce::ZipFile::Builder builder;
    std::vector<std::pair<std::string, uint64_t>> staged;
    const auto add = [&] (const juce::File& file, const std::string& name) {
        builder.addFile (file, 9, juce::String::fromUTF8 (name.c_str()));
        staged.emplace_back (name, static_cast<uint64_t> (std::max<juce::int64> (file.getSize(), 0)));
    };

    std::vector<ManifestLoop> manifestLoops;
    int selectedPosition = -1;
    auto& engine = processor.getEngine();
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const auto handle = handles[i];
        const uint32_t loopNumber = processor.getLoopNumber (handle).value_or (static_cast<uint32_t> (i + 1));
        const auto wavName = sessionLoopEntryName (i, ".wav");
        const auto jsonName = sessionLoopEntryName (i, ".json");
        const auto wavFile = folder.getChildFile (juce::String::fromUTF8 (wavName.c_str()));
        const auto jsonFile = folder.getChildFile (juce::String::fromUTF8 (jsonName.c_str()));

        const auto status = engine.exportLoop (handle, wavFile.getFullPathName().toStdString(),
                                               jsonFile.getFullPathName().toStdString());
        if (status != EngineStatus::ok)
            return fail (error, "Failed to export loop snapshot (status code " + juce::String (static_cast<int> (status)) + ")");

        const auto metadataText = readSettingsFile (jsonFile);
        auto metadata = metadataText ? readJsonDocument (*metadataText) : JsonReadResult {};
        if (! metadataText || ! metadata.ok())
            return fail (error, "Failed to parse exported loop metadata JSON");

        Json ui = Json::object();
        if (const auto* supplied = jsonMember (documents.loopUiByKey, sessionLoopKey (handle)))
        {
            ui = *supplied;
            if (! ui.is_object())
                ui = buildLoopUiJsonFromProcessor (engine.getLoopStatus (handle), i == 0 ? 1u : 0u, loopNumber);
        }
        const auto applied = processor.getAppliedLoopState (handle);
        completeLoopUi (ui, loopNumber, applied ? std::optional<LoopSettings> (*applied) : std::nullopt);

        if (! writeSettingsFile (jsonFile, writeSessionLoopDocument (std::move (metadata.value), std::move (ui)).dump()))
            return fail (error, "Failed to write loop archive JSON");

        add (wavFile, wavName);
        add (jsonFile, jsonName);
        manifestLoops.push_back ({ loopNumber });
        if (voiceHandleKey (handle) == documents.selectedLoopKey)
            selectedPosition = static_cast<int> (i);
    }

    const auto globalFile = folder.getChildFile (sa::sessionGlobalName);
    const auto manifestFile = folder.getChildFile (sa::manifestName);
    const auto global = documents.sessionGlobal.is_object() ? documents.sessionGlobal : Json::object();
    if (! writeSettingsFile (globalFile, global.dump())
        || ! writeSettingsFile (manifestFile, writeSessionManifest (createdLocalDate, manifestLoops, selectedPosition).dump()))
        return fail (error, "Failed to write archive manifest");
    add (globalFile, sa::sessionGlobalName);
    add (manifestFile, sa::manifestName);

    // The builder writes 32-bit sizes and offsets only: an archive that could
    // pass 4 GiB is refused before a byte of it is written.
    if (! fitsWithoutZip64 (staged))
        return fail (error, "Failed to write zip archive");

    AtomicFileWriter writer (target.getFullPathName().toStdString());
    bool written = writer.open();
    if (written)
    {
        AtomicOutputStream stream (writer);
        written = builder.writeToStream (stream, nullptr) && stream.getPosition() < 0xFFFFFFFFll;
    }
    if (! written || writer.commit() != EngineStatus::ok)
        return fail (error, "Failed to write zip archive");
    return true;
}

//==============================================================================
bool SessionArchive::importArchive (KELOProcessor& processor, const juce::File& archive, SessionImportResult& result)
{
    result = SessionImportResult {};
    const auto stop = [&result] (const std::string& message) {
        result.error = message;
        return false;
    };

    if (! processor.isEngineReady())
        return stop (sa::engineNotReady);
    if (! archive.existsAsFile())
        return stop (sa::archiveMissing);

    const SessionArchiveZip zip (archive);
    auto plan = planSessionArchive (zip);
    if (! plan.error.empty())
        return stop (plan.error);

    result.sessionGlobal = std::move (plan.sessionGlobal);
    result.loopUiByKey = Json::object();
    result.manifestLoopCount = static_cast<uint32_t> (plan.loops.size());
    std::vector<std::optional<VoiceHandle>> loaded (plan.loops.size());

    // The audio of all loops together stays within twice what 16 standard
    // loops hold, so an archive of silence that inflates without end is
    // refused long before memory runs out.
    const uint64_t maxLoopFrames = processor.maxLoopBufferFrames();
    uint64_t framesLeft = 2 * maxLoopFrames;
    auto& engine = processor.getEngine();
    {
        // Resumes processing however the loop phase ends.
        const ScopedSuspend suspend (processor);
        processor.clearAllLoops();

        for (size_t i = 0; i < plan.loops.size(); ++i)
        {
            auto& planned = plan.loops[i];
            const auto failLoop = [&] (const std::string& reason) { result.loopErrors.push_back (loopErrorText (i, reason)); };
            if (! planned.reason.empty())
            {
                failLoop (planned.reason);
                continue;
            }

            try
            {
                DecodedLoopAudio audio;
                {
                    std::string bytes;
                    const auto read = zip.readEntry (planned.wavPath, maxAudioEntryBytes (maxLoopFrames), bytes);
                    if (read == EntryRead::tooLarge)
                    {
                        failLoop (sa::wavLengthOutOfRange);
                        continue;
                    }
                    if (read == EntryRead::corrupt)
                    {
                        failLoop (sa::corruptEntry + planned.wavPath);
                        continue;
                    }
                    if (read != EntryRead::ok || bytes.empty())
                    {
                        failLoop (sa::missingWav);
                        continue;
                    }
                    audio = decodeLoopAudio (bytes, std::min (maxLoopFrames, framesLeft));
                }
                if (! audio.reason.empty())
                {
                    failLoop (audio.reason);
                    continue;
                }
                if (audio.nonFiniteSamples > 0)
                    juce::Logger::writeToLog ("[session_archive] " + juce::String (loopErrorText (i, "replaced "))
                                              + juce::String (audio.nonFiniteSamples) + " non-finite samples");

                const auto frames = static_cast<uint32_t> (audio.left.size());
                auto handle = processor.createLoop (frames, nullptr, std::nullopt, std::nullopt, planned.requestedLoopNumber);
                if (! handle && planned.requestedLoopNumber)
                    handle = processor.createLoop (frames, nullptr, std::nullopt, std::nullopt, std::nullopt);
                if (! handle)
                {
                    failLoop (sa::allocationFailed);
                    continue;
                }

                const auto& s = planned.spans;
                LoopAudioRestore restore;
                restore.left = audio.left.data();
                restore.right = audio.right.data();
                restore.numFrames = frames;
                restore.windowStartFrame = s.loopStartFrame;
                restore.windowEndFrame = s.loopEndFrame;
                restore.recordedStartFrame = s.recordedStartFrame;
                restore.recordedEndFrame = s.recordedEndFrame;
                restore.sampleRate = s.sampleRateHz;
                restore.sourceSampleRate = s.sourceSampleRateHz;
                if (engine.restoreLoopAudio (*handle, restore) != EngineStatus::ok)
                {
                    processor.removeLoop (*handle);
                    failLoop (sa::engineRejected);
                    continue;
                }
                framesLeft -= frames;
                audio = {};

                if (planned.ui.is_object())
                {
                    const auto settings = archiveLoopSettings (planned.ui, i == 0);
                    processor.applyLoopSettings (*handle, settings, windowSetBoth, true, nullptr);
                    processor.setLoopControls (*handle, LoopControls (settings));
                    if (jsonBool (jsonMember (planned.ui, "isRecording")).value_or (false))
                    {
                        processor.startLoopRecording (*handle);
                    }
                    else
                    {
                        const bool playing = jsonBool (jsonMember (planned.ui, "isPlaying")).value_or (false);
                        processor.cancelLoopRecording (*handle);
                        const auto kind = playing ? RecordCommandKind::play : RecordCommandKind::stop;
                        engine.recordCommand (*handle, static_cast<uint8_t> (kind));
                        if (auto* entry = processor.findLoopEntry (*handle))
                            entry->commandedPlayState = playing ? 1 : 0;
                    }

                    auto ui = planned.ui;
                    ui["loopNumber"] = processor.getLoopNumber (*handle).value_or (static_cast<uint32_t> (i + 1));
                    if (jsonMember (ui, "inputLivePercent") == nullptr)
                        ui["inputLivePercent"] = settings.inputLivePercent;
                    if (jsonMember (ui, "loopInputPercentByLoopNumber") == nullptr)
                        writeLoopInputPercents (ui, settings, LoopSettingsDocument::session);
                    result.loopUiByKey[sessionLoopKey (*handle)] = std::move (ui);
                }
                loaded[i] = *handle;
                ++result.loadedLoopCount;
            }
            catch (const std::bad_alloc&)
            {
                failLoop (sa::allocationFailed);
            }
        }

        processor.syncControlState();
        processor.rebuildLoopRouting();
    }

    const int selected = plan.selectedLoopIndex;
    if (selected >= 0 && static_cast<size_t> (selected) < loaded.size() && loaded[static_cast<size_t> (selected)])
        result.selectedLoop = loaded[static_cast<size_t> (selected)];
    else
        for (const auto& handle : loaded)
            if (handle)
            {
                result.selectedLoop = handle;
                break;
            }
    return true;
}

} // namespace kelo
