#pragma once

// The layout of a session archive, shared by its writer and its reader: the
// entry names, the manifest, each loop's document ({"engine", "ui"}), the
// messages of a refused archive or loop, and the limits that keep a hostile
// archive from costing more than a real one. Plain C++ over the shared JSON
// reader: the importer's fuzzer drives planSessionArchive with made-up
// archives.
//
// A ZIP file holds, in this order: per loop "loops/NNN.wav" and
// "loops/NNN.json" (NNN the loop's position in the loop list, three digits),
// then "session_global.json" and "manifest.json". Entries are only ever
// looked up by their exact names, never extracted to disk.

#include "JsonDocument.h"
#include "LoopSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo
{

namespace sessionArchive
{
constexpr const char* manifestName = "manifest.json";
constexpr const char* sessionGlobalName = "session_global.json";
constexpr uint32_t schemaVersion = 2;

// An archive of the processor's 16 loops has 34 entries; a ZIP with more
// than this many is not a session archive.
constexpr size_t maxEntries = 1024;
// A manifest of more loops than the processor holds is refused whole.
constexpr size_t maxLoops = maxLoopNumber;
// The JSON documents are small: the grid's patterns, the largest, stay far
// below this.
constexpr uint64_t maxJsonEntryBytes = 16ull << 20;

// The messages that stop an import before any loop is touched.
constexpr const char* engineNotReady = "Engine loop is not ready";
constexpr const char* archiveMissing = "Archive file does not exist";
constexpr const char* tooManyEntries = "Archive has too many entries";
constexpr const char* manifestMissing = "Missing manifest.json";
constexpr const char* manifestInvalid = "Invalid manifest.json";
constexpr const char* schemaInvalid = "Manifest schemaVersion is missing or invalid";
constexpr const char* schemaUnsupported = "Unsupported manifest schema version";
constexpr const char* loopsMissing = "Manifest loops array is missing";
constexpr const char* tooManyLoops = "Manifest lists more loops than the processor holds";
constexpr const char* manifestCorrupt = "Corrupt entry manifest.json";

// Why one loop was not recreated (behind "loop[" i "]: ").
constexpr const char* invalidEntry = "invalid manifest entry";
constexpr const char* missingPaths = "missing wavPath/jsonPath";
constexpr const char* missingWav = "missing wav entry";
constexpr const char* missingJson = "missing json entry";
constexpr const char* invalidLoopJson = "invalid loop json";
constexpr const char* missingEngine = "missing engine metadata";
constexpr const char* invalidEngineFields = "invalid engine metadata fields";
constexpr const char* invalidSourceRate = "invalid sourceSampleRateHz";
constexpr const char* unreadableWav = "unreadable wav data";
constexpr const char* wavLengthOutOfRange = "wav length out of range";
constexpr const char* wavDecodeFailed = "failed to decode wav";
constexpr const char* allocationFailed = "failed to allocate loop";
constexpr const char* engineRejected = "engine rejected dump";
// Followed by the entry's name.
constexpr const char* corruptEntry = "corrupt entry ";
} // namespace sessionArchive

// "loops/" NNN extension, NNN the position padded to three digits.
std::string sessionLoopEntryName (size_t position, std::string_view extension);

// A JSON integer 0..4294967295, or a finite floating number in that range
// without a fractional part.
bool readArchiveUint (const Json* value, uint32_t& out) noexcept;

// The manifest, keys in the writer's order; "selectedLoopIndex" and "loops"
// last.
struct ManifestLoop
{
    uint32_t loopNumber = 0;
};
Json writeSessionManifest (const std::string& createdLocalDate, const std::vector<ManifestLoop>& loops,
                           int selectedLoopIndex);

// One loop's document.
Json writeSessionLoopDocument (Json engine, Json ui);

//==============================================================================
// Reading.

// What an entry read gave.
enum class EntryRead : uint8_t
{
    ok,
    missing,    // no entry of that name
    unreadable, // it could not be opened or its data is damaged
    tooLarge,   // it holds (or says it holds) more than the reader takes
    corrupt,    // its bytes do not match the checksum the archive states
};

// The archive the reader looks into: entries by exact name.
class SessionArchiveSource
{
public:
    virtual ~SessionArchiveSource() = default;
    virtual size_t entryCount() const = 0;
    // The entry's size as its directory states it; nothing when it is missing.
    virtual std::optional<uint64_t> entrySize (const std::string& name) const = 0;
    // The entry's bytes, never more than maxBytes: a larger entry, or one
    // whose data runs past what it states, is tooLarge without being read
    // further; one whose bytes fail the archive's checksum is corrupt.
    virtual EntryRead readEntry (const std::string& name, uint64_t maxBytes, std::string& bytes) const = 0;
};

// Where a loop's audio lies in its audio entry, and at which rates.
struct ArchiveLoopSpans
{
    uint32_t loopStartFrame = 0;
    uint32_t loopEndFrame = 0;
    uint32_t recordedStartFrame = 0;
    uint32_t recordedEndFrame = 0;
    uint32_t sampleRateHz = 0;
    uint32_t sourceSampleRateHz = 0;
};

// A manifest entry whose documents have been read: what the loop phase needs
// besides the audio, or why the loop cannot be recreated.
struct PlannedLoop
{
    std::string reason;  // empty: the documents are usable
    std::string wavPath;
    uint64_t wavSize = 0; // the audio entry's size as its directory states it
    ArchiveLoopSpans spans;
    Json ui;             // the "ui" value as stored (any type)
    std::optional<uint32_t> requestedLoopNumber;
};

struct SessionArchivePlan
{
    std::string error;         // a stop message; empty when the archive was accepted
    Json sessionGlobal;        // an object (empty when unusable)
    std::vector<PlannedLoop> loops;
    int selectedLoopIndex = -1;
};

// Everything of an import that reads documents: the manifest, the session
// global document and each loop's document and audio entry's presence, in
// the order the import checks them. Touches nothing but the source.
SessionArchivePlan planSessionArchive (const SessionArchiveSource& source);

// "loop[" i "]: " reason.
std::string loopErrorText (size_t position, const std::string& reason);

} // namespace kelo
