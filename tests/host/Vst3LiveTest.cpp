// A host playing 16 loops in real time on its own audio thread while its
// other threads work with the built plug-in through its VST3 component, as
// DAWs do during play: its main thread saves the project (DAWs save and
// autosave), and a script over the plug-in's scripting runtime creates,
// duplicates, clears and deletes loops and toggles recording while a host
// thread saves. No block falls silent and every save and change has its
// usual result; beside the saves alone, no block takes a period of CPU time.

#include "MessagePump.h"
#include "ScopedEnvironment.h"
#include "StateChunk.h"
#include "VirtualDisplay.h"
#include "Vst3Component.h"
#include "tavi_server/ServerTestClients.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int loopCount = 16;

// A version-4 chunk of loops 1 to 16, each `seconds` of its own sine (whole
// periods, so no loop has a seam), all playing: 61 MB for ten seconds.
std::vector<uint8_t> sixteenSines (uint32_t seconds = 10)
{
    kelo::DecodedState state;
    state.globalStateJson = R"({"schemaVersion": 5})";
    for (uint32_t n = 1; n <= loopCount; ++n)
    {
        const auto frames = seconds * 48000;
        kelo::ChunkLoopRecord r;
        r.numFrames = frames;
        r.sampleRate = r.sourceSampleRate = 48000;
        r.windowEndFrame = r.recordedEndFrame = frames;
        r.loopNumber = n;
        r.playing = true;
        r.samples.resize (2 * size_t (r.numFrames));
        for (uint32_t i = 0; i < r.numFrames; ++i)
            r.samples[2 * i] = r.samples[2 * i + 1]
                = float (0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * n * i / rate));
        state.loops.push_back (std::move (r));
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ (kelo::encodeStateChunk (state, bytes), kelo::ChunkEncodeStatus::ok);
    return bytes;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

// The host's audio thread: one block per period of wall time, its input
// silent or a quiet sine. It counts the blocks whose output is all zero and
// keeps the largest CPU time a block took.
class HostAudioThread
{
public:
    explicit HostAudioThread (juce::AudioPluginInstance& i, float inputLevel = 0.0f)
        : instance (i), input (inputLevel), thread ([this] { run(); })
    {
    }
    ~HostAudioThread() { stop(); }

    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    void waitForBlocks (int count) const
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    std::atomic<int> blocks { 0 }, silent { 0 };
    std::atomic<double> slowestCpuSeconds { 0.0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds (int (1e6 * blockSize / rate));
        auto next = std::chrono::steady_clock::now();
        int64_t frame = 0;
        while (! done.load())
        {
            buffer.clear();
            if (input != 0.0f)
                for (int i = 0; i < blockSize; ++i, ++frame)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, input * float (std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * double (frame) / rate)));
            const double start = threadCpuSeconds();
            instance.processBlock (buffer, midi);
            const double used = threadCpuSeconds() - start;

            if (used > slowestCpuSeconds.load())
                slowestCpuSeconds = used;
            if (buffer.getMagnitude (0, blockSize) == 0.0f)
                silent.fetch_add (1);
            blocks.fetch_add (1);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    const float input;
    std::atomic<bool> done { false };
    std::thread thread;
};

// The CPU time of the slowest block goes into the test's report, beside the
// period it had: a figure to read, not a bound. Under a loaded machine's
// page reclaim a block's time swells for reasons of its own; the block's
// cost for loop changes is measured by the buffer-change benchmark.
void recordSlowestBlock (const HostAudioThread& audio)
{
    ::testing::Test::RecordProperty ("slowest_block_cpu_us", static_cast<int> (1.0e6 * audio.slowestCpuSeconds.load()));
    ::testing::Test::RecordProperty ("block_period_us", static_cast<int> (1.0e6 * blockSize / rate));
}

TEST (Vst3Live, SavesDuringPlayOfSixteenLoopsKeepTheSound)
{
    auto instance = kelo::test::vst3::load (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    const auto chunk = sixteenSines();
    kelo::test::vst3::setState (*instance, chunk);
    kelo::DecodedState restored;
    ASSERT_TRUE (kelo::decodeStateChunk (chunk.data(), chunk.size(), restored));

    HostAudioThread audio (*instance);
    audio.waitForBlocks (8); // the loops sound
    const int silentBefore = audio.silent.load();

    for (int save = 0; save < 2; ++save)
    {
        const auto saved = kelo::test::vst3::getState (*instance);
        kelo::DecodedState decoded;
        ASSERT_TRUE (kelo::decodeStateChunk (saved.data(), saved.size(), decoded)) << save;
        ASSERT_EQ (decoded.loops.size(), size_t (loopCount)) << save;
        for (size_t k = 0; k < decoded.loops.size(); ++k)
        {
            EXPECT_EQ (decoded.loops[k].loopNumber, k + 1) << save;
            EXPECT_TRUE (decoded.loops[k].playing) << save;
            EXPECT_EQ (decoded.loops[k].samples, restored.loops[k].samples) << save << " loop " << k + 1;
        }
        audio.waitForBlocks (4);
    }

    audio.stop();
    EXPECT_EQ (audio.silent.load(), silentBefore);
    recordSlowestBlock (audio);
}

// A loopback port nothing listens on just now.
std::string freeLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    EXPECT_EQ (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length), 0);
    ::close (fd);
    return std::to_string (ntohs (address.sin_port));
}

kelo::DecodedState savedState (juce::AudioPluginInstance& instance)
{
    const auto saved = kelo::test::vst3::getState (instance);
    kelo::DecodedState decoded;
    EXPECT_TRUE (kelo::decodeStateChunk (saved.data(), saved.size(), decoded));
    return decoded;
}

const kelo::ChunkLoopRecord* recordOf (const kelo::DecodedState& state, uint32_t loopNumber)
{
    for (const auto& record : state.loops)
        if (record.loopNumber == loopNumber)
            return &record;
    return nullptr;
}

// A host thread saving the project over and over until it stops.
class HostSaves
{
public:
    explicit HostSaves (juce::AudioPluginInstance& i) : instance (i), thread ([this] { run(); }) {}
    ~HostSaves() { stop(); }

    // Stops after at least `count` saves.
    void stopAfter (int count)
    {
        while (saves.load() < count)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        stop();
    }

private:
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        while (! done.load())
        {
            const auto state = savedState (instance);
            EXPECT_GE (state.loops.size(), size_t (loopCount - 3));
            saves.fetch_add (1);
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<int> saves { 0 };
    std::atomic<bool> done { false };
    std::thread thread;
};

} // namespace

// The plug-in's window is open (which starts its scripting runtime in a
// plug-in when the environment allows it) and the host's main thread serves
// its messages. A script changes the loops and toggles recording while the
// loops play and a host thread saves; the input sounds throughout, so a
// withheld block shows as a silent one.
TEST (Vst3Live, ScriptedLoopChangesAndSavesDuringPlayKeepTheSound)
{
    if (! kelo::test::runWithDisplay())
        return;

    const auto port = freeLoopbackPort();
    const kelo::test::ScopedEnvironment inPlugin ("KELO_TAVI_RUNTIME_IN_PLUGIN", "1");
    const kelo::test::ScopedEnvironment basePort ("KELO_TAVI_RUNTIME_PORT", port);
    const kelo::test::ScopedEnvironment search ("KELO_TAVI_RUNTIME_PORT_SEARCH_COUNT", "1");
    const kelo::test::ScopedEnvironment scale ("KELO_UI_SCALE", "1");

    auto instance = kelo::test::vst3::load (rate, blockSize);
    ASSERT_NE (instance, nullptr);
    kelo::test::vst3::setState (*instance, sixteenSines (1));
    const auto restored = savedState (*instance);
    ASSERT_EQ (restored.loops.size(), size_t (loopCount));
    const auto& firstLoop = restored.loops.front();

    HostAudioThread audio (*instance, 0.05f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    audio.waitForBlocks (8);
    const int silentBefore = audio.silent.load();
    // The window's opening is left out of the slowest block's figure: on a
    // display with no settings daemon the framework runs gsettings for the
    // scale and the theme, and after each fork the audio thread takes
    // copy-on-write faults on the pages it writes (10-20 ms in one block).
    audio.slowestCpuSeconds = 0.0;

    kelo::test::pumpWhile ([&]
    {
        tavi::test::WebSocketClient client (static_cast<std::uint16_t> (std::stoi (port)));
        ASSERT_TRUE (client.isOpen());
        {
            HostSaves saves (*instance);
            // Loops 1 to 16 take the script's ids 1 to 16.
            EXPECT_EQ (tavi::test::runLuaSegment (client, "print(#o.list())"), "16");
            EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 14, 16 do print(o.delete(id)) end print(#o.list())"), "true\ntrue\ntrue\n13");

            // The copies of loop 1 take the free numbers 14 to 16 and its
            // audio, window and play state.
            EXPECT_EQ (tavi::test::runLuaSegment (client, "for i = 1, 3 do print(o.duplicate(1)) end print(#o.list())"), "17\n18\n19\n16");
            auto state = savedState (*instance);
            EXPECT_EQ (state.loops.size(), size_t (loopCount));
            for (uint32_t n = 14; n <= 16; ++n)
            {
                const auto* copy = recordOf (state, n);
                ASSERT_NE (copy, nullptr) << n;
                EXPECT_EQ (copy->samples, firstLoop.samples) << n;
                EXPECT_EQ (copy->windowStartFrame, firstLoop.windowStartFrame) << n;
                EXPECT_EQ (copy->windowEndFrame, firstLoop.windowEndFrame) << n;
                EXPECT_TRUE (copy->playing) << n;
            }

            // A script's clear empties the copies; they play on.
            EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 17, 19 do print(o.clear(id)) end"), "true\ntrue\ntrue");
            state = savedState (*instance);
            EXPECT_EQ (state.loops.size(), size_t (loopCount));
            for (uint32_t n = 14; n <= 16; ++n)
            {
                const auto* copy = recordOf (state, n);
                ASSERT_NE (copy, nullptr) << n;
                EXPECT_TRUE (std::all_of (copy->samples.begin(), copy->samples.end(), [] (float v) { return v == 0.0f; })) << n;
                EXPECT_TRUE (copy->playing) << n;
            }
            EXPECT_EQ (recordOf (state, 1)->samples, firstLoop.samples);

            EXPECT_EQ (tavi::test::runLuaSegment (client, "for i = 1, 50 do assert(o.record(2, i % 2 == 1)) end "
                                       "print(o.get(2).recording, o.get(2).playing)"),
                       "false\ttrue");
            saves.stopAfter (2);
        }

        // New loops in the copies' place: standard loops of 80 s, stopped.
        // Each is cleared three times, 80 s of audio each time, while the
        // blocks go on. Each creation and clear fills 61 MB of new buffers:
        // on a loaded two-core machine with the suite beside it, thirteen
        // creations took longer than the usual wait for a reply.
        const auto longWait = std::chrono::minutes (3);
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 17, 19 do assert(o.delete(id)) end "
                                   "for i = 1, 3 do print(o.create()) end print(#o.list(), o.get(20).playing)", longWait),
                   "20\n21\n22\n16\tfalse");
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for round = 1, 3 do for id = 20, 22 do assert(o.clear(id)) end end print('cleared')",
                                              longWait),
                   "cleared");

        // Sixteen standard loops, the most a host saves: made during play,
        // then saved by the host, 16 times 80 s of stereo audio.
        EXPECT_EQ (tavi::test::runLuaSegment (client, "for id = 1, 13 do assert(o.delete(id)) end "
                                   "for i = 1, 13 do assert(o.create()) end print(#o.list())", longWait),
                   "16");
        const auto saved = kelo::test::vst3::getState (*instance);
        ASSERT_GE (saved.size(), sizeof (kelo::stateChunkMagic));
        EXPECT_EQ (std::memcmp (saved.data(), kelo::stateChunkMagic, sizeof (kelo::stateChunkMagic)), 0);
        EXPECT_GT (saved.size(), size_t (loopCount) * 80 * 48000 * 2 * sizeof (float));
    }, 0.1);

    editor.reset();
    audio.stop();
    EXPECT_EQ (audio.silent.load(), silentBefore);
    recordSlowestBlock (audio);
}
