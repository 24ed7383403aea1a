#pragma once

// Reading back the JSON documents a test wrote.

#include "JsonDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo::test
{

// The document the text holds; a text that does not read fails the test,
// naming its start.
inline Json parseJson (const std::string& text)
{
    auto read = readJsonDocument (text);
    EXPECT_TRUE (read.ok()) << text.substr (0, 200);
    return read.value;
}

// An object's keys in their order in the document.
inline std::vector<std::string> keysOf (const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back (item.key());
    return keys;
}

} // namespace kelo::test
