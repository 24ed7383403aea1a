#pragma once

// The framework's log in a test program. Every line logged while a test runs
// is kept, and printed (in one write) only when that test fails: a passing
// run shows the tests' results alone, and a failing test shows what the
// program said meanwhile. A test that checks log lines takes the log for a
// while with a logger of its own, which hands it back to the one before it
// when done and passes its lines on with keepLogLine().

#include <juce_core/juce_core.h>

namespace kelo::test
{

// Keeps a line for the current test's failure report.
void keepLogLine (const juce::String& line);

} // namespace kelo::test
