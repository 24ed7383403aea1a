// Recording at the host's rate, driven as a player does: a grid's record key
// (on the fake serialosc service) starts and stops recording in the built
// plug-in while the host plays it a steady tone. A loop that holds audio
// keeps the rate that audio was made at (48 kHz here: one restored from a
// 48 kHz state) whatever the host runs at, so at 44.1 and 96 kHz everything
// the recording writes, the post-roll after the stop included, is the input
// resampled to the buffer's rate. An empty loop (a fresh instance's first
// loop, one restored empty) takes the host's rate, and what is recorded into
// it is the input itself. The saved buffer is read back cycle by cycle or
// as a spectrum, and the loop is played back.

#include "ScopedEnvironment.h"
#include "Spectrum.h"
#include "StateChunk.h"
#include "ToneFrequency.h"
#include "Vst3Component.h"
#include "grid/FakeSerialOsc.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

using kelo::test::risingCrossings;
using kelo::test::vst3::getState;
using kelo::test::vst3::setState;

constexpr int blockSize = 512;
constexpr double toneHz = 1000.0;
constexpr double toneLevel = 0.5;
constexpr uint32_t audioRate = 48000; // the buffer of a restored loop that holds audio
constexpr double hostRates[] = { 44100.0, 48000.0, 96000.0 };
constexpr const char* gridId = "m1000001";

// Tile 0 of the grid plays the first loop; its menu column's row 6 toggles
// recording, and its light is full while the loop records.
constexpr int recordKeyX = 0, recordKeyY = 6;

// What the host plays in: silence, then from `onset` on the tone (a cosine,
// so that its first frame is at its peak), turned over from `flip` on.
struct Input
{
    int64_t onset = 0;
    int64_t flip = std::numeric_limits<int64_t>::max();
    bool silent = false;

    float at (int64_t frame, double rate) const
    {
        if (silent || frame < onset)
            return 0.0f;
        const double v = toneLevel * std::cos (2.0 * juce::MathConstants<double>::pi * toneHz * double (frame - onset) / rate);
        return float (frame >= flip ? -v : v);
    }
};

// The plug-in loaded by a VST3 host at `rate`, with a 16 x 8 grid on the fake
// serialosc service. Blocks run as fast as they are asked for; only a key
// waits for the plug-in's grid thread to take it.
class GridHost
{
public:
    explicit GridHost (double hostRate) : rate (hostRate)
    {
        kelo::test::FakeSerialOsc::DeviceOptions options;
        options.id = gridId;
        service.addDevice (options);
        instance = kelo::test::vst3::load (rate, blockSize);
        connected = instance != nullptr
                     && service.waitFor ([this] { return service.count (gridId, "/monome/grid/led/level/map") >= 2; });
    }

    bool ready() const { return service.isBound() && connected; }

    // One block of the input, both channels; the left output is kept while
    // `capture` is set.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const float v = input.at (frame + i, rate);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        if (capture)
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        frame += blockSize;
    }

    void run (double seconds)
    {
        const int64_t end = frame + int64_t (std::ceil (seconds * rate));
        while (frame < end)
            block();
    }

    int light (int x, int y) const
    {
        const auto levels = service.levels (gridId);
        const size_t cell = size_t (y * 16 + x);
        return cell < levels.size() ? levels[cell] : -1;
    }

    bool recordLightOn() const { return light (recordKeyX, recordKeyY) == 15; }

    // A tap of the record key, then blocks until its light shows the loop
    // recording (or stopped): the first block after the key reached the
    // plug-in's grid thread takes it.
    void tapRecordKey (bool recordingAfter)
    {
        tap (recordKeyX, recordKeyY);
        for (int tries = 0; tries < 50; ++tries)
        {
            block();
            if (service.waitFor ([&] { return recordLightOn() == recordingAfter; }, 1000))
                return;
        }
        ADD_FAILURE() << "the record key was not taken";
    }

    // A tap of the record key while a record threshold is set and the input
    // is silent: it arms the loop, which no light shows, so the key's ripple
    // on the grid says it reached the grid thread, and the blocks after take
    // it (one that found the grid busy leaves it to the next). The ripple
    // lights the key itself only for its first moments; it crosses the rest
    // of the grid for over a second, so any change of the lights counts. The
    // blocks are spread over a fifth of a second, so that one of them finds
    // the grid free.
    void armRecordKey()
    {
        ASSERT_EQ (light (recordKeyX, recordKeyY), 0);
        const auto before = service.levels (gridId);
        tap (recordKeyX, recordKeyY);
        ASSERT_TRUE (service.waitFor ([&] { return service.levels (gridId) != before; })) << "the key's ripple never showed";
        for (int i = 0; i < 40; ++i)
        {
            block();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_FALSE (recordLightOn()) << "recording started on silence";
    }

    // Selects the first loop as a player does on the grid: a long press of
    // tile 0's corner key opens the loop chooser, whose map shows the loop as
    // a 2 x 2 block placed by its pan and volume (columns 7-8, rows 3-4 at the
    // centre and 0 dB); a press on the block picks it. Nothing on the grid
    // shows the choice; the saved state names the selected loop.
    void selectFirstLoop()
    {
        ASSERT_TRUE (service.sendKey (gridId, 0, 0, 1));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        block();
        std::this_thread::sleep_for (std::chrono::milliseconds (400)); // a long press
        block();
        ASSERT_TRUE (service.waitFor ([&] { return light (8, 3) > 0; })) << "the chooser did not open";
        tap (8, 3);
        for (int tries = 0; selectedLoopNumber() != 1; ++tries)
        {
            ASSERT_LT (tries, 100) << "the loop was not selected";
            block();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        ASSERT_TRUE (service.sendKey (gridId, 0, 0, 0));
        // The blocks after a selection hand the loop's values to the host's
        // parameters, which the host's own changes then follow.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        for (int i = 0; i < 4; ++i)
            block();
    }

    int selectedLoopNumber()
    {
        const auto chunk = getState (*instance);
        kelo::DecodedState decoded;
        if (! kelo::decodeStateChunk (chunk.data(), chunk.size(), decoded))
            return 0;
        return int (juce::JSON::parse (juce::String (decoded.globalStateJson))["activeLoopNumber"]);
    }

    // Sets a host parameter (they act on the selected loop) to a plain
    // value, which the plug-in reads from its text.
    void setParameter (const juce::String& name, double plain)
    {
        for (auto* parameter : instance->getParameters())
        {
            if (parameter->getName (100) == name)
            {
                parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (plain)));
                return;
            }
        }
        ADD_FAILURE() << "no parameter " << name;
    }

    kelo::ChunkLoopRecord savedLoop()
    {
        const auto chunk = getState (*instance);
        kelo::DecodedState decoded;
        EXPECT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), decoded));
        EXPECT_EQ (decoded.loops.size(), 1u);
        return decoded.loops.empty() ? kelo::ChunkLoopRecord {} : std::move (decoded.loops.front());
    }

    double rate; // the host's, which a second prepare changes
    kelo::test::FakeSerialOsc service;
    // Read where the plug-in starts its grid runtime; no serial grids.
    kelo::test::ScopedEnvironment servicePort { "KELO_SERIALOSC_PORT", std::to_string (service.getServicePort()) };
    kelo::test::ScopedEnvironment noSerialPorts { "KELO_MONOME_SERIAL_PORTS", std::string() };
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Input input;
    int64_t frame = 0;
    bool capture = false;
    std::vector<float> output;

private:
    // A press and release; the key reaches the grid thread over loopback
    // well within the pause after it.
    void tap (int x, int y)
    {
        ASSERT_TRUE (service.sendKey (gridId, x, y, 1));
        ASSERT_TRUE (service.sendKey (gridId, x, y, 0));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    bool connected = false;
};

//==============================================================================
// The states the recordings start from.

// A loop of 48 kHz audio, stopped: a window of `seconds` with half a second
// of buffer on either side, room for the tail a wrapping pass mirrors past
// its edge and for the heads crossing it. It is silent but for one mark at
// its first frame, far from anything a recording or a head reaches, so it
// holds audio and keeps its rate; without the mark it is an empty loop.
kelo::ChunkLoopRecord loopAt48kHz (double seconds, bool marked = true)
{
    kelo::ChunkLoopRecord r;
    const auto margin = audioRate / 2;
    const auto window = uint32_t (std::lround (seconds * audioRate));
    r.numFrames = window + 2 * margin;
    r.sampleRate = r.sourceSampleRate = audioRate;
    r.windowStartFrame = r.recordedStartFrame = margin;
    r.windowEndFrame = r.recordedEndFrame = margin + window;
    r.loopNumber = 1;
    r.playing = false;
    r.samples.assign (size_t (r.numFrames) * 2, 0.0f);
    if (marked)
        r.samples[0] = r.samples[1] = 0.25f;
    return r;
}

// A state holding `loop`, with global and loop settings (JSON members).
std::vector<uint8_t> chunkOf (const kelo::ChunkLoopRecord& loop, const juce::String& global, const juce::String& settings)
{
    kelo::DecodedState state;
    state.globalStateJson = (R"({"schemaVersion": 5, "global": {)" + global + R"(}, "loops": [{"loopNumber": 1, )" + settings + "}]}")
                                .toStdString();
    state.loops.push_back (loop);
    std::vector<uint8_t> bytes;
    EXPECT_EQ (kelo::encodeStateChunk (state, bytes), kelo::ChunkEncodeStatus::ok);
    return bytes;
}

//==============================================================================
// Reading a buffer or an output.

std::vector<float> leftOf (const kelo::ChunkLoopRecord& loop)
{
    std::vector<float> left (loop.numFrames);
    for (size_t i = 0; i < left.size() && 2 * i < loop.samples.size(); ++i)
        left[i] = loop.samples[2 * i];
    return left;
}

// The cycles of x[from, to) (from one rising zero crossing to the next): how
// many, their mean period, those not `period` long within `tolerance`
// (relative) and the middle one of their periods, and the one furthest off
// and where it starts.
struct Cycles
{
    size_t count = 0, outside = 0;
    double meanPeriod = 0.0, typicalOutside = 0.0, worst = 0.0, worstAt = 0.0;
};

Cycles cyclesOf (const std::vector<float>& x, size_t from, size_t to, double period, double tolerance)
{
    Cycles c;
    c.worst = period;
    const auto at = risingCrossings (x, from, to);
    std::vector<double> outside;
    for (size_t k = 1; k < at.size(); ++k)
    {
        const double p = at[k] - at[k - 1];
        ++c.count;
        if (std::abs (p - period) > tolerance * period)
            outside.push_back (p);
        if (std::abs (p - period) > std::abs (c.worst - period))
            c.worst = p, c.worstAt = at[k - 1];
    }
    if (at.size() > 1)
        c.meanPeriod = (at.back() - at.front()) / double (at.size() - 1);
    c.outside = outside.size();
    if (! outside.empty())
    {
        std::nth_element (outside.begin(), outside.begin() + long (outside.size() / 2), outside.end());
        c.typicalOutside = outside[outside.size() / 2];
    }
    return c;
}

// The frames [begin, end) where a buffer changed, as runs; changes a few
// frames apart are one run (a written sample can equal the one it replaced).
struct Run
{
    size_t begin = 0, end = 0;
    size_t length() const { return end - begin; }
};

std::vector<Run> changedRuns (const std::vector<float>& now, const std::vector<float>& before)
{
    constexpr size_t joinGap = 4;
    std::vector<Run> runs;
    for (size_t i = 0; i < now.size() && i < before.size(); ++i)
    {
        if (now[i] == before[i])
            continue;
        if (! runs.empty() && i - runs.back().end <= joinGap)
            runs.back().end = i + 1;
        else
            runs.push_back ({ i, i + 1 });
    }
    return runs;
}

//==============================================================================
// Recordings: host rate x how the recording starts and runs.

enum class Start
{
    freshLoop,    // a fresh instance's first loop, its length set by the host
    restoredLoop, // a loop of 48 kHz audio restored from a state
    overdub,      // the restored loop recorded, played on and recorded over
    threshold,    // a record threshold set, the key pressed during silence
};

struct RecordCase
{
    const char* name;
    Start start;
    double speed; // the loop's playback rate: the tape speed, negative backwards
};

const RecordCase recordCases[] = {
    { "FreshLoop", Start::freshLoop, 1.0 },
    { "RestoredLoop", Start::restoredLoop, 1.0 },
    { "Overdub", Start::overdub, 1.0 },
    { "HalfSpeed", Start::restoredLoop, 0.5 },
    { "DoubleSpeed", Start::restoredLoop, 2.0 },
    { "Reverse", Start::restoredLoop, -1.0 },
    { "Threshold", Start::threshold, 1.0 },
};

// Every recording covers its loop's whole window and goes on into a second
// pass before the stop, so that the window holds the tone throughout and the
// stop, with the post-roll and fade-out after it, falls inside the window.
// A window is a whole number of the tone's periods at the loop's speed (one
// pass is 1.5 s of real time): where a pass meets the one before it, and
// where a head playing the loop crosses the window's edge (the crossfade
// there mixes the audio past the window's end with the window's start), the
// two sines are in phase, so no seam bends a cycle; a bent cycle is the
// recording's own fault. A recording replaces what it passes over (record
// keep 0), but for the overdub (keep 1).
constexpr double passSeconds = 1.5;
constexpr double recordSeconds = 1.3 * passSeconds;

// At speed s the write head lays s buffer frames down per frame of input, so
// that the recording plays back at its pitch at that speed: each cycle spans
// bufferRate x |s| / 1000 frames of the buffer, within 0.1 %. Played back
// at that speed, each spans hostRate / 1000 frames of the output, within 1 %:
// well clear of what a correct loop gives, and well short of a post-roll
// written at one buffer frame per host frame, whose cycles play 8 % short at
// 44.1 kHz and twice as long at 96 kHz.
constexpr double bufferTolerance = 0.001;
constexpr double outputTolerance = 0.01;

class Vst3RecordRate : public testing::TestWithParam<std::tuple<double, RecordCase>>
{
};

// Every cycle in the runs of frames a recording changed (`now` against
// `before`) of what it wrote there (`written`), read backwards for a reverse
// recording.
void expectRecordedCycles (const kelo::ChunkLoopRecord& now, const std::vector<float>& before,
                           const std::vector<float>& written, double speed)
{
    const auto runs = changedRuns (leftOf (now), before);
    ASSERT_FALSE (runs.empty()) << "nothing was recorded";
    size_t covered = 0;
    for (const auto& run : runs)
        covered += run.length();
    EXPECT_GE (covered, size_t (now.windowEndFrame - now.windowStartFrame)) << "the recording did not cover the window";

    const double period = now.sampleRate * std::abs (speed) / toneHz;
    double worst = period;
    for (const auto& run : runs)
    {
        std::vector<float> x (written.begin() + long (run.begin), written.begin() + long (run.end));
        if (speed < 0.0)
            std::reverse (x.begin(), x.end());
        const auto c = cyclesOf (x, 0, x.size(), period, bufferTolerance);
        const double worstFrame = speed < 0.0 ? double (run.end) - c.worstAt : double (run.begin) + c.worstAt;
        EXPECT_EQ (c.outside, 0u) << "cycles of the " << c.count << " in frames " << run.begin << " .. " << run.end
                                  << " (window " << now.windowStartFrame << " .. " << now.windowEndFrame << ") are not "
                                  << period << " frames long but typically " << c.typicalOutside << "; the worst is "
                                  << c.worst << ", at frame " << worstFrame;
        if (std::abs (c.worst - period) > std::abs (worst - period))
            worst = c.worst;
    }
    testing::Test::RecordProperty ("worst_buffer_period", std::to_string (worst));
}

// One pass played back, silence in: every cycle of the output spans a
// millisecond of the host's frames, and there is a cycle every millisecond.
void expectAPassHoldsTheTone (GridHost& host)
{
    host.input.silent = true;
    host.run (0.05);
    host.output.clear();
    host.capture = true;
    host.run (passSeconds + 0.01);
    host.capture = false;

    const double period = host.rate / toneHz;
    const auto c = cyclesOf (host.output, 0, host.output.size(), period, outputTolerance);
    EXPECT_GE (double (c.count), 0.99 * passSeconds * toneHz) << "the pass did not sound throughout";
    EXPECT_EQ (c.outside, 0u) << "cycles of the " << c.count << " played are not " << period << " frames long but typically "
                              << c.typicalOutside << "; the worst is " << c.worst << ", at output frame " << c.worstAt;
    testing::Test::RecordProperty ("worst_output_period", std::to_string (c.worst));
}

TEST_P (Vst3RecordRate, EveryRecordedCycleIsAMillisecondOfTheLoopsAudioAndPlaysBackAt1kHz)
{
    const auto [rate, c] = GetParam();
    const double windowSeconds = passSeconds * std::abs (c.speed);
    const double keep = c.start == Start::overdub ? 1.0 : 0.0;

    GridHost host (rate);
    ASSERT_TRUE (host.ready());
    if (c.start == Start::freshLoop)
    {
        host.selectFirstLoop();
        host.setParameter ("Length", windowSeconds);
        host.setParameter ("Record Keep", keep);
    }
    else
    {
        juce::String global = R"("autoTruncationEnabled": false)";
        if (c.start == Start::threshold)
            global << R"(, "recordThresholdDb": -40)";
        setState (*host.instance, chunkOf (loopAt48kHz (windowSeconds), global,
                                           "\"playbackRate\": " + juce::String (c.speed) + ", \"bufferKeepGain\": " + juce::String (keep)));
    }
    host.input.silent = true;
    host.run (0.05);

    // The fresh loop is empty and takes the host's rate; the restored one
    // holds 48 kHz audio and keeps its rate.
    const uint32_t bufferRate = c.start == Start::freshLoop ? uint32_t (rate) : audioRate;
    const auto fresh = host.savedLoop();
    ASSERT_EQ (fresh.sampleRate, bufferRate);
    ASSERT_EQ (fresh.windowEndFrame - fresh.windowStartFrame, uint32_t (std::lround (windowSeconds * bufferRate)));
    auto before = leftOf (fresh);

    const auto record = [&]
    {
        if (c.start == Start::threshold)
        {
            host.armRecordKey();
            host.run (0.1);
            host.input = Input { host.frame + blockSize / 2 }; // mid-block
            host.block();
            ASSERT_TRUE (host.service.waitFor ([&] { return host.recordLightOn(); })) << "the tone did not start the recording";
        }
        else
        {
            host.input = Input {};
            host.tapRecordKey (true);
        }
        host.run (recordSeconds);
        host.tapRecordKey (false);
        host.run (0.3); // the post-roll and its fade-out
    };

    record();
    if (c.start == Start::overdub)
    {
        // The loop plays on and is recorded over; what the overdub wrote is
        // the buffer less what it held just before (the first recording).
        host.run (0.4);
        before = leftOf (host.savedLoop());
        record();
    }

    const auto saved = host.savedLoop();
    EXPECT_EQ (saved.sampleRate, bufferRate);
    auto written = leftOf (saved);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] -= before[i];
    expectRecordedCycles (saved, before, written, c.speed);

    expectAPassHoldsTheTone (host);
}

std::string recordCaseName (const testing::TestParamInfo<std::tuple<double, RecordCase>>& info)
{
    return std::string (std::get<1> (info.param).name) + "At" + std::to_string (int (std::get<0> (info.param)));
}

INSTANTIATE_TEST_SUITE_P (HostRateByRecording, Vst3RecordRate,
                          testing::Combine (testing::ValuesIn (hostRates), testing::ValuesIn (recordCases)), recordCaseName);

//==============================================================================
// Record-once: a pass of one window length that stops by itself, its
// post-roll (the loop's fade time) and its 10 ms fades.

// A tone's level around each frame: the RMS over one period centred there,
// as a peak level.
std::vector<double> levelOf (const std::vector<float>& x, size_t period)
{
    std::vector<double> level (x.size(), 0.0);
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sum += double (x[i]) * double (x[i]);
        if (i >= period)
            sum -= double (x[i - period]) * double (x[i - period]);
        if (i + 1 >= period)
            level[i + 1 - period / 2 - 1] = std::sqrt (2.0 * std::max (sum, 0.0) / double (period));
    }
    return level;
}

// The first frame from `from` on (by `step`) whose level is at or above
// `fraction` of `full` (or below it, for `above` false).
size_t firstAt (const std::vector<double>& level, size_t from, int step, double fraction, double full, bool above)
{
    size_t i = from;
    while (i > 0 && i + 1 < level.size() && (level[i] >= fraction * full) != above)
        i = size_t (long (i) + step);
    return i;
}

class Vst3RecordOnce : public testing::TestWithParam<double>
{
};

// The pass starts at the tone's first frame (a record threshold is set),
// records the loop's window (1 s) once, from its start to its end, and stops
// by itself; the post-roll runs on past the window's end for the loop's fade
// time (0.15 s), then fades out over 10 ms. The host turns the tone over one
// window of real time after its first frame, where the pass should stop, so
// the buffer reads:
//
//   margin  | window: fade-in, the pass           | margin: post-roll, fade-out
//   silence   +tone rising, +tone               -tone, -tone falling, silence
//
// Each length is read there in the buffer's frames; the tone's cycles are a
// millisecond of the host's frames each, so the pass's cycles give the real
// time of the pass and of its fade-in, and the post-roll's cycles that of
// the post-roll and of its fade-out.
TEST_P (Vst3RecordOnce, APassItsPostRollAndItsFadesTakeTheSameSecondsAtEveryHostRate)
{
    const double rate = GetParam();
    constexpr double windowSeconds = 1.0, postRollSeconds = 0.15, fadeSeconds = 0.01;

    GridHost host (rate);
    ASSERT_TRUE (host.ready());
    const auto empty = loopAt48kHz (windowSeconds);
    setState (*host.instance, chunkOf (empty, R"("recordThresholdDb": -40)", R"("recordMode": 1, "fadeTimeSeconds": 0.15)"));
    host.input.silent = true;
    host.run (0.05);
    host.armRecordKey();
    host.run (0.1);

    // The tone starts in the middle of a block: a pass started at the
    // block's first frame, or at the next block's, would end 300 frames away
    // from where the host turns the tone over.
    const int64_t onset = host.frame + blockSize / 2 + 44;
    host.input = Input { onset, onset + int64_t (std::lround (windowSeconds * rate)) };
    host.run (windowSeconds + postRollSeconds + 0.3);
    ASSERT_TRUE (host.service.waitFor ([&] { return ! host.recordLightOn(); })) << "the pass did not stop by itself";

    const auto saved = host.savedLoop();
    ASSERT_EQ (saved.sampleRate, audioRate);
    ASSERT_EQ (saved.windowStartFrame, empty.windowStartFrame);
    ASSERT_EQ (saved.windowEndFrame, empty.windowEndFrame);
    const auto x = leftOf (saved);
    const size_t start = saved.windowStartFrame, end = saved.windowEndFrame, length = end - start;
    const size_t period = audioRate / size_t (toneHz);
    const auto level = levelOf (x, period);

    // The pass's level and its tone, from the middle of the window.
    const size_t middle = start + length / 4, middleEnd = end - length / 4;
    std::vector<double> middleLevels (level.begin() + long (middle), level.begin() + long (middleEnd));
    std::nth_element (middleLevels.begin(), middleLevels.begin() + long (middleLevels.size() / 2), middleLevels.end());
    const double full = middleLevels[middleLevels.size() / 2];
    ASSERT_GT (full, 0.1) << "the pass was not recorded";
    const auto crossings = risingCrossings (x, middle, middleEnd);
    ASSERT_GT (crossings.size(), 2u);
    const double firstCrossing = crossings.front();
    const double tonePeriod = (crossings.back() - crossings.front()) / double (crossings.size() - 1);

    // Where the tone turns over: its agreement with the pass's tone, over a
    // period centred on each frame, changes sign.
    size_t turn = middleEnd;
    {
        const auto reference = [&] (size_t i) { return std::sin (2.0 * juce::MathConstants<double>::pi * (double (i) - firstCrossing) / tonePeriod); };
        double agreement = 0.0;
        for (size_t i = middleEnd; i < middleEnd + period; ++i)
            agreement += double (x[i]) * reference (i);
        for (turn = middleEnd + period / 2; agreement > 0.0 && turn + period < x.size(); ++turn)
            agreement += double (x[turn + period / 2]) * reference (turn + period / 2)
                          - double (x[turn - period / 2]) * reference (turn - period / 2);
    }

    // The fade-in rising out of the margin's silence, the fade-out falling
    // into it. A sine (or cosine) fade passes between a tenth and nine
    // tenths of its level in 0.649 of its length, and reaches nine tenths of
    // it, falling, 0.287 of its length in.
    constexpr double tenthToNineTenths = 0.6490, toNineTenths = 0.2871;
    const size_t riseLow = firstAt (level, start > period ? start - period : 0, 1, 0.1, full, true);
    const size_t riseHigh = firstAt (level, riseLow, 1, 0.9, full, true);
    const size_t fallHigh = firstAt (level, turn + period, 1, 0.9, full, false);
    const size_t fallLow = firstAt (level, fallHigh, 1, 0.1, full, false);
    const double fadeInFrames = double (riseHigh - riseLow) / tenthToNineTenths;
    const double fadeOutFrames = double (fallLow - fallHigh) / tenthToNineTenths;
    const double postRollFrames = double (fallHigh) - toNineTenths * fadeOutFrames - double (turn);

    // The pass fills the window once, at its level, turning over where the
    // host turned the tone over: at the window's end, give or take the few
    // frames the write head runs behind the play head. The post-roll follows
    // it, turned over, in the margin. Every cycle of either is a millisecond
    // of the buffer's audio.
    EXPECT_NEAR (double (turn), double (end), 16.0) << "the pass did not stop at the end of one window of real time";
    const size_t around = 2 * period;
    ASSERT_LT (riseHigh + around, turn);
    double furthest = 0.0;
    for (size_t i = riseHigh + around; i + around < turn; ++i)
        furthest = std::max (furthest, std::abs (level[i] / full - 1.0));
    EXPECT_LT (furthest, 0.03) << "the pass's level strays inside the window";
    const auto pass = cyclesOf (x, riseHigh + around, turn - around, double (period), bufferTolerance);
    const auto postRoll = cyclesOf (x, turn + around, fallHigh, double (period), bufferTolerance);
    EXPECT_EQ (pass.outside, 0u) << "cycles of the pass's " << pass.count << " are not " << period << " frames long; the worst is "
                                 << pass.worst << ", at frame " << double (riseHigh + around) + pass.worstAt;
    EXPECT_EQ (postRoll.outside, 0u) << "cycles of the post-roll's " << postRoll.count << " are not " << period
                                     << " frames long but typically " << postRoll.typicalOutside << "; the worst is "
                                     << postRoll.worst << ", at frame " << double (turn + around) + postRoll.worstAt;
    ASSERT_GT (pass.meanPeriod, 0.0);
    ASSERT_GT (postRoll.meanPeriod, 0.0);

    // Seconds of the buffer's audio, and of real time.
    const auto seconds = [] (double frames) { return frames / double (audioRate); };
    const auto realSeconds = [] (double frames, const Cycles& c) { return frames / (c.meanPeriod * toneHz); };
    EXPECT_DOUBLE_EQ (seconds (double (length)), windowSeconds);
    EXPECT_NEAR (realSeconds (double (length), pass), windowSeconds, 0.001 * windowSeconds);
    // Within half a millisecond for the post-roll, 3 % for the fades (as
    // read here, each comes out 1 % long at 48 kHz).
    constexpr double postRollWithin = 0.0005, fadeWithin = 0.0003;
    EXPECT_NEAR (seconds (postRollFrames), postRollSeconds, postRollWithin) << "the post-roll in the buffer";
    EXPECT_NEAR (realSeconds (postRollFrames, postRoll), postRollSeconds, postRollWithin) << "the post-roll's real time";
    EXPECT_NEAR (seconds (fadeInFrames), fadeSeconds, fadeWithin) << "the fade-in in the buffer";
    EXPECT_NEAR (realSeconds (fadeInFrames, pass), fadeSeconds, fadeWithin) << "the fade-in's real time";
    EXPECT_NEAR (seconds (fadeOutFrames), fadeSeconds, fadeWithin) << "the fade-out in the buffer";
    EXPECT_NEAR (realSeconds (fadeOutFrames, postRoll), fadeSeconds, fadeWithin) << "the fade-out's real time";
    RecordProperty ("post_roll_seconds", std::to_string (seconds (postRollFrames)));
    RecordProperty ("fade_in_seconds", std::to_string (seconds (fadeInFrames)));
    RecordProperty ("fade_out_seconds", std::to_string (seconds (fadeOutFrames)));
}

std::string rateName (const testing::TestParamInfo<double>& info) { return "At" + std::to_string (int (info.param)); }

INSTANTIATE_TEST_SUITE_P (HostRate, Vst3RecordOnce, testing::ValuesIn (hostRates), rateName);

} // namespace

//==============================================================================
// An empty loop takes the host's rate, so what is recorded into it is the
// input frame for frame at every host rate: a steady tone recorded through
// the record key into a fresh instance's first loop (also after the host
// prepared at another rate first, and restored empty from a 48 kHz state)
// is that tone alone in the buffer, and the loop played back holds none of
// the tones the old conversion to 48 kHz and back folded into the audible
// band (13.9 kHz for 10 kHz at 44.1 kHz, 18 kHz for 30 kHz at 96 kHz).

enum class EmptyStart
{
    fresh,           // a fresh instance's first loop
    preparedTwice,   // the host prepared at another rate before its own
    restoredEmpty,   // restored empty from a 48 kHz state
};

struct TransparentCase
{
    const char* name;
    double rate, toneHz;
    EmptyStart start;
};

const TransparentCase transparentCases[] = {
    { "FreshAt44100", 44100.0, 10000.0, EmptyStart::fresh },
    { "FreshAt48000", 48000.0, 10000.0, EmptyStart::fresh },
    { "FreshAt96000", 96000.0, 10000.0, EmptyStart::fresh },
    { "Fresh30kHzAt96000", 96000.0, 30000.0, EmptyStart::fresh },
    { "PreparedAt96000ThenAt44100", 44100.0, 10000.0, EmptyStart::preparedTwice },
    { "PreparedAt44100ThenAt96000", 96000.0, 30000.0, EmptyStart::preparedTwice },
    { "RestoredEmptyAt44100", 44100.0, 10000.0, EmptyStart::restoredEmpty },
};

class Vst3TransparentLoop : public testing::TestWithParam<TransparentCase>
{
};

// Where the old conversion (the input to 48 kHz and back, through the
// cubic interpolator) put a tone's strongest image in the audible band.
double oldAliasHz (double rate, double tone)
{
    if (rate == 44100.0)
        return 48000.0 - (rate - tone);
    if (rate == 96000.0 && tone > 24000.0)
        return 48000.0 - tone;
    return 0.0;
}

TEST_P (Vst3TransparentLoop, WhatIsRecordedIntoAnEmptyLoopIsTheInputAndPlaysBackWithoutImages)
{
    const auto c = GetParam();
    constexpr double windowSeconds = 3.0, recordSeconds = 2.5, level = 0.5;
    const double rate = c.rate;

    GridHost host (c.start == EmptyStart::preparedTwice ? (rate == 44100.0 ? 96000.0 : 44100.0) : rate);
    ASSERT_TRUE (host.ready());
    host.input.silent = true;
    if (c.start == EmptyStart::preparedTwice)
    {
        host.instance->releaseResources();
        host.instance->prepareToPlay (rate, blockSize);
        host.rate = rate;
        host.run (0.05);
    }
    if (c.start == EmptyStart::restoredEmpty)
    {
        setState (*host.instance, chunkOf (loopAt48kHz (windowSeconds, false), R"("autoTruncationEnabled": false)",
                                           R"("bufferKeepGain": 0)"));
        host.run (0.05);
    }
    else
    {
        host.selectFirstLoop();
        host.setParameter ("Length", windowSeconds);
        host.setParameter ("Record Keep", 0.0);
        host.run (0.05); // the blocks take the host's parameters
    }

    const auto empty = host.savedLoop();
    ASSERT_EQ (empty.sampleRate, uint32_t (rate)) << "the empty loop did not take the host's rate";
    ASSERT_EQ (empty.windowEndFrame - empty.windowStartFrame, uint32_t (std::lround (windowSeconds * rate)));

    // The tone, from the key on; the loop records from its window's start.
    const double toneHz = c.toneHz;
    host.output.clear();
    const auto play = [&] (double seconds, bool tone)
    {
        const int64_t end = host.frame + int64_t (std::ceil (seconds * rate));
        while (host.frame < end)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = tone ? float (level * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz
                                                                 * double (host.frame + i) / rate))
                                     : 0.0f;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            juce::MidiBuffer midi;
            host.instance->processBlock (buffer, midi);
            host.output.insert (host.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            host.frame += blockSize;
        }
    };

    // The record key's taps, each taken within a few blocks of the tone.
    const auto tapWithTone = [&] (bool recordingAfter)
    {
        ASSERT_TRUE (host.service.sendKey (gridId, recordKeyX, recordKeyY, 1));
        ASSERT_TRUE (host.service.sendKey (gridId, recordKeyX, recordKeyY, 0));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        for (int tries = 0; tries < 50; ++tries)
        {
            play (double (blockSize) / rate, true);
            if (host.service.waitFor ([&] { return host.recordLightOn() == recordingAfter; }, 1000))
                return;
        }
        ADD_FAILURE() << "the record key was not taken";
    };
    tapWithTone (true);
    const int64_t recordStarted = host.frame;
    play (recordSeconds, true);
    tapWithTone (false);

    // The buffer: the tone, and 90 dB below it nothing else in the audible
    // band.
    const auto saved = host.savedLoop();
    EXPECT_EQ (saved.sampleRate, uint32_t (rate));
    const auto buffer = leftOf (saved);
    const size_t from = saved.windowStartFrame + size_t (0.2 * rate);
    ASSERT_LT (from + kelo::test::Spectrum::size, saved.windowStartFrame + size_t (recordSeconds * rate));
    const kelo::test::Spectrum recorded (buffer, from, rate);
    const double tone = recorded.levelNear (toneHz);
    const auto other = recorded.strongestOther (20.0, std::min (20000.0, rate / 2.0), toneHz);
    EXPECT_LT (other.db - tone, -90.0) << "the buffer holds " << other.hz << " Hz at " << other.db - tone
                                       << " dB against the tone";
    RecordProperty ("buffer_strongest_other_db", std::to_string (other.db - tone));

    // One pass played back, silence in: the loop wraps at its window's end
    // (3 s after the recording started) and plays the recording again; read
    // its output from well past the wrap's crossfade.
    const int64_t wrapAt = recordStarted + int64_t (windowSeconds * rate);
    play (double (wrapAt - host.frame) / rate + 0.25 + double (kelo::test::Spectrum::size) / rate, false);
    const size_t outFrom = size_t (wrapAt + int64_t (0.2 * rate) - (host.frame - int64_t (host.output.size())));
    ASSERT_LT (outFrom + kelo::test::Spectrum::size, host.output.size());
    const kelo::test::Spectrum played (host.output, outFrom, rate);
    const double playedTone = played.levelNear (toneHz);
    EXPECT_GT (playedTone, tone - 40.0) << "the pass did not play the recording";
    if (const double alias = oldAliasHz (rate, toneHz); alias > 0.0)
    {
        const double image = played.levelNear (alias) - playedTone;
        EXPECT_LT (image, -90.0) << "the output holds " << alias << " Hz at " << image << " dB against the tone";
        RecordProperty ("output_old_alias_db", std::to_string (image));
    }
}

std::string transparentCaseName (const testing::TestParamInfo<TransparentCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P (HostRate, Vst3TransparentLoop, testing::ValuesIn (transparentCases), transparentCaseName);
