/*
 * Registers host-automatable float parameters and lets callers read, set and gesture them by a
 * small index. addLoopParameter builds each parameter, keeps a raw pointer in hostParameters at
 * the given slot and hands ownership to the processor. Every other method goes through
 * getHostParameter, so an index at or beyond hostParameterCount reads as 0 and makes setters and
 * gestures do nothing. Slots 0 and 1 carry pan and volume in dB, as setHostPanAndVolume shows.
 */
#include "KELOProcessor.h"

#include <exception>

namespace kelo
{

void KELOProcessor::addLoopParameter (uint8_t hostIndex, const juce::String& identifier, const juce::String& name,
                                      float minimum, float maximum, float step, float defaultValue)
{
    // Linear range (skew 1, not symmetric) with the given step.
    auto parameter = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { identifier, 1 }, name, juce::NormalisableRange<float> (minimum, maximum, step, 1.0f, false),
        defaultValue);

    // The pointer is taken before release, so the slot stays valid once addParameter owns the
    // object.
    hostParameters[hostIndex] = parameter.get();
    addParameter (parameter.release());
}

juce::AudioParameterFloat* KELOProcessor::getHostParameter (uint8_t index) const noexcept
{
    return index < hostParameterCount ? hostParameters[index] : nullptr;
}

float KELOProcessor::getHostParameterValue (uint8_t index) const noexcept
{
    if (auto* parameter = getHostParameter (index))
        return parameter->get();
    return 0.0f;
}

void KELOProcessor::setHostParameterValue (uint8_t index, double value) noexcept
{
    auto* parameter = getHostParameter (index);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    auto plain = static_cast<float> (value);
    // Clamps to the range, so with -60..6 a value of 12 becomes 6 and -100 becomes -60; a NaN
    // fails the first test and std::min then returns range.end.
    plain = plain < range.start ? range.start : std::min (range.end, plain);

    try
    {
        // The host call takes a normalised 0..1 value; any exception is swallowed so the noexcept
        // promise holds.
        parameter->setValueNotifyingHost (range.convertTo0to1 (plain));
    }
    catch (...)
    {
    }
}

void KELOProcessor::setHostPanAndVolume (double pan, double volumeDb) noexcept
{
    setHostParameterValue (0, pan);
    setHostParameterValue (1, volumeDb);
}

void KELOProcessor::beginParameterGesture (uint8_t index) noexcept
{
    if (auto* parameter = getHostParameter (index))
    {
        try
        {
            parameter->beginChangeGesture();
        }
        catch (...)
        {
        }
    }
}

void KELOProcessor::endParameterGesture (uint8_t index) noexcept
{
    if (auto* parameter = getHostParameter (index))
    {
        try
        {
            parameter->endChangeGesture();
        }
        catch (...)
        {
        }
    }
}

// A host that throws from a gesture leaves the pair half open; nothing sane
// can follow, so the exception ends the program (these are noexcept).
void KELOProcessor::beginPanVolumeGesture() noexcept
{
    for (uint8_t index : { uint8_t (0), uint8_t (1) })
        if (auto* parameter = getHostParameter (index))
            parameter->beginChangeGesture();
}

void KELOProcessor::endPanVolumeGesture() noexcept
{
    for (uint8_t index : { uint8_t (0), uint8_t (1) })
        if (auto* parameter = getHostParameter (index))
            parameter->endChangeGesture();
}

} // namespace kelo
