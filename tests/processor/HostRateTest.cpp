// The processor at the host's rate: loops created and recorded there take
// their lengths in frames at that rate and play back at their pitch.

#include "ProcessorRig.h"

#include "AllocationCounter.h"
#include "JuceRuntimeHostApi.h"
#include "SessionArchive.h"
#include "SessionArchiveTestSupport.h"
#include "SessionDocuments.h"
#include "Spectrum.h"
#include "StateChunk.h"
#include "TempFolder.h"
#include "ToneFrequency.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Blocks of a sine (amplitude 0.5, 1 kHz unless given) or silence in; the
// left output out.
std::vector<float> runSeconds (KELOProcessor& processor, double rate, double seconds, bool sine, double hz = 1000.0)
{
    constexpr int block = 512;
    std::vector<float> out;
    juce::MidiBuffer midi;
    const auto total = static_cast<size_t> (seconds * rate);
    static size_t phase = 0;
    for (size_t done = 0; done < total; done += block)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i, ++phase)
        {
            const float v = sine ? float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * double (phase) / rate)) : 0.0f;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

} // namespace

TEST (HostRate, ALoopRecordedAtTheHostRateKeepsItsBarLengthAndPitch)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto processor = test::makeProcessor();
        processor->prepareToPlay (rate, 512);
        ASSERT_EQ (processor->getEngineSampleRate(), rate);
        ASSERT_EQ (processor->getEngine().getSampleRate(), rate);

        // New loops get 80 s of buffer at the engine's rate.
        const auto loop = processor->addLoop();
        ASSERT_TRUE (loop.has_value());
        EXPECT_EQ (processor->getEngine().getLoopStatus (*loop).bufferSeconds, 80.0);

        // One bar at 120 BPM: two seconds, exactly 2 x rate frames.
        LoopSettings bar;
        bar.loopStartSeconds = 10.0;
        bar.loopLengthSeconds = 2.0;
        ASSERT_TRUE (processor->applyLoopSettings (*loop, bar, windowSetBoth, false, nullptr));
        runSeconds (*processor, rate, 0.05, false);
        const auto* store = processor->getEngine().getStore();
        const auto window = store->getEntry (loop->index);
        EXPECT_EQ (window.windowEnd - window.windowStart, static_cast<uint32_t> (2 * rate));
        EXPECT_EQ (window.windowStart, static_cast<uint32_t> (10 * rate));

        ASSERT_TRUE (processor->toggleLoopRecord (*loop));
        runSeconds (*processor, rate, 1.0, true);
        ASSERT_TRUE (processor->toggleLoopRecord (*loop)); // recording off, playing on
        runSeconds (*processor, rate, 1.5, false);          // past the unrecorded second

        const auto out = runSeconds (*processor, rate, 0.5, false);
        float peak = 0.0f;
        for (const float v : out)
            peak = std::max (peak, std::abs (v));
        EXPECT_GT (peak, 0.05f);
        EXPECT_NEAR (kelo::test::toneFrequency (out, 0, out.size(), rate), 1000.0, 0.5);
    }
}

// A record chain at the host's rate into a loop of 48 kHz audio (restored
// before the host prepared) and a loop made at the host's rate: each records
// one cycle of its window, is stopped by the chain at its wrap and goes on for
// its post-roll and fade-out over the loop's start. Both windows hold a whole
// number of periods, so everything the passes and post-rolls wrote is one
// coherent 1 kHz tone at each buffer's own rate, cycle by cycle.
TEST (HostRate, ARecordChainLaysEachLoopDownAtItsOwnRate)
{
    const auto chunk = test::stateWithLoopAt48kHz();
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto processor = test::makeProcessor();
        processor->setStateInformation (chunk.data(), int (chunk.size()));
        processor->prepareToPlay (rate, 512);
        std::vector<VoiceHandle> loops { processor->getLoopEntries().front().handle };
        loops.push_back (*processor->addLoop());

        LoopSettings half;
        half.loopStartSeconds = 10.0;
        half.loopLengthSeconds = 0.5;
        for (const auto loop : loops)
            ASSERT_TRUE (processor->applyLoopSettings (loop, half, windowSetBoth, false, nullptr));
        auto globals = processor->getPublishedGlobalSettings();
        globals.recordThresholdDb = -120.0;
        globals.recordChainEnabled = true;
        processor->setGlobalSettings (globals);
        runSeconds (*processor, rate, 0.05, false);

        std::vector<std::vector<double>> before;
        for (const auto loop : loops)
            before.push_back (processor->findLoopEntry (loop)->audioL);

        ASSERT_TRUE (processor->toggleLoopRecord (loops[0]));
        runSeconds (*processor, rate, 1.5, true);
        ASSERT_FALSE (KELOProcessorTestAccess::recordChain (*processor).active);
        runSeconds (*processor, rate, 0.3, false);

        const double bufferRates[] = { 48000.0, rate };
        for (size_t n = 0; n < loops.size(); ++n)
        {
            SCOPED_TRACE (testing::Message() << "loop " << n + 1);
            ASSERT_EQ (processor->getEngine().getLoopSourceSampleRate (loops[n]).value, bufferRates[n]);
            const auto& audio = processor->findLoopEntry (loops[n])->audioL;
            size_t first = audio.size(), last = 0;
            for (size_t i = 0; i < audio.size(); ++i)
                if (audio[i] != before[n][i])
                    first = std::min (first, i), last = i;
            ASSERT_LT (first, last);
            // The whole window, and what the pass mirrored past its end.
            EXPECT_GT (double (last - first) / bufferRates[n], 0.5);

            const double expected = bufferRates[n] / 1000.0;
            const auto periods = test::cyclePeriods (audio, first, last + 1);
            for (size_t k = 0; k < periods.size(); ++k)
                ASSERT_NEAR (periods[k], expected, 0.001 * expected) << "cycle " << k << " of " << periods.size();
        }
    }
}

// A loop that holds nothing recorded takes the host's rate with its seconds
// (window, buffer), so that what is recorded into it is the input frame for
// frame: the first loop, made before the host prepares; the same after two
// prepares at different rates; a loop restored empty from a 48 kHz state,
// before or after the host prepares. A loop of 48 kHz audio keeps its rate.
TEST (HostRate, AnEmptyLoopTakesTheHostsRateWithItsSeconds)
{
    const auto empty = test::stateWithLoopAt48kHz (false, 96000, 192000);
    const auto withAudio = test::stateWithLoopAt48kHz();

    enum class State { none, restoredFirst, restoredAfter };
    struct Case
    {
        const char* name;
        std::vector<double> prepares;
        State state;
        const std::vector<uint8_t>* chunk;
        double expectedRate, bufferSeconds, windowStart, windowEnd;
    };
    const Case cases[] = {
        { "fresh at 44.1 kHz", { 44100.0 }, State::none, nullptr, 44100.0, 80.0, 10.0, 70.0 },
        { "fresh at 96 kHz", { 96000.0 }, State::none, nullptr, 96000.0, 80.0, 10.0, 70.0 },
        { "fresh at 48 kHz", { 48000.0 }, State::none, nullptr, 48000.0, 80.0, 10.0, 70.0 },
        { "prepared at 96 then 44.1 kHz", { 96000.0, 44100.0 }, State::none, nullptr, 44100.0, 80.0, 10.0, 70.0 },
        { "empty state, then 44.1 kHz", { 44100.0 }, State::restoredFirst, &empty, 44100.0, 12.0, 2.0, 4.0 },
        { "44.1 kHz, then empty state", { 44100.0 }, State::restoredAfter, &empty, 44100.0, 12.0, 2.0, 4.0 },
        { "44.1 kHz, empty state, 96 kHz", { 44100.0, 96000.0 }, State::restoredAfter, &empty, 96000.0, 12.0, 2.0, 4.0 },
        { "48 kHz audio, then 44.1 kHz", { 44100.0 }, State::restoredFirst, &withAudio, 48000.0, 12.0, 0.0, 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = test::makeProcessor();
        const auto restore = [&] { processor->setStateInformation (c.chunk->data(), int (c.chunk->size())); };
        if (c.state == State::restoredFirst)
            restore();
        for (size_t k = 0; k < c.prepares.size(); ++k)
        {
            processor->prepareToPlay (c.prepares[k], 512);
            if (k == 0 && c.state == State::restoredAfter)
                restore();
            runSeconds (*processor, c.prepares[k], 0.05, false);
        }

        ASSERT_EQ (processor->getLoopEntries().size(), 1u);
        const auto loop = processor->getLoopEntries().front().handle;
        auto& engine = processor->getEngine();
        EXPECT_EQ (engine.getLoopSourceSampleRate (loop).value, c.expectedRate);
        const auto status = engine.getLoopStatus (loop);
        EXPECT_EQ (status.sampleRateRatio, c.expectedRate / c.prepares.back());
        EXPECT_DOUBLE_EQ (status.bufferSeconds, c.bufferSeconds);
        EXPECT_EQ (processor->findLoopEntry (loop)->audioL.size(), size_t (std::llround (c.bufferSeconds * c.expectedRate)));
        const auto window = engine.getLoopWindow (loop);
        EXPECT_DOUBLE_EQ (window.start, c.windowStart);
        EXPECT_DOUBLE_EQ (window.end, c.windowEnd);
    }
}

// A session archive saved in a 48 kHz session as the editor saves it, of one
// loop of a 12 s buffer with the window 2 .. 6 s: empty, or holding 48 kHz
// audio throughout.
bool saveArchiveOfOneLoopAt48kHz (const juce::File& target, bool empty)
{
    auto p = test::makeProcessor();
    p->prepareToPlay (48000.0, 512);
    p->clearAllLoops();
    const auto loop = empty ? p->createLoop (12 * 48000, nullptr, 4.0, 2.0, 1u)
                            : test::addLoopWithAudio (*p, 12 * 48000, 2 * 48000, 6 * 48000, 0.5f, 1u);
    if (! loop)
        return false;
    runSeconds (*p, 48000.0, 0.05, false);
    SessionExportJson documents;
    documents.loopUiByKey = Json::object();
    documents.loopUiByKey[sessionLoopKey (*loop)] = writeLoopUi (*p->getLoopSettings (*loop), { 1, false, false });
    documents.selectedLoopKey = voiceHandleKey (*loop);
    juce::String error;
    const bool saved = SessionArchive::exportArchive (*p, target, documents, &error);
    EXPECT_TRUE (saved) << error;
    return saved;
}

// A loop loaded from a session archive that holds nothing recorded takes the
// host's rate with its seconds, as one restored from the host's state does:
// a tone recorded into it then has nothing else within 90 dB of it in the
// audible band (through the 48 kHz it was saved at, the conversion to it and
// back folds images of the tone into the band). Its buffers are made on the
// load's reader thread, not on the thread the window runs on. A loop of
// 48 kHz audio keeps its rate.
TEST (HostRate, AnEmptyLoopFromASessionArchiveTakesTheHostsRate)
{
    const test::TempFolder folder ("kelo-archive-rate");
    const auto empty = folder.file ("empty.zip");
    const auto withAudio = folder.file ("audio.zip");
    ASSERT_TRUE (saveArchiveOfOneLoopAt48kHz (empty, true));
    ASSERT_TRUE (saveArchiveOfOneLoopAt48kHz (withAudio, false));

    const struct
    {
        const char* name;
        const juce::File* archive;
        double hostRate, expectedRate;
        double toneHz; // 0: nothing recorded
    } cases[] = {
        { "empty loop at 44.1 kHz", &empty, 44100.0, 44100.0, 10000.0 },
        { "empty loop at 96 kHz", &empty, 96000.0, 96000.0, 30000.0 },
        { "48 kHz audio at 44.1 kHz", &withAudio, 44100.0, 48000.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = test::makeProcessor();
        processor->prepareToPlay (c.hostRate, 512);
        SessionImportResult result;
        {
            test::ScopedAllocationCounter counter;
            ASSERT_TRUE (SessionArchive::importArchive (*processor, *c.archive, result)) << result.error;
            EXPECT_LT (counter.largestAllocation(), size_t (1) << 20);
        }
        ASSERT_TRUE (result.loopErrors.empty()) << result.loopErrors.front();
        ASSERT_TRUE (result.selectedLoop.has_value());
        const auto loop = *result.selectedLoop;
        runSeconds (*processor, c.hostRate, 0.05, false);

        auto& engine = processor->getEngine();
        EXPECT_EQ (engine.getLoopSourceSampleRate (loop).value, c.expectedRate);
        const auto status = engine.getLoopStatus (loop);
        EXPECT_EQ (status.sampleRateRatio, c.expectedRate / c.hostRate);
        EXPECT_DOUBLE_EQ (status.bufferSeconds, 12.0);
        EXPECT_EQ (processor->findLoopEntry (loop)->audioL.size(), size_t (12 * c.expectedRate));
        const auto window = engine.getLoopWindow (loop);
        EXPECT_DOUBLE_EQ (window.start, 2.0);
        EXPECT_DOUBLE_EQ (window.end, 6.0);
        if (c.toneHz == 0.0)
            continue;

        ASSERT_TRUE (processor->toggleLoopRecord (loop));
        runSeconds (*processor, c.hostRate, 2.5, true, c.toneHz);
        ASSERT_TRUE (processor->toggleLoopRecord (loop));
        runSeconds (*processor, c.hostRate, 0.3, false);

        // Read at the buffer's own rate.
        const auto recorded = engine.snapshotLoop (loop);
        ASSERT_EQ (recorded.status, EngineStatus::ok);
        const auto pass = test::readPassAgainstTone (recorded.left, engine.getLoopSourceSampleRate (loop).value, c.toneHz);
        ASSERT_TRUE (pass.measured) << "recorded " << pass.begin << " .. " << pass.end;
        EXPECT_LT (pass.otherDb, -90.0) << "the loop holds " << pass.otherHz << " Hz at " << pass.otherDb
                                        << " dB against the tone";
    }
}

// A loop's seconds are seconds of its audio whatever rate the host runs at:
// the scripting host, the footer's applied state and the engine read the
// window of a loop taken at 48 kHz as 10 .. 12 s, and a record-once pass
// lasts that window at the engine's rate.
TEST (HostRate, ALoopsSecondsReadTheSameThroughEveryReaderAtEveryRate)
{
    ChunkLoopRecord record;
    record.numFrames = 600000;
    record.sampleRate = record.sourceSampleRate = 48000;
    record.windowStartFrame = record.recordedStartFrame = 480000;
    record.windowEndFrame = record.recordedEndFrame = 576000;
    record.loopNumber = 1;
    record.playing = true;
    record.samples.assign (2 * size_t (record.numFrames), 0.25f);
    DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5, "loops": [{"loopNumber": 1}]})";
    state.loops.push_back (record);
    std::vector<uint8_t> chunk;
    ASSERT_EQ (encodeStateChunk (state, chunk), ChunkEncodeStatus::ok);

    for (const bool stateFirst : { true, false })
    {
        for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << (stateFirst ? " state first" : " prepared first"));
            auto processor = test::makeProcessor();
            if (! stateFirst)
                processor->prepareToPlay (rate, 512);
            processor->setStateInformation (chunk.data(), int (chunk.size()));
            if (stateFirst)
                processor->prepareToPlay (rate, 512);
            runSeconds (*processor, rate, 0.05, false);

            const auto loop = processor->getLoopEntries().front().handle;
            const auto status = processor->getEngine().getLoopStatus (loop);
            EXPECT_DOUBLE_EQ (status.windowLengthSeconds, 2.0);
            EXPECT_DOUBLE_EQ (status.extentStartSeconds, 10.0);
            EXPECT_DOUBLE_EQ (status.bufferSeconds, 12.5);

            JuceRuntimeHostApi api (*processor, nullptr);
            const auto scripted = api.getLoop (api.listLoops().loopIds.at (0));
            ASSERT_TRUE (scripted.ok) << scripted.error;
            EXPECT_DOUBLE_EQ (scripted.state.seconds, 2.0);

            const auto footer = processor->getAppliedLoopState (loop);
            ASSERT_TRUE (footer.has_value());
            EXPECT_DOUBLE_EQ (footer->loopStartSeconds, 10.0);
            EXPECT_DOUBLE_EQ (footer->loopLengthSeconds, 2.0);

            EXPECT_EQ (processor->getRecordLengthFrames (loop), uint64_t (2.0 * rate));
        }
    }
}

} // namespace kelo
