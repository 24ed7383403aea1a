/*
 * Checks the 47 host parameters the processor registers against a table: identifier, name, linear
 * range, step, stored default and the ParameterId each host index maps to. It also checks that
 * writes clamp to the range and that indices 47 and above are ignored, and it tests the label and
 * clamp helpers of the global length-quantize and rate-scale modes. The table is assembled from 28
 * fixed rows, 15 generated input-slot rows and 4 tail rows.
 */
#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

// This struct holds one row of the expected table, in which id is the ParameterId that the row's
// host index maps to.
struct ExpectedParameter
{
    std::string identifier;
    std::string name;
    float minimum, maximum, step, defaultValue;
    ParameterId id;
};

// The host parameter table, row by row in host index order (slots 28..42 are
// added below).
const ExpectedParameter expectedRows[] = {
    { "loop_pan", "Pan", -1, 1, 0.001f, 0, 0 },
    { "loop_volume_db", "Volume", -160, 12, 0.01f, 0, 1 },
    { "loop_start_seconds", "Start", 0, 60, 0.0001f, 0, 5 },
    { "loop_length_seconds", "Length", 0.005f, 60, 0.0001f, 60, 4 },
    { "loop_record_new", "Record New", 0, 1, 0.001f, 1, 3 },
    { "loop_record_keep", "Record Keep", 0, 1, 0.001f, 1, 2 },
    { "loop_reverb_send", "Reverb", 0, 1, 0.001f, 0, 8 },
    { "loop_rate", "Rate", -4, 4, 0.0001f, 1, 6 },
    { "loop_tape_bias", "Tape Bias", -2, 2, 0.001f, 0, 10 },
    { "loop_tape_gain", "Tape Gain", 0, 16, 0.001f, 0, 11 },
    { "loop_bass_freq", "Bass Freq", 24, 60, 1, 36, 12 },
    { "loop_bass_boost", "Bass Boost", 0, 24, 0.01f, 0, 13 },
    { "loop_bass_q", "Bass Q", 0.25f, 4, 0.001f, 0.70710677f, 14 },
    { "loop_post_lpf_hz", "Post LPF", 20, 18000, 0.1f, 18000, 15 },
    { "loop_post_lpf_q", "Post LPF Q", 0, 1, 0.001f, 0.70710677f, 16 },
    { "loop_post_hpf_hz", "Post HPF", 20, 18000, 0.1f, 10, 17 },
    { "loop_post_hpf_q", "Post HPF Q", 0, 1, 0.001f, 0.70710677f, 18 },
    { "loop_note_attack", "Note Attack", 0, 20, 0.001f, 2, 19 },
    { "loop_note_decay", "Note Decay", 0, 20, 0.001f, 0.05f, 20 },
    { "loop_note_sustain", "Note Sustain", 0, 1, 0.001f, 1, 21 },
    { "loop_note_release", "Note Release", 0, 20, 0.001f, 2, 22 },
    { "loop_note_start_percent", "Note Start %", 0, 100, 0.01f, 0, 23 },
    { "loop_fade_time_seconds", "Fade Time", 0, 10, 0.001f, 0.1f, 7 },
    { "loop_tape_stop_mode", "Tape Stop", 0, 3, 1, 0, 9 },
    { "loop_daw_sync_enabled", "DAW Sync", 0, 1, 1, 0, 24 },
    { "loop_midi_channel_mode", "MIDI CH", 0, 17, 1, 0, 25 },
    { "loop_note_mode", "Note Mode", 0, 1, 1, 0, 26 },
    { "loop_record_mode", "Record Mode", 0, 1, 1, 0, 27 },
};

// These rows take host indices 43 to 46, and each one's id equals its index.
const ExpectedParameter expectedTail[] = {
    { "loop_reset_every_seconds", "Reset Every", 0, 60, 0.0001f, 0, 43 },
    { "loop_reset_to_percent", "Reset To", 0, 100, 0.01f, 0, 44 },
    { "loop_record_keep_freq", "Record Keep Freq", 0, 20000, 0.1f, 0, 45 },
    { "loop_input_live", "Input Live", 0, 100, 0.01f, 100, 46 },
};

std::vector<ExpectedParameter> expectedTable()
{
    std::vector<ExpectedParameter> rows (std::begin (expectedRows), std::end (expectedRows));
    // Slot n goes to host index 27 + n with the same id, so the slots fill 28 to 42 and bring the
    // total to 28 + 15 + 4 = 47.
    for (int n = 1; n <= 15; ++n)
        rows.push_back ({ "loop_input_slot_" + std::to_string (n), "Input Loop " + std::to_string (n), 0, 100, 0.01f,
                          0, static_cast<ParameterId> (27 + n) });
    rows.insert (rows.end(), std::begin (expectedTail), std::end (expectedTail));
    return rows;
}

TEST (HostParameters, ProcessorRegistersTheFortySevenParametersOfTheTable)
{
    auto processor = test::makeProcessor();
    const auto& parameters = processor->getParameters();
    const auto expected = expectedTable();
    // Checking the expected size first catches an error in the table itself before it is compared
    // with the processor.
    ASSERT_EQ (expected.size(), 47u);
    ASSERT_EQ (parameters.size(), 47);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].identifier);
        // Every parameter must be an AudioParameterFloat, including the integer-step ones such as
        // Tape Stop and Note Mode.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[static_cast<int> (i)]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter, processor->getHostParameter (static_cast<uint8_t> (i)));

        EXPECT_EQ (parameter->getParameterID().toStdString(), expected[i].identifier);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100).toStdString(), expected[i].name);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, expected[i].minimum);
        EXPECT_EQ (range.end, expected[i].maximum);
        EXPECT_EQ (range.interval, expected[i].step);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is stored as given, even below the minimum.
        EXPECT_EQ (parameter->get(), expected[i].defaultValue);
        // Each host index is also checked for the id the processor maps it to, which differs from
        // the index on many rows.
        EXPECT_EQ (hostParameterToParameterId (static_cast<uint8_t> (i)), expected[i].id);
    }
}

TEST (HostParameters, HostIndexMapsOntoParameterIdsThatDifferOnlyInEightPlaces)
{
    // Host indices 2 to 7 permute ids 2 to 8, and indices 22 and 23 take ids 7 and 9 back from the
    // slots that moved.
    const std::pair<uint8_t, ParameterId> differing[] = {
        { 2, 5 }, { 3, 4 }, { 4, 3 }, { 5, 2 }, { 6, 8 }, { 7, 6 }, { 22, 7 }, { 23, 9 },
    };
    for (const auto& [index, id] : differing)
        EXPECT_EQ (hostParameterToParameterId (index), id) << int (index);

    for (uint8_t index : { 0, 1, 24, 25, 27, 28, 42, 43, 46 })
        EXPECT_EQ (hostParameterToParameterId (index), ParameterId (index)) << int (index);
    // Each index from 8 to 21 is shifted by two. For example, host 8 (Tape Bias) maps to id 10.
    for (uint8_t index = 8; index <= 21; ++index)
        EXPECT_EQ (hostParameterToParameterId (index), ParameterId (index + 2)) << int (index);

    // Past the last index at 46, the mapping yields no id.
    EXPECT_EQ (hostParameterToParameterId (47), std::nullopt);
    EXPECT_EQ (hostParameterToParameterId (255), std::nullopt);
}

TEST (HostParameters, WritesAreClampedToTheRangeAndOutOfRangeIndicesIgnored)
{
    auto processor = test::makeProcessor();

    // Out-of-range writes clamp to the range edges: 5 becomes pan 1, and -500 dB becomes -160.
    processor->setHostParameterValue (0, 5.0);
    EXPECT_EQ (processor->getHostPan(), 1.0f);
    processor->setHostParameterValue (1, -500.0);
    EXPECT_EQ (processor->getHostVolumeDb(), -160.0f);
    processor->setHostPanAndVolume (-0.25, 6.0);
    EXPECT_FLOAT_EQ (processor->getHostPan(), -0.25f);
    EXPECT_FLOAT_EQ (processor->getHostVolumeDb(), 6.0f);
    // Bass Freq accepts 48 unchanged because it lies within 24 to 60.
    processor->setHostParameterValue (10, 48.0);
    EXPECT_EQ (processor->getHostParameterValue (10), 48.0f);

    // Index 47 has no parameter, so the write is dropped and the read gives 0.
    processor->setHostParameterValue (47, 1.0);
    EXPECT_EQ (processor->getHostParameterValue (47), 0.0f);
    processor->beginParameterGesture (47); // nothing to do, nothing thrown
    processor->endParameterGesture (47);

    // Below its own minimum only until changed: the host's reset gives 20.
    auto* hpf = processor->getHostParameter (15);
    // Post HPF starts at its table default of 10, below its minimum of 20.
    EXPECT_EQ (hpf->get(), 10.0f);
    auto* asParameter = static_cast<juce::AudioProcessorParameter*> (hpf);
    // Setting the normalised default through the host path stores the range start rather than the
    // stored 10.
    asParameter->setValueNotifyingHost (asParameter->getDefaultValue());
    EXPECT_EQ (hpf->get(), 20.0f);
}

TEST (HostParameters, GlobalModeLabelsAndClamps)
{
    // The length modes run from 0 to 6. Any mode outside that range shows "UNQUANTIZED" and gives
    // zero beats, and mode 1 is 1/32 of a beat.
    EXPECT_EQ (lengthQuantizeLabel (0), "UNQUANTIZED");
    EXPECT_EQ (lengthQuantizeLabel (3), "1/8");
    EXPECT_EQ (lengthQuantizeLabel (6), "1");
    EXPECT_EQ (lengthQuantizeLabel (7), "UNQUANTIZED");
    EXPECT_EQ (lengthQuantizeBeats (1), 0.03125);
    EXPECT_EQ (lengthQuantizeBeats (6), 1.0);
    EXPECT_EQ (lengthQuantizeBeats (9), 0.0);
    EXPECT_EQ (clampLengthQuantizeMode (-3), 0);
    EXPECT_EQ (clampLengthQuantizeMode (9), 6);
    EXPECT_EQ (lengthQuantizeModeToInt (200), 6);

    // Rate-scale modes clamp to the range 0 to 3, and labels are shown here for 1, 3 and 4.
    EXPECT_EQ (rateScaleLabel (1), "Major scale");
    EXPECT_EQ (rateScaleLabel (3), "Music Interval");
    EXPECT_EQ (rateScaleLabel (4), "0.1 semitone");
    EXPECT_EQ (clampRateScaleMode (-1), 0);
    EXPECT_EQ (clampRateScaleMode (5), 3);
    EXPECT_EQ (rateScaleModeToInt (9), 3);
}

} // namespace
} // namespace kelo
