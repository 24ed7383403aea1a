#pragma once

// The processor's owner of the scripting runtime: reads its address settings
// from the environment, searches upward from a base port for a free one and
// keeps the server that started there. Message thread only (and the
// processor's destructor).

#include <cstdint>
#include <memory>
#include <string>

namespace tavi
{
class RuntimeServer;
}

namespace kelo
{

class KELOProcessor;
class RuntimeCallGate;

class TaviRuntimeHost
{
public:
    static constexpr int defaultBasePort = 17321;
    static constexpr int defaultPortSearchCount = 32;

    explicit TaviRuntimeHost (KELOProcessor& processor);
    ~TaviRuntimeHost();

    TaviRuntimeHost (const TaviRuntimeHost&) = delete;
    TaviRuntimeHost& operator= (const TaviRuntimeHost&) = delete;

    void loadConfigFromEnvironment();
    void start();
    // Releases a script call that waits for the message thread before it
    // joins the server's threads, so a stop never waits on itself.
    void stop();
    bool isRunning() const noexcept { return running; }
    std::string getWebUiUrl() const;

    // The settings the last start (or the constructor) read.
    const std::string& getHost() const noexcept { return host; }
    int getBasePort() const noexcept { return basePort; }
    int getPortSearchCount() const noexcept { return portSearchCount; }
    int getActivePort() const noexcept { return activePort; }

private:
    KELOProcessor& processor;
    std::unique_ptr<tavi::RuntimeServer> server;
    std::string host = "127.0.0.1";
    int basePort = defaultBasePort;
    int portSearchCount = defaultPortSearchCount;
    std::string activeHost;
    int activePort = 0;
    bool running = false;
    std::shared_ptr<RuntimeCallGate> callGate; // of the running server's host interface
};

} // namespace kelo
