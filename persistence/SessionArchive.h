#pragma once

// Session archives: the processor's loops with their audio, the editor's
// documents and a manifest in one ZIP file (layout: SessionArchiveFormat),
// and back. Driven from the message thread; the reading, decoding,
// compressing and writing run on threads of their own.
//
// Export writes the ZIP beside the target and renames it over the target
// only once it is complete. It runs with audio going on and beside the
// message thread: there a slice at a time takes one loop's snapshot, which
// threads of the export turn into the loop's entries (two loops at a time),
// compress and write in order.
//
// Import reads and checks the whole archive's documents before it touches a
// loop; only then it removes every loop and recreates the archive's loops
// one by one, each with processing suspended for its own creation,
// collecting a message for each loop it cannot recreate. A loop that holds
// no recording comes back empty at the engine's rate with its seconds, as
// from the host's state.

#include "JsonDocument.h"
#include "LoopEngine.h"
#include "SessionArchiveFormat.h"
#include "SessionLoopAudio.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

class AtomicFileWriter;
class ZipWriter;

// One export, started and fed on the message thread while its threads do
// the work. The file written is the one exportArchive writes.
class SessionArchiveExport
{
public:
    SessionArchiveExport();
    // Stops the threads; an export that has not finished leaves the target
    // as it was.
    ~SessionArchiveExport();

    // The checks and documents; false (error given) when it cannot start.
    bool start (KELOProcessor& processor, const juce::File& target, const SessionExportJson& documents,
                juce::String* error);
    // A slice of the message thread's work: the next loop's snapshot when a
    // thread is free for it. True while the export runs.
    bool pump();
    // 0 to 1: the share of the loops' audio written.
    double progress() const;
    bool isDone() const;
    // True when the archive stands complete at the target; otherwise error
    // (when given) says why.
    bool succeeded (juce::String* error) const;
    // Waits until the threads have news, at most this long.
    void waitForChange (int milliseconds) const;

private:
    struct Shared;
    struct PlannedExport
    {
        VoiceHandle handle;
        Json ui;
    };

    void work();
    void writeReadyLocked (std::unique_lock<std::mutex>& lock);
    void finish (std::unique_lock<std::mutex>& lock);

    KELOProcessor* processor = nullptr;
    double engineRate = 48000.0;
    std::vector<PlannedExport> planned;
    std::string globalText, manifestText;
    uint64_t totalBytes = 0;
    size_t longestLoopFrames = 0;
    size_t nextSnapshot = 0;
    size_t inFlight = 0; // guarded by the shared mutex
    std::unique_ptr<AtomicFileWriter> file;
    std::unique_ptr<ZipWriter> zip;
    std::unique_ptr<Shared> shared;
    std::vector<std::thread> threads;
};

// One import, started and applied on the message thread while a thread of
// its own reads, checks and decodes the archive's loops ahead of it. The
// message thread's slices: removing the old loops once the archive is
// accepted, then one loop each, each a structural change of its own. The
// result is the one importArchive gives.
class SessionArchiveImport
{
public:
    SessionArchiveImport();
    // Stops the reader; the loops recreated so far stay.
    ~SessionArchiveImport();

    // False (result.error set) when the import cannot start. result must
    // outlive the import.
    bool start (KELOProcessor& processor, const juce::File& archive, SessionImportResult& result);
    // A slice of the message thread's work; true while the import runs.
    bool pump();
    bool isDone() const noexcept { return done; }
    // 0 to 1: the share of the loops' audio read.
    double progress() const;
    void waitForChange (int milliseconds) const;

private:
    struct Shared;

    bool fail (const std::string& message);
    void read (juce::File archive, uint64_t maxLoopFrames);
    void takeEngineRateIfEmpty (DecodedLoopAudio& audio, std::optional<EmptyLoopSeconds>& empty,
                                const ArchiveLoopSpans& spans, uint64_t allowedFrames) const;
    void recreate (size_t position, DecodedLoopAudio audio, const std::optional<EmptyLoopSeconds>& empty,
                   const std::string& reason);

    KELOProcessor* processor = nullptr;
    SessionImportResult* result = nullptr;
    bool done = false;
    bool loopPhase = false;
    std::vector<PlannedLoop> loops;
    std::vector<std::optional<VoiceHandle>> loaded;
    int selectedLoopIndex = -1;
    size_t nextLoop = 0;
    std::unique_ptr<Shared> shared;
    std::thread reader;
};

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
