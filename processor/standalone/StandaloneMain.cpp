// The standalone application's entry: it checks for a display before the
// framework's application creates its window, then runs that application.

#include "DisplayCheck.h"

#include <juce_events/juce_events.h>

#include <cstdio>

// Defined by the framework's standalone wrapper (its own application class).
juce::JUCEApplicationBase* juce_CreateApplication();

int main (int argc, char* argv[])
{
    const auto problem = kelo::displayProblem (argc > 0 ? argv[0] : "KELO");
    if (! problem.empty())
    {
        const auto line = problem + "\n";
        std::fwrite (line.data(), 1, line.size(), stderr);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
