/*
 * Sets or removes one environment variable for a scope; the destructor restores the earlier value,
 * or removes the variable again if it was unset.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kelo::test
{

// Sets or clears an environment variable for one scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, std::optional<std::string> value) : name (variableName)
    {
        // The old value is copied before setenv can replace the storage getenv pointed into.
        if (const char* old = std::getenv (name))
            previous = old;
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // A null value removes the variable.
    ScopedEnvironment (const char* variableName, const char* value)
        : ScopedEnvironment (variableName, value != nullptr ? std::optional<std::string> (value) : std::nullopt)
    {
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the caller's name must outlive this object.
    const char* name;
    std::optional<std::string> previous;
};

} // namespace kelo::test
