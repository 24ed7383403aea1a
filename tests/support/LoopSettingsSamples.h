#pragma once

// Loop settings in which every field holds a value of its own, inside every
// document's limits, so a test that writes and reads them notices a field
// that goes missing or lands on another.

#include "LoopSettingsKeys.h"

namespace kelo::test
{

inline LoopSettings distinctLoopSettings (double offset = 0.0)
{
    LoopSettings s;
    double next = 0.25 + offset;
    for (const auto& field : loopSettingsFields())
    {
        switch (field.kind)
        {
            case LoopSettingsField::Kind::mode: s.*field.mode = 1; break;
            case LoopSettingsField::Kind::flag: s.*field.flag = true; break;
            case LoopSettingsField::Kind::inputPercents:
                for (size_t i = 0; i < s.loopInputPercentByLoopNumber.size(); ++i)
                    s.loopInputPercentByLoopNumber[i] = 1.5 * double (i) + offset;
                break;
            default: s.*field.number = (next += 1.0); break;
        }
    }
    s.bufferKeepFilterCutoffHz = 440.5 + offset;
    s.tapeBassFrequencyHz = tapeBassHzFromNote (40);
    return s;
}

// The settings as one document writes them: equal objects, equal settings.
inline Json loopSettingsObject (const LoopSettings& settings, LoopSettingsDocument document)
{
    Json object = Json::object();
    writeLoopSettings (object, settings, document);
    return object;
}

} // namespace kelo::test
