#pragma once

// The framework's log in a test program. Every line logged while a test runs
// is kept, and printed (in one write) only when that test fails: a passing
// run shows the tests' results alone, and a failing test shows what the
// program said meanwhile. A test that checks log lines takes the log for a
// while with a logger of its own, which hands it back to the one before it
// when done and passes its lines on with keepLogLine(); or, where threads
// already log (swapping the framework's logger would race with them), it
// taps the lines as they are kept.

#include <juce_core/juce_core.h>

namespace kelo::test
{

// Keeps a line for the current test's failure report.
void keepLogLine (const juce::String& line);

// Sees every line kept from its addLogTap to its removeLogTap.
class LogTap
{
public:
    virtual ~LogTap() = default;
    virtual void tapped (const juce::String& line) = 0;
};

void addLogTap (LogTap& tap);
void removeLogTap (LogTap& tap);

} // namespace kelo::test
