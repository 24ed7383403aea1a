#pragma once

// Session archives as the importer's fuzzer and its replay test make them:
// an in-memory archive of named entries, the encoding of one into fuzz input
// (each entry is its name, byte 0x1F, its bytes, and entries are separated by
// byte 0x1E), and the promises the archive planner must keep on any input.

#include "SessionArchiveFormat.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelo::test
{

class MemoryArchive final : public SessionArchiveSource
{
public:
    struct Entry
    {
        std::string name, bytes;
        std::optional<uint64_t> statedSize; // what the directory says, when it lies
    };

    MemoryArchive& add (std::string name, std::string bytes)
    {
        entries.push_back ({ std::move (name), std::move (bytes), std::nullopt });
        return *this;
    }

    size_t entryCount() const override { return entries.size(); }

    std::optional<uint64_t> entrySize (const std::string& name) const override
    {
        const auto* e = find (name);
        if (e == nullptr)
            return std::nullopt;
        return e->statedSize.value_or (e->bytes.size());
    }

    // Like the ZIP reader: never more than the stated size or maxBytes.
    EntryRead readEntry (const std::string& name, uint64_t maxBytes, std::string& bytes) const override
    {
        bytes.clear();
        const auto* e = find (name);
        if (e == nullptr)
            return EntryRead::missing;
        const auto stated = e->statedSize.value_or (e->bytes.size());
        if (stated > maxBytes || e->bytes.size() > stated)
            return EntryRead::tooLarge;
        if (e->bytes.size() != stated)
            return EntryRead::unreadable;
        bytes = e->bytes;
        return EntryRead::ok;
    }

    std::vector<Entry> entries;

private:
    const Entry* find (const std::string& name) const
    {
        const auto it = std::find_if (entries.begin(), entries.end(), [&name] (const Entry& e) { return e.name == name; });
        return it == entries.end() ? nullptr : &*it;
    }
};

inline MemoryArchive decodeArchiveInput (const uint8_t* data, size_t size)
{
    MemoryArchive archive;
    const std::string input (reinterpret_cast<const char*> (data), size);
    size_t start = 0;
    while (start <= input.size())
    {
        const auto end = std::min (input.find ('\x1e', start), input.size());
        const auto record = input.substr (start, end - start);
        const auto split = record.find ('\x1f');
        if (split != std::string::npos)
            archive.add (record.substr (0, split), record.substr (split + 1));
        start = end + 1;
    }
    return archive;
}

inline std::string encodeArchiveInput (const MemoryArchive& archive)
{
    std::string out;
    for (const auto& e : archive.entries)
    {
        if (! out.empty())
            out += '\x1e';
        out += e.name + '\x1f' + e.bytes;
    }
    return out;
}

// A name that is empty, absolute or has a ".." segment.
inline bool climbsOut (const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return true;
    const auto padded = "/" + name + "/";
    return padded.find ("/../") != std::string::npos;
}

// The planner on one input; an empty text when every promise held.
inline std::string checkSessionArchiveInput (const uint8_t* data, size_t size)
{
    const auto archive = decodeArchiveInput (data, size);
    const auto plan = planSessionArchive (archive);

    if (! plan.sessionGlobal.is_object())
        return "the session global document is not an object";
    if (! plan.error.empty())
        return plan.loops.empty() ? "" : "a refused archive planned loops";
    if (plan.loops.size() > sessionArchive::maxLoops)
        return "more loops planned than the processor holds";

    namespace sa = sessionArchive;
    const std::string reasons[] = { sa::invalidEntry,    sa::missingPaths,  sa::missingWav,
                                    sa::missingJson,     sa::invalidLoopJson, sa::missingEngine,
                                    sa::invalidEngineFields, sa::invalidSourceRate };
    for (const auto& loop : plan.loops)
    {
        if (! loop.reason.empty())
        {
            if (std::find (std::begin (reasons), std::end (reasons), loop.reason) == std::end (reasons))
                return "an unknown loop reason: " + loop.reason;
            continue;
        }
        if (climbsOut (loop.wavPath) || ! archive.entrySize (loop.wavPath))
            return "a usable loop names no audio entry of the archive: " + loop.wavPath;
        if (loop.requestedLoopNumber && (*loop.requestedLoopNumber < 1 || *loop.requestedLoopNumber > maxLoopNumber))
            return "a requested loop number outside 1..16";
        // Whatever it holds, a usable loop's "ui" must survive being written.
        (void) loop.ui.dump();
    }
    return "";
}

} // namespace kelo::test
