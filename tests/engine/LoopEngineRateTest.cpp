// The engine at rates other than 48 kHz: every length in seconds becomes
// frames at the engine's rate, and a change of rate keeps the loops playing
// at their pitch.

#include "AllocationCounter.h"
#include "EngineRig.h"
#include "ExportFiles.h"
#include "ToneFrequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>

namespace kelo::test
{
namespace
{

// What a prepared engine has measured in frames for its lengths in seconds.
struct RateConstants
{
    uint64_t recorderFadeFrames = 0;
    double headGainStep = 0.0;
    uint64_t idleTimeoutFrames = 0;
    uint32_t idleFadeFrames = 0;
    uint32_t reverbRampFrames = 0;
    std::array<uint32_t, ShimmerTank::numDelays> shimmerDelays {};
    int reverbTankDelay = 0;
    int reverbCrossfade = 0;
};

RateConstants constantsOf (const LoopEngine& engine, uint32_t loopIndex)
{
    RateConstants c;
    const LoopVoice* voice = engine.getVoice (loopIndex);
    c.recorderFadeFrames = voice->getRecorder().getFadeFrames();
    c.headGainStep = voice->getHeads().activeHead().gainStep();
    const MasterBus& bus = engine.getMasterBus();
    c.idleTimeoutFrames = bus.getGate().getIdleTimeoutFrames();
    c.idleFadeFrames = bus.getGate().getFadeFrames();
    c.reverbRampFrames = bus.getParameter (MasterBus::Parameter::dampingHz).rampFrames;
    c.shimmerDelays = bus.getShimmer().getDelayLengths();
    const auto& lengths = bus.getReverb().getDsp()->getDelayLengths();
    c.reverbTankDelay = lengths.tankDelay[0];
    c.reverbCrossfade = lengths.crossfade;
    return c;
}

constexpr double rates[] = { 44100.0, 96000.0 };

} // namespace

TEST (LoopEngineRate, LengthsInSecondsAreFramesAtTheEngineRate)
{
    for (const double rate : rates)
    {
        EngineRig rig (16, 1024, rate);
        ASSERT_EQ (rig.prepareStatus, EngineStatus::ok);
        const auto loop = rig.create (static_cast<uint32_t> (rate), 0.5);
        ASSERT_EQ (loop.status, EngineStatus::ok);

        const auto c = constantsOf (*rig.engine, loop.handle.index);
        EXPECT_EQ (c.recorderFadeFrames, std::llround (rate * 0.01)) << rate;      // 10 ms record fade
        EXPECT_DOUBLE_EQ (c.headGainStep, 1.0 / (rate * 0.01)) << rate;           // 10 ms head fade
        EXPECT_EQ (c.idleTimeoutFrames, static_cast<uint64_t> (rate)) << rate;      // 1 s idle timeout
        EXPECT_EQ (c.idleFadeFrames, static_cast<uint32_t> (0.05 * rate)) << rate; // 50 ms gate fade
        EXPECT_EQ (c.reverbRampFrames, std::llround (0.1 * rate)) << rate;          // 0.1 s parameter ramps
        EXPECT_EQ (rig.engine->getMasterBus().getReverb().getDsp()->getSampleRate(), static_cast<int> (rate));

        // A 10 ms level ramp lands after 10 ms of frames (the dry path, fed 1.0).
        const auto rampFrames = static_cast<size_t> (std::llround (rate * 0.01));
        ASSERT_EQ (rig.engine->setDryRampSeconds (0.01), EngineStatus::ok);
        ASSERT_EQ (rig.engine->setDryDb (0.0), EngineStatus::ok);
        const size_t at = rig.outLeft.size();
        ASSERT_EQ (rig.render (static_cast<uint32_t> (rampFrames + 8), std::vector<double> (rampFrames + 8, 1.0)),
                   EngineStatus::ok);
        EXPECT_LT (rig.outLeft[at + rampFrames - 2], 1.0) << rate;
        EXPECT_DOUBLE_EQ (rig.outLeft[at + rampFrames - 1], 1.0) << rate;

        // Window conversions use the engine rate.
        ASSERT_EQ (rig.engine->setLoopLengthSeconds (loop.handle, 0.25), EngineStatus::ok);
        rig.render (16);
        EXPECT_EQ (rig.engine->getStore()->getWindow (loop.handle.index).windowEnd
                       - rig.engine->getStore()->getWindow (loop.handle.index).windowStart,
                   static_cast<uint32_t> (std::llround (rate * 0.25)))
            << rate;
    }
}

TEST (LoopEngineRate, AChangeOfRateTunesLikeAFreshPrepare)
{
    for (const double rate : rates)
    {
        EngineRig fresh (16, 1024, rate);
        const auto freshLoop = fresh.create (96000, 0.5);
        ASSERT_EQ (freshLoop.status, EngineStatus::ok);

        EngineRig changed;
        const auto loop = changed.create (96000, 0.5);
        ASSERT_EQ (loop.status, EngineStatus::ok);
        changed.render (256);
        ASSERT_EQ (changed.engine->changeSampleRate (rate), EngineStatus::ok);
        EXPECT_EQ (changed.engine->getSampleRate(), rate);
        changed.render (256); // the heads take the new rate at their next frame

        const auto a = constantsOf (*fresh.engine, freshLoop.handle.index);
        const auto b = constantsOf (*changed.engine, loop.handle.index);
        EXPECT_EQ (a.recorderFadeFrames, b.recorderFadeFrames) << rate;
        EXPECT_DOUBLE_EQ (a.headGainStep, b.headGainStep) << rate;
        EXPECT_EQ (a.idleTimeoutFrames, b.idleTimeoutFrames) << rate;
        EXPECT_EQ (a.idleFadeFrames, b.idleFadeFrames) << rate;
        EXPECT_EQ (a.reverbRampFrames, b.reverbRampFrames) << rate;
        EXPECT_EQ (a.shimmerDelays, b.shimmerDelays) << rate;
        EXPECT_EQ (a.reverbTankDelay, b.reverbTankDelay) << rate;
        EXPECT_EQ (a.reverbCrossfade, b.reverbCrossfade) << rate;
    }
}

TEST (LoopEngineRate, ALoopKeepsEverythingAndItsPitchAcrossAChangeOfRate)
{
    for (const double rate : rates)
    {
        EngineRig rig;
        // 1 kHz at 48 kHz: 48 frames a period, two seconds of it.
        const auto loop = rig.createSineLoop (96000, 48.0);
        ASSERT_EQ (rig.engine->setPan (loop, 0.25, 0.0), EngineStatus::ok);
        ASSERT_EQ (rig.engine->setVolumeDb (loop, -3.0, 0.0), EngineStatus::ok);
        ASSERT_EQ (rig.engine->setLoopWindow (loop, 0.25, 1.5), EngineStatus::ok);
        ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::play)), EngineStatus::ok);
        ASSERT_EQ (rig.renderFrames (4800), EngineStatus::ok);
        const auto windowBefore = rig.engine->getStore()->getEntry (loop.index);
        const auto before = rig.engine->getLoopStatus (loop);
        ASSERT_EQ (before.isPlaying, 1);

        ASSERT_EQ (rig.engine->changeSampleRate (rate), EngineStatus::ok);

        const auto after = rig.engine->getLoopStatus (loop);
        ASSERT_EQ (after.status, EngineStatus::ok) << "the handle still names the loop";
        EXPECT_EQ (after.isPlaying, 1);
        EXPECT_DOUBLE_EQ (after.sampleRateRatio, 48000.0 / rate);
        EXPECT_DOUBLE_EQ (after.panTarget, before.panTarget);
        EXPECT_DOUBLE_EQ (after.volumeDbTarget, before.volumeDbTarget);
        const auto windowAfter = rig.engine->getStore()->getEntry (loop.index);
        EXPECT_EQ (windowAfter.windowStart, windowBefore.windowStart);
        EXPECT_EQ (windowAfter.windowEnd, windowBefore.windowEnd);
        EXPECT_EQ (windowAfter.recordedStart, windowBefore.recordedStart);
        EXPECT_EQ (windowAfter.recordedEnd, windowBefore.recordedEnd);

        // A loop's seconds are its audio's: the position and the window read
        // the same seconds (the same frames) at any engine rate.
        EXPECT_DOUBLE_EQ (after.positionSeconds, before.positionSeconds);
        EXPECT_DOUBLE_EQ (after.windowLengthSeconds, before.windowLengthSeconds);
        EXPECT_DOUBLE_EQ (after.bufferSeconds, before.bufferSeconds);
        EXPECT_EQ (rig.engine->getLoopSourceSampleRate (loop).value, 48000.0);

        const size_t from = rig.outLeft.size() + 2048; // past the reverb restart
        // The rig's own buffers are sized first: only the engine is counted.
        rig.outLeft.reserve (rig.outLeft.size() + static_cast<size_t> (rate));
        rig.outRight.reserve (rig.outRight.size() + static_cast<size_t> (rate));
        rig.inLeft.reserve (256);
        rig.inRight.reserve (256);
        {
            ScopedAllocationCounter counter;
            ASSERT_EQ (rig.renderFrames (static_cast<uint64_t> (rate / 2)), EngineStatus::ok);
            EXPECT_EQ (counter.allocations(), 0u) << "a block at the new rate allocates nothing";
        }
        EXPECT_NEAR (toneFrequency (rig.outLeft, from, rig.outLeft.size(), rate), 1000.0, 1.0) << rate;
    }
}

TEST (LoopEngineRate, ExportsStateTheRateOfTheirAudio)
{
    const struct
    {
        double engineRate;
        double sourceRate; // 0: recorded in the engine
        uint32_t header;
        const char* engineField;
        const char* sourceField;
    } cases[] = {
        { 44100.0, 0.0, 44100, "\"sampleRateHz\": 44100,", "\"sourceSampleRateHz\": 44100" },
        { 44100.0, 48000.0, 48000, "\"sampleRateHz\": 44100,", "\"sourceSampleRateHz\": 48000" },
        { 96000.0, 0.0, 96000, "\"sampleRateHz\": 96000,", "\"sourceSampleRateHz\": 96000" },
    };

    for (const auto& c : cases)
    {
        EngineRig rig (16, 1024, c.engineRate);
        const auto loop = rig.create (9600, 0.05);
        ASSERT_EQ (loop.status, EngineStatus::ok);
        std::vector<double> audio (4410, 0.25);
        ASSERT_EQ (rig.engine->loadLoopAudio (loop.handle, { audio.data(), audio.data(), 4410, c.sourceRate }),
                   EngineStatus::ok);
        ASSERT_EQ (rig.render (64), EngineStatus::ok); // the loop's rate ratio lands with the next block

        ScratchFolder scratch;
        const auto wav = scratch.path ("001.wav"), json = scratch.path ("001.json");
        ASSERT_EQ (rig.engine->exportLoop (loop.handle, wav, json), EngineStatus::ok);
        const auto bytes = readBytes (wav);
        ASSERT_GE (bytes.size(), 44u);
        EXPECT_EQ (le32 (bytes, 24), c.header) << c.engineRate << " " << c.sourceRate;
        const auto text = readText (json);
        EXPECT_NE (text.find (c.engineField), std::string::npos) << text;
        EXPECT_NE (text.find (c.sourceField), std::string::npos) << text;
    }
}

// The store names the rate of the audio in each loop's buffers beside the
// buffers themselves, and a snapshot carries it from the same read: made at
// the engine's rate, that of audio loaded or restored into them, the engine's
// again for a clear that swaps in a pair of the loop's seconds at it, and
// untouched by a change of the engine's rate.
TEST (LoopEngineRate, TheStoreAndSnapshotsNameTheRateOfTheBuffersAudio)
{
    EngineRig rig (16, 1024, 44100.0);
    const auto loop = rig.create (96000, 1.0).handle;
    std::vector<double> audio (96000, 0.25);
    const auto expectRate = [&] (const char* step, double audioRate, uint32_t frames)
    {
        SCOPED_TRACE (step);
        const auto entry = rig.engine->getStore()->getEntry (loop.index);
        EXPECT_EQ (entry.sampleRate, audioRate);
        EXPECT_EQ (entry.capacityFrames, frames);
        LoopSnapshot snapshot;
        double ratio = 0.0;
        ASSERT_EQ (rig.engine->takeLoopSnapshot (loop, snapshot, ratio), EngineStatus::ok);
        EXPECT_EQ (snapshot.numFrames, frames);
        EXPECT_EQ (snapshot.sampleRate, audioRate);
        EXPECT_EQ (ratio, audioRate / rig.engine->getSampleRate());
        EXPECT_EQ (rig.engine->snapshotLoop (loop).sampleRate, audioRate);
    };

    expectRate ("made", 44100.0, 96000);
    ASSERT_EQ (rig.engine->loadLoopAudio (loop, { audio.data(), audio.data(), 96000, 48000.0 }), EngineStatus::ok);
    expectRate ("loaded", 48000.0, 96000);
    ASSERT_EQ (rig.engine->changeSampleRate (96000.0), EngineStatus::ok);
    expectRate ("engine at 96 kHz", 48000.0, 96000);

    std::vector<double> silentLeft (192000, 0.0), silentRight (192000, 0.0);
    ASSERT_EQ (rig.engine->getLoopCapacityFramesAtEngineRate (loop).value, 192000u);
    ASSERT_EQ (rig.engine->clearLoopOverAtEngineRate (loop, silentLeft.data(), silentRight.data(), 192000),
               EngineStatus::ok);
    expectRate ("cleared", 96000.0, 192000);

    const LoopAudioRestore restore { audio.data(), audio.data(), 96000, 0, 96000, 0, 96000, 44100, 44100 };
    ASSERT_EQ (rig.engine->restoreLoopAudio (loop, restore), EngineStatus::ok);
    expectRate ("restored", 44100.0, 192000);
}

// A host may hand over its state before it prepares at its own rate: the
// restored window, still queued for the next block, lands on the frames it
// names, and the loop plays from its window start.
TEST (LoopEngineRate, ARestoredWindowKeepsItsFramesThroughAChangeOfRateBeforeTheFirstBlock)
{
    struct Case
    {
        double engineRate;
        uint32_t sourceRate;
    };
    for (const auto c : { Case { 44100.0, 48000 }, Case { 96000.0, 48000 }, Case { 96000.0, 44100 }, Case { 48000.0, 44100 } })
    {
        SCOPED_TRACE (testing::Message() << c.engineRate << " " << c.sourceRate);
        EngineRig rig;
        const auto loop = rig.create (20000, 0.1).handle;
        // Ramps of 1,000 frames from 0 up, so a frame's value names its frame.
        std::vector<double> audio (20000);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<double> (i) / 20000.0;
        const LoopAudioRestore r { audio.data(), audio.data(), 20000, 5000, 9000, 4000, 10000, c.sourceRate, c.sourceRate };
        ASSERT_EQ (rig.engine->restoreLoopAudio (loop, r), EngineStatus::ok);
        ASSERT_EQ (rig.engine->changeSampleRate (c.engineRate), EngineStatus::ok);
        ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::play)), EngineStatus::ok);
        ASSERT_EQ (rig.renderFrames (1024), EngineStatus::ok);

        const auto entry = rig.engine->getStore()->getEntry (loop.index);
        EXPECT_EQ (entry.windowStart, 5000u);
        EXPECT_EQ (entry.windowEnd, 9000u);
        EXPECT_EQ (entry.recordedStart, 4000u);
        EXPECT_EQ (entry.recordedEnd, 10000u);
        const auto window = rig.engine->getLoopWindow (loop);
        EXPECT_DOUBLE_EQ (window.start, 5000.0 / c.sourceRate);
        EXPECT_DOUBLE_EQ (window.end, 9000.0 / c.sourceRate);
        for (const size_t frame : { 3999, 4000, 9999, 10000 })
            EXPECT_EQ (rig.buffers[0][frame], audio[frame]) << frame;

        // It began at its window's start.
        const auto heads = rig.engine->getHeadSnapshots (loop);
        ASSERT_EQ (heads.status, EngineStatus::ok);
        const double played = 1024.0 * c.sourceRate / c.engineRate;
        EXPECT_NEAR (heads.value[0].positionSeconds * c.sourceRate, 5000.0 + played, 2.0);
    }
}

// Everything a pass writes into a loop whose audio has another rate than the
// engine (a loop made at 48 kHz before the host prepared, a 44.1 kHz file
// imported) lands at the loop's own rate: the fade-in, the body, the catch-up
// and post-roll after the stop and the fade-out, at any tape speed, backwards
// and over old audio. A 1 kHz tone played in is audioRate / 1000 x |speed|
// buffer frames a cycle throughout, and the post-roll lasts its seconds of
// real time, laying down that many seconds of the loop's audio at speed 1.
TEST (LoopEngineRate, RecordingLaysTheInputDownAtTheLoopsOwnRate)
{
    constexpr double pi = 3.141592653589793;
    constexpr double postRollSeconds = 0.1;
    constexpr double recordSeconds = 0.8;
    constexpr uint32_t capacity = 240000; // 5 s at 48 kHz

    struct Case
    {
        const char* name;
        double speed;
        bool overdub; // over a quieter 1 kHz tone, kept at full level
    };
    const Case cases[] = {
        { "speed 1", 1.0, false },  { "speed 0.5", 0.5, false }, { "speed 2", 2.0, false },
        { "reverse", -1.0, false }, { "overdub", 1.0, true },
    };

    struct Rates
    {
        double engine, audio; // audio at 44.1 kHz: an imported file's
    };
    for (const auto [rate, audioRate] : { Rates { 44100.0, 48000.0 }, Rates { 48000.0, 48000.0 }, Rates { 96000.0, 48000.0 },
                                          Rates { 48000.0, 44100.0 }, Rates { 96000.0, 44100.0 } })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, audio at " << audioRate << " Hz, " << c.name);
            EngineRig rig;
            auto d = rig.descriptor (capacity, 4.0, 0.5); // window 0.5 .. 4.5 s
            d.liveInputLevelLeft = d.liveInputLevelRight = 1.0;
            const auto loop = rig.engine->createLoop (d).handle;
            ASSERT_EQ (rig.engine->changeSampleRate (rate), EngineStatus::ok);

            std::vector<double>& left = rig.buffers[0];
            if (c.overdub)
                for (uint32_t i = 0; i < capacity; ++i)
                    left[i] = rig.buffers[1][i] = 0.25 * std::sin (2.0 * pi * i * 1000.0 / audioRate);
            if (audioRate != 48000.0)
            {
                const std::vector<double> audio = left;
                ASSERT_EQ (rig.engine->loadLoopAudio (loop, { audio.data(), audio.data(), capacity, audioRate }),
                           EngineStatus::ok);
            }
            const std::vector<double> before = left;

            ASSERT_EQ (rig.engine->setPostRollSeconds (loop, postRollSeconds), EngineStatus::ok);
            ASSERT_EQ (rig.engine->setBufferKeepGain (loop, 1.0), EngineStatus::ok);
            ASSERT_EQ (rig.engine->setPlaybackRate (loop, c.speed), EngineStatus::ok);
            ASSERT_EQ (rig.engine->jumpToSeconds (loop, 2.5), EngineStatus::ok);
            rig.render (64);

            // A steady 1 kHz tone at the engine's rate, from the first frame
            // the pass records to well after its fade-out.
            const auto recordFrames = static_cast<uint64_t> (recordSeconds * rate);
            const auto tailFrames = static_cast<uint64_t> (0.3 * rate);
            std::vector<double> tone (recordFrames + tailFrames);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5 * std::sin (2.0 * pi * 1000.0 * double (i) / rate);

            ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord)), EngineStatus::ok);
            const auto feed = [&rig, &tone] (uint64_t from, uint64_t to)
            {
                for (uint64_t at = from; at < to; at += 256)
                {
                    const auto n = static_cast<uint32_t> (std::min<uint64_t> (256, to - at));
                    ASSERT_EQ (rig.render (n, std::vector<double> (tone.begin() + long (at), tone.begin() + long (at + n))),
                               EngineStatus::ok);
                }
            };
            feed (0, recordFrames);
            EXPECT_EQ (rig.engine->getVoice (loop.index)->getPostRoll().tailFrames, std::llround (postRollSeconds * audioRate))
                << "the mirrored tail is the post-roll's seconds of the loop's audio";
            ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stopRecording)), EngineStatus::ok);
            feed (recordFrames, recordFrames + tailFrames);
            ASSERT_FALSE (rig.engine->getVoice (loop.index)->isRecording());
            ASSERT_EQ (rig.engine->getVoice (loop.index)->getRecorder().state(), RecorderState::Idle);

            // What the pass wrote, in the order it was played.
            std::vector<double> written;
            size_t first = capacity, last = 0;
            for (size_t i = 0; i < capacity; ++i)
                if (left[i] != before[i])
                    first = std::min (first, i), last = i;
            ASSERT_LT (first, last);
            for (size_t i = first; i <= last; ++i)
                written.push_back (left[i] - before[i]);
            if (c.speed < 0.0)
                std::reverse (written.begin(), written.end());

            const double expected = audioRate / 1000.0 * std::abs (c.speed);
            const auto periods = cyclePeriods (written, 0, written.size());
            ASSERT_GT (periods.size(), 30u);
            double worst = expected;
            size_t worstAt = 0;
            for (size_t k = 0; k < periods.size(); ++k)
                if (std::abs (periods[k] - expected) > std::abs (worst - expected))
                    worst = periods[k], worstAt = k;
            EXPECT_NEAR (worst, expected, 0.001 * expected)
                << "cycle " << worstAt << " of " << periods.size() << " (" << c.name << ")";

            // The pass, its post-roll and its fade-out as seconds of the
            // loop's audio at the tape's speed: what was played, for as long.
            const double writtenSeconds = double (written.size()) / audioRate / std::abs (c.speed);
            EXPECT_NEAR (writtenSeconds, recordSeconds + postRollSeconds + 0.01, 0.002);
        }
    }
}

// A loop made at 48 kHz and cleared over a pair made for the engine's rate
// takes that rate with its seconds: a recording at speed 1 then lays every
// input frame down as one buffer frame, and the heads play those very frames
// back. Through the old rate, every frame would be an interpolation.
TEST (LoopEngineRate, AClearAtTheEngineRateRecordsAndPlaysTheInputFrameForFrame)
{
    constexpr uint32_t capacity = 192000; // 4 s at 48 kHz
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        EngineRig rig;
        auto d = rig.descriptor (capacity, 1.0, 1.0); // window 1 .. 2 s
        d.liveInputLevelLeft = d.liveInputLevelRight = 1.0;
        const auto loop = rig.engine->createLoop (d).handle;
        ASSERT_EQ (rig.engine->changeSampleRate (rate), EngineStatus::ok);
        ASSERT_EQ (rig.engine->setPlaybackEnabled (loop, true), EngineStatus::ok);
        ASSERT_EQ (rig.renderFrames (static_cast<uint64_t> (0.3 * rate)), EngineStatus::ok);
        const auto windowBefore = rig.engine->getLoopWindow (loop);
        const double positionBefore = rig.engine->getLoopStatus (loop).positionSeconds;

        const auto wanted = rig.engine->getLoopCapacityFramesAtEngineRate (loop);
        ASSERT_EQ (wanted.status, EngineStatus::ok);
        ASSERT_EQ (wanted.value, uint32_t (std::llround (4.0 * rate)));
        std::vector<double> left (wanted.value + 1, 0.0), right (wanted.value + 1, 0.0);
        EXPECT_EQ (rig.engine->clearLoopOverAtEngineRate (loop, left.data(), right.data(), wanted.value + 1),
                   EngineStatus::invalidArgument);
        ASSERT_EQ (rig.engine->clearLoopOverAtEngineRate (loop, left.data(), right.data(), wanted.value), EngineStatus::ok);

        // The engine's rate, with the loop's seconds.
        const auto status = rig.engine->getLoopStatus (loop);
        EXPECT_EQ (rig.engine->getLoopSourceSampleRate (loop).value, rate);
        EXPECT_EQ (status.sampleRateRatio, 1.0);
        EXPECT_DOUBLE_EQ (status.bufferSeconds, 4.0);
        const auto windowAfter = rig.engine->getLoopWindow (loop);
        EXPECT_DOUBLE_EQ (windowAfter.start, windowBefore.start);
        EXPECT_DOUBLE_EQ (windowAfter.end, windowBefore.end);
        EXPECT_NEAR (status.positionSeconds, positionBefore, 1.0 / rate);
        const auto entry = rig.engine->getStore()->getEntry (loop.index);
        EXPECT_EQ (entry.left, left.data());
        EXPECT_EQ (entry.capacityFrames, wanted.value);

        // 1.5 passes of white noise, each input value unique, recorded over
        // what is there (keep 0), stopped, and its post-roll run out.
        std::vector<double> noise (static_cast<size_t> (2.0 * rate));
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        std::unordered_map<double, size_t> indexOf;
        for (size_t i = 0; i < noise.size(); ++i)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            noise[i] = double (seed >> 11) / double (1ull << 53) - 0.5;
            indexOf[noise[i]] = i;
        }
        ASSERT_EQ (rig.engine->setBufferKeepGain (loop, 0.0), EngineStatus::ok);
        ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::playAndRecord)), EngineStatus::ok);
        const auto recordFrames = static_cast<size_t> (1.5 * rate) / 256 * 256; // at a block's start
        for (size_t at = 0; at < noise.size(); at += 256)
        {
            if (at == recordFrames)
            {
                ASSERT_EQ (rig.engine->recordCommand (loop, static_cast<uint8_t> (RecordCommandKind::stopRecording)), EngineStatus::ok);
            }
            const auto n = static_cast<uint32_t> (std::min<size_t> (256, noise.size() - at));
            std::vector<double> in (noise.begin() + long (at), noise.begin() + long (at + n));
            if (at >= recordFrames)
                in.assign (n, 0.0);
            ASSERT_EQ (rig.render (n, in), EngineStatus::ok);
        }
        ASSERT_EQ (rig.engine->getVoice (loop.index)->getRecorder().state(), RecorderState::Idle);

        // Every frame of the window is an input frame as it came in, the
        // frame after it the next input frame, but where the post-roll faded
        // out (0.1 s and 10 ms) and where the window wraps or the second pass
        // met what the first left.
        const uint32_t start = entry.windowStart, end = entry.windowEnd;
        ASSERT_EQ (end - start, uint32_t (std::llround (rate)));
        size_t exact = 0, consecutive = 0;
        for (uint32_t k = start; k < end; ++k)
        {
            const auto found = indexOf.find (left[k]);
            if (found == indexOf.end())
                continue;
            ++exact;
            if (k + 1 >= end)
                continue;
            if (const auto next = indexOf.find (left[k + 1]); next != indexOf.end() && next->second == found->second + 1)
                ++consecutive;
        }
        const double window = end - start;
        EXPECT_GT (exact, 0.88 * window) << "frames of the window that are input frames as they came";
        EXPECT_GT (consecutive, 0.88 * window - 3);

        // The heads read those frames back unchanged: wherever one head
        // plays alone, its output is the buffer's frame under it.
        ASSERT_EQ (rig.render (64), EngineStatus::ok);
        TapeHeads heads = rig.engine->getVoice (loop.index)->getHeads();
        size_t alone = 0, unchanged = 0;
        for (uint32_t i = 0; i < end - start; ++i)
        {
            const double phase = heads.activePhase();
            const bool soloing = heads.activeState() == HeadState::Playing && heads.inactiveState() == HeadState::Stopped;
            const auto out = heads.readAndAdvance();
            if (! soloing)
                continue;
            ++alone;
            unchanged += phase == std::floor (phase) && out.left == left[size_t (phase)] && out.right == right[size_t (phase)];
        }
        EXPECT_GT (alone, size_t (0.97 * window));
        EXPECT_EQ (unchanged, alone);
    }
}

TEST (LoopEngineRate, RefusedChangesChangeNothing)
{
    LoopEngine unprepared;
    EXPECT_EQ (unprepared.changeSampleRate (44100.0), EngineStatus::invalidState);

    EngineRig rig;
    for (const double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (rig.engine->changeSampleRate (bad), EngineStatus::invalidArgument) << bad;
        EXPECT_EQ (rig.engine->getSampleRate(), 48000.0);
    }
    EXPECT_EQ (rig.engine->changeSampleRate (48000.0), EngineStatus::ok);
}

} // namespace kelo::test
