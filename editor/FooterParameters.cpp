/*
 * Holds one row per parameter id (name, bounds, step, text kind and two flags) and turns values
 * into footer text and back. buildTable fills the rows in three stages: a braced list for the
 * first ids, fifteen input-slot rows, and a set of further rows placed by id. Any row whose bounds
 * are still the NaN marker then takes its bounds from the host parameter table.
 * footerParameterTable builds the rows once, and every lookup goes through it.
 * formatParameterValue renders a value using the row's text kind and a context (BPM, length
 * quantize mode, preset name). formatParameterForEntry and parseNumericEntry form the edit box's
 * round trip and share its conventions: percent of unit, milliseconds up to 2 s, and beats while
 * quantizing. The ordering tables map page positions and slot codes to ids.
 */
#include "FooterParameters.h"

#include "EngineTypes.h"
#include "FooterStepping.h"
#include "HostParameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kelo
{
namespace
{

using T = FooterValueText;

// Marks a loop row whose bounds are its host parameter's range.
constexpr double hostRange = std::numeric_limits<double>::quiet_NaN();

std::array<FooterParameter, parameterIdCount> buildTable()
{
    // The braced rows land at indices 0..27, and each row's id matches its index.
    std::array<FooterParameter, parameterIdCount> rows {{
        { 0, "Pan", hostRange, hostRange, 0.05, T::decimals2, true, true },
        { 1, "Volume", hostRange, hostRange, 1, T::volume, true, true },
        { 2, "Record Keep", hostRange, hostRange, 0.05, T::percentOfUnit, true, true },
        { 3, "Record New", hostRange, hostRange, 0.05, T::percentOfUnit, true, true },
        { 4, "Loop Length", 0.005, 0.005, 0.1, T::loopLength, true, true },
        { 5, "Loop Start", 0, 0, 0.1, T::seconds1, true, true },
        { 6, "Rate", hostRange, hostRange, 0.05, T::rate, true, true },
        { 7, "Fade Time", hostRange, hostRange, 0.01, T::seconds2, true, true },
        { 8, "Reverb", hostRange, hostRange, 0.05, T::percentOfUnit, true, true },
        { 9, "Tape Stop", hostRange, hostRange, 1, T::tapeStop, false, false },
        { 10, "Tape Bias", hostRange, hostRange, 0.05, T::decimals2, true, true },
        { 11, "Tape Gain", hostRange, hostRange, 0.05, T::tapeGain, true, true },
        { 12, "Bass Freq", hostRange, hostRange, 1, T::bassFrequency, false, true },
        { 13, "Bass Boost", hostRange, hostRange, 1, T::bassBoost, true, true },
        { 14, "Bass Q", hostRange, hostRange, 0.05, T::decimals2, true, true },
        { 15, "Post LPF", hostRange, hostRange, 100, T::hertz1, true, true },
        { 16, "Post LPF Q", hostRange, hostRange, 0.05, T::decimals2, true, true },
        { 17, "Post HPF", hostRange, hostRange, 100, T::hertz1, true, true },
        { 18, "Post HPF Q", hostRange, hostRange, 0.05, T::decimals2, true, true },
        { 19, "Note Attack", hostRange, hostRange, 0.05, T::seconds2, true, true },
        { 20, "Note Decay", hostRange, hostRange, 0.05, T::seconds2, true, true },
        { 21, "Note Sustain", hostRange, hostRange, 0.05, T::percentOfUnit, true, true },
        { 22, "Note Release", hostRange, hostRange, 0.05, T::seconds2, true, true },
        { 23, "Note Start %", hostRange, hostRange, 1, T::roundedPercent, true, true },
        { 24, "DAW Sync", hostRange, hostRange, 1, T::onOff, false, false },
        { 25, "MIDI CH", hostRange, hostRange, 1, T::midiChannel, false, false },
        { 26, "Note Mode", hostRange, hostRange, 1, T::noteMode, false, false },
        { 27, "Record Mode", hostRange, hostRange, 1, T::recordMode, false, false },
    }};

    // The trailing space in the name leaves room for the loop number that footerParameterName
    // appends.
    for (ParameterId id = firstInputSlotId; id < firstInputSlotId + 15; ++id)
        rows[id] = { id, "Input Loop ", hostRange, hostRange, 1, T::roundedPercent, true, true };

    // These rows are stored at rows[row.id], so their order here does not matter.
    const FooterParameter rest[] = {
        { 43, "Reset Every", hostRange, hostRange, 0.01, T::resetEvery, true, true },
        { 44, "Reset To", hostRange, hostRange, 1, T::roundedPercent, true, true },
        { 45, "Record Keep Freq", hostRange, hostRange, 100, T::keepFrequency, true, true },
        { 46, "Input Live", hostRange, hostRange, 1, T::roundedPercent, true, true },
        { 47, "Preset (hold z to save)", 0, 15, 1, T::presetName, false, false },
        { 48, "Quantize Resolution", 0, 6, 1, T::quantizeResolution, false, false },
        { 49, "Record Chain", 0, 1, 1, T::onOff, false, false },
        { 50, "Record Threshold", -120, 0, 1, T::recordThreshold, true, true },
        { 51, "Quantize BPM", 1, 300, 1, T::bpm, true, true },
        { 52, "Input", -60, 24, 1, T::decibels1, true, true },
        { 53, "Dry", -60, 24, 1, T::decibels1, true, true },
        { 54, "Wet", -60, 24, 1, T::decibels1, true, true },
        { 55, "Reverb Predelay", 0, 300, 1, T::milliseconds1, true, true },
        { 56, "Reverb Input", 0, 100, 1, T::percent1, true, true },
        { 57, "Reverb In LPF", 1, 20000, 100, T::hertz1, true, true },
        { 58, "Reverb In HPF", 1, 1000, 100, T::hertz1, true, true },
        { 59, "Reverb Damping", 10, 20000, 100, T::hertz1, true, true },
        { 60, "Reverb Mod Freq", 0.01, 4, 0.1, T::hertz2, true, true },
        { 61, "Reverb Mod Depth", 0, 10, 0.25, T::milliseconds2, true, true },
        { 62, "Global LFO", 0, 1, 1, T::onOff, false, false },
        { 63, "Rate Scale", 0, 3, 1, T::rateScale, false, false },
        { 64, "Record Truncation", 0, 1, 1, T::onOff, false, false },
        { 65, "Reverb Shimmer", 0, 200, 1, T::percent1, true, true },
    };
    for (const auto& row : rest)
        rows[row.id] = row;

    // NaN never compares equal, so the marker is tested with isnan; rows with explicit bounds,
    // such as Loop Length and Loop Start, keep them.
    for (const auto& spec : hostParameterTable())
    {
        auto& row = rows[spec.parameterId];
        if (std::isnan (row.minimum))
        {
            row.minimum = spec.minimum;
            row.maximum = spec.maximum;
        }
    }
    return rows;
}

// The on/off threshold is 0.5, so 0.4 reads OFF.
bool isOn (double value) noexcept { return value >= 0.5; }

// A value rounded half to even and clamped to a label range; negative values
// give the first label.
int labelIndex (double value, int last) noexcept
{
    // NaN also gives 0, since it is not greater than zero; nearbyint under the default rounding
    // mode sends 2.5 to 2.
    if (! (value > 0.0))
        return 0;
    return static_cast<int> (std::min (std::nearbyint (value), static_cast<double> (last)));
}

juce::String labelAt (std::initializer_list<const char*> labels, int index)
{
    const int last = static_cast<int> (labels.size()) - 1;
    // Out-of-range indices take the first or last label.
    return labels.begin()[std::clamp (index, 0, last)];
}

// Fixed notation as printf's "%.*f" writes it, whatever the C locale.
juce::String fixed (double value, int decimals)
{
    // Big enough for any finite double in fixed notation; if to_chars still fails, the value falls
    // back to juce's own formatting.
    char buffer[400];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return juce::String (value);
    return juce::String (buffer, static_cast<size_t> (result.ptr - buffer));
}

// Rounded half to even, never "-0".
juce::String rounded (double value)
{
    const double r = std::nearbyint (value);
    // nearbyint(-0.4) is -0.0, which compares equal to 0.0 and is printed as "0".
    return fixed (r == 0.0 ? 0.0 : r, 0);
}

juce::String shortest (double value)
{
    char buffer[64];
    // The shortest text that reads back to the same double, e.g. 0.1 prints as "0.1".
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return juce::String (buffer, static_cast<size_t> (result.ptr - buffer));
}

// Zero, negative, NaN and infinite cutoffs all mean the keep filter is off.
bool keepFilterOff (double value) noexcept { return ! (value > 0.0) || ! std::isfinite (value); }

double beatsOf (double seconds, const FooterTextContext& context) noexcept
{
    // 2 s at 120 BPM is 2 * 120 / 60 = 4 beats; secondsOfBeats below is the inverse.
    return seconds * beatsBpm (context.quantizeBpm) / 60.0;
}

double secondsOfBeats (double beats, const FooterTextContext& context) noexcept
{
    return beats * 60.0 / beatsBpm (context.quantizeBpm);
}

double quantumOf (const FooterTextContext& context) noexcept
{
    return lengthQuantumSeconds (context.lengthQuantizeMode, context.quantizeBpm);
}

// A hair above 2, so a value that is 2 s up to rounding error still counts as inside the limit.
constexpr double msDisplayLimit = 2.000000001; // lengths up to 2 s read in milliseconds

bool isPercentOfUnit (ParameterId id) noexcept
{
    const auto* row = findFooterParameter (id);
    return row != nullptr && row->text == T::percentOfUnit;
}

int stepDecimals (double step) noexcept
{
    // The smallest d (0..5) at which step * 10^d is whole, but never below 1: 0.05 gives 2, while
    // 1 and 100 both give 1. If no d up to 5 works, the result is 6.
    if (! std::isfinite (step))
        return 2;
    if (std::abs (step) < 1e-12)
        return 3;
    int d = 0;
    for (; d < 6; ++d)
    {
        const double scaled = step * std::pow (10.0, d);
        if (std::abs (scaled - std::round (scaled)) <= 1e-9)
            break;
    }
    return std::max (d, 1);
}

bool isAsciiSpace (char32_t c) noexcept
{
    // ASCII whitespace only; other Unicode spaces are kept and later rejected by the number scan.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiLetter (char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char32_t c) noexcept { return c >= '0' && c <= '9'; }

std::u32string trimmed (const std::u32string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isAsciiSpace (text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace (text[end - 1]))
        --end;
    return text.substr (begin, end - begin);
}

std::u32string toU32 (const juce::String& text)
{
    std::u32string out;
    // Decodes the juce string into code points, so the scanner works on characters rather than
    // bytes.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back (static_cast<char32_t> (p.getAndAdvance()));
    return out;
}

} // namespace

const std::array<FooterParameter, parameterIdCount>& footerParameterTable()
{
    // A function-local static, so the table is built once, on first use, with thread-safe
    // initialisation.
    static const auto table = buildTable();
    return table;
}

const FooterParameter* findFooterParameter (ParameterId id) noexcept
{
    // Ids past the table give null, which the callers below turn into false, 0 or "PARAM".
    return id < parameterIdCount ? &footerParameterTable()[id] : nullptr;
}

// Loop parameters occupy ids 0 up to loopParameterCount - 1.
bool isLoopParameter (ParameterId id) noexcept { return id < loopParameterCount; }

bool isLfoCapableParameter (ParameterId id) noexcept
{
    const auto* row = findFooterParameter (id);
    return row != nullptr && row->lfoCapable;
}

bool acceptsNumericEntry (ParameterId id) noexcept
{
    const auto* row = findFooterParameter (id);
    return row != nullptr && row->numericEntry;
}

std::optional<uint32_t> inputSlotIndex (ParameterId id) noexcept
{
    // The fifteen input slots have consecutive ids; the result is 0-based.
    if (id >= firstInputSlotId && id < firstInputSlotId + 15)
        return id - firstInputSlotId;
    return std::nullopt;
}

double getParameterStep (ParameterId id) noexcept
{
    const auto* row = findFooterParameter (id);
    return row != nullptr ? row->step : 0.0;
}

std::optional<uint8_t> hostIndexForParameter (ParameterId id) noexcept
{
    // Linear scan; the first host spec naming this id wins.
    for (const auto& spec : hostParameterTable())
        if (spec.parameterId == id)
            return spec.hostIndex;
    return std::nullopt;
}

juce::String footerParameterName (ParameterId id, std::optional<uint32_t> slotLoopNumber)
{
    const auto* row = findFooterParameter (id);
    if (row == nullptr)
        return "PARAM";
    if (const auto slot = inputSlotIndex (id))
        return juce::String (row->name) + juce::String (slotLoopNumber.value_or (*slot + 1));
    return row->name;
}

//==============================================================================

const std::array<GlobalParameterDescriptor, globalParameterCount>& globalParameterDescriptors()
{
    // Descriptor i copies the table row named by rowOrder[i], built once on first use.
    static const auto descriptors = [] {
        static constexpr ParameterId rowOrder[] = { 47, 48, 62, 49, 64, 50, 51, 52, 53, 54,
                                                    55, 56, 57, 58, 59, 60, 61, 65, 63 };
        std::array<GlobalParameterDescriptor, globalParameterCount> rows {};
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& p = footerParameterTable()[rowOrder[i]];
            rows[i] = { p.id, p.minimum, p.maximum, p.step, p.name };
        }
        return rows;
    }();
    return descriptors;
}

const GlobalParameterDescriptor* findGlobalParameterDescriptor (ParameterId id) noexcept
{
    // Linear search; null for any id that has no descriptor.
    for (const auto& row : globalParameterDescriptors())
        if (row.id == id)
            return &row;
    return nullptr;
}

ParameterId loopSlotToParameterId (uint32_t code) noexcept
{
    // Codes 1..7 map through this list (code 2 gives 6, Rate), codes 8 up to the loop count map to
    // themselves, and everything else, 0 included, gives 1.
    static constexpr ParameterId firstCodes[] = { 0, 6, 5, 4, 7, 3, 2 };
    if (code >= 1 && code <= 7)
        return firstCodes[code - 1];
    if (code >= 8 && code < loopParameterCount)
        return code;
    return 1;
}

const std::array<uint32_t, loopParameterCount>& loopParameterOrder()
{
    static const auto order = [] {
        // The first 32 codes are listed here, and the fifteen input slots fill positions 32..46,
        // so loopParameterCount must be at least 47.
        std::array<uint32_t, loopParameterCount> codes {
            0, 1, 2, 3, 4, 5, 6, 7, 45, 43, 44, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 19, 20, 21, 22, 23, 24, 25, 27, 46
        };
        for (uint32_t i = 0; i < 15; ++i)
            codes[32 + i] = firstInputSlotId + i;
        return codes;
    }();
    return order;
}

const std::array<ParameterId, globalParameterCount>& globalParameterIds()
{
    static constexpr std::array<ParameterId, globalParameterCount> ids {
        47, 48, 62, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 63, 64, 65
    };
    return ids;
}

ParameterId globalParameterIdAt (int index) noexcept
{
    const auto& ids = globalParameterIds();
    // Out-of-range indices clamp to the ends: -1 gives 47 and a large index gives 65.
    return ids[static_cast<size_t> (std::clamp (index, 0, static_cast<int> (globalParameterCount) - 1))];
}

const std::array<uint32_t, globalParameterCount>& globalParameterOrder()
{
    // Each value 0..18 appears once.
    static constexpr std::array<uint32_t, globalParameterCount> order {
        0, 1, 5, 2, 3, 17, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 16
    };
    return order;
}

//==============================================================================

int frequencyToMidiNote (double hz) noexcept
{
    // Non-positive and NaN frequencies give note 36; 65.41 Hz gives 12 * log2(65.41 / 440) + 69 ≈
    // 36, and 440 Hz gives 69, which is clamped to 60.
    if (! (hz > 0.0))
        return 36;
    return static_cast<int> (std::clamp (std::nearbyint (12.0 * std::log2 (hz / 440.0) + 69.0), 24.0, 60.0));
}

juce::String formatRate (double rate)
{
    const double magnitude = std::abs (rate);
    // Uses the magnitude, so rate 0.5 reads "0.50 (-12.0 st)" and -1 reads "-1.00 (+0.0 st)".
    double semitones = magnitude <= 1e-12 ? 0.0 : 12.0 * std::log2 (magnitude);
    if (! (std::abs (semitones) >= 0.05))
        semitones = 0.0; // never "-0.0 st"
    const auto st = fixed (semitones, 1);
    return fixed (rate, 2) + " (" + (semitones >= 0.0 ? "+" : "") + st + " st)";
}

juce::String tapeStopLabel (int mode) { return labelAt ({ "None", "Start", "Stop", "Start+Stop" }, mode); }

juce::String midiChannelLabel (int mode)
{
    if (mode <= 0)
        return "NONE";
    if (mode == 1)
        return "ANY";
    // 2 gives "CH 1", 17 gives "CH 16", and higher modes stay at "CH 16".
    return "CH " + juce::String (std::min (mode, 17) - 1);
}

juce::String noteModeLabel (int mode) { return labelAt ({ "Mellotron", "One-shot" }, mode); }
juce::String recordModeLabel (int mode) { return labelAt ({ "Continuous", "Once" }, mode); }

double beatsBpm (double quantizeBpm) noexcept
{
    // NaN falls back to 120; otherwise the BPM is clamped to 1..300 and rounded to a whole number.
    return std::round (std::clamp (std::isnan (quantizeBpm) ? 120.0 : quantizeBpm, 1.0, 300.0));
}

double lengthQuantumSeconds (uint8_t lengthQuantizeMode, double quantizeBpm) noexcept
{
    // Four times the beat count in seconds, e.g. a beat count of 1 at 120 BPM gives 1 * 60 / 120 *
    // 4 = 2 s.
    return lengthQuantizeBeats (lengthQuantizeMode) * 60.0 / beatsBpm (quantizeBpm) * 4.0;
}

juce::String formatParameterValue (ParameterId id, double value, const FooterTextContext& context)
{
    const auto* row = findFooterParameter (id);
    if (row == nullptr)
        return shortest (value);

    const bool quantizing = context.lengthQuantizeMode != 0;
    switch (row->text)
    {
        case T::plainNumber: return shortest (value);
        case T::decimals2: return fixed (value, 2);
        // Values at or below -160 read as "-inf dB".
        case T::volume: return value <= -159.999999999 ? juce::String ("-inf dB") : fixed (value, 1) + "dB";
        case T::percentOfUnit: return rounded (value * 100.0) + "%";
        case T::loopLength:
            // While quantizing, lengths read in beats: 0.25 s at 120 BPM gives "0.500 beats";
            // otherwise 0.25 s reads "250 ms" and 3.04 s reads "3.0s".
            if (quantizing)
                return fixed (beatsOf (value, context), 3) + " beats";
            if (value <= msDisplayLimit)
                return rounded (value * 1000.0) + " ms";
            return fixed (value, 1) + "s";
        case T::seconds1: return fixed (value, 1) + "s";
        case T::rate: return formatRate (value);
        case T::seconds2: return fixed (value, 2) + "s";
        case T::tapeStop: return tapeStopLabel (labelIndex (value, 3));
        // Shown offset by one: a stored 0 reads "x1.00".
        case T::tapeGain: return "x" + fixed (value + 1.0, 2);
        case T::bassFrequency:
            // The value is a MIDI note; it is clamped to ±1000 before the int cast so the cast
            // stays in range.
            return fixed (midiNoteToFrequency (static_cast<int> (std::clamp (std::nearbyint (value), -1000.0, 1000.0))), 2)
                   + "Hz";
        case T::bassBoost: return "+" + fixed (value, 1) + "dB";
        case T::hertz1: return fixed (value, 1) + "Hz";
        case T::roundedPercent: return rounded (value) + "%";
        case T::onOff: return isOn (value) ? "ON" : "OFF";
        case T::midiChannel: return midiChannelLabel (labelIndex (value, 17));
        case T::noteMode: return noteModeLabel (labelIndex (value, 1));
        case T::recordMode: return recordModeLabel (labelIndex (value, 1));
        case T::resetEvery:
            if (value <= 1e-9)
                return "Off";
            return quantizing ? fixed (beatsOf (value, context), 3) + " beats" : fixed (value, 3) + "s";
        case T::keepFrequency:
            if (keepFilterOff (value))
                return "All";
            // 1500 reads "1.5k" and 440 reads "440Hz".
            return value > 999.0 ? fixed (value / 1000.0, 1) + "k" : rounded (value) + "Hz";
        // These two ignore the value and read the context instead.
        case T::presetName: return context.presetName;
        case T::quantizeResolution: return lengthQuantizeLabel (clampLengthQuantizeMode (context.lengthQuantizeMode));
        // The floor of -120 reads "OFF".
        case T::recordThreshold: return value <= -119.999999 ? juce::String ("OFF") : fixed (value, 1) + " dBFS";
        case T::bpm: return rounded (value) + " BPM";
        case T::decibels1: return fixed (value, 1) + "dB";
        case T::milliseconds1: return fixed (value, 1) + "ms";
        case T::percent1: return fixed (value, 1) + "%";
        case T::hertz2: return fixed (value, 2) + "Hz";
        case T::milliseconds2: return fixed (value, 2) + "ms";
        case T::rateScale: return rateScaleLabel (static_cast<uint8_t> (labelIndex (value, 3)));
    }
    // Reached for any text kind the switch does not return for.
    return shortest (value);
}

//==============================================================================

juce::String formatTrimmedNumber (double value, int decimals)
{
    // Decimals are clamped to 0..6; 2.500 becomes "2.5", and -0.0001 at 3 decimals prints
    // "-0.000", is trimmed to "-0", and returns "0".
    auto text = fixed (value, std::clamp (decimals, 0, 6));
    // Only zeros after a decimal point are trimmed: 100 stays 100.
    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");
        text = text.trimCharactersAtEnd (".");
    }
    if (text.isEmpty() || text == "-0")
        return "0";
    return text;
}

std::optional<double> parseEntryNumber (const juce::String& text, bool dropLeadingX)
{
    auto chars = trimmed (toU32 (text));
    // dropLeadingX lets a value typed as displayed, such as "x1.50", parse as 1.5.
    if (dropLeadingX && ! chars.empty() && (chars[0] == U'x' || chars[0] == U'X'))
        chars = trimmed (chars.substr (1));
    if (chars.empty())
        return std::nullopt;

    // The number: an optional sign, digits with at most one point, and an
    // exponent that has digits. Scanned by hand so that neither the locale
    // nor a hexadecimal prefix nor "inf" and "nan" can slip through.
    size_t i = 0;
    const bool negative = chars[i] == U'-';
    // The sign is stored separately and the text is rebuilt from mantissaStart, because from_chars
    // rejects a leading '+'.
    if (chars[i] == U'+' || chars[i] == U'-')
        ++i;
    const size_t mantissaStart = i;
    size_t digits = 0;
    while (i < chars.size() && isDigit (chars[i]))
        ++i, ++digits;
    if (i < chars.size() && chars[i] == U'.')
    {
        ++i;
        while (i < chars.size() && isDigit (chars[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < chars.size() && (chars[i] == U'e' || chars[i] == U'E'))
    {
        size_t j = i + 1;
        if (j < chars.size() && (chars[j] == U'+' || chars[j] == U'-'))
            ++j;
        if (j >= chars.size() || ! isDigit (chars[j]))
            return std::nullopt; // "1e" is an unfinished exponent, not 1 followed by a unit
        while (j < chars.size() && isDigit (chars[j]))
            ++j;
        i = j;
    }

    // After the number only spaces, ASCII letters, '%', '/' and '_' may follow, so "250 ms" parses
    // as 250 but "1.5.2" fails.
    for (size_t k = i; k < chars.size(); ++k)
    {
        const auto c = chars[k];
        if (! (isAsciiSpace (c) || isAsciiLetter (c) || c == '%' || c == '/' || c == '_'))
            return std::nullopt;
    }

    std::string number (negative ? "-" : "");
    for (size_t k = mantissaStart; k < i; ++k)
        number.push_back (static_cast<char> (chars[k]));
    double value = 0.0;
    const auto result = std::from_chars (number.data(), number.data() + number.size(), value);
    // Overflow such as "1e400" comes back from from_chars as an error and gives no value.
    if (result.ec != std::errc() || result.ptr != number.data() + number.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

juce::String formatParameterForEntry (ParameterId id, double value, const FooterTextContext& context)
{
    const bool quantizing = context.lengthQuantizeMode != 0;
    // Percent-of-unit rows are edited as percents: 0.25 shows as "25".
    if (isPercentOfUnit (id))
        return formatTrimmedNumber (value * 100.0, 2);

    switch (id)
    {
        case loopLengthId:
            if (quantizing)
                return formatTrimmedNumber (beatsOf (value, context), 3);
            // Lengths up to 2 s are edited in milliseconds (0.25 shows "250"), longer ones in
            // seconds.
            return formatTrimmedNumber (value <= msDisplayLimit ? value * 1000.0 : value, 3);
        case 11: return formatTrimmedNumber (value + 1.0, 3);
        case 12:
            return formatTrimmedNumber (
                midiNoteToFrequency (static_cast<int> (std::clamp (std::nearbyint (value), -1000.0, 1000.0))), 3);
        case 43: return formatTrimmedNumber (quantizing ? beatsOf (value, context) : value, 3);
        case 45: return keepFilterOff (value) ? juce::String ("all") : formatTrimmedNumber (sanitizeCutoffHz (value), 3);
        case 46: return formatTrimmedNumber (value, 0);
        // Other ids use the decimals implied by their step: step 0.05 shows two.
        default: return formatTrimmedNumber (value, stepDecimals (getParameterStep (id)));
    }
}

std::optional<double> parseNumericEntry (ParameterId id, const juce::String& text, double valueAtOpen,
                                         const FooterTextContext& context)
{
    const bool quantizing = context.lengthQuantizeMode != 0;
    // "all" gives 0, which keepFilterOff reads as the filter being off.
    if (id == 45 && text.trim().equalsIgnoreCase ("all"))
        return 0.0;

    const auto number = parseEntryNumber (text, id == 11);
    if (! number)
        return std::nullopt;
    const double x = *number;

    if (isPercentOfUnit (id))
        return x / 100.0;
    switch (id)
    {
        case loopLengthId:
            if (quantizing)
                return snapLoopLength (secondsOfBeats (x, context), quantumOf (context));
            // The unit follows the value at opening, matching what the box showed: opened at 0.5
            // s, typing "750" gives 0.75 s; opened at 3 s, typing "4" gives 4 s.
            return valueAtOpen <= msDisplayLimit ? x / 1000.0 : x;
        case 11: return x - 1.0;
        case 12:
            if (! (x > 0.0))
                return std::nullopt;
            // Non-positive frequencies are rejected; others become the nearest note, clamped to
            // 24..60.
            return static_cast<double> (frequencyToMidiNote (x));
        case 43: return quantizing ? snapResetEvery (secondsOfBeats (x, context), quantumOf (context)) : x;
        // The typed cutoff is passed through sanitizeCutoffHz, as formatParameterForEntry does
        // when showing it.
        case 45: return sanitizeCutoffHz (x);
        default: return x;
    }
}

} // namespace kelo
