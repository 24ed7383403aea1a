/*
 * Tests the embedded flute recording: its WAV header fields, its peak level, silent ends and
 * loudness in an early window, and that both the generator program and the in-process renderer
 * reproduce the embedded bytes exactly. Header fields are read through readLittle over the
 * embedded view.
 */
#include "EmbeddedResources.h"
#include "FluteRecording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kelo::test
{
namespace
{

// Builds the value from the highest byte down, shifting left by 8 each step: bytes 01 00 at offset
// 20 with count 2 give (0 << 8) | 1 = 1.
uint32_t readLittle (std::string_view bytes, size_t offset, int count)
{
    uint32_t value = 0;

    for (int b = count - 1; b >= 0; --b)
        value = (value << 8) | (uint8_t) bytes[offset + (size_t) b];

    return value;
}

std::string_view embeddedFlute()
{
    const auto* file = embeddedResources().find ("/flute.wav");
    // A missing file yields an empty view, so the size assertions fail instead of reading out of
    // range.
    return file != nullptr ? file->data : std::string_view();
}

TEST (FluteRecording, IsA48kHzStereo16BitWavOfAtLeast25Seconds)
{
    const auto wav = embeddedFlute();
    ASSERT_GT (wav.size(), 44u);
    EXPECT_EQ (wav.substr (0, 4), "RIFF");
    // The RIFF size counts every byte after its first 8.
    EXPECT_EQ (readLittle (wav, 4, 4), wav.size() - 8);
    EXPECT_EQ (wav.substr (8, 8), "WAVEfmt ");
    EXPECT_EQ (readLittle (wav, 20, 2), 1u); // PCM
    EXPECT_EQ (readLittle (wav, 22, 2), 2u);
    EXPECT_EQ (readLittle (wav, 24, 4), 48000u);
    EXPECT_EQ (readLittle (wav, 34, 2), 16u);
    EXPECT_EQ (wav.substr (36, 4), "data");
    // The data chunk must start right after the 44-byte header and run to the end, so no other
    // chunk may sit between or after.
    ASSERT_EQ (readLittle (wav, 40, 4), wav.size() - 44);
    // A frame is 2 channels of 2 bytes, so 25 s at 48000 Hz needs at least 1,200,000 frames.
    EXPECT_GE ((wav.size() - 44) / 4, 25u * 48000u);
}

TEST (FluteRecording, PeaksNearMinus3DbfsStartsAndEndsInSilenceAndSoundsInTheFirstRunWindow)
{
    const auto wav = embeddedFlute();
    ASSERT_GT (wav.size(), 44u);
    const auto frames = (wav.size() - 44) / 4;
    const auto sample = [&] (size_t frame, int channel) {
        // The int16_t cast restores the sign: raw 0xFFFF becomes -1, or -1/32768.
        return (int16_t) readLittle (wav, 44 + frame * 4 + (size_t) channel * 2, 2) / 32768.0;
    };

    double peak = 0.0, edges = 0.0, windowSquares = 0.0;

    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto v = std::abs (sample (i, c));
            peak = std::max (peak, v);

            // The first and last 100 frames must stay near silence.
            if (i < 100 || i + 100 >= frames)
                edges = std::max (edges, v);

            // Frames 240000 to 719999, the stretch from 5 s to 15 s.
            if (i >= 5 * 48000 && i < 15 * 48000)
                windowSquares += v * v;
        }

    const auto peakDb = 20.0 * std::log10 (peak);
    EXPECT_LT (peakDb, -2.0);
    EXPECT_GT (peakDb, -4.0);
    EXPECT_LT (edges, 0.001); // no click at either end
    // The divisor is the number of squared samples in that window: 2 channels × 10 s × 48000.
    EXPECT_GT (std::sqrt (windowSquares / (2.0 * 10 * 48000)), 0.1);
}

std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

TEST (FluteRecording, TheGeneratorWritesTheSameBytesOnEveryRun)
{
    // The process id keeps runs side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kelo-flute-" + std::to_string (getpid()));
    std::filesystem::create_directories (folder);

    for (auto name : { "a.wav", "b.wav" })
    {
        // Both paths are quoted, so spaces in them survive the shell.
        const auto command = std::string ("\"") + KELO_MAKE_FLUTE_WAV + "\" \"" + (folder / name).string() + "\"";
        ASSERT_EQ (std::system (command.c_str()), 0);
    }

    const auto first = readFile (folder / "a.wav");
    EXPECT_EQ (first, readFile (folder / "b.wav"));
    EXPECT_EQ (first, embeddedFlute());
    std::filesystem::remove_all (folder);

    const auto rendered = flute::renderFluteWav();
    EXPECT_EQ (std::string (rendered.begin(), rendered.end()), embeddedFlute());
}

} // namespace
} // namespace kelo::test
