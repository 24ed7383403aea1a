#pragma once

// The 47 host parameters that act on the selected loop, the mapping of their
// host indices onto parameter ids, and the value sets of the two global mode
// parameters.

#include "ControlState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kelo
{

constexpr uint8_t hostParameterCount = 47;

struct HostParameterSpec
{
    uint8_t hostIndex;
    juce::String identifier;
    juce::String name;
    float minimum;
    float maximum;
    float step;
    float defaultValue; // stored unclamped: loop_post_hpf_hz starts below its minimum
    ParameterId parameterId;
};

// Host index order, which is also the registration order.
const std::array<HostParameterSpec, hostParameterCount>& hostParameterTable();

// Every host index 0..46 has an id; none for 47 and above.
std::optional<ParameterId> hostParameterToParameterId (uint8_t hostIndex) noexcept;

double lengthQuantizeBeats (uint8_t mode) noexcept;
juce::String lengthQuantizeLabel (uint8_t mode);
uint8_t clampLengthQuantizeMode (int mode) noexcept;
int lengthQuantizeModeToInt (uint8_t mode) noexcept;

juce::String rateScaleLabel (uint8_t mode);
uint8_t clampRateScaleMode (int mode) noexcept;
int rateScaleModeToInt (uint8_t mode) noexcept;

} // namespace kelo
