#pragma once

// The footer's parameter space: the 66 parameter ids with their names,
// bounds, steps and value texts, the global descriptor rows, the two page
// orders, and the numbers typed into the footer's entry field. Everything
// here is a pure function of one table; the footer's state lives elsewhere.

#include "ControlState.h"
#include "Modulation.h" // midiNoteToFrequency

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

namespace kelo
{

// How a parameter's value reads in the footer.
enum class FooterValueText : uint8_t
{
    plainNumber,
    decimals2,
    volume,
    percentOfUnit,   // a fraction, shown as a rounded percentage
    loopLength,
    seconds1,
    rate,
    seconds2,
    tapeStop,
    tapeGain,
    bassFrequency,
    bassBoost,
    hertz1,
    roundedPercent,
    onOff,
    midiChannel,
    noteMode,
    recordMode,
    resetEvery,
    keepFrequency,
    presetName,
    quantizeResolution,
    recordThreshold,
    bpm,
    decibels1,
    milliseconds1,
    percent1,
    hertz2,
    milliseconds2,
    rateScale,
};

struct FooterParameter
{
    ParameterId id;
    const char* name; // input slots: the name without the loop number
    double minimum;   // loop length and start: the fixed part of a range that follows the buffer
    double maximum;
    double step;
    FooterValueText text;
    bool lfoCapable;
    bool numericEntry;
};

// Row i describes id i. The bounds of the loop parameters are the host
// parameters' ranges, except loop length and start, whose upper bounds follow
// the loop's buffer.
const std::array<FooterParameter, parameterIdCount>& footerParameterTable();

// Nothing above 65.
const FooterParameter* findFooterParameter (ParameterId id) noexcept;

constexpr ParameterId loopLengthId = 4;
constexpr ParameterId loopStartId = 5;
constexpr ParameterId bassNoteId = 12;
constexpr ParameterId firstInputSlotId = 28;
constexpr ParameterId resetEveryId = 43;
constexpr ParameterId keepFrequencyId = 45;
constexpr ParameterId presetId = 47;
constexpr ParameterId quantizeResolutionId = 48;
constexpr ParameterId globalLfoId = 62;
constexpr uint32_t globalParameterCount = 19;

bool isLoopParameter (ParameterId id) noexcept;
bool isLfoCapableParameter (ParameterId id) noexcept;
bool acceptsNumericEntry (ParameterId id) noexcept;
std::optional<uint32_t> inputSlotIndex (ParameterId id) noexcept;
double getParameterStep (ParameterId id) noexcept; // 0 for ids above 65

// The host index of a loop parameter's host parameter; nothing for globals.
std::optional<uint8_t> hostIndexForParameter (ParameterId id) noexcept;

// The name of an id; an input slot is named by the loop number it resolves
// to, else by slot + 1; "PARAM" above 65.
juce::String footerParameterName (ParameterId id, std::optional<uint32_t> slotLoopNumber = std::nullopt);

//==============================================================================
// Global parameter descriptors, in their row order.

struct GlobalParameterDescriptor
{
    ParameterId id;
    double min;
    double max;
    double step;
    const char* label;
};

const std::array<GlobalParameterDescriptor, globalParameterCount>& globalParameterDescriptors();
const GlobalParameterDescriptor* findGlobalParameterDescriptor (ParameterId id) noexcept;
constexpr uint32_t getGlobalParameterCount() noexcept { return globalParameterCount; }

//==============================================================================
// Page orders and selections.

// Loop page slot codes 1..7 name ids 0, 6, 5, 4, 7, 3, 2; 8..46 themselves;
// every other code Volume.
ParameterId loopSlotToParameterId (uint32_t code) noexcept;
const std::array<uint32_t, loopParameterCount>& loopParameterOrder();

const std::array<ParameterId, globalParameterCount>& globalParameterIds();
ParameterId globalParameterIdAt (int index) noexcept;
const std::array<uint32_t, globalParameterCount>& globalParameterOrder();
constexpr uint32_t quantizeBpmIndex = 5; // unavailable while lengths are not quantized

//==============================================================================
// Value texts.

// 36 when not above 0 Hz, else the nearest note within 24..60.
int frequencyToMidiNote (double hz) noexcept;

juce::String formatRate (double rate);
juce::String tapeStopLabel (int mode);
juce::String midiChannelLabel (int mode);
juce::String noteModeLabel (int mode);
juce::String recordModeLabel (int mode);

// The footer state a value text depends on beyond the value itself.
struct FooterTextContext
{
    uint8_t lengthQuantizeMode = 0;
    double quantizeBpm = 120.0;
    juce::String presetName;
};

// The bpm that turns seconds into beats: clamped to 1..300, rounded away.
double beatsBpm (double quantizeBpm) noexcept;
double lengthQuantumSeconds (uint8_t lengthQuantizeMode, double quantizeBpm) noexcept;

juce::String formatParameterValue (ParameterId id, double value, const FooterTextContext& context);

//==============================================================================
// Typed entry.

// Fixed notation with decimals clamped to 0..6, trailing zeros and a trailing
// point removed; "-0" reads "0".
juce::String formatTrimmedNumber (double value, int decimals);

// A decimal number at the start of the trimmed text (a leading "x" dropped
// when asked), followed by nothing but white space, letters, "%", "/" or
// "_". Hexadecimal, exponents without digits, comma decimals and values
// that are not finite are refused. Independent of the C locale.
std::optional<double> parseEntryNumber (const juce::String& text, bool dropLeadingX);

// The text the entry field starts with, and what a typed text means for the
// parameter. valueAtOpen tells whether Loop Length was shown in ms.
juce::String formatParameterForEntry (ParameterId id, double value, const FooterTextContext& context);
std::optional<double> parseNumericEntry (ParameterId id, const juce::String& text, double valueAtOpen,
                                         const FooterTextContext& context);

} // namespace kelo
