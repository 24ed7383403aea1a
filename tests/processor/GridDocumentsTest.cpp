// The grid's patterns and tile assignments as JSON documents: written back
// as read, carried through the host state chunk, and read from malformed or
// hostile documents without failing.

#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

using Access = KELOProcessorTestAccess;

juce::var parse (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

std::string text (const juce::var& document)
{
    return juce::JSON::toString (document, true).toStdString();
}

std::unique_ptr<KELOProcessor> processorWithLoops (uint32_t highestNumber)
{
    auto p = test::makeProcessor();
    p->prepareToPlay (48000.0, 512);
    for (uint32_t n = 2; n <= highestNumber; ++n)
        EXPECT_TRUE (test::smallLoop (*p, n).has_value());
    return p;
}

constexpr const char* patterns =
    R"({"1":{"durationSeconds":0.5,"events":[{"timeSeconds":0.25,"type":2,"midiNote":0,"normalizedA":0.5,"normalizedB":0.0}]},)"
    R"("3":{"durationSeconds":2.0,"events":[{"timeSeconds":0.0,"type":0,"midiNote":60,"normalizedA":0.0,"normalizedB":0.0},)"
    R"({"timeSeconds":1.5,"type":1,"midiNote":60,"normalizedA":0.0,"normalizedB":0.0},)"
    R"({"timeSeconds":1.75,"type":3,"midiNote":0,"normalizedA":0.25,"normalizedB":0.75}]}})";

TEST (GridDocuments, PatternsAndAssignmentsAreWrittenAsTheyWereRead)
{
    auto p = processorWithLoops (3);
    p->gridPatternsFromJson (parse (patterns));
    EXPECT_EQ (text (p->gridPatternsToJson()), text (parse (patterns)));
    EXPECT_TRUE (Access::gridPattern (*p, 3).present);
    EXPECT_FALSE (Access::gridPattern (*p, 3).playing);

    const auto assignments = parse (R"({"0":3,"2":1,"15":2})");
    p->monomeLoopAssignmentsFromJson (assignments);
    EXPECT_EQ (text (p->monomeLoopAssignmentsToJson()), text (assignments));

    // Empty documents empty the grid state.
    p->gridPatternsFromJson (parse ("{}"));
    p->monomeLoopAssignmentsFromJson (parse ("{}"));
    EXPECT_EQ (text (p->gridPatternsToJson()), "{}");
    EXPECT_EQ (text (p->monomeLoopAssignmentsToJson()), "{}");
}

TEST (GridDocuments, TheHostStateCarriesBothDocuments)
{
    auto source = processorWithLoops (3);
    source->gridPatternsFromJson (parse (patterns));
    source->monomeLoopAssignmentsFromJson (parse (R"({"0":3,"1":2})"));
    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);

    auto restored = test::makeProcessor();
    restored->prepareToPlay (48000.0, 512);
    restored->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    EXPECT_EQ (text (restored->gridPatternsToJson()), text (parse (patterns)));
    EXPECT_EQ (text (restored->monomeLoopAssignmentsToJson()), text (parse (R"({"0":3,"1":2})")));
}

TEST (GridDocuments, MalformedPatternsAreSkippedEntryByEntry)
{
    struct Case { const char* document; const char* expected; };
    const Case cases[] = {
        { "[1,2]", "{}" },
        { "\"text\"", "{}" },
        { "null", "{}" },
        // Names read as leading numbers: "x" is tile 0, "2abc" tile 2; negative
        // tiles, tiles no grid has and values that are no objects are skipped.
        { R"({"x":{"durationSeconds":1,"events":[{"timeSeconds":0.5}]},"-1":{"durationSeconds":1,"events":[{"timeSeconds":0}]},)"
          R"("16":{"durationSeconds":1,"events":[{"timeSeconds":0}]},"99999999999999999999999":{"durationSeconds":1,"events":[{"timeSeconds":0}]},)"
          R"("2abc":{"durationSeconds":1,"events":[{"timeSeconds":0.25,"type":2,"normalizedA":0.5}]},"4":5,"5":{"events":"none"}})",
          R"({"0":{"durationSeconds":1.0,"events":[{"timeSeconds":0.5,"type":0,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0}]},)"
          R"("2":{"durationSeconds":1.0,"events":[{"timeSeconds":0.25,"type":2,"midiNote":0,"normalizedA":0.5,"normalizedB":0.0}]}})" },
        // Events: negative times and non-objects dropped, kinds and notes
        // limited, numbers in text count as missing (0), the order is by time.
        { R"({"1":{"durationSeconds":"3","events":[{"timeSeconds":-1},{"timeSeconds":"1"},7,)"
          R"({"timeSeconds":0.75,"type":9,"midiNote":300,"normalizedA":-2,"normalizedB":5},)"
          R"({"timeSeconds":0.5,"type":-4,"midiNote":-3},{"timeSeconds":0.6,"type":1e300,"midiNote":"60"}]}})",
          R"({"1":{"durationSeconds":0.75,"events":[{"timeSeconds":0.0,"type":0,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0},)"
          R"({"timeSeconds":0.5,"type":0,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0},)"
          R"({"timeSeconds":0.6,"type":3,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0},)"
          R"({"timeSeconds":0.75,"type":3,"midiNote":127,"normalizedA":-2.0,"normalizedB":5.0}]}})" },
        // Every event at 0 and no duration: a millisecond; the later of two
        // properties of one tile wins, also when it has no events.
        { R"({"3":{"events":[{"timeSeconds":0},{"timeSeconds":0,"type":1}]},"6":{"durationSeconds":1,"events":[{"timeSeconds":0}]},"6":{"events":[]}})",
          R"({"3":{"durationSeconds":0.001,"events":[{"timeSeconds":0.0,"type":0,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0},)"
          R"({"timeSeconds":0.0,"type":1,"midiNote":0,"normalizedA":0.0,"normalizedB":0.0}]}})" },
    };
    for (const auto& c : cases)
    {
        auto p = processorWithLoops (1);
        p->gridPatternsFromJson (parse (patterns)); // something to replace
        p->gridPatternsFromJson (parse (c.document));
        EXPECT_EQ (text (p->gridPatternsToJson()), text (parse (c.expected))) << c.document;
    }
}

TEST (GridDocuments, AnOversizedPatternKeepsItsEarliestEvents)
{
    juce::String document = R"({"0":{"durationSeconds":100,"events":[)";
    for (int i = 1500; i > 0; --i)
        document << R"({"timeSeconds":)" << i * 0.01 << "}" << (i > 1 ? "," : "");
    document << "]}}";
    auto p = processorWithLoops (1);
    p->gridPatternsFromJson (juce::JSON::parse (document));
    const auto pattern = Access::gridPattern (*p, 0);
    ASSERT_EQ (pattern.events.size(), maxGridPatternEvents);
    EXPECT_DOUBLE_EQ (pattern.events.front().timeSeconds, 0.01);
    EXPECT_DOUBLE_EQ (pattern.events.back().timeSeconds, 10.24);
    EXPECT_DOUBLE_EQ (pattern.durationSeconds, 100.0);
}

TEST (GridDocuments, AssignmentsKeepWholeNumbersOfExistingLoops)
{
    struct Case { const char* document; const char* expected; };
    const Case cases[] = {
        { R"([3])", "{}" },
        // Whole numbers by truncation; texts, booleans, objects, numbers of
        // no loop and tiles no grid has are dropped; "x" is tile 0 and,
        // coming later, replaces its first entry.
        { R"({"0":2.9,"1":"3","2":-4,"3":1e300,"4":7,"5":true,"6":{"n":1},"x":3,"-2":1,"16":1,"7":0.5,"8":2.9})",
          R"({"0":3,"8":2})" },
    };
    for (const auto& c : cases)
    {
        auto p = processorWithLoops (3);
        p->monomeLoopAssignmentsFromJson (parse (R"({"9":1})")); // something to replace
        p->monomeLoopAssignmentsFromJson (parse (c.document));
        EXPECT_EQ (text (p->monomeLoopAssignmentsToJson()), text (parse (c.expected))) << c.document;
    }
}

} // namespace
} // namespace kelo
