// A loop made from audio at once (restored from the host's state, duplicated,
// imported) with an LFO on its loop start or length: it plays what the same
// loop without LFOs plays, plus its modulation, from the first block on, and
// its audio stays as it came.

#include "ProcessorRig.h"

#include "HostStateCapture.h"
#include "StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo::restoredModulation
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr ParameterId lengthId = 4, startId = 5;

// The LFOs read this clock: it follows the audio rendered.
double clockSeconds = 0.0;
double testClock() noexcept { return clockSeconds; }

// A playing loop: window and recorded span 10 .. 12 s of a 13 s buffer, a
// 1 kHz sine over the span and 0.1 s past it (the tail the wrap crossfade
// plays), silence elsewhere.
ChunkLoopRecord sineRecord()
{
    ChunkLoopRecord r;
    r.numFrames = 13 * 48000;
    r.sampleRate = r.sourceSampleRate = 48000;
    r.windowStartFrame = r.recordedStartFrame = 10 * 48000;
    r.windowEndFrame = r.recordedEndFrame = 12 * 48000;
    r.loopNumber = 1;
    r.playing = true;
    r.samples.assign (size_t (r.numFrames) * 2, 0.0f);
    for (uint32_t i = r.windowStartFrame; i < r.windowEndFrame + 4800; ++i)
        r.samples[2 * size_t (i)] = r.samples[2 * size_t (i) + 1]
            = float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i - r.windowStartFrame) / rate));
    return r;
}

struct Lfos
{
    const char* name;
    bool start, length;
};
constexpr Lfos variants[] = { { "no LFO", false, false },
                              { "start", true, false },
                              { "length", false, true },
                              { "start and length", true, true } };

LfoState lfo (double min, double max, double period)
{
    LfoState l;
    l.enabled = l.initialized = true;
    l.min = min;
    l.max = max;
    l.period = period;
    return l;
}

// The start sweeps 10 .. 10.8 s, the length 1.2 .. 2 s: the window stays
// inside the recorded span.
void addLfos (LoopControls& controls, const Lfos& v)
{
    if (v.start)
        controls.lfos[startId] = lfo (10.0, 10.8, 3.0);
    if (v.length)
        controls.lfos[lengthId] = lfo (1.2, 2.0, 2.0);
}

std::string lfoDocument (const Lfos& v)
{
    std::string lfos;
    const auto entry = [] (ParameterId id, double min, double max, double period) {
        return "{\"index\": " + std::to_string (id) + ", \"enabled\": true, \"initialized\": true, \"min\": "
               + std::to_string (min) + ", \"max\": " + std::to_string (max) + ", \"period\": " + std::to_string (period)
               + ", \"phase\": 0}";
    };
    if (v.start)
        lfos += entry (startId, 10.0, 10.8, 3.0);
    if (v.length)
        lfos += std::string (lfos.empty() ? "" : ", ") + entry (lengthId, 1.2, 2.0, 2.0);
    return R"({"schemaVersion": 5, "loops": [{"loopNumber": 1, "lfos": [)" + lfos + "]}]}";
}

std::vector<uint8_t> chunkOf (const ChunkLoopRecord& record, const std::string& document)
{
    DecodedState state;
    state.globalStateJson = document;
    state.loops.push_back (record);
    std::vector<uint8_t> bytes;
    EXPECT_EQ (encodeStateChunk (state, bytes), ChunkEncodeStatus::ok);
    return bytes;
}

struct Played
{
    std::vector<double> rmsDb; // per half second
    bool audioKept = true;
};

// Eight seconds of the processor's output in half seconds, then whether the
// loop's buffer still holds what it held before it played.
Played play (KELOProcessor& p, VoiceHandle loop)
{
    const auto* entry = p.findLoopEntry (loop);
    EXPECT_NE (entry, nullptr);
    const auto before = entry != nullptr ? entry->audioL : std::vector<double> {};

    Played played;
    juce::MidiBuffer midi;
    double sum = 0.0;
    size_t frames = 0;
    for (int b = 0; b < int (8.0 * rate) / blockSize; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        p.processBlock (buffer, midi);
        clockSeconds += blockSize / rate;
        for (int i = 0; i < blockSize; ++i)
            sum += double (buffer.getSample (0, i)) * buffer.getSample (0, i);
        frames += blockSize;
        if (frames >= size_t (rate / 2))
        {
            played.rmsDb.push_back (10.0 * std::log10 (sum / double (frames) + 1e-30));
            sum = 0.0;
            frames = 0;
        }
    }

    entry = p.findLoopEntry (loop);
    played.audioKept = entry != nullptr && entry->audioL == before;
    return played;
}

std::unique_ptr<KELOProcessor> preparedProcessor()
{
    auto p = test::makeProcessor();
    KELOProcessorTestAccess::setControlClock (*p, &testClock);
    p->prepareToPlay (rate, blockSize);
    return p;
}

// Made the three ways; each with every LFO variant.
enum class Way { restored, duplicated, imported };

VoiceHandle make (KELOProcessor& p, Way way, const Lfos& v)
{
    const auto record = sineRecord();
    if (way == Way::restored)
    {
        const auto chunk = chunkOf (record, lfoDocument (v));
        p.setStateInformation (chunk.data(), int (chunk.size()));
        return p.getLoopEntries().front().handle;
    }

    std::optional<VoiceHandle> loop;
    if (way == Way::duplicated)
    {
        const auto chunk = chunkOf (record, lfoDocument ({ "", false, false }));
        p.setStateInformation (chunk.data(), int (chunk.size()));
        loop = p.duplicateLoop (p.getLoopEntries().front().handle);
        EXPECT_TRUE (loop.has_value());
        p.getEngine().recordCommand (p.getLoopEntries().front().handle, static_cast<uint8_t> (RecordCommandKind::stop));
    }
    else
    {
        // Three seconds of the sine as a file: it lands 10 s into its loop,
        // between silent pads.
        juce::MemoryBlock file;
        {
            juce::AudioBuffer<float> audio (2, 3 * 48000);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    audio.setSample (c, i, float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (file, false), rate, 2, 32, {}, 0));
            EXPECT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (file, false), true));
        EXPECT_NE (reader, nullptr);
        VoiceHandle imported = VoiceHandle::invalid();
        juce::String error;
        EXPECT_TRUE (p.importReaderIntoLoop (*reader, p.getLoopEntries().front().handle, &imported, nullptr, &error)) << error;
        loop = imported;
        p.getEngine().recordCommand (imported, static_cast<uint8_t> (RecordCommandKind::play));
    }
    if (! loop.has_value())
        return VoiceHandle::invalid();

    // Its LFOs, set before its first block as a restore sets them. The
    // imported loop's window is the file's first two seconds, so that the
    // LFOs move it within the file's audio as they do within the recorded
    // span of the others.
    if (const auto current = p.getLoopSettings (*loop))
    {
        LoopControls controls (*current);
        if (way == Way::imported)
        {
            controls.settings.loopStartSeconds = 10.0;
            controls.settings.loopLengthSeconds = 2.0;
            controls.startChanged = controls.lengthChanged = true;
        }
        addLfos (controls, v);
        p.setLoopControls (*loop, controls);
    }
    return *loop;
}

} // namespace

TEST (RestoredModulation, ALoopWithLfosOnItsWindowPlaysLikeOneWithoutPlusItsModulation)
{
    for (const auto way : { Way::restored, Way::duplicated, Way::imported })
    {
        std::vector<double> plain;
        for (const auto& v : variants)
        {
            SCOPED_TRACE (testing::Message() << (way == Way::restored ? "restored" : way == Way::duplicated ? "duplicated" : "imported")
                                             << ", " << v.name);
            clockSeconds = 0.0;
            auto p = preparedProcessor();
            const auto loop = make (*p, way, v);
            ASSERT_TRUE (p->findLoopEntry (loop) != nullptr);
            const auto played = play (*p, loop);
            EXPECT_TRUE (played.audioKept) << "the loop's audio changed while it played";
            if (! v.start && ! v.length)
            {
                plain = played.rmsDb;
                for (const double db : plain)
                    EXPECT_GT (db, -20.0);
                continue;
            }
            ASSERT_EQ (played.rmsDb.size(), plain.size());
            for (size_t i = 0; i < plain.size(); ++i)
                EXPECT_NEAR (played.rmsDb[i], plain[i], 3.0) << "at " << 0.5 * double (i) << " s";

            // A save after playing holds the audio as it came, past the window
            // end included.
            ChunkLoopRecord saved;
            ASSERT_TRUE (captureLoopRecord (*p, *p->findLoopEntry (loop), saved));
            const auto record = sineRecord();
            if (way != Way::imported)
            {
                EXPECT_EQ (saved.samples, record.samples);
            }
        }
    }
}

} // namespace kelo::restoredModulation
