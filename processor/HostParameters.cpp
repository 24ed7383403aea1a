/*
 * Builds a table of the host parameters that act on the selected loop, lazily and only once, and
 * maps host indices to parameter ids through it. The table position is the host index, but the id
 * column follows its own order: Start, at index 2, has id 5, so lookups always go through the
 * table. Also gives the beat values and labels of the length-quantise modes and the labels of the
 * rate-scale modes, clamping out-of-range modes.
 */
#include "HostParameters.h"

#include <algorithm>

namespace kelo
{
namespace
{

// 1/sqrt(2), the default Q of the bass filter and of both post filters.
constexpr float rootHalf = 0.70710677f;

std::array<HostParameterSpec, hostParameterCount> buildTable()
{
    // Fields are host index, identifier, name, minimum, maximum, step, default and parameter id.
    // Entries 0..27 are listed here, and indices 28..46 are filled in below.
    std::array<HostParameterSpec, hostParameterCount> table {{
        { 0, "loop_pan", "Pan", -1.0f, 1.0f, 0.001f, 0.0f, 0 },
        { 1, "loop_volume_db", "Volume", -160.0f, 12.0f, 0.01f, 0.0f, 1 },
        { 2, "loop_start_seconds", "Start", 0.0f, 60.0f, 0.0001f, 0.0f, 5 },
        { 3, "loop_length_seconds", "Length", 0.005f, 60.0f, 0.0001f, 60.0f, 4 },
        { 4, "loop_record_new", "Record New", 0.0f, 1.0f, 0.001f, 1.0f, 3 },
        { 5, "loop_record_keep", "Record Keep", 0.0f, 1.0f, 0.001f, 1.0f, 2 },
        { 6, "loop_reverb_send", "Reverb", 0.0f, 1.0f, 0.001f, 0.0f, 8 },
        { 7, "loop_rate", "Rate", -4.0f, 4.0f, 0.0001f, 1.0f, 6 },
        { 8, "loop_tape_bias", "Tape Bias", -2.0f, 2.0f, 0.001f, 0.0f, 10 },
        { 9, "loop_tape_gain", "Tape Gain", 0.0f, 16.0f, 0.001f, 0.0f, 11 },
        { 10, "loop_bass_freq", "Bass Freq", 24.0f, 60.0f, 1.0f, 36.0f, 12 },
        { 11, "loop_bass_boost", "Bass Boost", 0.0f, 24.0f, 0.01f, 0.0f, 13 },
        { 12, "loop_bass_q", "Bass Q", 0.25f, 4.0f, 0.001f, rootHalf, 14 },
        { 13, "loop_post_lpf_hz", "Post LPF", 20.0f, 18000.0f, 0.1f, 18000.0f, 15 },
        { 14, "loop_post_lpf_q", "Post LPF Q", 0.0f, 1.0f, 0.001f, rootHalf, 16 },
        { 15, "loop_post_hpf_hz", "Post HPF", 20.0f, 18000.0f, 0.1f, 10.0f, 17 },
        { 16, "loop_post_hpf_q", "Post HPF Q", 0.0f, 1.0f, 0.001f, rootHalf, 18 },
        { 17, "loop_note_attack", "Note Attack", 0.0f, 20.0f, 0.001f, 2.0f, 19 },
        { 18, "loop_note_decay", "Note Decay", 0.0f, 20.0f, 0.001f, 0.05f, 20 },
        { 19, "loop_note_sustain", "Note Sustain", 0.0f, 1.0f, 0.001f, 1.0f, 21 },
        { 20, "loop_note_release", "Note Release", 0.0f, 20.0f, 0.001f, 2.0f, 22 },
        { 21, "loop_note_start_percent", "Note Start %", 0.0f, 100.0f, 0.01f, 0.0f, 23 },
        { 22, "loop_fade_time_seconds", "Fade Time", 0.0f, 10.0f, 0.001f, 0.1f, 7 },
        { 23, "loop_tape_stop_mode", "Tape Stop", 0.0f, 3.0f, 1.0f, 0.0f, 9 },
        { 24, "loop_daw_sync_enabled", "DAW Sync", 0.0f, 1.0f, 1.0f, 0.0f, 24 },
        { 25, "loop_midi_channel_mode", "MIDI CH", 0.0f, 17.0f, 1.0f, 0.0f, 25 },
        { 26, "loop_note_mode", "Note Mode", 0.0f, 1.0f, 1.0f, 0.0f, 26 },
        { 27, "loop_record_mode", "Record Mode", 0.0f, 1.0f, 1.0f, 0.0f, 27 },
    }};

    // Input slots 1..15 take host indices 28..42 and use that same number as their parameter id;
    // each ranges 0..100 with default 0.
    for (uint8_t slot = 1; slot <= 15; ++slot)
    {
        const uint8_t index = static_cast<uint8_t> (27 + slot);
        table[index] = { index, "loop_input_slot_" + juce::String (slot), "Input Loop " + juce::String (slot),
                         0.0f, 100.0f, 0.01f, 0.0f, index };
    }

    // The last four indices, 43..46, also use their host index as their id.
    table[43] = { 43, "loop_reset_every_seconds", "Reset Every", 0.0f, 60.0f, 0.0001f, 0.0f, 43 };
    table[44] = { 44, "loop_reset_to_percent", "Reset To", 0.0f, 100.0f, 0.01f, 0.0f, 44 };
    table[45] = { 45, "loop_record_keep_freq", "Record Keep Freq", 0.0f, 20000.0f, 0.1f, 0.0f, 45 };
    table[46] = { 46, "loop_input_live", "Input Live", 0.0f, 100.0f, 0.01f, 100.0f, 46 };
    return table;
}

} // namespace

const std::array<HostParameterSpec, hostParameterCount>& hostParameterTable()
{
    // The function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe; later calls return the same table.
    static const auto table = buildTable();
    return table;
}

std::optional<ParameterId> hostParameterToParameterId (uint8_t hostIndex) noexcept
{
    if (hostIndex >= hostParameterCount)
        return std::nullopt;
    // Every index below 47 has an entry, so only indices from 47 up give nullopt.
    return hostParameterTable()[hostIndex].parameterId;
}

double lengthQuantizeBeats (uint8_t mode) noexcept
{
    static constexpr double beats[] = { 0.0, 0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0 };
    // Mode 0 and any mode above 6 return 0, meaning unquantised; mode 3 gives 0.125, which the
    // label table shows as 1/8.
    return mode <= 6 ? beats[mode] : 0.0;
}

juce::String lengthQuantizeLabel (uint8_t mode)
{
    static const char* const labels[] = { "UNQUANTIZED", "1/32", "1/16", "1/8", "1/4", "1/2", "1" };
    // An out-of-range mode falls back to the unquantised label, matching the 0 beats above.
    return mode <= 6 ? labels[mode] : labels[0];
}

// The clamp maps any int into 0..6, and lengthQuantizeModeToInt caps a stored byte at 6, so a
// round trip stays in range: -3 becomes 0, and 9 becomes 6.
uint8_t clampLengthQuantizeMode (int mode) noexcept { return static_cast<uint8_t> (std::clamp (mode, 0, 6)); }
int lengthQuantizeModeToInt (uint8_t mode) noexcept { return std::min<int> (mode, 6); }

juce::String rateScaleLabel (uint8_t mode)
{
    static const char* const labels[] = { "0.1 semitone", "Major scale", "Minor scale", "Music Interval" };
    // Rate-scale modes above 3 fall back to the first label, and the clamp and cap below keep
    // modes in 0..3 the same way.
    return mode <= 3 ? labels[mode] : labels[0];
}

uint8_t clampRateScaleMode (int mode) noexcept { return static_cast<uint8_t> (std::clamp (mode, 0, 3)); }
int rateScaleModeToInt (uint8_t mode) noexcept { return std::min<int> (mode, 3); }

} // namespace kelo
