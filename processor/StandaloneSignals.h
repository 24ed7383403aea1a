#pragma once

// The standalone application ends on SIGTERM (a session logout, a service
// manager stopping it) the way it ends on Ctrl+C: through the application's
// own quit, so the window, the processor and the servers are taken down and
// the settings written. A plug-in leaves the host's signals alone.

namespace kelo
{

// Once per process, and only in a standalone application whose framework
// already turns SIGINT into a quit.
void quitOnTerminationSignal();

} // namespace kelo
