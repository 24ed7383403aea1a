#include "KELOProcessor.h"

namespace kelo
{
namespace
{

// STAND-IN until persistence lands: the state chunk cannot be written or
// read yet, so saving reports a failed encode and restoring a failed decode.
bool encodeStateChunk (KELOProcessor&, juce::MemoryBlock&)
{
    return false;
}

bool decodeStateChunk (KELOProcessor&, const void*, int)
{
    return false;
}

void logSave (const juce::String& text)
{
    juce::Logger::writeToLog ("[save] " + text);
}

} // namespace

void KELOProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    logSave ("get_state begin loops=" + juce::String (loopEntries.size()));
    suspendProcessing (true);
    syncControlState();

    if (encodeStateChunk (*this, destData))
    {
        logSave ("get_state ok bytes=" + juce::String (destData.getSize()));
    }
    else
    {
        destData.reset();
        logSave ("get_state failed");
        juce::Logger::writeToLog ("[KELO] V2 state chunk encode failed.");
    }
    suspendProcessing (false);
}

void KELOProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    logSave ("set_state begin bytes=" + juce::String (sizeInBytes));
    startupPresetAutoApplyPending = false;
    logSave ("set_state startup_preset_auto_apply=0");
    suspendProcessing (true);

    if (! decodeStateChunk (*this, data, sizeInBytes))
    {
        logSave ("set_state decode_failed");
        logSave ("set_state apply_failed");
        juce::Logger::writeToLog ("[KELO] V2 state restore failed.");
    }

    syncControlState();
    suspendProcessing (false);
}

} // namespace kelo
