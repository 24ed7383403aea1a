/*
 * Loads a ZIP whole into name and byte-string pairs in archive order, finds one entry by name, and
 * writes such a list back, so a test can read an archive, change or drop entries and store it
 * again. floatWav assembles a complete WAV byte string through appendLittleEndian.
 * addLoopWithAudio creates a loop on a processor and restores generated stereo audio into it
 * through the engine, failing as a whole if either step fails.
 */
#pragma once

// Session archives for the tests: ZIP files written and read whole with the
// framework's ZIP code, WAV entries made byte by byte, and loops with known
// audio.

#include "KELOProcessor.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::test
{

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Entries come back in index order; an entry whose stream can't be opened, or that is empty, still
// appears with empty bytes, so the list's size matches the archive's entry count.
inline ZipEntries readZip (const juce::File& file)
{
    ZipEntries entries;
    juce::ZipFile zip (file);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        juce::MemoryBlock data;
        if (in != nullptr)
            in->readIntoMemoryBlock (data);
        std::string bytes;
        // An empty block leaves bytes empty without touching the block's data pointer.
        if (data.getSize() > 0)
            bytes.assign (static_cast<const char*> (data.getData()), data.getSize());
        entries.emplace_back (entry->filename.toStdString(), std::move (bytes));
    }
    return entries;
}

// Returns the first entry with exactly that name, or nullptr when none matches; the pointer points
// into entries, so it dangles once that vector is destroyed or reallocates.
inline const std::string* zipEntry (const ZipEntries& entries, const std::string& name)
{
    for (const auto& [n, bytes] : entries)
        if (n == name)
            return &bytes;
    return nullptr;
}

// Every entry is stored at compression level 9 with a default time; the old file is deleted first
// because FileOutputStream appends to a file that already exists.
inline bool writeZip (const juce::File& file, const ZipEntries& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes.data(), bytes.size(), true), 9,
                          juce::String::fromUTF8 (name.c_str()), juce::Time());
    file.deleteFile();
    juce::FileOutputStream out (file);
    // False when the file can't be opened or the builder fails to write.
    return out.openedOk() && builder.writeToStream (out, nullptr);
}

// Appends the low sizeof (T) bytes, least significant first; e.g. uint16_t 3 appends 0x03 then
// 0x00.
template <typename T>
void appendLittleEndian (std::string& out, T value)
{
    for (size_t i = 0; i < sizeof (T); ++i)
        out += static_cast<char> ((static_cast<uint64_t> (value) >> (8 * i)) & 0xff);
}

// A 32-bit float WAV of the given channels, frames interleaved; dataBytes
// overrides the size its header states.
inline std::string floatWav (const std::vector<std::vector<float>>& channels, uint32_t rate,
                             std::optional<uint32_t> statedDataBytes = std::nullopt)
{
    const auto numChannels = static_cast<uint16_t> (channels.size());
    const auto frames = static_cast<uint32_t> (channels.empty() ? 0 : channels[0].size());
    // The real size is frames × channels × 4, e.g. 2 channels of 100 frames give 800. A stated
    // size replaces it in both header fields, while the samples written stay the real ones, so the
    // header can claim more or fewer bytes than follow.
    const uint32_t dataBytes = statedDataBytes.value_or (frames * numChannels * 4u);
    std::string out = "RIFF";
    // The RIFF size counts everything after its own field: the WAVE tag (4), the fmt chunk with
    // its header (24) and the data chunk header (8) make 36, plus the data.
    appendLittleEndian<uint32_t> (out, dataBytes + 36);
    out += "WAVEfmt ";
    appendLittleEndian<uint32_t> (out, 16);
    // Format tag 3 is IEEE float; the byte rate and block align below both use 4 bytes per sample.
    appendLittleEndian<uint16_t> (out, 3);
    appendLittleEndian<uint16_t> (out, numChannels);
    appendLittleEndian<uint32_t> (out, rate);
    appendLittleEndian<uint32_t> (out, rate * numChannels * 4u);
    appendLittleEndian<uint16_t> (out, static_cast<uint16_t> (numChannels * 4));
    appendLittleEndian<uint16_t> (out, 32);
    out += "data";
    appendLittleEndian<uint32_t> (out, dataBytes);
    // Frames are interleaved: frame 0 of every channel, then frame 1. Each float's bits are copied
    // out and written little-endian. Every channel must hold at least as many frames as the first.
    for (uint32_t f = 0; f < frames; ++f)
        for (const auto& channel : channels)
        {
            uint32_t bits;
            std::memcpy (&bits, &channel[f], 4);
            appendLittleEndian<uint32_t> (out, bits);
        }
    return out;
}

// A loop holding `frames` frames of a distinct ramp in each channel (values
// a float holds exactly), its window and recorded span as given.
inline std::optional<VoiceHandle> addLoopWithAudio (KELOProcessor& processor, uint32_t frames, uint32_t windowStart,
                                                    uint32_t windowEnd, float scale,
                                                    std::optional<uint32_t> loopNumber = std::nullopt)
{
    const auto loop = processor.createLoop (frames, nullptr, std::nullopt, std::nullopt, loopNumber);
    if (! loop)
        return std::nullopt;
    std::vector<double> left (frames), right (frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        // i % 1000 repeats the ramp every 1000 frames; e.g. with scale 1, frame 1250 gets 0.25 on
        // the left and -0.125 on the right.
        left[i] = static_cast<float> (scale * static_cast<float> (i % 1000) / 1000.0f);
        right[i] = -left[i] / 2;
    }
    // restore only points into left and right, which outlive the restoreLoopAudio call; the whole
    // buffer counts as recorded, while the window comes from the caller.
    LoopAudioRestore restore;
    restore.left = left.data();
    restore.right = right.data();
    restore.numFrames = frames;
    restore.windowStartFrame = windowStart;
    restore.windowEndFrame = windowEnd;
    restore.recordedEndFrame = frames;
    restore.sampleRate = static_cast<uint32_t> (processor.getEngineSampleRate());
    if (processor.getEngine().restoreLoopAudio (*loop, restore) != EngineStatus::ok)
        return std::nullopt;
    return loop;
}

} // namespace kelo::test
