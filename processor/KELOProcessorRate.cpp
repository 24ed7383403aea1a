// The engine follows the host's sample rate: a host that prepares at another
// rate retunes the running engine, keeping every loop as it is.

#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <cmath>

namespace kelo
{

bool KELOProcessor::followHostSampleRate (double sampleRate)
{
    if (! engineReady || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || sampleRate == engineSampleRate)
        return false;

    const double previous = engineSampleRate;
    EngineStatus status;
    {
        // The voices' tuning and the reverb's delay lines change under the
        // audio thread's feet: no block may run meanwhile.
        const ScopedSuspend suspend (*this);
        status = engine.changeSampleRate (sampleRate);
        if (status == EngineStatus::ok)
        {
            engineSampleRate = sampleRate;
            gridLoopReserve.setWantedFrames (gridLoopBufferFrames (sampleRate));
        }
    }

    juce::Logger::writeToLog (juce::String ("[lifecycle] engine sample rate ") + juce::String (previous, 3) + " -> "
                              + juce::String (sampleRate, 3)
                              + (status == EngineStatus::ok ? juce::String (" ok")
                                                            : juce::String (" failed: ") + engineStatusText (status)));
    return status == EngineStatus::ok;
}

} // namespace kelo
