/*
 * Builds the manifest and loop documents an export writes, and plans an import by reading the
 * manifest, the session global document and each loop's document through a SessionArchiveSource,
 * without touching audio samples. planSessionArchive first checks the archive as a whole: entry
 * count, manifest, schema and loops array. A failure there sets plan.error and refuses everything.
 * Past that point each manifest element is planned on its own by planLoop, where a failure only
 * sets that loop's reason. Every entry name taken from the manifest passes isPlainEntryName before
 * it is looked up.
 */
#include "SessionArchiveFormat.h"

#include "StateChunk.h"

#include <cmath>
#include <cstdio>

namespace kelo
{
namespace
{

namespace sa = sessionArchive;

// Names come from the manifest: one that climbs out of the archive or is
// absolute is no name an archive of ours has, whatever a ZIP tool would do
// with it.
bool isPlainEntryName (const std::string& name) noexcept
{
    // Rejects empty, absolute, backslash and NUL-bearing names before looking at segments.
    if (name.empty() || name.front() == '/' || name.find ('\\') != std::string::npos
        || name.find ('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // Walks each '/'-separated segment, including the last one after the final slash. For "a/..",
    // the second pass has start 2 and end 4, matches ".." and refuses the name. A trailing slash
    // leaves start equal to size, giving an empty segment that passes; then start exceeds size and
    // the loop ends. Only an exact ".." segment is refused, so "..." passes.
    while (start <= name.size())
    {
        const auto end = std::min (name.find ('/', start), name.size());
        if (name.compare (start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Three results: nullopt when the read failed or the entry was empty (an empty entry still leaves
// outcome ok), a null Json when the bytes do not parse, or the document. Callers therefore report
// an unparsable document as invalid, not as missing.
std::optional<Json> readJsonEntry (const SessionArchiveSource& source, const std::string& name, EntryRead& outcome)
{
    std::string bytes;
    outcome = source.readEntry (name, sa::maxJsonEntryBytes, bytes);
    if (outcome != EntryRead::ok || bytes.empty())
        return std::nullopt;
    auto read = readJsonDocument (bytes);
    if (! read.ok())
        return Json();
    return std::move (read.value);
}

// A number truncated toward zero, when it is one and fits an int.
std::optional<int64_t> truncatedNumber (const Json* value) noexcept
{
    return jsonInteger (value, INT32_MIN, INT32_MAX);
}

std::optional<uint32_t> loopNumberIn (const Json* value) noexcept
{
    const auto n = truncatedNumber (value);
    // Loop numbers run from 1 to maxLoopNumber; anything else counts as absent.
    if (n && *n >= 1 && *n <= maxLoopNumber)
        return static_cast<uint32_t> (*n);
    return std::nullopt;
}

void planLoop (const SessionArchiveSource& source, const Json& element, PlannedLoop& loop)
{
    // Each `return void (...)` records the first reason and stops, so a refused loop keeps the
    // later fields at their defaults.
    if (! element.is_object())
        return void (loop.reason = sa::invalidEntry);

    const auto* wav = jsonMember (element, "wavPath");
    const auto* json = jsonMember (element, "jsonPath");
    if (wav == nullptr || json == nullptr || ! wav->is_string() || ! json->is_string())
        return void (loop.reason = sa::missingPaths);
    loop.wavPath = wav->get<std::string>();
    const auto jsonPath = json->get<std::string>();
    if (! isPlainEntryName (loop.wavPath) || ! isPlainEntryName (jsonPath))
        return void (loop.reason = sa::missingPaths);

    // A zero-size audio entry is treated the same as a missing one.
    const auto wavSize = source.entrySize (loop.wavPath);
    if (! wavSize || *wavSize == 0)
        return void (loop.reason = sa::missingWav);
    loop.wavSize = *wavSize;

    EntryRead outcome {};
    const auto document = readJsonEntry (source, jsonPath, outcome);
    // A checksum failure names the entry. A too-large document reads as invalid. Missing,
    // unreadable or empty ones all read as missing.
    if (! document && outcome == EntryRead::corrupt)
        return void (loop.reason = sa::corruptEntry + jsonPath);
    if (! document)
        return void (loop.reason = outcome == EntryRead::tooLarge ? sa::invalidLoopJson : sa::missingJson);
    if (! document->is_object())
        return void (loop.reason = sa::invalidLoopJson);

    const auto* engine = jsonMember (*document, "engine");
    if (engine == nullptr || ! engine->is_object())
        return void (loop.reason = sa::missingEngine);
    // The "ui" value is kept whatever its type; when it is absent, loop.ui stays null.
    if (const auto* ui = jsonMember (*document, "ui"))
        loop.ui = *ui;

    auto& s = loop.spans;
    // The table binds each key to a reference into spans, so one loop reads all five fields. The
    // first missing or out-of-range field refuses the loop.
    const struct
    {
        const char* key;
        uint32_t& field;
    } required[] = { { "loopStartFrame", s.loopStartFrame }, { "loopEndFrame", s.loopEndFrame },
                     { "recordedStartFrame", s.recordedStartFrame }, { "recordedEndFrame", s.recordedEndFrame },
                     { "sampleRateHz", s.sampleRateHz } };
    for (const auto& r : required)
        if (! readArchiveUint (jsonMember (*engine, r.key), r.field))
            return void (loop.reason = sa::invalidEngineFields);

    // A loop keeps its rates in the host's state, which holds 31 bits: a
    // rate above that would make every later save of the state fail.
    if (s.sampleRateHz > maxChunkFieldValue)
        return void (loop.reason = sa::invalidEngineFields);
    // Without a usable "sourceSampleRateHz" (absent or explicit null), the source rate equals the
    // loop's sample rate.
    s.sourceSampleRateHz = s.sampleRateHz;
    const auto* sourceRate = jsonMember (*engine, "sourceSampleRateHz");
    if (sourceRate != nullptr && ! sourceRate->is_null()
        && (! readArchiveUint (sourceRate, s.sourceSampleRateHz) || s.sourceSampleRateHz > maxChunkFieldValue))
        return void (loop.reason = sa::invalidSourceRate);

    // The ui document's loopNumber wins. The manifest element's is used only when the ui one is
    // absent or out of range.
    loop.requestedLoopNumber = loopNumberIn (jsonMember (loop.ui, "loopNumber"));
    if (! loop.requestedLoopNumber)
        loop.requestedLoopNumber = loopNumberIn (jsonMember (element, "loopNumber"));
}

} // namespace

std::string sessionLoopEntryName (size_t position, std::string_view extension)
{
    char number[32];
    // Pads to at least three digits: position 7 gives "loops/007", position 1000 gives
    // "loops/1000".
    std::snprintf (number, sizeof (number), "%03zu", position);
    return "loops/" + std::string (number) + std::string (extension);
}

bool readArchiveUint (const Json* value, uint32_t& out) noexcept
{
    if (value == nullptr)
        return false;
    // JSON numbers come as unsigned, signed or floating. Each branch range-checks into uint32_t,
    // so -1 and 4294967296 fail, and 3.0 gives 3 while 3.5 fails.
    if (value->is_number_unsigned())
    {
        const auto v = value->get<uint64_t>();
        if (v > UINT32_MAX)
            return false;
        out = static_cast<uint32_t> (v);
        return true;
    }
    if (value->is_number_integer())
    {
        const auto v = value->get<int64_t>();
        if (v < 0 || v > static_cast<int64_t> (UINT32_MAX))
            return false;
        out = static_cast<uint32_t> (v);
        return true;
    }
    if (value->is_number_float())
    {
        const auto v = value->get<double>();
        if (! std::isfinite (v) || v < 0.0 || v > 4294967295.0 || std::trunc (v) != v)
            return false;
        out = static_cast<uint32_t> (v);
        return true;
    }
    return false;
}

Json writeSessionManifest (const std::string& createdLocalDate, const std::vector<ManifestLoop>& loops,
                           int selectedLoopIndex)
{
    Json manifest = Json::object();
    manifest["schemaVersion"] = sa::schemaVersion;
    manifest["createdLocalDate"] = createdLocalDate;
    manifest["loopCount"] = loops.size();
    manifest["globalStatePath"] = sa::sessionGlobalName;
    Json entries = Json::array();
    // Entry paths derive from the position alone, so the writer must store loop i under
    // sessionLoopEntryName (i, ...).
    for (size_t i = 0; i < loops.size(); ++i)
        entries.push_back (Json { { "index", i },
                                  { "loopNumber", loops[i].loopNumber },
                                  { "wavPath", sessionLoopEntryName (i, ".wav") },
                                  { "jsonPath", sessionLoopEntryName (i, ".json") } });
    manifest["selectedLoopIndex"] = selectedLoopIndex;
    manifest["loops"] = std::move (entries);
    return manifest;
}

Json writeSessionLoopDocument (Json engine, Json ui)
{
    Json document = Json::object();
    document["engine"] = std::move (engine);
    document["ui"] = std::move (ui);
    return document;
}

std::string loopErrorText (size_t position, const std::string& reason)
{
    return "loop[" + std::to_string (position) + "]: " + reason;
}

SessionArchivePlan planSessionArchive (const SessionArchiveSource& source)
{
    SessionArchivePlan plan;
    plan.sessionGlobal = Json::object();
    // The refused plan is returned by copy; it keeps the empty object already put in
    // sessionGlobal.
    const auto fail = [&plan] (const char* message) {
        plan.error = message;
        return plan;
    };

    // Checked before any entry is read, so an oversized directory costs no reads.
    if (source.entryCount() > sa::maxEntries)
        return fail (sa::tooManyEntries);

    EntryRead outcome {};
    const auto manifest = readJsonEntry (source, sa::manifestName, outcome);
    if (! manifest && outcome == EntryRead::corrupt)
        return fail (sa::manifestCorrupt);
    if (! manifest)
        return fail (outcome == EntryRead::tooLarge ? sa::manifestInvalid : sa::manifestMissing);
    if (! manifest->is_object())
        return fail (sa::manifestInvalid);

    uint32_t schema = 0;
    if (! readArchiveUint (jsonMember (*manifest, "schemaVersion"), schema))
        return fail (sa::schemaInvalid);
    // Both schema 1 and schema 2 are accepted, although the writer emits schemaVersion.
    if (schema != 1 && schema != 2)
        return fail (sa::schemaUnsupported);

    const auto* loops = jsonMember (*manifest, "loops");
    if (loops == nullptr || ! loops->is_array())
        return fail (sa::loopsMissing);
    // Too many loops refuses the whole archive; it is not truncated.
    if (loops->size() > sa::maxLoops)
        return fail (sa::tooManyLoops);

    // A non-string path falls back to the default name. A path that is not plain, or a global
    // document that is unreadable or not an object, leaves sessionGlobal empty without refusing
    // the archive.
    std::string globalName = sa::sessionGlobalName;
    if (const auto* path = jsonMember (*manifest, "globalStatePath"); path != nullptr && path->is_string())
        globalName = path->get<std::string>();
    if (isPlainEntryName (globalName))
        if (auto global = readJsonEntry (source, globalName, outcome); global && global->is_object())
            plan.sessionGlobal = std::move (*global);

    // A missing or non-integer index becomes -1. It is not checked against the loop count here.
    plan.selectedLoopIndex = static_cast<int> (truncatedNumber (jsonMember (*manifest, "selectedLoopIndex")).value_or (-1));

    // One PlannedLoop per manifest element at the same position, so loopErrorText positions match
    // manifest order.
    plan.loops.resize (loops->size());
    for (size_t i = 0; i < loops->size(); ++i)
        planLoop (source, (*loops)[i], plan.loops[i]);
    return plan;
}

} // namespace kelo
