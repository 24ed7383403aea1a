/*
 * Turns a loop's captured audio and its span positions into two outputs: an interleaved 32-bit
 * float stereo WAV and an indented JSON object. The WAV path builds a fixed 44-byte header with
 * wavHeader, then encodes frames through putFloatLE in fixed-size chunks that stream to an
 * AtomicFileWriter. loopExportBytes repeats the same checks and encodes the same bytes into
 * strings. metadataText produces the JSON for both the file writer and the in-memory path, so the
 * two outputs match. writeLoopExportFiles writes the WAV first and the metadata only after it
 * succeeds, stamping the WAV with the engine rate times the ratio.
 */
#include "LoopExport.h"

#include "AtomicFileWriter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>

namespace kelo
{

namespace
{
// Largest value a 32-bit RIFF size field can hold; both the rate limit and the frame limit below
// are derived from it.
constexpr uint64_t maxRiffSize = 0xFFFFFFFFu;
// Also the block align written into the header: one left and one right sample per frame.
constexpr uint32_t bytesPerFrame = 8; // two 32-bit floats

// NaN fails the comparison and infinity fails isfinite, so only real positive values pass.
bool isPositiveFinite (double value) noexcept
{
    return value > 0.0 && std::isfinite (value);
}

// Writes the low byte first whatever the host byte order is; used for the 16-bit header fields.
void putLE16 (uint8_t* at, uint16_t value) noexcept
{
    at[0] = static_cast<uint8_t> (value);
    at[1] = static_cast<uint8_t> (value >> 8);
}

void putLE32 (uint8_t* at, uint32_t value) noexcept
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t> (value >> (8 * i));
}

// Narrows to float and copies its bit pattern with memcpy, so the exact IEEE bits are written
// little-endian.
void putFloatLE (uint8_t* at, double sample) noexcept
{
    const auto single = static_cast<float> (sample);
    uint32_t bits = 0;
    std::memcpy (&bits, &single, sizeof (bits));
    putLE32 (at, bits);
}

// The RIFF size counts everything after its own first 8 bytes: the 36 remaining header bytes plus
// the data. At 48000 Hz the byte-rate field holds 384000 and the block align holds 8.
std::array<uint8_t, 44> wavHeader (uint32_t sampleRate, uint32_t dataSize) noexcept
{
    std::array<uint8_t, 44> h {};
    std::memcpy (h.data(), "RIFF", 4);
    putLE32 (h.data() + 4, 36 + dataSize);
    std::memcpy (h.data() + 8, "WAVE", 4);
    std::memcpy (h.data() + 12, "fmt ", 4);
    putLE32 (h.data() + 16, 16);
    putLE16 (h.data() + 20, 3); // IEEE floating point
    putLE16 (h.data() + 22, 2);
    putLE32 (h.data() + 24, sampleRate);
    putLE32 (h.data() + 28, sampleRate * bytesPerFrame);
    putLE16 (h.data() + 32, bytesPerFrame);
    putLE16 (h.data() + 34, 32);
    std::memcpy (h.data() + 36, "data", 4);
    putLE32 (h.data() + 40, dataSize);
    return h;
}
} // namespace

EngineStatus writeFloatWav (const std::string& path, const std::vector<double>& left,
                            const std::vector<double>& right, double sampleRate) noexcept
{
    if (left.size() != right.size())
        return EngineStatus::invalidArgument;

    return writeFloatWav (path, left.data(), right.data(), left.size(), sampleRate);
}

EngineStatus writeFloatWav (const std::string& path, const double* left, const double* right,
                            uint64_t numFrames, double sampleRate) noexcept
{
    if (path.empty() || ! isPositiveFinite (sampleRate))
        return EngineStatus::invalidArgument;

    // A header must hold the rate and the byte rate (8 x rate) in 32 bits.
    const long long roundedRate = std::llround (sampleRate);
    // 536870911 is the largest rounded rate whose byte rate (8 x rate) still fits 32 bits. A rate
    // below 0.5 rounds to 0 and is refused here, even though it passed the positive check.
    if (roundedRate < 1 || static_cast<uint64_t> (roundedRate) > maxRiffSize / bytesPerFrame)
        return EngineStatus::invalidArgument;

    // The data size plus the 36 header bytes must fit the RIFF size field. That allows at most
    // 536870907 frames: 4294967256 data bytes and a RIFF size of 4294967292.
    if (numFrames > (maxRiffSize - 36) / bytesPerFrame)
        return EngineStatus::capacityExceeded;

    // Null channels are accepted only with zero frames, which gives a header-only file.
    if (numFrames > 0 && (left == nullptr || right == nullptr))
        return EngineStatus::nullPointer;

    AtomicFileWriter file (path);
    if (! file.open())
        return EngineStatus::invalidArgument;

    // Cannot overflow: the frame limit above keeps numFrames x 8 within 32 bits.
    const auto dataSize = static_cast<uint32_t> (numFrames * bytesPerFrame);
    const auto header = wavHeader (static_cast<uint32_t> (roundedRate), dataSize);
    file.write (header.data(), header.size());

    // A 2048-frame chunk (16384 bytes) on the stack keeps memory use fixed however long the loop
    // is.
    constexpr uint64_t chunkFrames = 2048;
    std::array<uint8_t, chunkFrames * bytesPerFrame> chunk;

    for (uint64_t done = 0; done < numFrames;)
    {
        // The last chunk is shorter: 5000 frames go out as 2048, 2048 and 904.
        const uint64_t count = std::min (chunkFrames, numFrames - done);
        for (uint64_t i = 0; i < count; ++i)
        {
            putFloatLE (chunk.data() + i * bytesPerFrame, left[done + i]);
            putFloatLE (chunk.data() + i * bytesPerFrame + 4, right[done + i]);
        }
        // A failed write stops the encoding, and the status then comes from commit.
        if (! file.write (chunk.data(), count * bytesPerFrame))
            break;
        done += count;
    }

    return file.commit();
}

namespace
{

// Window positions are converted to seconds at sampleRate, and both rates are rounded to whole
// hertz. Any exception while building or dumping the object becomes invalidState.
EngineStatus metadataText (const LoopSnapshot& spans, double sampleRate, double sourceSampleRate, std::string& text) noexcept
{
    try
    {
        // nlohmann's object orders its keys ascending, which is the file's order.
        nlohmann::json document = nlohmann::json::object();
        document["loopEndFrame"] = spans.windowEnd;
        document["loopEndSeconds"] = spans.windowEnd / sampleRate;
        document["loopStartFrame"] = spans.windowStart;
        document["loopStartSeconds"] = spans.windowStart / sampleRate;
        // Frames recorded after the window, or 0 when the recorded span ends inside it. For
        // example, recordedEnd 1200 with windowEnd 1000 gives 200.
        document["postRollFrames"] = spans.recordedEnd > spans.windowEnd ? spans.recordedEnd - spans.windowEnd : 0u;
        // Frames recorded before the window, with the same rule. For example, recordedStart 100
        // with windowStart 300 gives 200.
        document["preRollFrames"] = spans.windowStart > spans.recordedStart ? spans.windowStart - spans.recordedStart : 0u;
        document["recordedEndFrame"] = spans.recordedEnd;
        document["recordedStartFrame"] = spans.recordedStart;
        document["sampleRateHz"] = static_cast<int64_t> (std::llround (sampleRate));
        document["sourceSampleRateHz"] = static_cast<int64_t> (std::llround (sourceSampleRate));
        text = document.dump (2);
        text += '\n';
    }
    catch (...)
    {
        return EngineStatus::invalidState;
    }
    return EngineStatus::ok;
}

} // namespace

EngineStatus writeLoopMetadataJson (const std::string& path, const LoopSnapshot& spans,
                                    double sampleRate, double sourceSampleRate) noexcept
{
    // Both rates are checked before any text is built or any file is opened.
    if (path.empty() || ! isPositiveFinite (sampleRate) || ! isPositiveFinite (sourceSampleRate))
        return EngineStatus::invalidArgument;

    std::string text;
    // The text exists in full before the file is opened, so a JSON failure never touches the
    // target path.
    if (const auto status = metadataText (spans, sampleRate, sourceSampleRate, text); ! isOk (status))
        return status;

    AtomicFileWriter file (path);
    if (! file.open())
        return EngineStatus::invalidArgument;

    file.write (text.data(), text.size());
    return file.commit();
}

EngineStatus loopExportBytes (const LoopSnapshot& snapshot, double sampleRate, double sampleRateRatio,
                              std::string& wav, std::string& metadata) noexcept
{
    if (! isOk (snapshot.status))
        return snapshot.status;
    if (snapshot.left.size() != snapshot.right.size())
        return EngineStatus::invalidArgument;

    // The same source rate writeLoopExportFiles puts in the header, so both paths produce
    // identical bytes.
    const double sourceRate = sampleRate * sampleRateRatio;
    if (! isPositiveFinite (sampleRate) || ! isPositiveFinite (sourceRate))
        return EngineStatus::invalidArgument;
    // These rate and frame checks are the same as writeFloatWav's, applied to the source rate.
    const long long roundedRate = std::llround (sourceRate);
    if (roundedRate < 1 || static_cast<uint64_t> (roundedRate) > maxRiffSize / bytesPerFrame)
        return EngineStatus::invalidArgument;
    const uint64_t numFrames = snapshot.left.size();
    if (numFrames > (maxRiffSize - 36) / bytesPerFrame)
        return EngineStatus::capacityExceeded;

    try
    {
        const auto dataSize = static_cast<uint32_t> (numFrames * bytesPerFrame);
        const auto header = wavHeader (static_cast<uint32_t> (roundedRate), dataSize);
        // If the allocation fails it throws, and the catch below reports that as capacityExceeded.
        wav.resize (header.size() + dataSize);
        auto* out = reinterpret_cast<uint8_t*> (wav.data());
        std::memcpy (out, header.data(), header.size());
        out += header.size();
        for (uint64_t i = 0; i < numFrames; ++i, out += bytesPerFrame)
        {
            putFloatLE (out, snapshot.left[i]);
            putFloatLE (out + 4, snapshot.right[i]);
        }
    }
    catch (...)
    {
        return EngineStatus::capacityExceeded;
    }
    // Metadata is built only after the WAV bytes are complete, and its status becomes the result.
    return metadataText (snapshot, sampleRate, sourceRate, metadata);
}

EngineStatus writeLoopExportFiles (const LoopSnapshot& snapshot, const std::string& wavPath,
                                   const std::string& jsonPath, double sampleRate, double sampleRateRatio) noexcept
{
    // The paths are checked before the snapshot status, so an empty path is reported even when the
    // snapshot itself failed.
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalidArgument;

    if (! isOk (snapshot.status))
        return snapshot.status;

    // The file states the rate its audio was taken at, so that it plays at
    // its pitch anywhere; the metadata names the engine's rate beside it.
    const double sourceRate = sampleRate * sampleRateRatio;
    // For example, a 48000 Hz engine with ratio 0.91875 writes 44100 into the header.
    const auto wavStatus = writeFloatWav (wavPath, snapshot.left, snapshot.right, sourceRate);
    if (! isOk (wavStatus))
        return wavStatus;

    return writeLoopMetadataJson (jsonPath, snapshot, sampleRate, sourceRate);
}

} // namespace kelo
