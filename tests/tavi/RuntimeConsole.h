#pragma once

// Listens to a runtime's two callbacks and runs chunks whose outcome is the
// one line they print, so Lua cases can be tables of code and text.

#include "LuaRuntime.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tavi::test
{

struct PrintCase
{
    const char* code;
    const char* printed;
};

class RuntimeConsole
{
public:
    explicit RuntimeConsole (LuaRuntime& runtime)
        : target (runtime)
    {
        target.setPrintCallback ([this] (const std::string& stream, const std::string& text) {
            (stream == "stdout" ? printed : notices).push_back (text);
        });
        target.setErrorCallback ([this] (const std::string& message) { errors.push_back (message); });
    }

    // The one line the chunk printed, "error: " and the message when it
    // failed, or the number of lines when it printed none or several.
    std::string printOf (const std::string& code)
    {
        printed.clear();
        const auto result = target.execute (code, "case");
        if (! result.ok)
            return "error: " + result.message;
        return printed.size() == 1 ? printed[0] : "(" + std::to_string (printed.size()) + " lines)";
    }

    void expectPrints (std::initializer_list<PrintCase> cases)
    {
        for (const auto& c : cases)
            EXPECT_EQ (printOf (c.code), c.printed) << c.code;
    }

    std::vector<std::string> printed;
    std::vector<std::string> notices;
    std::vector<std::string> errors;

private:
    LuaRuntime& target;
};

} // namespace tavi::test
