#include "LineLogger.h"

#include <cstdio>
#include <string>

namespace kelo
{

LineLogger::~LineLogger()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);
}

void LineLogger::logMessage (const juce::String& message)
{
    std::string line = message.toStdString();
    line += '\n';
    // One call under the stream's lock: other stdio writers of standard
    // error (the diagnostics printed there directly) cannot cut into it.
    std::fwrite (line.data(), 1, line.size(), stderr);
}

void installLineLogger()
{
    static LineLogger logger;
    if (juce::Logger::getCurrentLogger() == nullptr)
        juce::Logger::setCurrentLogger (&logger);
}

} // namespace kelo
