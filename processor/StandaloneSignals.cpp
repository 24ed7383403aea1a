#include "StandaloneSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <mutex>

namespace kelo
{
namespace
{

// Async-signal-safe: hands the request on as the interrupt the framework's
// message loop already answers with a quit.
void onTerminate (int)
{
    std::raise (SIGINT);
}

} // namespace

void quitOnTerminationSignal()
{
    static std::once_flag installed;
    std::call_once (installed, [] {
        if (! juce::JUCEApplicationBase::isStandaloneApp())
            return;
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset (&action.sa_mask);
        action.sa_flags = 0;
        sigaction (SIGTERM, &action, nullptr);
    });
}

} // namespace kelo
