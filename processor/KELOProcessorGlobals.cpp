// The processor's global values: the patch and the three setters that the
// global modulation and the scripting bridge use, and the copy of the values
// that threads other than the audio thread read. The audio block changes the
// values directly inside its control section; any other thread does so with
// processing suspended.

#include "KELOProcessor.h"

#include "ScopedSuspend.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

void KELOProcessor::applyGlobalParametersNow (const GlobalSettingsPatch& patch) noexcept
{
    auto& g = globalParameters;
    const auto copy = [] (const auto& from, auto& to) { if (from) to = *from; };
    copy (patch.inputDb, g.inputDb);
    copy (patch.dryDb, g.dryDb);
    copy (patch.wetDb, g.wetDb);
    copy (patch.lengthQuantizeMode, g.lengthQuantizeMode);
    copy (patch.rateScaleMode, g.rateScaleMode);
    if (patch.quantizeBpm) // a whole number in 1..300, halves to even
        g.quantizeBpm = std::nearbyint (std::clamp (*patch.quantizeBpm, 1.0, 300.0));
    copy (patch.reverbPredelayMs, g.reverbPredelayMs);
    copy (patch.reverbInputAmountPercent, g.reverbInputAmountPercent);
    copy (patch.reverbInputLowpassHz, g.reverbInputLowpassHz);
    copy (patch.reverbInputHighpassHz, g.reverbInputHighpassHz);
    copy (patch.reverbDampingHz, g.reverbDampingHz);
    copy (patch.reverbModFrequencyHz, g.reverbModFrequencyHz);
    copy (patch.reverbModDepthMs, g.reverbModDepthMs);
    copy (patch.reverbShimmerPercent, g.reverbShimmerPercent);
    if (patch.recordChainEnabled)
    {
        const bool enabled = *patch.recordChainEnabled;
        g.recordChainEnabled = enabled;
        if (! enabled)
            cancelRecordChain();
        if (engineReady)
            engine.setRecordChainEnabled (enabled);
        pruneTransportState();
    }
    copy (patch.autoTruncationEnabled, g.autoTruncationEnabled);
    if (patch.recordThresholdDb)
        g.recordThresholdDb = std::clamp (*patch.recordThresholdDb, -120.0, 0.0);
    publishGlobalParameters();
}

void KELOProcessor::applyGlobalSettingsPatch (const GlobalSettingsPatch& patch)
{
    if (isOnAudioThread())
    {
        applyGlobalParametersNow (patch);
        return;
    }
    ScopedSuspend suspend (*this);
    applyGlobalParametersNow (patch);
}

void KELOProcessor::setRecordChainEnabled (bool enabled)
{
    GlobalSettingsPatch patch;
    patch.recordChainEnabled = enabled;
    applyGlobalSettingsPatch (patch);
}

void KELOProcessor::setAutoTruncationEnabled (bool enabled)
{
    GlobalSettingsPatch patch;
    patch.autoTruncationEnabled = enabled;
    applyGlobalSettingsPatch (patch);
}

void KELOProcessor::setRecordThresholdDb (double db)
{
    GlobalSettingsPatch patch;
    patch.recordThresholdDb = db;
    applyGlobalSettingsPatch (patch);
}

// A pool whose other copies are all still being read publishes at the next
// block.
void KELOProcessor::publishGlobalParameters() noexcept
{
    auto* slot = publishedGlobalParameters.beginWrite();
    if (slot == nullptr)
    {
        globalParametersPending = true;
        return;
    }
    *slot = globalParameters;
    publishedGlobalParameters.commit();
    globalParametersPending = false;
}

GlobalParameters KELOProcessor::getGlobalParameters() const noexcept
{
    try
    {
        if (const auto published = publishedGlobalParameters.read())
            return *published;
    }
    catch (...)
    {
    }
    return GlobalParameters {};
}

} // namespace kelo
