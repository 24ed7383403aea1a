// kelo-tavi-server: the scripting runtime's server over the in-memory host,
// without the plug-in. For tests and for trying the live-coding page:
//
//     kelo-tavi-server [--port N] [--host 127.0.0.1|localhost]
//
// Port 0 picks a free port. Prints the page's address once it listens, runs
// until SIGINT or SIGTERM, then stops the server.

#include "RuntimeServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace
{

constexpr std::uint16_t defaultPort = 17321;

int usage (const char* program)
{
    std::fprintf (stderr, "usage: %s [--port N] [--host 127.0.0.1|localhost]\n", program);
    return 2;
}

bool parsePort (const char* text, std::uint16_t& port)
{
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t> (value);
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    std::string host = "127.0.0.1";
    std::uint16_t port = defaultPort;
    for (int i = 1; i < argc; ++i)
    {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp (argv[i], "--port") == 0 && hasValue)
        {
            if (! parsePort (argv[++i], port))
                return usage (argv[0]);
        }
        else if (std::strcmp (argv[i], "--host") == 0 && hasValue)
        {
            host = argv[++i];
        }
        else
        {
            return usage (argv[0]);
        }
    }

    // Blocked before the server's threads exist, so they inherit the mask
    // and the signals are taken here by sigwait.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    try
    {
        tavi::RuntimeServer server (nullptr);
        server.start (host, port);
        std::printf ("[tavi] runtime listening on http://127.0.0.1:%u/\n", static_cast<unsigned> (server.port()));
        std::fflush (stdout);

        int received = 0;
        sigwait (&signals, &received);
        std::printf ("[tavi] stopping\n");
        std::fflush (stdout);
        server.stop();
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "[tavi] %s\n", error.what());
        return 1;
    }
    return 0;
}
