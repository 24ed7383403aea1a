// The host state through the VST3 interface as a DAW drives it: the
// component's getState into a memory stream, setState into another instance,
// then audio, MIDI notes and the host transport on the restored loops.

#include "StateChunk.h"
#include "Vst3Component.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> load() { return kelo::test::vst3::load (rate, blockSize); }
using kelo::test::vst3::getState;
using kelo::test::vst3::setState;

// A version-4 chunk with one loop holding one second of a sine of the given
// frequency (a whole number of periods, so the loop has no seam).
std::vector<uint8_t> sineChunk (double hz, bool playing, const std::string& globalDocument,
                                const std::string& gridPatterns = "{}", const std::string& tileAssignments = "{}")
{
    std::vector<uint8_t> c (kelo::stateChunkMagic, kelo::stateChunkMagic + 8);
    const auto u32 = [&c] (uint32_t v) {
        for (int i = 0; i < 4; ++i)
            c.push_back (uint8_t (v >> (8 * i)));
    };
    const auto text = [&] (const std::string& t) {
        u32 (uint32_t (t.size()));
        c.insert (c.end(), t.begin(), t.end());
    };

    constexpr uint32_t frames = 48000;
    u32 (4);
    text (globalDocument);
    text (gridPatterns);
    text (tileAssignments);
    u32 (1);
    for (uint32_t v : { frames, 48000u, 48000u, 0u, frames, 0u, frames, 1u })
        u32 (v);
    c.push_back (playing ? 1 : 0);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float s = float (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
        uint32_t bits;
        std::memcpy (&bits, &s, 4);
        u32 (bits); // left
        u32 (bits); // right
    }
    return c;
}

// Blocks of silence in, the left output out.
std::vector<float> run (juce::AudioPluginInstance& instance, int blocks, juce::MidiBuffer midi = {})
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        instance.processBlock (buffer, midi);
        midi.clear();
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double (x[i]) * x[i];
    return std::sqrt (sum / double (to - from));
}

// The frequency from the first and last rising zero crossings in [from, to),
// each placed between its two samples.
double frequency (const std::vector<float>& x, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = double (i - 1) + x[i - 1] / double (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

TEST (Vst3HostState, StateSavedThroughTheComponentComesBackInASecondInstance)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    const auto chunk = sineChunk (441.0, true, "");
    setState (*first, chunk);
    run (*first, 1); // the engine reports the play state after a block

    const auto saved = getState (*first);
    kelo::DecodedState decoded;
    ASSERT_TRUE (kelo::decodeStateChunk (saved.data(), saved.size(), decoded));
    ASSERT_EQ (decoded.loops.size(), 1u);
    EXPECT_EQ (decoded.loops[0].loopNumber, 1u);
    EXPECT_TRUE (decoded.loops[0].playing);
    EXPECT_EQ (decoded.loops[0].windowEndFrame, 48000u);
    kelo::DecodedState original;
    ASSERT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), original));
    EXPECT_EQ (decoded.loops[0].samples, original.loops[0].samples); // bit-identical floats
    EXPECT_FALSE (decoded.globalStateJson.empty());

    // The second instance saves the same loop; its document now holds every
    // global value it filled in, and a third instance saves the very same bytes.
    auto second = load();
    ASSERT_NE (second, nullptr);
    setState (*second, saved);
    run (*second, 1);
    const auto savedAgain = getState (*second);
    kelo::DecodedState again;
    ASSERT_TRUE (kelo::decodeStateChunk (savedAgain.data(), savedAgain.size(), again));
    ASSERT_EQ (again.loops.size(), 1u);
    EXPECT_EQ (again.loops[0].samples, original.loops[0].samples);
    EXPECT_TRUE (again.loops[0].playing);

    auto third = load();
    ASSERT_NE (third, nullptr);
    setState (*third, savedAgain);
    run (*third, 1);
    EXPECT_EQ (getState (*third), savedAgain);

    // Instances restored to the same state play the same audio: the sine.
    const auto secondOut = run (*second, 40);
    setState (*second, savedAgain);
    run (*second, 1);
    const auto restartedOut = run (*second, 40);
    const auto thirdOut = run (*third, 40);
    EXPECT_EQ (restartedOut, thirdOut);
    EXPECT_GT (rms (secondOut, 0, secondOut.size()), 0.05);
    EXPECT_NEAR (frequency (secondOut, 0, secondOut.size()), 441.0, 0.5);
}

TEST (Vst3HostState, MidiNotesPlayARestoredLoopAtTheirPitch)
{
    struct Case
    {
        int note;
        double ratio;
    };
    for (const auto c : { Case { 60, 1.0 }, Case { 67, std::pow (2.0, 7.0 / 12.0) }, Case { 72, 2.0 } })
    {
        SCOPED_TRACE (c.note);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        setState (*instance, sineChunk (400.0, false, "")); // stopped: only the note sounds
        run (*instance, 1);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, c.note, uint8_t (100)), 0);
        const auto out = run (*instance, 200, midi);
        const size_t from = size_t (0.5 * rate), to = size_t (1.5 * rate);
        EXPECT_GT (rms (out, from, to), 0.01);
        EXPECT_NEAR (frequency (out, from, to), 400.0 * c.ratio, 0.5);
    }
}

// The host's transport, as the VST3 process context reports it.
class Transport final : public juce::AudioPlayHead
{
public:
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (0);
        info.setBpm (120.0);
        return info;
    }
};

TEST (Vst3HostState, HostTransportStartsAndStopsADawSyncedLoop)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    Transport transport;
    instance->setPlayHead (&transport);

    // The restored loop is selected, so the host's parameters act on it.
    setState (*instance, sineChunk (400.0, false, R"({"schemaVersion": 5, "activeLoopNumber": 1, "loops": [{"loopNumber": 1}]})"));
    run (*instance, 2);

    juce::AudioProcessorParameter* dawSync = nullptr;
    const auto wanted = juce::String (uint32_t (juce::String ("loop_daw_sync_enabled").hashCode()) & 0x7fffffffu);
    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                dawSync = parameter;
    ASSERT_NE (dawSync, nullptr);
    dawSync->setValueNotifyingHost (1.0f);
    const auto stopped = run (*instance, 4);
    EXPECT_LT (rms (stopped, 0, stopped.size()), 1e-6);

    transport.playing = true;
    const auto started = run (*instance, 40);
    EXPECT_GT (rms (started, started.size() / 2, started.size()), 0.05);
    EXPECT_NEAR (frequency (started, started.size() / 2, started.size()), 400.0, 0.5);

    transport.playing = false;
    const auto stoppedAgain = run (*instance, 40);
    EXPECT_LT (rms (stoppedAgain, stoppedAgain.size() / 2, stoppedAgain.size()), 1e-6);
    instance->setPlayHead (nullptr);
}

// The grid's patterns and loop assignments travel in the state: a second
// instance restores them and saves them again as they were.
TEST (Vst3HostState, GridPatternsAndTileAssignmentsComeBackInASecondInstance)
{
    const std::string patterns = R"({"0":{"durationSeconds":0.5,"events":[)"
                                 R"({"timeSeconds":0.25,"type":2,"midiNote":0,"normalizedA":0.5,"normalizedB":0.0},)"
                                 R"({"timeSeconds":0.375,"type":0,"midiNote":60,"normalizedA":0.0,"normalizedB":0.0}]}})";
    const auto gridDocuments = [] (const std::vector<uint8_t>& chunk) {
        kelo::DecodedState decoded;
        EXPECT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), decoded));
        return std::pair { juce::JSON::parse (juce::String (decoded.gridPatternsJson)),
                           juce::JSON::parse (juce::String (decoded.tileAssignmentsJson)) };
    };

    auto first = load();
    ASSERT_NE (first, nullptr);
    setState (*first, sineChunk (441.0, false, "", patterns, R"({"1":1})"));
    run (*first, 1);
    const auto saved = getState (*first);

    auto second = load();
    ASSERT_NE (second, nullptr);
    setState (*second, saved);
    run (*second, 1);
    const auto [restoredPatterns, restoredAssignments] = gridDocuments (getState (*second));

    const auto& pattern = restoredPatterns["0"];
    EXPECT_DOUBLE_EQ (static_cast<double> (pattern["durationSeconds"]), 0.5);
    ASSERT_EQ (pattern["events"].size(), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (pattern["events"][0]["timeSeconds"]), 0.25);
    EXPECT_EQ (static_cast<int> (pattern["events"][0]["type"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (pattern["events"][0]["normalizedA"]), 0.5);
    EXPECT_EQ (static_cast<int> (pattern["events"][1]["midiNote"]), 60);
    EXPECT_EQ (static_cast<int> (restoredAssignments["1"]), 1);
    EXPECT_EQ (juce::JSON::toString (restoredPatterns, true), juce::JSON::toString (gridDocuments (saved).first, true));
}

} // namespace
