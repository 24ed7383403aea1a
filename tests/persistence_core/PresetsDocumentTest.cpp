// presets.json as text: the forgiving reader (defaults, limits, malformed
// presets skipped, extra entries ignored, damaged and hostile texts), and
// the writer's round trip.

#include "PresetsDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo
{
namespace
{

// A preset with the given "global" members and one loop with the given
// members.
std::string preset (const std::string& global, const std::string& loop = "")
{
    // preset (R"("a":1)") gives {"name":"x","global":{"a":1},"loops":[{}]}, with the loop members
    // placed inside the single loop object.
    return R"({"name":"x","global":{)" + global + R"(},"loops":[{)" + loop + "}]}";
}

// Repeats element count times, comma-separated in brackets, so array ("1", 3) gives "[1,1,1]".
std::string array (const std::string& element, int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + element;
    return text + "]";
}

// Checks the marks of a default slot: its positional name, 120 BPM, exactly one loop with 60 s of
// allocation and length, and MIDI channel mode 1.
void expectDefaultSlot (const PresetSlot& slot, unsigned index)
{
    EXPECT_EQ (slot.name, presetSlotName (index));
    EXPECT_EQ (slot.globals.quantizeBpm, 120.0);
    ASSERT_EQ (slot.loops.size(), 1u);
    EXPECT_EQ (slot.loops[0].allocationSeconds, 60.0);
    EXPECT_EQ (slot.loops[0].settings.loopLengthSeconds, 60.0);
    EXPECT_EQ (slot.loops[0].settings.midiChannelMode, 1u);
}

// Whatever stops the root from being an array (empty, malformed, too deep, invalid UTF-8 or a
// valid non-array), arrayRoot is false, refusal starts with the reason, and every one of
// presetSlotCount slots is the default.
TEST (PresetsDocument, TextsThatAreNoArrayGiveSixteenDefaultSlots)
{
    const struct
    {
        std::string text;
        const char* refusal;
    } cases[] = {
        { "", "empty" },
        { "{}", "not an array" },
        { "[1, 2", "malformed" },
        { "[1e999]", "malformed" },
        { std::string (200000, '['), "nested_too_deep" },
        { "\"presets\"", "not an array" },
        { std::string ("[\"\xff\"]"), "malformed" },
    };
    for (const auto& c : cases)
    {
        const auto read = readPresetsText (c.text);
        EXPECT_FALSE (read.arrayRoot);
        // A starts-with test, since malformed refusals carry the parser's detail after the word.
        EXPECT_EQ (read.refusal.rfind (c.refusal, 0), 0u) << read.refusal;
        ASSERT_EQ (read.slots.size(), presetSlotCount);
        for (unsigned i = 0; i < presetSlotCount; ++i)
            expectDefaultSlot (read.slots[i], i);
    }
}

TEST (PresetsDocument, MalformedPresetsKeepTheirDefaultAndTheRestAreRead)
{
    const std::string good = preset (R"("input_db": -3)");
    // Entry 0 is valid, entries 1 to 5 each break one shape rule, and entry 6 is well formed but
    // has an empty loop list.
    const std::string text = "[" + good + ","                              // 0
                             + R"({"global":[],"loops":[]},)"              // 1: global an array
                             + R"({"global":{},"loops":{}},)"              // 2: loops an object
                             + R"({"global":{},"loops":[{}, 3]},)"         // 3: a loop that is a number
                             + R"({"loops":[]},)"                          // 4: no global
                             + R"(7,)"                                     // 5: not an object
                             + R"({"name":"mine","global":{},"loops":[]})" // 6: no loops at all
                             + "]";
    const auto read = readPresetsText (text);
    ASSERT_TRUE (read.arrayRoot);
    // entries counts every element, bad ones included, and malformed lists the indices of the
    // refused ones in order.
    EXPECT_EQ (read.entries, 7u);
    EXPECT_EQ (read.malformed, (std::vector<unsigned> { 1, 2, 3, 4, 5 }));
    EXPECT_FALSE (read.extraEntries);

    EXPECT_EQ (read.slots[0].globals.inputDb, -3.0);
    // Refused entries keep their default slot, and slots 7 to 15, which the array never reached,
    // are defaults too.
    for (unsigned i : { 1u, 2u, 3u, 4u, 5u, 7u, 15u })
        expectDefaultSlot (read.slots[i], i);

    // An empty loop list becomes the default loop; the name is positional.
    expectDefaultSlot (read.slots[6], 6);
    // Index 6 gives "Preset 07", so the number is one-based and padded to two digits, and the
    // entry's own "mine" is not used.
    EXPECT_EQ (read.slots[6].name, "Preset 07");
    // A loop object without "midi_channel_mode" starts from a fresh entry.
    EXPECT_EQ (read.slots[0].loops[0].settings.midiChannelMode, 0u);
}

// With twenty valid presets the first 16 fill the slots, entries still counts 20, and extraEntries
// is set.
TEST (PresetsDocument, TheFirstSixteenOfTwentyAreRead)
{
    const auto read = readPresetsText (array (preset (R"("wet_db": -1)"), 20));
    EXPECT_EQ (read.entries, 20u);
    EXPECT_TRUE (read.extraEntries);
    EXPECT_TRUE (read.malformed.empty());
    for (const auto& slot : read.slots)
        EXPECT_EQ (slot.globals.wetDb, -1.0);

    // An empty array is still an array root, with no entries and nothing extra.
    const auto empty = readPresetsText ("[]");
    EXPECT_TRUE (empty.arrayRoot);
    EXPECT_EQ (empty.entries, 0u);
    EXPECT_FALSE (empty.extraEntries);
}

// presetFromJson reads one preset for a slot index. Modes truncate toward zero and clamp, so
// length_quantize_mode stays within 0..6 and rate_scale_mode tops out at 3. Flags take only real
// booleans, and the threshold clamps to -120..0. A mistyped value takes its default: 0, false,
// -120 dB, 120 BPM or 0.7 Hz.
TEST (PresetsDocument, GlobalValuesAreLimitedAndMistypedOnesDefault)
{
    const struct
    {
        const char* member;
        double expected;
        double (*field) (const PresetGlobals&);
    } cases[] = {
        { R"("length_quantize_mode": 9)", 6, [] (const PresetGlobals& g) { return double (g.lengthQuantizeMode); } },
        { R"("length_quantize_mode": -2)", 0, [] (const PresetGlobals& g) { return double (g.lengthQuantizeMode); } },
        { R"("length_quantize_mode": 2.9)", 2, [] (const PresetGlobals& g) { return double (g.lengthQuantizeMode); } },
        { R"("length_quantize_mode": "3")", 0, [] (const PresetGlobals& g) { return double (g.lengthQuantizeMode); } },
        { R"("length_quantize_mode": 1e308)", 6, [] (const PresetGlobals& g) { return double (g.lengthQuantizeMode); } },
        { R"("rate_scale_mode": 7)", 3, [] (const PresetGlobals& g) { return double (g.rateScaleMode); } },
        { R"("record_chain_enabled": 1)", 0, [] (const PresetGlobals& g) { return double (g.recordChainEnabled); } },
        { R"("record_chain_enabled": true)", 1, [] (const PresetGlobals& g) { return double (g.recordChainEnabled); } },
        { R"("auto_truncation_enabled": "true")", 0, [] (const PresetGlobals& g) { return double (g.autoTruncationEnabled); } },
        { R"("record_threshold_db": 6)", 0, [] (const PresetGlobals& g) { return g.recordThresholdDb; } },
        { R"("record_threshold_db": -200)", -120, [] (const PresetGlobals& g) { return g.recordThresholdDb; } },
        { R"("record_threshold_db": false)", -120, [] (const PresetGlobals& g) { return g.recordThresholdDb; } },
        { R"("quantize_bpm": 0.4)", 0.4, [] (const PresetGlobals& g) { return g.quantizeBpm; } }, // applying limits it
        { R"("quantize_bpm": null)", 120, [] (const PresetGlobals& g) { return g.quantizeBpm; } },
        { R"("reverb_damping_hz": 1234)", 1234, [] (const PresetGlobals& g) { return g.reverbDampingHz; } },
        { R"("reverb_mod_frequency_hz": {})", 0.7, [] (const PresetGlobals& g) { return g.reverbModFrequencyHz; } },
    };
    for (const auto& c : cases)
    {
        const auto slot = presetFromJson (readJsonDocument (preset (c.member)).value, 0);
        ASSERT_TRUE (slot.has_value()) << c.member;
        EXPECT_EQ (c.field (slot->globals), c.expected) << c.member;
    }
}

// An allocation at or below zero, or of the wrong type, becomes 60. Any positive value is kept
// unlimited, however small or large.
TEST (PresetsDocument, AllocationSecondsNotAboveZeroGiveSixtyAndHugeOnesStay)
{
    const struct
    {
        const char* value;
        double expected;
    } cases[] = { { "0", 60.0 }, { "-5", 60.0 }, { "0.001", 0.001 }, { "\"9\"", 60.0 }, { "1e300", 1e300 } };
    for (const auto& c : cases)
    {
        const auto slot = presetFromJson (readJsonDocument (preset ("", std::string ("\"allocation_seconds\": ") + c.value)).value, 0);
        ASSERT_TRUE (slot.has_value());
        EXPECT_EQ (slot->loops[0].allocationSeconds, c.expected) << c.value;
    }
}

// Sixteen slots whose values depend on the index are written, read back and compared field by
// field. Loop counts cycle 0, 1, 2, so empty loop lists are covered.
TEST (PresetsDocument, SlotsWrittenAndReadBackAreTheSame)
{
    std::vector<PresetSlot> slots;
    for (unsigned i = 0; i < presetSlotCount; ++i)
    {
        auto slot = defaultPresetSlot (i);
        slot.globals.lengthQuantizeMode = static_cast<uint8_t> (i % 7);
        slot.globals.rateScaleMode = static_cast<uint8_t> (i % 4);
        slot.globals.recordChainEnabled = i % 2 == 0;
        // -0.1 * i, i / 3.0 and 1.0 / 3.0 have no exact decimal form, so exact equality after
        // reading shows the writer prints doubles with enough digits to restore the same value.
        slot.globals.recordThresholdDb = -0.1 * i;
        slot.globals.quantizeBpm = 60.0 + i / 3.0;
        slot.globals.reverbShimmerPercent = 1.0 / 3.0;
        slot.loops.resize (i % 3); // 0 loops reads back as the default loop
        for (size_t l = 0; l < slot.loops.size(); ++l)
        {
            auto& loop = slot.loops[l];
            loop.allocationSeconds = 0.005 + l;
            // The literal has more digits than a double keeps, so what round-trips is the stored
            // double, not the decimal text.
            loop.settings.pan = -0.123456789012345678;
            loop.settings.tapeStopMode = 3;
            loop.settings.midiChannelMode = 17;
            loop.settings.dawSyncEnabled = true;
            // 20 Hz is the keep filter's lowest allowed cut-off, so this checks that a boundary
            // value survives the reader's limit.
            loop.settings.bufferKeepFilterCutoffHz = 20.0;
            loop.settings.loopInputPercentByLoopNumber[15] = 99.5;
        }
        slots.push_back (slot);
    }

    const auto text = writePresetsText (slots);
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos);
    // A match at index 1 means the first preset starts right after the opening bracket, with no
    // whitespace and the global keys in this order.
    EXPECT_EQ (text.find (R"({"name":"Preset 01","global":{"length_quantize_mode":0,"rate_scale_mode":0,)"
                          R"("record_chain_enabled":true,"auto_truncation_enabled":false,"record_threshold_db":)"),
               1u);

    const auto read = readPresetsText (text);
    ASSERT_TRUE (read.arrayRoot);
    EXPECT_EQ (read.entries, 16u);
    for (unsigned i = 0; i < presetSlotCount; ++i)
    {
        const auto& a = slots[i];
        const auto& b = read.slots[i];
        EXPECT_EQ (b.name, a.name);
        EXPECT_EQ (b.globals.lengthQuantizeMode, a.globals.lengthQuantizeMode);
        EXPECT_EQ (b.globals.rateScaleMode, a.globals.rateScaleMode);
        EXPECT_EQ (b.globals.recordChainEnabled, a.globals.recordChainEnabled);
        EXPECT_EQ (b.globals.recordThresholdDb, a.globals.recordThresholdDb);
        EXPECT_EQ (b.globals.quantizeBpm, a.globals.quantizeBpm);
        EXPECT_EQ (b.globals.reverbShimmerPercent, a.globals.reverbShimmerPercent);
        // An empty loop list reads back as one default loop; any other list keeps its length.
        ASSERT_EQ (b.loops.size(), a.loops.empty() ? 1u : a.loops.size()) << i;
        if (a.loops.empty())
        {
            EXPECT_EQ (b.loops[0].settings.midiChannelMode, 1u); // the default loop
            continue;
        }
        for (size_t l = 0; l < a.loops.size(); ++l)
        {
            EXPECT_EQ (b.loops[l].allocationSeconds, a.loops[l].allocationSeconds);
            EXPECT_EQ (b.loops[l].settings.pan, a.loops[l].settings.pan);
            EXPECT_EQ (b.loops[l].settings.tapeStopMode, 3u);
            EXPECT_EQ (b.loops[l].settings.midiChannelMode, 17u);
            EXPECT_TRUE (b.loops[l].settings.dawSyncEnabled);
            EXPECT_EQ (b.loops[l].settings.loopInputPercentByLoopNumber, a.loops[l].settings.loopInputPercentByLoopNumber);
        }
    }
}

// presetToJson clamps modes as it writes, 200 to 6 and 9 to 3, the same upper limits the reader
// applies.
TEST (PresetsDocument, ModesBeyondTheirRangeAreWrittenLimited)
{
    auto slot = defaultPresetSlot (0);
    slot.globals.lengthQuantizeMode = 200;
    slot.globals.rateScaleMode = 9;
    const auto object = presetToJson (slot);
    EXPECT_EQ (object["global"]["length_quantize_mode"], 6);
    EXPECT_EQ (object["global"]["rate_scale_mode"], 3);
}

} // namespace
} // namespace kelo
