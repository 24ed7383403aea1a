#pragma once

// The plug-in's log: every line goes to standard error whole, its text and
// line end in one write, so lines that several threads log at once never run
// into each other (the framework's own fallback writes the text and the line
// end apart).

#include <juce_core/juce_core.h>

namespace kelo
{

class LineLogger : public juce::Logger
{
public:
    LineLogger() = default;
    ~LineLogger() override;

    void logMessage (const juce::String& message) override;
};

// Makes a LineLogger the framework's logger unless one is already set (a
// host's or a test's capture keeps its place). Call it on the message thread
// before the threads that log start, as the plug-in's entry does.
void installLineLogger();

} // namespace kelo
