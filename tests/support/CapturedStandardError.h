#pragma once

// Standard error captured into a temporary file, for tests of the lines the
// code writes there directly.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kelo::test
{

// Sends standard error to a file until read() gives back the original and
// returns what was written meanwhile.
class CapturedStandardError
{
public:
    CapturedStandardError() : path (juce::File::createTempFile (".log").getFullPathName().toStdString())
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        std::FILE* file = std::fopen (path.c_str(), "w");
        ::dup2 (::fileno (file), STDERR_FILENO);
        std::fclose (file);
    }

    ~CapturedStandardError()
    {
        restore();
        std::remove (path.c_str());
    }

    std::string read()
    {
        restore();
        std::ifstream in (path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;
    }

    std::string path;
    int saved = -1;
};

} // namespace kelo::test
