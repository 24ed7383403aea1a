/*
 * Converts between the shared reader's Json values and juce::var. toVar walks a Json tree
 * recursively, turning objects into DynamicObject properties in their stored order and keeping
 * integers as int64. toJson goes the other way: it writes the var with the framework's JSON writer
 * and reads that text back through readJsonDocument, so the result obeys the same depth and format
 * rules as any document read from outside.
 */
#include "JsonVar.h"

#include <limits>

namespace kelo
{

std::string gridDocumentText (const juce::var& document)
{
    // true asks the framework's writer for all-on-one-line output, and 15 is the maximum number of
    // decimal places it writes for doubles.
    return juce::JSON::toString (document, true, 15).toStdString();
}

juce::var toVar (const Json& json)
{
    switch (json.type())
    {
        case Json::value_t::object:
        {
            juce::DynamicObject::Ptr object = new juce::DynamicObject();
            for (const auto& [key, value] : json.items())
                object->setProperty (juce::Identifier (juce::String::fromUTF8 (key.c_str())), toVar (value));
            return juce::var (object.get());
        }
        case Json::value_t::array:
        {
            juce::Array<juce::var> list;
            for (const auto& element : json)
                list.add (toVar (element));
            return juce::var (list);
        }
        case Json::value_t::string: return juce::String::fromUTF8 (json.get_ref<const std::string&>().c_str());
        case Json::value_t::boolean: return json.get<bool>();
        case Json::value_t::number_integer: return juce::var (static_cast<juce::int64> (json.get<int64_t>()));
        case Json::value_t::number_unsigned:
        {
            const auto value = json.get<uint64_t>();
            // Unsigned values up to int64's maximum stay integers. Larger ones, e.g. 2^64 - 1,
            // become doubles and lose their low bits.
            if (value <= static_cast<uint64_t> (std::numeric_limits<juce::int64>::max()))
                return juce::var (static_cast<juce::int64> (value));
            return juce::var (static_cast<double> (value));
        }
        case Json::value_t::number_float: return json.get<double>();
        // Null, binary and discarded values all become a void var.
        default: return {};
    }
}

Json toJson (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return {};
    auto read = readJsonDocument (gridDocumentText (value));
    // A refused text, such as one nested beyond the limit, gives null rather than a partial value.
    return read.ok() ? std::move (read.value) : Json();
}

} // namespace kelo
