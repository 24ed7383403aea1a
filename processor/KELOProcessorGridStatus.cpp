/*
 * Turns the monome runtime's status snapshot into the status shown: a message alone when the
 * snapshot is unpublished or disconnected, otherwise connected with size, name and serial.
 */
#include "KELOProcessor.h"

namespace kelo
{

KELOProcessor::MonomeStatus KELOProcessor::getMonomeStatus() const
{
    MonomeStatus result;
    // With no runtime the default-constructed result is returned unchanged.
    if (monomeRuntime == nullptr)
        return result;

    const auto status = monomeRuntime->getStatusSnapshot();
    if (! status.published)
    {
        result.text = "monome: owned by another instance";
        return result;
    }
    if (! status.connected)
    {
        result.text = "monome: disconnected";
        return result;
    }

    result.connected = true;
    // Negative counts in the snapshot become 0 rather than wrapping in the unsigned cast.
    result.cols = static_cast<uint32_t> (std::max (status.cols, 0));
    result.rows = static_cast<uint32_t> (std::max (status.rows, 0));
    result.text = "monome " + juce::String (result.cols) + "x" + juce::String (result.rows);
    if (! status.name.empty())
        result.text << " | " << juce::String (status.name);
    if (! status.serial.empty())
        result.text << " | serial=" << juce::String (status.serial);
    return result;
}

} // namespace kelo
