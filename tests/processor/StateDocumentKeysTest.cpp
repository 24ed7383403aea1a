// The host state's global state document stores a loop's settings under the
// keys and in the order of the one settings table, and reads back what the
// table writes: the state document and the table cannot drift apart.

#include "HostStateDocument.h"
#include "LoopSettingsSamples.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

// A parse failure is recorded as a non-fatal failure with its reason, and whatever value the
// result holds is still returned.
Json parse (const juce::String& text)
{
    auto read = readJsonDocument (text.toStdString());
    EXPECT_TRUE (read.ok()) << read.reason();
    return read.value;
}

// Controls are published by syncControlState before the document is built, and the published copy
// is what the object is compared with.
TEST (StateDocumentKeys, ALoopObjectIsTheTablesObjectBetweenItsNumberAndItsLfos)
{
    auto processor = test::makeProcessor();
    const auto loop = processor->getLoopHandles().at (0);
    processor->setLoopControls (loop, LoopControls (test::distinctLoopSettings()));
    processor->syncControlState();
    const auto published = processor->getPublishedLoopControls (loop);
    ASSERT_TRUE (published.has_value());

    const auto document = parse (buildGlobalStateJson (*processor));
    ASSERT_EQ (document["loops"].size(), 1u);
    auto object = document["loops"][0];

    std::vector<std::string> keys;
    // The test relies on items() following the order the keys were written in, not a sorted order.
    for (const auto& item : object.items())
        keys.push_back (item.key());
    // One key per settings field plus loopNumber and lfos; e.g. 20 fields would give 22 keys.
    ASSERT_EQ (keys.size(), loopSettingsFieldCount + 2);
    EXPECT_EQ (keys.front(), "loopNumber");
    EXPECT_EQ (keys.back(), "lfos");

    // With the two framing keys removed, the rest must equal the table's own object, compared as
    // whole Json values.
    object.erase ("loopNumber");
    object.erase ("lfos");
    EXPECT_EQ (object, test::loopSettingsObject (published->settings, LoopSettingsDocument::state));
}

TEST (StateDocumentKeys, WhatTheTableWritesIsReadIntoTheLoopsControls)
{
    auto processor = test::makeProcessor();
    const auto loop = processor->getLoopHandles().at (0);
    const auto wanted = test::distinctLoopSettings (0.5);

    // The element comes from the table, so the read path is checked against exactly what the write
    // path produces; loopNumber 1 names the processor's first loop.
    auto element = test::loopSettingsObject (wanted, LoopSettingsDocument::state);
    element["loopNumber"] = 1;
    Json document = Json::object();
    document["schemaVersion"] = globalStateSchemaVersion;
    document["loops"] = Json::array ({ element });

    applyGlobalStateJson (*processor, juce::String (document.dump()));
    processor->syncControlState();
    const auto published = processor->getPublishedLoopControls (loop);
    ASSERT_TRUE (published.has_value());
    // Both sides go through the table, so the settings are compared in document form.
    EXPECT_EQ (test::loopSettingsObject (published->settings, LoopSettingsDocument::state),
               test::loopSettingsObject (wanted, LoopSettingsDocument::state));
}

} // namespace
} // namespace kelo
