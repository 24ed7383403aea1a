#pragma once

// STAND-IN until the scripting runtime and server land: the runtime host
// under its real names. It logs what the real host logs around a start and a
// stop, but it has no server to start: a start is logged as failed and the
// host never runs, so there is no web user interface address.

#include <string>

namespace kelo
{

class KELOProcessor;

class TaviRuntimeHost
{
public:
    explicit TaviRuntimeHost (KELOProcessor& processor);
    ~TaviRuntimeHost();

    TaviRuntimeHost (const TaviRuntimeHost&) = delete;
    TaviRuntimeHost& operator= (const TaviRuntimeHost&) = delete;

    void start();
    void stop();
    bool isRunning() const noexcept { return running; }
    std::string getWebUiUrl() const { return {}; }

private:
    [[maybe_unused]] KELOProcessor& processor; // what the real host drives
    bool running = false;
};

} // namespace kelo
