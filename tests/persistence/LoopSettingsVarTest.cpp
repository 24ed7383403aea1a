// The table written as the framework's JSON values says what the table's
// own writer says: same keys, same order, same types, same values, in the
// framework's one-line and multi-line texts alike.

#include "LoopSettingsSamples.h"
#include "LoopSettingsVar.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

TEST (LoopSettingsVar, TheFrameworksTextReadsAsTheTablesObject)
{
    auto settings = test::distinctLoopSettings();
    settings.tapeBassFrequencyHz = 100.0; // short decimals: the framework's writer rounds to 15 places
    settings.midiChannelMode = 17;

    for (const auto document : { LoopSettingsDocument::state, LoopSettingsDocument::session, LoopSettingsDocument::presets })
    {
        juce::DynamicObject::Ptr object = new juce::DynamicObject();
        writeLoopSettings (*object, settings, document);
        const auto expected = test::loopSettingsObject (settings, document);

        for (const bool oneLine : { true, false })
        {
            const auto text = juce::JSON::toString (juce::var (object.get()), oneLine, 15).toStdString();
            const auto read = readJsonDocument (text);
            ASSERT_TRUE (read.ok()) << read.reason();
            EXPECT_EQ (read.value, expected) << text;
            EXPECT_EQ (read.value.dump(), expected.dump()); // the key order too
        }
    }
}

TEST (LoopSettingsVar, ScalarsAndSharesCanBeWrittenApart)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    writeLoopSettingsScalars (*object, {}, LoopSettingsDocument::session);
    object->setProperty ("loopNumber", 2);
    writeLoopInputPercents (*object, {}, LoopSettingsDocument::session);
    const auto& properties = object->getProperties();
    ASSERT_EQ (properties.size(), 34);
    EXPECT_EQ (properties.getName (32).toString(), "loopNumber");
    EXPECT_EQ (properties.getName (33).toString(), "loopInputPercentByLoopNumber");
}

} // namespace
} // namespace kelo
