#pragma once

// Session archives: the processor's loops with their audio, the editor's
// documents and a manifest in one ZIP file (layout: SessionArchiveFormat),
// and back. Message thread only.
//
// Export stages every file in a temporary folder, builds the ZIP beside the
// target and renames it over the target only once it is complete. It runs
// with audio going on: the engine takes each loop's snapshot itself.
//
// Import reads and checks the whole archive's documents before it touches a
// loop; only then, with processing suspended (and resumed whatever happens),
// it removes every loop and recreates the archive's loops one by one,
// collecting a message for each loop it cannot recreate.

#include "JsonDocument.h"
#include "LoopEngine.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo
{

class KELOProcessor;

struct SessionExportJson
{
    Json sessionGlobal;          // written as an empty object when not an object
    Json loopUiByKey;            // "ui" objects by the decimal text of voiceHandleKey (signed)
    uint64_t selectedLoopKey = 0; // 0: none selected
};

struct SessionImportResult
{
    uint32_t manifestLoopCount = 0;
    uint32_t loadedLoopCount = 0;
    std::vector<std::string> loopErrors; // "loop[" i "]: " reason, in entry order
    std::string error;                   // what stopped the import; empty otherwise
    Json sessionGlobal;                  // an object after an accepted archive
    Json loopUiByKey;                    // each recreated loop's completed "ui" by its new key
    std::optional<VoiceHandle> selectedLoop;
};

// The property name of a loop in the documents: voiceHandleKey as a signed
// 64-bit decimal.
std::string sessionLoopKey (VoiceHandle loop);

namespace SessionArchive
{
// True when the archive stands complete at target; otherwise error (when
// given) holds the reason and target is as it was.
bool exportArchive (KELOProcessor& processor, const juce::File& target, const SessionExportJson& documents,
                    juce::String* error);

// True when the archive was accepted and its loops were recreated as far as
// they could be (loopErrors says which could not); false, with the loops
// untouched, when result.error says why the archive was refused.
bool importArchive (KELOProcessor& processor, const juce::File& archive, SessionImportResult& result);

// The "ui" object of a loop whose editor entry was not an object.
Json buildLoopUiJsonFromProcessor (const LoopStatus& status, uint32_t defaultMidiChannelMode, uint32_t loopNumber);
} // namespace SessionArchive

} // namespace kelo
