/*
 * Checks the musicutil module in a CoreLua state whose fixture binds it to the global mu. Each
 * test runs a list of snippets in order in a fresh state and compares their show text. Integers
 * print bare and floats keep a decimal point, so 440.0 and 69 tell a frequency from a note number.
 * The cases cover name and frequency conversion, the scale and chord tables, building scales and
 * chords, Roman numeral chords and snapping notes to a set.
 */
#include "CoreLua.h"

#include <gtest/gtest.h>

namespace kelo::test
{
namespace
{

class MusicUtil : public CoreLuaTest
{
protected:
    // The setup must return true, because CoreLuaTest::SetUp asserts that run gives "true".
    MusicUtil()
        : CoreLuaTest ("mu = require 'musicutil' return true")
    {
    }
};

// Names put 60 in octave 3, matching n // 12 - 2, so 0 is C-2 and 127 (10 × 12 + 7) is G8; without
// the second argument only the letter is given. Frequencies follow 440 × 2^((n - 69) / 12), so 57
// and 81 give 220 and 880.
TEST_F (MusicUtil, NoteNamesAndFrequencies)
{
    // freq_to_note_num clamps to 0–127, and the change from 69 to 70 falls near 440 × 2^(1/24) ≈
    // 452.9. Intervals and ratios convert through 2^(i / 12) and 12 × log2(r), so 7 semitones give
    // 1.4983… and a ratio of 1.5 gives 7.0195….
    expectCases (lua,
                 {
                     { "return mu.note_num_to_name(60, true), mu.note_num_to_name(61, true)", "C3, C#3" },
                     { "return mu.note_num_to_name(0, true), mu.note_num_to_name(127, true), mu.note_num_to_name(70)",
                       "C-2, G8, A#" },
                     { "return mu.note_nums_to_names({ 59, 69 }, true), mu.note_nums_to_names({ 59, 69 })", "{B2,A3}, {B,A}" },
                     { "return mu.note_num_to_freq(69), mu.note_num_to_freq(60), mu.note_num_to_freq(0)",
                       "440.0, 261.6255653005986, 8.175798915643707" },
                     { "return mu.note_nums_to_freqs({ 57, 81 })", "{220.0,880.0}" },
                     { "return mu.freq_to_note_num(440), mu.freq_to_note_num(1), mu.freq_to_note_num(261.63)", "69, 0, 60" },
                     // Rounds to the nearest note: the boundary sits a quarter tone up.
                     { "return mu.freq_to_note_num(452), mu.freq_to_note_num(453.2)", "69, 70" },
                     { "return mu.freq_to_note_num(100000), mu.freq_to_note_num(0), mu.freq_to_note_num(-5)", "127, 0, 0" },
                     { "return mu.freqs_to_note_nums({ 220, 880 })", "{57,81}" },
                     { "return mu.interval_to_ratio(12), mu.interval_to_ratio(7), mu.interval_to_ratio(-12)",
                       "2.0, 1.4983070768766815, 0.5" },
                     { "return mu.ratio_to_interval(2), mu.ratio_to_interval(1.5), mu.ratio_to_interval(0.25)",
                       "12.0, 7.019550008653875, -24.0" },
                     { "return mu.intervals_to_ratios({ 0, 24 }), mu.ratios_to_intervals({ 1, 4 })", "{1.0,4.0}, {0.0,24.0}" },
                 });
}

// The tables hold 41 scales, 27 chords and 9 degree rows. Each scale keeps one chord list per
// interval, octave included, so Major has 8 lists for 8 intervals. The counting case checks that
// all 41 end on 12 and have as many lists as intervals.
TEST_F (MusicUtil, TablesHoldEveryRow)
{
    // A degree row carries 14 labels, seven triads then seven sevenths; this is the order
    // DegreeChordsStayInTheirScale relies on, and label 8 of row 3 uses the natural sign.
    expectCases (lua,
                 {
                     { "return #mu.NOTE_NAMES, #mu.SCALES, #mu.CHORDS, #mu.SCALE_CHORD_DEGREES", "12, 41, 27, 9" },
                     { "return mu.SCALES[1]", "{alt_names={Ionian},chords={{1,2,3,4,5,6,7,14},{14,15,17,18,19,20,21,22,23},"
                                              "{14,15,17,19},{1,2,3,4,5},{1,2,4,8,9,10,11,14,15},{14,15,17,19,21,22},"
                                              "{24,26},{1,2,3,4,5,6,7,14}},intervals={0,2,4,5,7,9,11,12},name=Major}" },
                     { "return mu.SCALES[2].alt_names, mu.SCALES[41].name, #mu.SCALES[41].intervals", "{Minor,Aeolian}, Chromatic, 13" },
                     // Its intervals are unsorted; chords still follow the membership rule.
                     { "local s = mu.SCALES[39] return s.name, s.intervals, s.chords", "In Sen Pou, {0,1,5,2,8,12}, {{},{1,3},{17,18},{24,26},{},{}}" },
                     { "return mu.CHORDS[16], mu.CHORDS[8].alt_names", "{alt_names={MinMaj7},intervals={0,3,7,11},name=Minor Major 7}, {}" },
                     { "return mu.CHORDS[27].name, mu.CHORDS[27].alt_names[1]", "Augmented Major 7, Maj7#5" },
                     { "local n = 0 for _, s in ipairs(mu.SCALES) do if s.intervals[#s.intervals] == 12 and #s.chords == #s.intervals "
                       "then n = n + 1 end end return n",
                       "41" },
                     { "return mu.SCALE_CHORD_DEGREES[3].name, #mu.SCALE_CHORD_DEGREES[3].chords, mu.SCALE_CHORD_DEGREES[3].chords[8]",
                       "Harmonic Minor, 14, i\u266e7" },
                 });
}

// Every degree chord of every mode, built in C, uses only the mode's notes:
// the Roman table, the numeral reader and both interval tables agree.
TEST_F (MusicUtil, DegreeChordsStayInTheirScale)
{
    // For each of the nine rows it builds one octave on 60 and keeps its pitch classes. It then
    // asks for 14 chords: indexes 1–7 give triads and 8–14 give sevenths on degrees (index - 1) %
    // 7 + 1. A chord fails if it is nil, is not 3 or 4 notes long as required, or has a note
    // outside the scale. Failures collect as the row name plus the chord label, so an empty table
    // passes.
    EXPECT_EQ (lua.run (R"(
        local bad = {}
        for _, row in ipairs(mu.SCALE_CHORD_DEGREES) do
            local scale = mu.generate_scale(60, row.name, 1)
            local pcs = {}
            for _, n in ipairs(scale) do pcs[n % 12] = true end
            for index = 1, 14 do
                local chord = mu.generate_chord_scale_degree(60, row.name, (index - 1) % 7 + 1, index > 7)
                local ok = chord ~= nil and #chord == (index > 7 and 4 or 3)
                for _, n in ipairs(chord or {}) do ok = ok and pcs[n % 12] end
                if not ok then bad[#bad + 1] = row.name .. " " .. row.chords[index] end
            end
        end
        return bad)"),
               "{}");
}

// Two octaves of major give 15 notes, the top note shared; 1.5 gives 11 notes ending at 77. Types
// match names regardless of case ('IONIAN', 'major') or a 1-based index, so 2 is minor. Notes stop
// at 127, so 120 in major gives five notes, and 20 chromatic octaves from 0 are cut to 128.
TEST_F (MusicUtil, Scales)
{
    // In Sen Pou comes out in its table order, with 72 once between the two octaves, so two
    // octaves give 11 notes. A root outside 0–127, a string root, an unknown name or an index
    // outside 1–41 gives nil. generate_scale_of_length carries on past the octave until it has the
    // count asked for, 8 by default.
    expectCases (lua,
                 {
                     { "return mu.generate_scale(60, 'major', 1)", "{60,62,64,65,67,69,71,72}" },
                     { "return mu.generate_scale(60, 'major', 2)", "{60,62,64,65,67,69,71,72,74,76,77,79,81,83,84}" },
                     { "return mu.generate_scale(60), mu.generate_scale(60, 'IONIAN')",
                       "{60,62,64,65,67,69,71,72}, {60,62,64,65,67,69,71,72}" },
                     { "return mu.generate_scale(57, 'minor'), mu.generate_scale(57, 2)",
                       "{57,59,60,62,64,65,67,69}, {57,59,60,62,64,65,67,69}" },
                     { "return mu.generate_scale(60, 'blues', 1), mu.generate_scale(60, 'byzantine', 1)",
                       "{60,63,65,66,67,70,72}, {60,61,63,65,67,68,71,72}" },
                     { "return mu.generate_scale(60, 'In Sen Pou', 2)", "{60,61,65,62,68,72,73,77,74,80,84}" },
                     { "return mu.generate_scale(60, 'major', 1.5)", "{60,62,64,65,67,69,71,72,74,76,77}" },
                     { "return mu.generate_scale(120, 'major', 2)", "{120,122,124,125,127}" },
                     { "return mu.generate_scale(0, 'chromatic', 20)[128], #mu.generate_scale(0, 'chromatic', 20)", "127, 128" },
                     { "return mu.generate_scale(128), mu.generate_scale(-1), mu.generate_scale('60')", "nil, nil, nil" },
                     { "return mu.generate_scale(60, 'nope'), mu.generate_scale(60, 42), mu.generate_scale(60, 0)", "nil, nil, nil" },
                     { "return mu.generate_scale_of_length(60, 'minor pentatonic', 8)", "{60,63,65,67,70,72,75,77}" },
                     { "return mu.generate_scale_of_length(60, 1), mu.generate_scale_of_length(60, 1, 3)",
                       "{60,62,64,65,67,69,71,72}, {60,62,64}" },
                     // No default type and no root check, unlike generate_scale.
                     { "return mu.generate_scale_of_length(60), mu.generate_scale_of_length(-12, 1, 3)", "nil, {-12,-10,-8}" },
                 });
}

// The third argument inverts: 1 moves the root up an octave, so Minor 7 on 60 becomes 63, 67, 70,
// 72. 5 on a three-note major chord gives the second inversion 67, 72, 76, and -1 leaves root
// position. The type defaults to Major and takes alternative names ('maj7') or an index (12 gives
// 60, 64, 68).
TEST_F (MusicUtil, Chords)
{
    // On 120 the uninverted Major 13 is cut to 120, 124, 127, while inversion 9 returns 132 and
    // 136. G as 55 or 67 gives the same nine types in C major, the default key. B gives the two
    // diminished types and C# (61) none, and a bad root or key gives nil.
    expectCases (lua,
                 {
                     { "return mu.generate_chord(60, 'Minor 7', 1)", "{63,67,70,72}" },
                     { "return mu.generate_chord(60), mu.generate_chord(60, 'maj7'), mu.generate_chord(60, 12)",
                       "{60,64,67}, {60,64,67,71}, {60,64,68}" },
                     { "return mu.generate_chord(60, 'major', 5), mu.generate_chord(60, 'major', -1)", "{67,72,76}, {60,64,67}" },
                     { "return mu.generate_chord(120, 'Major 13'), mu.generate_chord(120, 'Major 13', 9)",
                       "{120,124,127}, {127,132,136}" },
                     { "return mu.generate_chord(128), mu.generate_chord(60, 'nope'), mu.generate_chord(60, 28)", "nil, nil, nil" },
                     { "return mu.chord_types_for_note(67, 60, 'major')",
                       "{Major,Major 6,Major 69,Dominant 7,Ninth,Eleventh,Thirteenth,Sus4,Seventh sus4}" },
                     { "return mu.chord_types_for_note(55, 60), mu.chord_types_for_note(71, 60)",
                       "{Major,Major 6,Major 69,Dominant 7,Ninth,Eleventh,Thirteenth,Sus4,Seventh sus4}, {Diminished,Half Diminished 7}" },
                     { "return mu.chord_types_for_note(61, 60, 'major')", "{}" },
                     { "return mu.chord_types_for_note(60, 128), mu.chord_types_for_note(60, 60, 'nope')", "nil, nil" },
                 });
}

// The numeral picks the degree in the given scale, and its case picks major or minor quality
// unless a mark decides: I7 gives 60, 64, 67, 70 but i7 gives 60, 63, 67, 70, while IVM7 and ivM7
// agree. °, º and * give the same triad on B. ø and Ø add A (81) on top, and o7 adds 80. ♮7 builds
// a minor-major seventh on i of harmonic minor.
TEST_F (MusicUtil, RomanNumerals)
{
    // Mixed case, unknown numerals, unread trailing text and a degree the scale lacks (vii in
    // five-note major pentatonic) all give nil. A letter after the mark inverts: b moves the
    // lowest note up an octave (V7b: 71, 74, 77, 79) and c the lowest two (Vc: 74, 79, 83).
    // generate_chord_scale_degree treats 0 as 1 and 9 as 7 (71, 74, 77). whole tone gives nil just
    // as an unknown name does.
    expectCases (lua,
                 {
                     { "return mu.generate_chord_roman(60, 'Major', 'V7')", "{67,71,74,77}" },
                     { "return mu.generate_chord_roman(60, 'Major'), mu.generate_chord_roman(60, 'Major', 'ii')",
                       "{60,64,67}, {62,65,69}" },
                     { "return mu.generate_chord_roman(60, 1, 'vii\u00b0'), mu.generate_chord_roman(60, 1, 'vii\u00ba'), "
                       "mu.generate_chord_roman(60, 1, 'vii*')",
                       "{71,74,77}, {71,74,77}, {71,74,77}" },
                     { "return mu.generate_chord_roman(60, 1, 'vii\u00f87'), mu.generate_chord_roman(60, 1, 'vii\u00d87'), "
                       "mu.generate_chord_roman(60, 1, 'viio7')",
                       "{71,74,77,81}, {71,74,77,81}, {71,74,77,80}" },
                     { "return mu.generate_chord_roman(60, 'harmonic minor', 'i\u266e7'), "
                       "mu.generate_chord_roman(60, 'harmonic minor', 'III+M7'), mu.generate_chord_roman(60, 1, 'III+')",
                       "{60,63,67,71}, {63,67,71,74}, {64,68,72}" },
                     { "return mu.generate_chord_roman(60, 1, 'IVM7'), mu.generate_chord_roman(60, 1, 'ivM7'), "
                       "mu.generate_chord_roman(60, 1, 'I7'), mu.generate_chord_roman(60, 1, 'i7')",
                       "{65,69,72,76}, {65,69,72,76}, {60,64,67,70}, {60,63,67,70}" },
                     { "return mu.generate_chord_roman(60, 1, 'I6'), mu.generate_chord_roman(60, 1, 'I6-9'), "
                       "mu.generate_chord_roman(60, 1, 'i6-9'), mu.generate_chord_roman(60, 1, 'I69')",
                       "{60,64,67,69}, {60,64,67,69,74}, {60,63,67,69,74}, {60,64,67}" },
                     { "return mu.generate_chord_roman(60, 1, 'vi9'), mu.generate_chord_roman(60, 1, 'IV11'), "
                       "mu.generate_chord_roman(60, 1, 'V13')",
                       "{69,72,76,79,83}, {65,69,72,76,79,82}, {67,71,74,78,81,84,88}" },
                     // "+M" is a mark string of its own; without a 7 nothing matches it.
                     { "return mu.generate_chord_roman(60, 1, 'I+M'), mu.generate_chord_roman(60, 1, 'I+7'), "
                       "mu.generate_chord_roman(60, 1, 'I05')",
                       "{60,64,67}, {60,64,68,70}, {60,64,67}" },
                     { "return mu.generate_chord_roman(60, 1, 'Vc'), mu.generate_chord_roman(60, 1, 'V7b'), "
                       "mu.generate_chord_roman(60, 1, 'I6-9g')",
                       "{74,79,83}, {71,74,77,79}, {74,72,76,79,81}" },
                     { "return mu.generate_chord_roman(60, 1, 'Iv'), mu.generate_chord_roman(60, 1, 'viii'), "
                       "mu.generate_chord_roman(60, 1, 'X'), mu.generate_chord_roman(60, 1, '')",
                       "nil, nil, nil, nil" },
                     { "return mu.generate_chord_roman(60, 1, 'V7z'), mu.generate_chord_roman(60, 1, 'V-'), "
                       "mu.generate_chord_roman(60, 1, 'V7-9-9'), mu.generate_chord_roman(60, 1, 'V0')",
                       "nil, nil, nil, {67,71,74}" },
                     { "return mu.generate_chord_roman(128, 1, 'I'), mu.generate_chord_roman(60, 'nope', 'I'), "
                       "mu.generate_chord_roman(60, 'major pentatonic', 'vii')",
                       "nil, nil, nil" },
                     { "return mu.generate_chord_scale_degree(60, 'major', 5, true), mu.generate_chord_scale_degree(60, 'major', 9)",
                       "{67,71,74,77}, {71,74,77}" },
                     { "return mu.generate_chord_scale_degree(60, 'ionian', 0), mu.generate_chord_scale_degree(60, 'minor', 1, true)",
                       "{60,64,67}, {60,63,67,70}" },
                     { "return mu.generate_chord_scale_degree(60, 'whole tone', 1), mu.generate_chord_scale_degree(60, 'nope', 1)",
                       "nil, nil" },
                 });
}

// The nearest entry wins: 5 against 0, 4, 7 is 1 from 4 and 2 from 7, so 4. Notes past either end
// go to that end, the tie at 2 between 0 and 4 goes to 0, and an empty array returns the note
// unchanged.
TEST_F (MusicUtil, Snapping)
{
    // snap_notes_to_array rewrites the given table and returns that same table: 1, 5, 6, 12 become
    // 0, 4, 7, 7.
    expectCases (lua,
                 {
                     { "local a = { 0, 4, 7 } return mu.snap_note_to_array(5, a), mu.snap_note_to_array(6, a), "
                       "mu.snap_note_to_array(-3, a), mu.snap_note_to_array(9, a), mu.snap_note_to_array(7, a)",
                       "4, 7, 0, 7, 7" },
                     { "return mu.snap_note_to_array(2, { 0, 4 }), mu.snap_note_to_array(99, { 5 }), mu.snap_note_to_array(3, {})",
                       "0, 5, 3" },
                     { "local notes = { 1, 5, 6, 12 } local same = mu.snap_notes_to_array(notes, { 0, 4, 7 }) == notes "
                       "return notes, same",
                       "{0,4,7,7}, true" },
                 });
}

} // namespace
} // namespace kelo::test
