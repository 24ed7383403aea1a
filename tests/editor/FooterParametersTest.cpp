// The footer's parameter table: value texts, names, page orders, descriptors
// and the texts of typed entry, good and bad.

#include "FooterParameters.h"
#include "HostParameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Rows that use this context expect time values in seconds or milliseconds rather than beats, and
// the preset row overrides only its name from a copy of it.
const FooterTextContext plain {};
// With this context 2.0 on id 4 reads "4.000 beats" and 0.5 on id 43 reads "1.000 beats", so one
// beat is half a second here; typed beats convert back by the same factor, e.g. "3" on id 4 gives
// 1.5.
const FooterTextContext quarterNotesAt120 { 4, 120.0, {} }; // quantum 0.5 s

// One row for both the display table and the entry-field table: an id, a stored value, the exact
// expected text, and the context it is formatted in.
struct TextCase
{
    ParameterId id;
    double value;
    const char* expected;
    // Defaulted so most rows can be written with three values and still get plain.
    FooterTextContext context = plain;
};

TEST (FooterParameters, ValueTextsAreWrittenExactly)
{
    // Id 47 shows this name rather than a number, so the name reaches the formatter only through
    // the context.
    FooterTextContext preset = plain;
    preset.presetName = "Preset 03";

    // Whole strings are compared, so spacing and unit spelling matter: id 1 writes "-6.0dB" with
    // no space, but its floor writes "-inf dB". Values within rounding of -160 (e.g.
    // -159.9999999999) read -inf too, while -159.99 prints as "-160.0dB". Out-of-range inputs such
    // as 40 on id 25 or NaN on id 45 must still give one of the end texts.
    const TextCase cases[] = {
        { 0, 0.5, "0.50" },
        { 0, -0.125, "-0.12" }, // exact binary halves round to even
        { 1, -160.0, "-inf dB" },
        { 1, -159.9999999999, "-inf dB" },
        { 1, -159.99, "-160.0dB" },
        { 1, -6.0, "-6.0dB" },
        { 2, 0.125, "12%" },
        { 3, 0.5, "50%" },
        { 4, 1.5, "1500 ms" },
        { 4, 2.0, "2000 ms" },
        { 4, 2.5, "2.5s" },
        { 4, 2.0, "4.000 beats", quarterNotesAt120 },
        { 5, 1.25, "1.2s" },
        { 6, 1.0, "1.00 (+0.0 st)" },
        { 6, -0.5, "-0.50 (-12.0 st)" },
        { 6, 2.0, "2.00 (+12.0 st)" },
        { 6, 0.999, "1.00 (+0.0 st)" }, // below 0.05 st never reads -0.0
        { 6, 0.0, "0.00 (+0.0 st)" },
        { 7, 0.1, "0.10s" },
        { 8, 0.3, "30%" },
        { 9, 2.6, "Start+Stop" },
        { 9, -1.0, "None" },
        { 9, 9.0, "Start+Stop" },
        { 10, -1.5, "-1.50" },
        { 11, 0.0, "x1.00" },
        { 12, 36.0, "65.41Hz" },
        { 13, 6.0, "+6.0dB" },
        { 14, 0.7071067811865476, "0.71" },
        { 15, 18000.0, "18000.0Hz" },
        { 19, 2.0, "2.00s" },
        { 21, 1.0, "100%" },
        { 23, 2.5, "2%" },
        { 24, 0.5, "ON" },
        { 24, 0.49, "OFF" },
        { 25, 0.0, "NONE" },
        { 25, 1.0, "ANY" },
        { 25, 2.0, "CH 1" },
        { 25, 17.0, "CH 16" },
        { 25, 40.0, "CH 16" },
        { 26, 0.0, "Mellotron" },
        { 26, 1.0, "One-shot" },
        { 27, 0.0, "Continuous" },
        { 27, 1.0, "Once" },
        { 30, 37.4, "37%" },
        { 43, 0.0, "Off" },
        { 43, 1.5, "1.500s" },
        { 43, 0.5, "1.000 beats", quarterNotesAt120 },
        { 44, 50.0, "50%" },
        { 45, 0.0, "All" },
        { 45, -5.0, "All" },
        { 45, std::nan (""), "All" },
        { 45, 999.0, "999Hz" },
        { 45, 1500.0, "1.5k" },
        { 46, 100.0, "100%" },
        { 47, 2.0, "Preset 03", preset },
        { 48, 0.0, "1/4", quarterNotesAt120 }, // the footer's mode, not the value
        { 48, 6.0, "UNQUANTIZED" },
        { 49, 1.0, "ON" },
        { 50, -120.0, "OFF" },
        { 50, -12.25, "-12.2 dBFS" },
        { 51, 120.5, "120 BPM" },
        { 52, -6.0, "-6.0dB" },
        { 55, 12.5, "12.5ms" },
        { 56, 50.0, "50.0%" },
        { 57, 15000.0, "15000.0Hz" },
        { 60, 0.3, "0.30Hz" },
        { 61, 4.0, "4.00ms" },
        { 62, 0.0, "OFF" },
        { 63, 0.0, "0.1 semitone" },
        { 63, 2.4, "Minor scale" },
        { 63, 7.0, "Music Interval" },
        { 64, 1.0, "ON" },
        { 65, 30.0, "30.0%" },
        { 66, 1.5, "1.5" },
    };

    // Wrapping the expected text in juce::String makes this a string comparison rather than a
    // pointer comparison.
    for (const auto& c : cases)
        EXPECT_EQ (formatParameterValue (c.id, c.value, c.context), juce::String (c.expected))
            << "id " << c.id << " value " << c.value;
}

TEST (FooterParameters, NamesFollowTheTableAndTheResolvedInputSlot)
{
    EXPECT_EQ (footerParameterName (4), "Loop Length");
    EXPECT_EQ (footerParameterName (5), "Loop Start");
    // Without a slot id 30 reads "Input Loop 3"; given slot 7 it reads "Input Loop 7", so a
    // caller-resolved slot overrides the default number.
    EXPECT_EQ (footerParameterName (30), "Input Loop 3");
    EXPECT_EQ (footerParameterName (30, 7u), "Input Loop 7");
    EXPECT_EQ (footerParameterName (47), "Preset (hold z to save)");
    EXPECT_EQ (footerParameterName (65), "Reverb Shimmer");
    EXPECT_EQ (footerParameterName (66), "PARAM");

    // Ids 28 to 42 map to slots 0 to 14; the neighbours 27 and 43 give no slot, pinning both ends
    // of the range.
    EXPECT_EQ (inputSlotIndex (28), 0u);
    EXPECT_EQ (inputSlotIndex (42), 14u);
    EXPECT_FALSE (inputSlotIndex (27));
    EXPECT_FALSE (inputSlotIndex (43));
}

TEST (FooterParameters, PagesReadInTheirOrder)
{
    const char* loopPage[] = {
        "Volume", "Pan", "Rate", "Loop Start", "Loop Length", "Fade Time", "Record New", "Record Keep",
        "Record Keep Freq", "Reset Every", "Reset To", "Reverb", "Tape Stop", "Tape Bias", "Tape Gain", "Bass Freq",
        "Bass Boost", "Bass Q", "Post LPF", "Post LPF Q", "Post HPF", "Post HPF Q", "Note Mode", "Note Attack",
        "Note Decay", "Note Sustain", "Note Release", "Note Start %", "DAW Sync", "MIDI CH", "Record Mode", "Input Live"
    };
    // The order holds slot codes, not ids, so each one goes through loopSlotToParameterId before
    // it is named.
    const auto& loopOrder = loopParameterOrder();
    for (size_t i = 0; i < loopOrder.size(); ++i)
    {
        const auto name = footerParameterName (loopSlotToParameterId (loopOrder[i]));
        // From position 32 on, each entry is an input loop numbered from one: position 32 gives 32
        // - 31 = 1, "Input Loop 1".
        const auto expected = i < 32 ? juce::String (loopPage[i]) : "Input Loop " + juce::String (i - 31);
        EXPECT_EQ (name, expected) << "position " << i;
    }

    const char* globalPage[] = { "Preset (hold z to save)", "Quantize Resolution", "Quantize BPM", "Global LFO",
                                 "Record Chain", "Record Truncation", "Record Threshold", "Input", "Dry", "Wet",
                                 "Reverb Predelay", "Reverb Input", "Reverb In LPF", "Reverb In HPF", "Reverb Damping",
                                 "Reverb Mod Freq", "Reverb Mod Depth", "Reverb Shimmer", "Rate Scale" };
    const auto& globalOrder = globalParameterOrder();
    // The global order holds indices, which globalParameterIdAt turns into ids before naming.
    for (size_t i = 0; i < globalOrder.size(); ++i)
        EXPECT_EQ (footerParameterName (globalParameterIdAt (static_cast<int> (globalOrder[i]))),
                   juce::String (globalPage[i]))
            << "position " << i;
}

TEST (FooterParameters, SlotCodesAndGlobalIndicesMapOntoIds)
{
    // Codes 0 to 8 permute ids 0 to 8, code 46 keeps its id, and unknown codes such as 47 and 999
    // fall back to id 1.
    const std::pair<uint32_t, ParameterId> slots[] = { { 0, 1 },  { 1, 0 },   { 2, 6 },  { 3, 5 },   { 4, 4 },
                                                       { 5, 7 },  { 6, 3 },   { 7, 2 },  { 8, 8 },   { 46, 46 },
                                                       { 47, 1 }, { 999, 1 } };
    for (const auto& [code, id] : slots)
        EXPECT_EQ (loopSlotToParameterId (code), id) << "code " << code;

    // Indices 5 and 19 give 46 plus the index (51, 65), but -1 gives 47 rather than 45.
    EXPECT_EQ (globalParameterIdAt (-1), 47u);
    EXPECT_EQ (globalParameterIdAt (5), 51u);
    EXPECT_EQ (globalParameterIdAt (19), 65u);

    // The descriptor table is in page order, not id order: entry 4 is id 64 and entry 18 is id 63.
    ASSERT_EQ (getGlobalParameterCount(), 19u);
    EXPECT_EQ (globalParameterDescriptors()[4].id, 64u);
    EXPECT_EQ (globalParameterDescriptors()[18].id, 63u);
    const auto* bpm = findGlobalParameterDescriptor (51);
    ASSERT_NE (bpm, nullptr);
    EXPECT_EQ (bpm->min, 1.0);
    EXPECT_EQ (bpm->max, 300.0);
    EXPECT_STREQ (bpm->label, "Quantize BPM");
    const auto* depth = findGlobalParameterDescriptor (61);
    ASSERT_NE (depth, nullptr);
    EXPECT_EQ (depth->step, 0.25);
    // Id 3 has no global descriptor, so the lookup returns null rather than a nearby entry.
    EXPECT_EQ (findGlobalParameterDescriptor (3), nullptr);
}

TEST (FooterParameters, EveryLoopParameterHasItsHostParameter)
{
    // Each loop id must reach a host index and come back to itself unchanged.
    for (ParameterId id = 0; id < loopParameterCount; ++id)
    {
        const auto index = hostIndexForParameter (id);
        ASSERT_TRUE (index) << "id " << id;
        EXPECT_EQ (hostParameterToParameterId (*index), id);
    }
    // The bound is inclusive, so parameterIdCount itself is also checked to have no host index.
    for (ParameterId id = loopParameterCount; id <= parameterIdCount; ++id)
        EXPECT_FALSE (hostIndexForParameter (id)) << "id " << id;

    // The footer shows the host's ranges for the host's parameters.
    EXPECT_EQ (findFooterParameter (1)->minimum, -160.0);
    // These ranges bound typed entry as well: "25000 Hz" on id 45 is clamped to this 20000.
    EXPECT_EQ (findFooterParameter (14)->minimum, 0.25);
    EXPECT_EQ (findFooterParameter (45)->maximum, 20000.0);
}

TEST (FooterParameters, LfoAndTypedEntryFlags)
{
    // The two lists are the same except for id 12, which cannot carry an LFO but does accept typed
    // numbers.
    for (ParameterId id : { 9u, 12u, 24u, 25u, 26u, 27u, 47u, 48u, 49u, 62u, 63u, 64u, 66u })
        EXPECT_FALSE (isLfoCapableParameter (id)) << "id " << id;
    for (ParameterId id : { 9u, 24u, 25u, 26u, 27u, 47u, 48u, 49u, 62u, 63u, 64u, 66u })
        EXPECT_FALSE (acceptsNumericEntry (id)) << "id " << id;
    EXPECT_TRUE (acceptsNumericEntry (12));
    EXPECT_TRUE (isLfoCapableParameter (30));
    EXPECT_TRUE (acceptsNumericEntry (65));
}

//==============================================================================

TEST (FooterEntry, TrimmedNumbers)
{
    // Each row is value, decimals, expected text: the number is rounded to the decimals and
    // trailing zeros after the point are dropped, while zeros before it stay; -0.0001 at two
    // decimals reads "0" with no sign, nine decimals yields only six, and a negative count gives
    // none, so 2.5 shows as "2".
    const std::tuple<double, int, const char*> cases[] = {
        { 1.5, 2, "1.5" },   { 5.0, 1, "5" },           { 100.0, 0, "100" }, // whole numbers keep their zeros
        { -0.0001, 2, "0" }, { 1.23456789, 9, "1.234568" }, { 2.5, -3, "2" },
        { -2.25, 3, "-2.25" }, { 0.0, 3, "0" },
    };
    for (const auto& [value, decimals, expected] : cases)
        EXPECT_EQ (formatTrimmedNumber (value, decimals), juce::String (expected)) << value << " " << decimals;
}

TEST (FooterEntry, FieldStartsWithTheValueInTheUnitsItIsTypedIn)
{
    // The field shows typed units, not stored ones: fractions as percent (0.5 gives "50"), id 4 in
    // milliseconds at 0.25 but in seconds at 2.5 and in beats with a tempo, id 11 as the value
    // plus one ("1.5" for 0.5), and id 45 as "all" at 0 but "20" for 10.
    const TextCase cases[] = {
        { 2, 0.5, "50" },
        { 21, 0.255, "25.5" },
        { 4, 0.25, "250" },
        { 4, 2.5, "2.5" },
        { 4, 2.0, "4", quarterNotesAt120 },
        { 11, 0.5, "1.5" },
        { 12, 36.0, "65.406" },
        { 43, 1.5, "1.5" },
        { 43, 1.5, "3", quarterNotesAt120 },
        { 45, 0.0, "all" },
        { 45, 1500.0, "1500" },
        { 45, 10.0, "20" },
        { 46, 100.0, "100" },
        { 44, 50.0, "50" },
        { 0, -0.25, "-0.25" },
        { 0, -0.001, "0" },
        { 1, -6.0, "-6" },
        { 61, 4.25, "4.25" },
        { 60, 0.36, "0.4" }, // one decimal, as the step
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatParameterForEntry (c.id, c.value, c.context), juce::String (c.expected)) << "id " << c.id;
}

TEST (FooterEntry, NumbersAreDecimalAndMayCarryAUnit)
{
    // Surrounding whitespace, a sign, a bare leading or trailing point, an exponent, and a unit
    // word after a space, underscore or slash are all accepted; only the number counts.
    const std::pair<const char*, double> good[] = {
        { "12", 12.0 },   { " 12 dB ", 12.0 }, { "-3.5", -3.5 }, { "+2", 2.0 },     { ".5", 0.5 },
        { "5.", 5.0 },    { "1e3", 1000.0 },   { "1E-2 ms", 0.01 }, { "50%", 50.0 }, { "4_beats", 4.0 },
        { "7/s", 7.0 },   { "\t9Hz\n", 9.0 },
    };
    for (const auto& [text, value] : good)
    {
        const auto parsed = parseEntryNumber (text, false);
        ASSERT_TRUE (parsed) << "'" << text << "'";
        EXPECT_DOUBLE_EQ (*parsed, value) << "'" << text << "'";
    }

    // The second argument allows a leading x in either case, with spaces around it; without it
    // "x1.5" is rejected.
    EXPECT_EQ (parseEntryNumber ("x1.5", true), 1.5);
    EXPECT_EQ (parseEntryNumber (" X 2 ", true), 2.0);
    EXPECT_FALSE (parseEntryNumber ("x1.5", false));

    // Rejected: hex, nan and inf, comma decimals, overflow such as 1e999, doubled signs, a lone
    // point or sign, a second number after a space or slash ("5 6", "3/4"), a trailing semicolon
    // and full-width digits.
    const char* bad[] = { "",     "   ",  "1e",   "1e+",  "1e dB", "0x10", "0X1p3", "nan",  "NaN",  "inf",
                          "-inf", "1,5",  "abc",  "1e999", "--1",  "+-1",  ".",     "-",    "1.2.3", "12;",
                          "3/4",  "5 6",  "x",    "\xef\xbc\x91\xef\xbc\x92" /* full-width 12 */ };
    for (const char* text : bad)
        EXPECT_FALSE (parseEntryNumber (juce::String::fromUTF8 (text), false)) << "'" << text << "'";
}

struct EntryCase
{
    ParameterId id;
    const char* text;
    // The value when the field opened picks the units of the text, as the field showed them.
    double valueAtOpen;
    std::optional<double> expected;
    FooterTextContext context = plain;
};

TEST (FooterEntry, TypedTextMeansTheParametersUnits)
{
    // Id 4 at 0.25 opened in milliseconds, so "250" means 0.25; at 2.5 it opened in seconds, so
    // "3" means 3. Beats are snapped to the quantum: "0.1" beats is 0.05 s, which becomes 0.5. Id
    // 12 maps "65.41" back to 36, clamps "10000" to 60 and rejects "0". On id 45, "10" rises to
    // 20, "-5" becomes 0 and "al" fails.
    const EntryCase cases[] = {
        { 4, "250", 0.25, 0.25 },           // the field showed milliseconds
        { 4, "3", 2.5, 3.0 },               // it showed seconds
        { 4, "3", 1.0, 1.5, quarterNotesAt120 },   // beats, snapped to the quantum
        { 4, "0.1", 1.0, 0.5, quarterNotesAt120 },
        { 11, "x1.5", 0.0, 0.5 },
        { 11, "1.5", 0.0, 0.5 },
        { 45, "all", 1000.0, 0.0 },
        { 45, " ALL ", 1000.0, 0.0 },
        { 45, "10", 1000.0, 20.0 },
        { 45, "-5", 1000.0, 0.0 },
        { 45, "25000 Hz", 1000.0, 20000.0 },
        { 1, "12 dB", 0.0, 12.0 },
        { 44, "50", 0.0, 50.0 },            // a percent parameter stores what is typed
        { 2, "50", 1.0, 0.5 },              // a fraction stores a hundredth
        { 12, "65.41", 40.0, 36.0 },
        { 12, "10000", 40.0, 60.0 },
        { 12, "0", 40.0, std::nullopt },
        { 43, "2", 0.0, 1.0, quarterNotesAt120 },
        { 43, "2", 0.0, 2.0 },
        { 1, "abc", 0.0, std::nullopt },
        { 1, "1e", 0.0, std::nullopt },
        { 1, "0x10", 0.0, std::nullopt },
        { 1, "nan", 0.0, std::nullopt },
        { 1, "", 0.0, std::nullopt },
        { 1, "-1,5", 0.0, std::nullopt },
        { 45, "al", 1000.0, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseNumericEntry (c.id, c.text, c.valueAtOpen, c.context);
        // Presence is asserted first so *c.expected is never read for a row that expects no value.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value()) << "id " << c.id << " '" << c.text << "'";
        if (parsed)
        {
            EXPECT_DOUBLE_EQ (*parsed, *c.expected) << "id " << c.id << " '" << c.text << "'";
        }
    }
}

} // namespace
} // namespace kelo
