/*
 * Mirrors the table's Json writers for juce::DynamicObject. It walks loopSettingsFields in the
 * same order and skips the input shares in the scalar pass, just as the Json writer does, so both
 * produce the same keys in the same sequence.
 */
#include "LoopSettingsVar.h"

namespace kelo
{

void writeLoopSettingsScalars (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    using Kind = LoopSettingsField::Kind;
    for (const auto& field : loopSettingsFields())
    {
        const juce::Identifier key (field.key (document));
        switch (field.kind)
        {
            // Modes go in as int64 so the var holds an integer rather than a double, like the Json
            // writer's number. Every u32 fits in an int64.
            case Kind::mode: object.setProperty (key, static_cast<juce::int64> (settings.*field.mode)); break;
            case Kind::flag: object.setProperty (key, settings.*field.flag); break;
            case Kind::inputPercents: break;
            default: object.setProperty (key, settings.*field.number); break;
        }
    }
}

void writeLoopInputPercents (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    juce::Array<juce::var> inputs;
    for (const auto percent : settings.loopInputPercentByLoopNumber)
        inputs.add (percent);
    // Uses the same last-entry key as the Json writer. setProperty replaces an existing property
    // of that name.
    object.setProperty (loopSettingsFields().back().key (document), inputs);
}

void writeLoopSettings (juce::DynamicObject& object, const LoopSettings& settings, LoopSettingsDocument document)
{
    writeLoopSettingsScalars (object, settings, document);
    writeLoopInputPercents (object, settings, document);
}

} // namespace kelo
