// What one block does to a long loop's buffer when its window grows or the
// loop is cleared while it plays: it writes none of the buffer's frames
// (zeroing a minute of audio took a block several periods), and yet the
// frames a grown window or a clear exposes are silent, while what is
// recorded right after stays.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kelo
{
namespace
{
// Named apart: the folder's test files compile in batches.
namespace bufferchange
{
using test::EngineRig;

// A low rate keeps an 80-s buffer small.
constexpr double rate = 8000.0;
constexpr uint32_t blockFrames = 512;
// What the output stages leave of the tone once it stopped (-60 dB).
constexpr double silence = 1e-3;

uint8_t kindOf (RecordCommandKind kind) { return static_cast<uint8_t> (kind); }

size_t framesThatDiffer (const std::vector<double>& before, const double* now)
{
    size_t n = 0;
    for (size_t i = 0; i < before.size(); ++i)
        n += before[i] != now[i] ? 1 : 0;
    return n;
}

double peakOf (const double* x, size_t n)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

struct PlayingLoop
{
    EngineRig rig { 16, blockFrames, rate };
    VoiceHandle loop;
    uint32_t capacity;

    // A loop of `seconds` of buffer whose first `windowSeconds` hold a tone,
    // playing from its start. With `toneEverywhere`, the whole buffer was
    // loaded with the tone and only the window counts as recorded.
    PlayingLoop (double seconds, double windowSeconds, bool toneEverywhere)
        : capacity (static_cast<uint32_t> (seconds * rate))
    {
        loop = rig.create (capacity, windowSeconds).handle;
        const auto window = static_cast<uint32_t> (windowSeconds * rate);
        const uint32_t frames = toneEverywhere ? capacity : window;
        std::vector<double> tone (frames);
        for (uint32_t i = 0; i < frames; ++i)
            tone[i] = 0.5 * std::sin (0.05 * i);
        const LoopAudioRestore restore { tone.data(), tone.data(), frames, 0, window, 0, window,
                                         static_cast<uint32_t> (rate), 0 };
        EXPECT_EQ (rig.engine->restoreLoopAudio (loop, restore), EngineStatus::ok);
        EXPECT_EQ (rig.engine->setPlaybackEnabled (loop, true), EngineStatus::ok);
        EXPECT_EQ (rig.renderFrames (4 * blockFrames, blockFrames), EngineStatus::ok);
    }

    const double* left() const { return rig.engine->getStore()->getEntry (loop.index).left; }
    const double* right() const { return rig.engine->getStore()->getEntry (loop.index).right; }

    // Renders until the loop's head is at `seconds` (within a block).
    void playTo (double seconds)
    {
        for (int guard = 0; guard < 1000; ++guard)
        {
            const double at = rig.engine->getLoopStatus (loop).positionSeconds;
            if (at >= seconds && at < seconds + blockFrames / rate)
                return;
            ASSERT_EQ (rig.render (blockFrames), EngineStatus::ok);
        }
        FAIL() << "the head never reached " << seconds << " s";
    }

    // The peak of the loop's output over the next `seconds`.
    double peakOver (double seconds)
    {
        rig.outLeft.clear();
        rig.outRight.clear();
        EXPECT_EQ (rig.renderFrames (static_cast<uint64_t> (seconds * rate), blockFrames), EngineStatus::ok);
        return std::max (peakOf (rig.outLeft.data(), rig.outLeft.size()), peakOf (rig.outRight.data(), rig.outRight.size()));
    }

    // One pass of the window recorded from a low tone, then the stop and its
    // post-roll.
    void recordOnePass (double windowSeconds, double level)
    {
        ASSERT_EQ (rig.engine->setLiveInputLevels (loop, 1.0, 1.0), EngineStatus::ok);
        ASSERT_EQ (rig.engine->recordCommand (loop, kindOf (RecordCommandKind::playAndRecord)), EngineStatus::ok);
        std::vector<double> input (blockFrames);
        uint64_t t = 0;
        for (uint32_t done = 0; done < windowSeconds * rate; done += blockFrames)
        {
            for (auto& x : input)
                x = level * std::sin (0.05 * static_cast<double> (t++));
            ASSERT_EQ (rig.render (blockFrames, input), EngineStatus::ok);
        }
        ASSERT_EQ (rig.engine->recordCommand (loop, kindOf (RecordCommandKind::stopRecording)), EngineStatus::ok);
        ASSERT_EQ (rig.renderFrames (static_cast<uint64_t> (0.5 * rate), blockFrames), EngineStatus::ok);
        ASSERT_EQ (rig.engine->setLiveInputLevels (loop, 0.0, 0.0), EngineStatus::ok);
    }
};

// The work a block does for the change is counted as the buffer frames it
// rewrites: a loop that plays without recording writes none, so any frame
// that changed was zeroed for the change. The buffer holds the tone beyond
// the window too (audio a restore loaded there), so a zeroing would show.
TEST (LoopBufferChange, ABlockGrowingOrClearingALongLoopRewritesNoFrame)
{
    PlayingLoop p (80.0, 2.0, true);
    const double whole = p.capacity / rate;
    std::vector<double> silentLeft (p.capacity, 0.0), silentRight (p.capacity, 0.0);
    const double* toneLeft = p.left();
    const double* toneRight = p.right();

    const struct
    {
        const char* name;
        std::function<EngineStatus()> change;
    } changes[] = {
        { "2 s to 60 s", [&] { return p.rig.engine->setLoopWindow (p.loop, 0.0, 60.0); } },
        { "60 s to the whole buffer", [&] { return p.rig.engine->setLoopWindow (p.loop, 0.0, whole); } },
        { "back to 2 s", [&] { return p.rig.engine->setLoopWindow (p.loop, 0.0, 2.0); } },
        { "2 s to the whole buffer", [&] { return p.rig.engine->setLoopWindow (p.loop, 0.0, whole); } },
        { "a window moved to the buffer's end", [&] { return p.rig.engine->setLoopWindow (p.loop, whole - 2.0, whole); } },
        // As the processor's block runs a clear: right before the block.
        { "a clear", [&] { return p.rig.engine->clearLoopOver (p.loop, silentLeft.data(), silentRight.data()); } },
    };

    for (const auto& c : changes)
    {
        const std::vector<double> left (toneLeft, toneLeft + p.capacity), right (toneRight, toneRight + p.capacity);
        ASSERT_EQ (c.change(), EngineStatus::ok) << c.name;
        ASSERT_EQ (p.rig.render (blockFrames), EngineStatus::ok) << c.name;

        EXPECT_EQ (framesThatDiffer (left, toneLeft) + framesThatDiffer (right, toneRight), 0u) << c.name;
    }

    // The clear's block left the old pair alone and plays the silent one.
    EXPECT_EQ (p.left(), silentLeft.data());
    EXPECT_EQ (p.right(), silentRight.data());
    EXPECT_EQ (std::count (silentLeft.begin(), silentLeft.end(), 0.0), static_cast<std::ptrdiff_t> (p.capacity));
}

// Frames exposed by a grown window or left by a clear play silence, and a
// pass recorded right after the change is kept through the window changes
// that follow.
TEST (LoopBufferChange, ExposedFramesAreSilentAndARecordingMadeAfterwardsIsKept)
{
    const struct
    {
        const char* name;
        bool clear;
    } cases[] = {
        { "window grown from 1 s to 2 s", false },
        { "cleared, then grown from 1 s to 2 s", true },
    };

    for (const auto& c : cases)
    {
        PlayingLoop p (8.0, 1.0, false);
        std::vector<double> silentLeft (p.capacity, 0.0), silentRight (p.capacity, 0.0);
        if (c.clear)
        {
            ASSERT_EQ (p.rig.engine->clearLoopOver (p.loop, silentLeft.data(), silentRight.data()), EngineStatus::ok);
            p.peakOver (0.05); // the output filters' tails
            EXPECT_LT (p.peakOver (0.5), silence) << c.name << ": the cleared loop is silent";
            EXPECT_EQ (p.left(), silentLeft.data()) << c.name;
        }
        else
        {
            EXPECT_GT (p.peakOver (0.5), 0.3) << c.name << ": the tone plays before the change";
        }

        ASSERT_EQ (p.rig.engine->setLoopWindow (p.loop, 0.0, 2.0), EngineStatus::ok);
        p.playTo (1.1);
        EXPECT_LT (p.peakOver (0.7), silence) << c.name << ": the second second was never recorded";

        // A pass recorded over the grown window, then the window narrowed
        // and grown again: the recording in the second second stays.
        p.playTo (0.0);
        p.recordOnePass (2.0, 0.25);
        ASSERT_EQ (p.rig.engine->setLoopWindow (p.loop, 0.0, 1.0), EngineStatus::ok);
        ASSERT_EQ (p.rig.render (blockFrames), EngineStatus::ok);
        ASSERT_EQ (p.rig.engine->setLoopWindow (p.loop, 0.0, 2.0), EngineStatus::ok);
        ASSERT_EQ (p.rig.render (blockFrames), EngineStatus::ok);

        const auto second = static_cast<size_t> (rate);
        for (const double* channel : { p.left(), p.right() })
            EXPECT_NEAR (peakOf (channel + second + 800, second - 1600), 0.25, 0.03) << c.name;
        p.playTo (1.1);
        EXPECT_GT (p.peakOver (0.7), 0.1) << c.name << ": the recording plays";
    }
}

} // namespace bufferchange
} // namespace
} // namespace kelo
