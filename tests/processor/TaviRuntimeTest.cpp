// The scripting runtime inside the real processor: a WebSocket client drives
// loops through scripts while an audio thread runs blocks and the test's main
// thread is the message thread.

#include "ProcessorRig.h"

#include "RuntimeHostApi.h"
#include "TaviRuntimeHost.h"
#include "tavi_server/ServerTestClients.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace kelo
{
namespace
{

using test::ScopedEnvironment;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Blocks as an audio device would run them: under the callback lock, and
// skipped while processing is suspended.
class AudioThread
{
public:
    // prepareToPlay runs on the constructing thread before the worker starts, so the first block
    // already sees 48 kHz and 256-frame blocks.
    explicit AudioThread (KELOProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, blockFrames);
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, blockFrames);
            juce::MidiBuffer midi;
            while (! stopping.load())
            {
                {
                    // Holding the callback lock keeps each block exclusive with anything else that
                    // takes it, as a host does; the buffer is refilled every pass because
                    // processBlock writes its output into it.
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    for (int c = 0; c < 2; ++c)
                        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, blockFrames);
                    if (! processor.isSuspended())
                        processor.processBlock (buffer, midi);
                }
                // A 256-frame block is about 5.3 ms of audio at 48 kHz; the 2 ms pause keeps the
                // thread from spinning.
                std::this_thread::sleep_for (2ms);
            }
        });
    }

    // The thread holds a reference to the processor, so this object must be stopped or destroyed
    // before the processor is.
    ~AudioThread() { stop(); }

    // Safe to call twice: after the first join the thread is no longer joinable.
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

private:
    static constexpr int blockFrames = 256;
    KELOProcessor& processor;
    // Atomic because the caller writes it while the worker reads it.
    std::atomic<bool> stopping { false };
    std::thread thread;
};

std::uint16_t portOf (const juce::String& url)
{
    return static_cast<std::uint16_t> (url.trimCharactersAtEnd ("/").fromLastOccurrenceOf (":", false, false).getIntValue());
}

// Runs a script and returns what it printed, one line per print.
std::string runScript (tavi::test::WebSocketClient& client, const std::string& code)
{
    // Every request uses requestId t. Replies are read until an idle status: console lines are
    // joined with newlines, and a failed result is appended as its whole JSON after "error: ".
    client.send (Json { { "type", "run_segment" }, { "requestId", "t" }, { "code", code } }.dump());
    std::string printed;
    while (auto reply = client.next())
    {
        const auto message = Json::parse (*reply);
        if (message["type"] == "console")
            printed += (printed.empty() ? "" : "\n") + message["text"].get<std::string>();
        if (message["type"] == "result" && ! message.value ("ok", true))
            printed += (printed.empty() ? "" : "\n") + std::string ("error: ") + message.dump();
        if (message["type"] == "status" && message["state"] == "idle")
            return printed;
    }
    // Reached when next() yields no message before an idle status.
    return "no reply";
}

// Repeats a script until it prints the expected text; the engine answers a
// command at its next block.
bool eventuallyPrints (tavi::test::WebSocketClient& client, const std::string& code, const std::string& expected)
{
    // Up to 500 tries 10 ms apart: at least 5 s of pauses, plus each script's round trip, before
    // giving up.
    for (int i = 0; i < 500; ++i)
    {
        if (runScript (client, code) == expected)
            return true;
        std::this_thread::sleep_for (10ms);
    }
    return false;
}

TEST (TaviRuntime, ScriptsDriveTheRealLoopsThroughTheMessageThread)
{
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    AudioThread audio (*processor);
    const auto url = processor->getTaviWebUiUrl();
    ASSERT_TRUE (url.startsWith ("http://127.0.0.1:")) << url;
    ASSERT_EQ (processor->getLoopHandles().size(), 1u);
    // The processor starts with one loop, which the scripts see as loop 1; the loop created below
    // becomes 2.
    const auto firstLoop = processor->getLoopHandles().front();

    // Script calls into the loops are served on the message thread, so the main thread must pump
    // messages while the client waits.
    test::withMessageLoop ([&]
    {
        tavi::test::WebSocketClient client (portOf (url));
        ASSERT_TRUE (client.isOpen());

        // print separates values with a tab, hence "1\t1".
        EXPECT_EQ (runScript (client, "local l = o.list() print(#l, l[1])"), "1\t1");
        EXPECT_EQ (runScript (client, "local id, err = o.create({seconds = 2}) print(id, err)"), "2\tnil");
        EXPECT_EQ (processor->getLoopHandles().size(), 2u);
        EXPECT_EQ (runScript (client, "print(string.format('%g %g', o.bpm(90), o.get().bpm))"), "90 90");

        // Jumps that fail answer nil and the reason.
        EXPECT_EQ (runScript (client, "print(o.jump(99, 1))"), "nil\tinvalid loop_id");
        EXPECT_EQ (runScript (client, "print(o.jumpn(2, 1.5))"), "nil\tinvalid_argument");
        EXPECT_EQ (runScript (client, "print(o.jump(2, -0.5))"), "true");

        // Recording and playing reach the engine.
        EXPECT_EQ (runScript (client, "print(o.record(1, true))"), "true");
        // record only queues a command; polling waits for the block that applies it, and only then
        // is the engine status read directly.
        EXPECT_TRUE (eventuallyPrints (client, "print(o.get(1).recording)", "true"));
        EXPECT_EQ (processor->getEngine().getLoopStatus (firstLoop).isRecording, 1);
        EXPECT_EQ (runScript (client, "print(o.record(1, false))"), "true");
        EXPECT_TRUE (eventuallyPrints (client, "print(o.get(1).recording)", "false"));
        EXPECT_EQ (runScript (client, "print(o.play(1, false))"), "true");
        EXPECT_TRUE (eventuallyPrints (client, "print(o.get(1).playing)", "false"));
        EXPECT_EQ (processor->getEngine().getLoopStatus (firstLoop).isPlaying, 0);
        EXPECT_EQ (runScript (client, "print(o.play(1, true))"), "true");
        EXPECT_TRUE (eventuallyPrints (client, "print(o.get(1).playing)", "true"));

        // Sixteen loops is the limit.
        EXPECT_EQ (runScript (client, "local err for i = 1, 20 do local id, e = o.create({seconds = 0.1}) "
                                      "if not id then err = e break end end print(err, #o.list())"),
                   "create_loop_failed\t16");
        EXPECT_EQ (processor->getLoopHandles().size(), 16u);
    });

    // The audio thread goes first because it holds a reference to the processor.
    audio.stop();
    processor.reset();
}

// Destroying the processor stops the runtime while a script keeps the
// worker busy: waiting for the message thread in a host call, or spinning.
TEST (TaviRuntime, QuittingWhileAScriptRunsFinishes)
{
    // One script keeps calling into the host; the other never calls it again after starting.
    for (const char* script : { "while true do o.list() end", "while true do end" })
    {
        SCOPED_TRACE (script);
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        auto audio = std::make_unique<AudioThread> (*processor);
        const auto url = processor->getTaviWebUiUrl();
        ASSERT_FALSE (url.isEmpty());

        test::withMessageLoop ([&]
        {
            tavi::test::WebSocketClient client (portOf (url));
            ASSERT_TRUE (client.isOpen());
            client.send (Json { { "type", "run_segment" }, { "requestId", "q" }, { "code", script } }.dump());
            // The first reply is the running status, so the script is underway before the teardown
            // is queued.
            ASSERT_TRUE (client.next()); // running

            std::promise<void> destroyed;
            // Teardown runs on the message thread, as a host's would: the audio thread is stopped
            // first by resetting its pointer, then the processor is destroyed.
            juce::MessageManager::callAsync ([&]
            {
                // Busy long enough for the script's next host call to wait here.
                std::this_thread::sleep_for (100ms);
                audio.reset();
                processor.reset();
                destroyed.set_value();
            });
            // A hang is the fault; the bound only reports it.
            EXPECT_EQ (destroyed.get_future().wait_for (tavi::test::replyTimeout), std::future_status::ready);
        });
    }
}

// Reset from the page stops a script that will not end, also one that keeps
// calling into the loops on the message thread, and the runtime goes on.
TEST (TaviRuntime, AResetStopsARunawayScriptAndIsServed)
{
    for (const char* script : { "while true do end", "while true do o.list() end" })
    {
        SCOPED_TRACE (script);
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        AudioThread audio (*processor);
        const auto url = processor->getTaviWebUiUrl();
        ASSERT_FALSE (url.isEmpty());

        test::withMessageLoop ([&]
        {
            tavi::test::WebSocketClient client (portOf (url));
            ASSERT_TRUE (client.isOpen());
            client.send (Json { { "type", "run_segment" }, { "requestId", "spin" }, { "code", script } }.dump());
            // The reply is compared as exact text, so its key order is pinned as well.
            ASSERT_EQ (client.next(), R"j({"requestId":"spin","state":"running","type":"status"})j");
            client.send (R"j({"type":"reset_vm","requestId":"r"})j");
            client.send (R"j({"type":"ping","ts":7})j");

            std::vector<std::string> answers;
            // Six replies in order: the stopped script's error and idle, the reset's three states,
            // then the pong; traceback is erased so only the remaining fields are compared.
            for (const auto& text : client.take (6))
            {
                auto message = Json::parse (text);
                message.erase ("traceback");
                answers.push_back (message.dump());
            }
            EXPECT_EQ (answers, (std::vector<std::string> {
                                    R"j({"message":"runtime stopped","ok":false,"requestId":"spin","type":"error"})j",
                                    R"j({"requestId":"spin","state":"idle","type":"status"})j",
                                    R"j({"requestId":"r","state":"resetting","type":"status"})j",
                                    R"j({"ok":true,"requestId":"r","type":"result"})j",
                                    R"j({"requestId":"r","state":"idle","type":"status"})j",
                                    R"j({"requestId":"","ts":7,"type":"pong"})j" }));
            // A new script still sees the one loop, so after the reset the runtime serves again
            // and the loops are kept.
            EXPECT_EQ (runScript (client, "print(#o.list())"), "1");
        });
        audio.stop();
        processor.reset();
    }
}

TEST (TaviRuntimeHost, ReadsItsSettingsFromTheEnvironment)
{
    struct Case
    {
        const char* port;
        const char* count;
        int basePort;
        int searchCount;
    };
    // An unset, empty, zero, out-of-range or malformed port falls back to 17321, and a count
    // outside 1 to 256 falls back to 32. A leading space or a plus sign is still accepted, and
    // 65535 and 256 are kept as the upper bounds.
    const Case cases[] = {
        { nullptr, nullptr, 17321, 32 },
        { "", "", 17321, 32 },
        { " 18000", "1", 18000, 1 },
        { "0", "257", 17321, 32 },
        { "65536", "0", 17321, 32 },
        { "80x", "+4", 17321, 4 },
        { "65535", "256", 65535, 256 },
    };
    // One host reloads for every row, so each row must fully overwrite the values the previous row
    // left.
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    TaviRuntimeHost host (*processor);
    for (const auto& c : cases)
    {
        ScopedEnvironment port ("KELO_TAVI_RUNTIME_PORT", c.port);
        ScopedEnvironment count ("KELO_TAVI_RUNTIME_PORT_SEARCH_COUNT", c.count);
        host.loadConfigFromEnvironment();
        EXPECT_EQ (host.getBasePort(), c.basePort) << (c.port ? c.port : "(unset)");
        EXPECT_EQ (host.getPortSearchCount(), c.searchCount) << (c.count ? c.count : "(unset)");
    }
}

// A loopback port that stays busy while the object lives.
struct BusyPort
{
    // Binding loopback to port 0 lets the system pick a free port, which getsockname reports;
    // listening keeps it taken, so another bind to it fails.
    BusyPort()
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        EXPECT_EQ (::listen (fd, 1), 0);
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);
    }
    // Closing the socket frees the port once the object goes out of scope.
    ~BusyPort() { ::close (fd); }

    int fd = -1;
    int port = 0;
};

TEST (TaviRuntimeHost, SearchesPastABusyPortAndListensOnlyOnLoopback)
{
    test::LogCapture log;
    BusyPort busy;
    const auto base = std::to_string (busy.port);
    // The search starts at the busy port, so the host must move to a later one within 16 ports;
    // the wildcard address is refused and replaced by loopback.
    ScopedEnvironment port ("KELO_TAVI_RUNTIME_PORT", base.c_str());
    ScopedEnvironment count ("KELO_TAVI_RUNTIME_PORT_SEARCH_COUNT", "16");
    ScopedEnvironment address ("KELO_TAVI_RUNTIME_HOST", "0.0.0.0");

    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    TaviRuntimeHost host (*processor);
    host.start();
    ASSERT_TRUE (host.isRunning());
    EXPECT_TRUE (log.contains ("[tavi] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1"));
    // Strictly above, because the base is taken, and strictly below base + 16, because the window
    // covers base to base + 15.
    EXPECT_GT (host.getActivePort(), busy.port);
    EXPECT_LT (host.getActivePort(), busy.port + 16);
    const auto active = std::to_string (host.getActivePort());
    EXPECT_EQ (host.getWebUiUrl(), "http://127.0.0.1:" + active + "/");
    EXPECT_TRUE (log.contains ("[lifecycle] [tavi] start success host=127.0.0.1 port=" + active));
    EXPECT_TRUE (log.contains ("[tavi] runtime listening on ws://127.0.0.1:" + active));
    EXPECT_TRUE (log.contains ("[tavi] runtime listening on http://127.0.0.1:" + active + "/"));
    // A GET of / on the active port answers 200, so the page is served on the same port as the
    // WebSocket.
    EXPECT_EQ (tavi::test::httpRequest (static_cast<std::uint16_t> (host.getActivePort()), "/").status, 200);

    log.clear();
    // A second start is logged and skipped, leaving the running server as it is.
    host.start();
    EXPECT_EQ (log.all(), (std::vector<std::string> { "[lifecycle] [tavi] start requested (running=1)",
                                                      "[lifecycle] [tavi] start skipped: already running" }));
    host.stop();
    // Stopping clears the URL; the second stop finds no server and only logs.
    EXPECT_EQ (host.getWebUiUrl(), "");
    log.clear();
    host.stop();
    EXPECT_EQ (log.all(), (std::vector<std::string> { "[lifecycle] [tavi] stop requested (running=0)",
                                                      "[lifecycle] [tavi] stop no-op: no active server" }));
}

TEST (TaviRuntimeHost, EveryPortOfTheWindowBusyFailsWithOneLine)
{
    test::LogCapture log;
    BusyPort busy;
    const auto base = std::to_string (busy.port);
    ScopedEnvironment port ("KELO_TAVI_RUNTIME_PORT", base.c_str());
    // With a window of one port and that port busy, start fails and logs a single line naming the
    // base and the attempt count.
    ScopedEnvironment count ("KELO_TAVI_RUNTIME_PORT_SEARCH_COUNT", "1");
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    TaviRuntimeHost host (*processor);
    host.start();
    EXPECT_FALSE (host.isRunning());
    EXPECT_TRUE (log.contains ("[tavi] runtime failed to start: no available port in search window (base=" + base
                               + ", attempts=1)"));
}

} // namespace
} // namespace kelo
