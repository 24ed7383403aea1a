/*
 * Runs the scripting runtime's WebSocket server on a loopback port and logs its lifecycle. The
 * host, base port and search count come from the environment and are re-read at each start. start
 * tries successive ports from the base and skips ports already in use. It keeps the first server
 * that starts, together with its call gate. stop cancels the gate, stops and releases the server,
 * and clears the published host and port, which getWebUiUrl turns into the page's address.
 */
#include "TaviRuntimeHost.h"

#include "JuceRuntimeHostApi.h"
#include "RuntimeServer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kelo
{
namespace
{
void logLine (const std::string& text) { juce::Logger::writeToLog (juce::String (text)); }

const char* flag (bool value) { return value ? "1" : "0"; }

// A base-10 integer as strtol reads it, the whole text, inside [lo, hi].
int environmentInteger (const char* name, int lo, int hi, int fallback)
{
    // An unset or empty variable takes the fallback.
    const char* text = std::getenv (name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol (text, &end, 10);
    // Examples: "8080x" leaves end on 'x', "" never gets here, and "70000" is above a port's
    // range. All three give the fallback.
    if (end == text || *end != '\0' || errno == ERANGE || value < lo || value > hi)
        return fallback;
    return static_cast<int> (value);
}
} // namespace

TaviRuntimeHost::TaviRuntimeHost (KELOProcessor& owner) : processor (owner)
{
    // The constructor reads the configuration so the fields hold values before any start.
    loadConfigFromEnvironment();
    logLine ("[lifecycle] [tavi] host constructed");
}

TaviRuntimeHost::~TaviRuntimeHost()
{
    logLine ("[lifecycle] [tavi] host destructor");
    // Destruction stops any running server.
    stop();
}

void TaviRuntimeHost::loadConfigFromEnvironment()
{
    host = "127.0.0.1";
    if (const char* text = std::getenv ("KELO_TAVI_RUNTIME_HOST"); text != nullptr && *text != '\0')
        host = text;
    basePort = environmentInteger ("KELO_TAVI_RUNTIME_PORT", 1, 65535, defaultBasePort);
    portSearchCount = environmentInteger ("KELO_TAVI_RUNTIME_PORT_SEARCH_COUNT", 1, 256, defaultPortSearchCount);
}

void TaviRuntimeHost::start()
{
    logLine (std::string ("[lifecycle] [tavi] start requested (running=") + flag (running) + ")");
    if (running)
    {
        logLine ("[lifecycle] [tavi] start skipped: already running");
        return;
    }

    // Re-read on every start, so changed variables apply after a stop and start.
    loadConfigFromEnvironment();
    if (host != "127.0.0.1" && host != "localhost")
    {
        logLine ("[tavi] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        host = "127.0.0.1";
    }

    // The attempt count is capped so the last port is at most 65535. For example, base 65530 with
    // count 16 gives 6 attempts.
    const int attempts = std::min (portSearchCount, 65536 - basePort);
    for (int i = 0; i < attempts; ++i)
    {
        const int port = basePort + i;
        try
        {
            // Each attempt builds its own gate and server. The members are set only after start
            // returns without throwing, so a failed attempt leaves no half-started server behind.
            auto gate = std::make_shared<RuntimeCallGate>();
            auto candidate = std::make_unique<tavi::RuntimeServer> (std::make_unique<JuceRuntimeHostApi> (processor, gate));
            candidate->start (host, static_cast<std::uint16_t> (port));

            server = std::move (candidate);
            callGate = std::move (gate);
            running = true;
            activeHost = host;
            activePort = port;
            logLine ("[lifecycle] [tavi] start success host=" + host + " port=" + std::to_string (port));
            logLine ("[tavi] runtime listening on ws://" + host + ":" + std::to_string (port));
            // The page's address, as the server program logs it.
            logLine ("[tavi] runtime listening on " + getWebUiUrl());
            return;
        }
        catch (const tavi::RuntimeStartError& e)
        {
            // Only an address in use moves on to the next port. Any other failure ends the search.
            if (e.addressInUse())
                continue;
            logLine (std::string ("[tavi] runtime failed to start: ") + e.what());
            return;
        }
        catch (const std::exception& e)
        {
            logLine (std::string ("[tavi] runtime failed to start: ") + e.what());
            return;
        }
        catch (...)
        {
            logLine ("[tavi] runtime failed to start: unknown exception");
            return;
        }
    }

    logLine ("[tavi] runtime failed to start: no available port in search window (base=" + std::to_string (basePort)
             + ", attempts=" + std::to_string (attempts) + ")");
}

void TaviRuntimeHost::stop()
{
    logLine (std::string ("[lifecycle] [tavi] stop requested (running=") + flag (running) + ")");
    if (server != nullptr)
    {
        // The gate is cancelled before the server is stopped.
        if (callGate != nullptr)
            callGate->cancel();
        try
        {
            server->stop();
        }
        catch (const std::exception& e)
        {
            logLine (std::string ("[tavi] runtime stop error: ") + e.what());
        }
        server.reset();
        callGate.reset();
        running = false;
        activeHost.clear();
        activePort = 0;
        logLine ("[lifecycle] [tavi] stop complete");
        return;
    }

    // With no server, the state is still reset, so running and the port cannot outlast a failed
    // start.
    running = false;
    activeHost.clear();
    activePort = 0;
    logLine ("[lifecycle] [tavi] stop no-op: no active server");
}

std::string TaviRuntimeHost::getWebUiUrl() const
{
    if (! running || activePort <= 0)
        return {};
    const std::string address = activeHost.empty() || activeHost == "0.0.0.0" ? std::string ("127.0.0.1") : activeHost;
    return "http://" + address + ":" + std::to_string (activePort) + "/";
}

} // namespace kelo
