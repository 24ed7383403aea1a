#pragma once

#include <juce_core/juce_core.h>

namespace kelo
{

// The named property of a JSON object as a number when it holds a double, an
// int or an int64; the fallback for anything else.
inline double readJsonNumber (const juce::var& object, const juce::Identifier& name, double fallback)
{
    if (! object.isObject())
        return fallback;

    const auto& value = object[name];
    if (value.isDouble() || value.isInt() || value.isInt64())
        return static_cast<double> (value);
    return fallback;
}

} // namespace kelo
