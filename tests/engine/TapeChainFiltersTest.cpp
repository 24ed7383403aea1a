/*
 * Covers three stages of per-voice processing: the post highpass and lowpass filters, the tape
 * chain's DC handling, setter clamps and bass shelf, and the voice's pan and volume. Filters are
 * judged by the steady-state peak of a sine. Pan is checked against a cos/sin law of (pan + 1) ×
 * π/4. Ramps are checked frame by frame against a LinearRamp model stepped once per frame, so any
 * mismatch points to the exact frame.
 */
#include "PostFilters.h"
#include "TapeChain.h"
#include "VoiceRig.h"
#include "TestNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelo
{
namespace
{

using test::twoPi;

// Steady-state peak gain of the post filters for a sine at hz.
double postFilterGain (PostFilters& filters, double hz, double sampleRate = 48000.0)
{
    // Cleared state makes each measurement independent of the last frequency. Only the second half
    // second is scanned, after the filter transient has died out.
    filters.clearStates();
    double peak = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        double l = std::sin (twoPi * hz * i / sampleRate), r = l;
        filters.process (l, r);
        if (i >= 24000)
            peak = std::max (peak, std::abs (l));
    }
    return peak;
}

TEST (PostFiltersTest, FourthOrderResponseIsHalfAtTheCutoff)
{
    PostFilters filters;
    filters.prepare (48000.0);
    filters.setLowpassHz (1000.0);
    ASSERT_FALSE (filters.isLowpassBypassed());

    // Two Butterworth sections each pass 1/sqrt(2) at the cutoff: -6 dB.
    EXPECT_NEAR (postFilterGain (filters, 1000.0), 0.5, 0.003);
    EXPECT_NEAR (postFilterGain (filters, 50.0), 1.0, 0.003);
    EXPECT_LT (postFilterGain (filters, 8000.0), 0.001); // about -72 dB three octaves up

    // 18000 Hz is the lowpass ceiling at 48 kHz and counts as bypassed, so only the 200 Hz
    // highpass shapes the next two readings.
    filters.setLowpassHz (18000.0);
    filters.setHighpassHz (200.0);
    ASSERT_TRUE (filters.isLowpassBypassed());
    EXPECT_NEAR (postFilterGain (filters, 200.0), 0.5, 0.003);
    EXPECT_NEAR (postFilterGain (filters, 5000.0), 1.0, 0.003);
}

TEST (PostFiltersTest, ClampsFollowTheSampleRate)
{
    PostFilters filters;
    filters.prepare (48000.0);
    filters.setLowpassHz (30000.0);
    EXPECT_EQ (filters.getLowpassHz(), 18000.0);
    EXPECT_TRUE (filters.isLowpassBypassed());

    // The ceiling is 18000 at 48 kHz but 14400, 0.45 × 32000, at 32 kHz. The lower rate therefore
    // lowers the ceiling, and a 14400 Hz lowpass is no longer bypassed.
    filters.prepare (32000.0);
    filters.setLowpassHz (30000.0);
    EXPECT_EQ (filters.getLowpassHz(), 14400.0);
    EXPECT_FALSE (filters.isLowpassBypassed());

    // Non-finite Q falls back to 1/√2, while finite Q is clamped into [0.1, 10], so 0.01 becomes
    // 0.1 and 50 becomes 10.
    const struct { double in, stored; } qs[] = {
        { std::numeric_limits<double>::quiet_NaN(), 0.7071067811865476 }, { 0.01, 0.1 }, { 50.0, 10.0 },
        { std::numeric_limits<double>::infinity(), 0.7071067811865476 }, { 2.0, 2.0 },
    };
    for (const auto& q : qs)
    {
        filters.setHighpassQ (q.in);
        EXPECT_EQ (filters.getHighpassQ(), q.stored) << q.in;
    }
}

TEST (PostFiltersTest, BypassHasATolerance_AndSwitchingClearsEveryState)
{
    PostFilters filters;
    filters.prepare (48000.0);
    filters.setLowpassHz (2000.0);
    double l = 1.0, r = 1.0;
    filters.process (l, r);
    // One frame of unit input leaves nonzero state, so a later clear can be seen.
    ASSERT_NE (filters.lowpassStage (0).left.y1, 0.0);

    // A highpass this close to 10 Hz still counts as bypassed, and a setting that keeps it
    // bypassed leaves the lowpass state alone.
    filters.setHighpassHz (10.0000000001);
    EXPECT_TRUE (filters.isHighpassBypassed());
    EXPECT_NE (filters.lowpassStage (0).left.y1, 0.0);

    filters.setHighpassHz (10.001); // switched in: every section restarts
    EXPECT_FALSE (filters.isHighpassBypassed());
    EXPECT_EQ (filters.lowpassStage (0).left.y1, 0.0);
    EXPECT_EQ (filters.lowpassStage (1).right.x1, 0.0);

    l = r = 1.0;
    filters.process (l, r);
    // Changing Q on a section that is already switched in keeps its state, so only bypass
    // transitions clear the filters.
    filters.setHighpassQ (1.0); // still switched in: nothing cleared
    EXPECT_NE (filters.highpassStage (0).left.y1, 0.0);
}

TEST (TapeChainTest, BlocksDcAndSilencesWithoutDrive)
{
    TapeChain chain;
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        l = r = 0.5;
        chain.process (l, r);
    }
    // A constant 0.5 for one second dies away below 1e-9, so the chain blocks DC.
    EXPECT_LT (std::abs (l), 1e-9);

    chain.setBias (1.0);
    for (int i = 0; i < 4800; ++i)
    {
        l = r = 0.8 * std::sin (twoPi * 200.0 * i / 48000.0);
        chain.process (l, r);
    }
    // Zero pregain must silence the chain even with full bias and after the driven sine, with
    // constant input included.
    chain.setPregain (0.0);
    for (int i = 0; i < 48000; ++i)
    {
        l = r = 0.8;
        chain.process (l, r);
    }
    EXPECT_LT (std::abs (l), 1e-9);
}

TEST (TapeChainTest, SettersClampAndTheShelfBoostsTheLows)
{
    TapeChain chain;
    // Member pointers let one loop call each setter and read back through its getter. The table
    // sets the ceilings, such as 2 for bias, 16 for pregain and 24 dB for the boost, and the
    // floors, such as 0 for pregain and 0.25 for Q. It also shows a NaN bias stored as 2.
    const struct { void (TapeChain::*set) (double); double (TapeChain::*get)() const; double in, stored; } cases[] = {
        { &TapeChain::setBias, &TapeChain::getBias, 5.0, 2.0 },
        { &TapeChain::setPregain, &TapeChain::getPregain, -1.0, 0.0 },
        { &TapeChain::setPregain, &TapeChain::getPregain, 40.0, 16.0 },
        { &TapeChain::setBassBoostDb, &TapeChain::getBassBoostDb, 30.0, 24.0 },
        { &TapeChain::setBassFrequencyHz, &TapeChain::getBassFrequencyHz, 1000.0, 261.6255653005986 },
        { &TapeChain::setBassQ, &TapeChain::getBassQ, 0.1, 0.25 },
        { &TapeChain::setBias, &TapeChain::getBias, std::numeric_limits<double>::quiet_NaN(), 2.0 },
    };
    for (const auto& c : cases)
    {
        (chain.*c.set) (c.in);
        EXPECT_EQ ((chain.*c.get)(), c.stored) << c.in;
    }

    // A 0 dB shelf yields an identity filter.
    const auto flat = TapeChain::bassShelfCoefficients (110.0, 0.0, 0.7071, 48000.0);
    EXPECT_EQ (flat.b0, 1.0);
    EXPECT_EQ (flat.a1, 0.0);

    // Gain at DC and at Nyquist of the 24 dB shelf at MIDI note 36.
    const auto c = TapeChain::bassShelfCoefficients (65.40639132514966, 24.0, 0.7071067811865476, 48000.0);
    // Evaluating the biquad at z = 1 gives the DC gain and at z = −1 the Nyquist gain, so a full
    // 24 dB at DC with unity at Nyquist confirms a low shelf.
    const double dc = (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
    const double nyquist = (c.b0 - c.b1 + c.b2) / (1.0 - c.a1 + c.a2);
    EXPECT_NEAR (20.0 * std::log10 (dc), 24.0, 1e-6);
    EXPECT_NEAR (nyquist, 1.0, 1e-3);

    // A change made on another thread reaches the coefficients at the next frame.
    TapeChain live;
    live.setBassBoostDb (24.0);
    double l = 0.0, r = 0.0;
    live.process (l, r);
    EXPECT_NE (live.getBassCoefficients().b1, 0.0);
}

// With theta = (pan + 1) × π/4, the centre gives cos(π/4) on each side. Hard left is therefore
// centre × √2 on the left and zero on the right, and hard right at volume 2 is centre × 2√2. Pan
// 0.5 gives a left/right ratio of cot(3π/8).
TEST (VoicePanTest, ConstantPowerPanWithVolume)
{
    struct Render
    {
        double pan, volume;
        std::vector<double> left, right;
    };
    Render renders[] = { { 0.0, 1.0, {}, {} }, { -1.0, 1.0, {}, {} }, { 1.0, 2.0, {}, {} }, { 0.5, 1.0, {}, {} } };

    for (auto& p : renders)
    {
        test::VoiceRig rig (4096, 0, 4096);
        rig.fillSine (100.0, 0.3);
        rig.voice.setPan (p.pan);
        rig.voice.setVolumeGain (p.volume);
        rig.voice.setPlaybackEnabled (true);
        rig.render (2048);
        p.left = rig.outLeft;
        p.right = rig.outRight;
    }

    const auto& centre = renders[0];
    // Frames before 1000 are skipped, and every seventh frame up to 2048 is compared.
    for (size_t i = 1000; i < 2048; i += 7)
    {
        ASSERT_DOUBLE_EQ (centre.left[i], centre.right[i]);
        ASSERT_EQ (renders[1].right[i], 0.0);
        ASSERT_NEAR (renders[1].left[i], centre.left[i] * std::sqrt (2.0), 1e-12);
        ASSERT_EQ (renders[2].left[i], 0.0);
        ASSERT_NEAR (renders[2].right[i], centre.right[i] * 2.0 * std::sqrt (2.0), 1e-12);
        const double theta = 1.5 * 0.7853981633974483;
        ASSERT_NEAR (renders[3].left[i] / renders[3].right[i], std::cos (theta) / std::sin (theta), 1e-9);
    }
}

// Volume and pan ramps that end inside a block, with every send pair on:
// each frame takes its own ramp values while they move, and the settled
// gains once they stop, with the sends taken from the panned output.
TEST (VoicePanTest, RampsEndingMidBlockAndSendsFollowEveryFrame)
{
    // At 48 kHz the volume ramp takes 480 frames and the pan ramp 240, so both end inside
    // 100-frame blocks, in the fifth and third blocks.
    constexpr uint32_t frames = 1000, blockSize = 100;
    constexpr double quarterPi = 0.7853981633974483;
    test::VoiceRig plain (4096, 0, 4096), moved (4096, 0, 4096);
    for (auto* rig : { &plain, &moved })
    {
        rig->fillSine (100.0, 0.3);
        rig->voice.setPlaybackEnabled (true);
    }
    moved.voice.setVolumeRampSeconds (0.01); // 480 frames
    moved.voice.setVolumeGain (0.5);
    moved.voice.setPanRampSeconds (0.005); // 240 frames
    moved.voice.setPan (0.6);
    moved.voice.setReverbSend (0.25);
    // The plain voice plays centred at volume 1, so dividing its output by cos(π/4) recovers the
    // unpanned signal the model scales.
    plain.render (frames, blockSize);

    // Sends start at −1 so that any frame the voice does not write shows up as a failure.
    std::vector<double> out[2], sends[VoiceBlock::sendPairs][2];
    for (auto& channel : out)
        channel.assign (frames, 0.0);
    for (auto& pair : sends)
        for (auto& channel : pair)
            channel.assign (frames, -1.0);
    const std::vector<double> silence (blockSize, 0.0);

    for (uint32_t at = 0; at < frames; at += blockSize)
    {
        VoiceBlock block;
        block.liveInputLeft = block.liveInputRight = silence.data();
        block.outputLeft = out[0].data() + at;
        block.outputRight = out[1].data() + at;
        for (int k = 0; k < VoiceBlock::sendPairs; ++k)
            block.sendLeft[k] = sends[k][0].data() + at, block.sendRight[k] = sends[k][1].data() + at;
        block.numFrames = blockSize;
        // Each block is announced with its starting frame before process() runs.
        moved.voice.beginBlock (at);
        ASSERT_EQ (moved.voice.process (block), EngineStatus::ok);
    }

    LinearRamp volume, pan;
    // The model's volume starts settled at 1 and its pan at the default, and next() is called once
    // per frame as the voice steps its ramps.
    volume.current = volume.target = 1.0;
    volume.setRampSeconds (0.01, 48000.0);
    volume.setTarget (0.5);
    pan.setRampSeconds (0.005, 48000.0);
    pan.setTarget (0.6);
    const double centre = std::cos (quarterPi);

    for (uint32_t i = 0; i < frames; ++i)
    {
        const double v = volume.next(), theta = (pan.next() + 1.0) * quarterPi;
        const double expected[2] = { plain.outLeft[i] / centre * std::cos (theta) * v,
                                     plain.outRight[i] / centre * std::sin (theta) * v };
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_NEAR (out[ch][i], expected[ch], 1e-12) << i;
            // Send pairs 0 and 1 must carry the same signal while pairs 2 and 3 stay zero.
            ASSERT_EQ (sends[0][ch][i], sends[1][ch][i]) << i;
            ASSERT_EQ (sends[2][ch][i], 0.0) << i;
            ASSERT_EQ (sends[3][ch][i], 0.0) << i;
            // From frame 600 both ramps have ended (at 480 and 240), so the send must equal the
            // panned output times 0.25 exactly.
            if (i >= 600)
            {
                ASSERT_EQ (sends[0][ch][i], out[ch][i] * 0.25) << i;
            }
        }
    }
    // Guards against the frame comparisons passing on silence: the end of the loop must still be
    // audible.
    EXPECT_GT (*std::max_element (out[0].end() - 100, out[0].end()), 0.02); // the loop plays
}

} // namespace
} // namespace kelo
