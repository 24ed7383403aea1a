// Drops one file onto an X window the way a file manager does, through the
// XDND protocol: enter, position, the selection's data on request, drop, and
// the target's finish. For the end-to-end tests of the standalone
// application under a virtual display.
//
// Usage: kelo_xdnd_drop <window id> <file path | --text TEXT>
// Exits 0 once the target reports the drop finished, 1 on any failure.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The one connection that every helper below uses; main opens it before it calls any of them.
Display* display = nullptr;

// Passing False for only_if_exists makes the server create the atom if it has none by that name,
// so this never returns None.
Atom atom (const char* name)
{
    return XInternAtom (display, name, False);
}

// Percent-escapes what a URI's path may not carry as it is.
std::string fileUri (const std::string& path)
{
    std::string uri = "file://";
    const char* hex = "0123456789ABCDEF";
    // Bytes are taken unsigned so that bytes above 127 index the hex table correctly. Letters,
    // digits and /-_.~ pass through, and every other byte becomes %XX in upper case: a space
    // (0x20) becomes %20, and the UTF-8 bytes 0xC3 0xA9 become %C3%A9.
    for (const unsigned char c : path)
    {
        if (std::isalnum (c) || std::strchr ("/-_.~", c) != nullptr)
            uri += static_cast<char> (c);
        else
        {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void sendClientMessage (Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    // Each XDND message is a format-32 client message with five long slots. An empty event mask
    // sends it to the client that created the target window, and the flush pushes it out at once
    // instead of leaving it in Xlib's buffer while main waits on the socket.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent (display, target, False, NoEventMask, &event);
    XFlush (display);
}

bool nextEvent (XEvent& event, double timeoutSeconds)
{
    // Returns false only when the deadline passes with nothing queued. Events already queued
    // return at once, because the queue is checked before any wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
    while (XPending (display) == 0)
    {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        const int fd = ConnectionNumber (display);
        fd_set set;
        FD_ZERO (&set);
        FD_SET (fd, &set);
        // The socket is watched in 20 ms slices rather than for the whole remaining time, so the
        // deadline is checked at least every 20 ms.
        timeval tv { 0, 20000 };
        // Its result is ignored: whether it woke on data or timed out, the loop goes back to
        // XPending, which reads whatever has arrived.
        select (fd + 1, &set, nullptr, nullptr, &tv);
    }
    XNextEvent (display, &event);
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    // --text needs a fourth argument for its text, while a file path is argv[2] itself.
    if (argc < 3 || (std::string (argv[2]) == "--text" && argc < 4))
    {
        std::fprintf (stderr, "usage: %s <window id> <file path | --text TEXT>\n", argv[0]);
        return 1;
    }
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "[xdnd] no display\n");
        return 1;
    }

    // Base 0 accepts a decimal id, a 0x-prefixed hex id or a 0-prefixed octal one, and text that
    // is not a number gives 0.
    const auto target = static_cast<Window> (std::strtoul (argv[1], nullptr, 0));
    const bool asText = std::string (argv[2]) == "--text";
    // Each line of a text/uri-list ends in CRLF. Text is sent exactly as given.
    const std::string payload = asText ? std::string (argv[3]) : fileUri (argv[2]) + "\r\n";
    const Atom type = atom (asText ? "text/plain" : "text/uri-list");

    // The target must say it speaks the protocol, and which version.
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Exactly one 32-bit item is read, which Xlib hands back as an unsigned long.
    if (XGetWindowProperty (display, target, atom ("XdndAware"), 0, 1, False, AnyPropertyType, &actualType,
                            &actualFormat, &count, &after, &data)
            != Success
        || data == nullptr || count != 1)
    {
        std::fprintf (stderr, "[xdnd] window 0x%lx is not XdndAware\n", target);
        return 1;
    }
    // The version is capped at 5: a target announcing 3 is spoken to at 3, and one announcing 7 is
    // spoken to at 5.
    const long version = std::min (5L, static_cast<long> (*reinterpret_cast<unsigned long*> (data)));
    XFree (data);

    const Window root = DefaultRootWindow (display);
    // This 1x1 window is never mapped. It serves as the drag source's id and as the XdndSelection
    // owner, so the target's request for the data arrives here as a SelectionRequest.
    const Window source = XCreateSimpleWindow (display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput (display, source, PropertyChangeMask);
    XSetSelectionOwner (display, atom ("XdndSelection"), source, CurrentTime);

    // The middle of the target, in root coordinates.
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, target, &attributes);
    int x = 0, y = 0;
    Window child = None;
    // For a 400x300 window whose corner sits at root 100,50, this gives 300,200.
    XTranslateCoordinates (display, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    // The top byte of l[1] carries the version. With bit 0 clear, the types are the ones in
    // l[2..4], and only one of them is offered here.
    sendClientMessage (target, atom ("XdndEnter"), static_cast<long> (source), version << 24,
                       static_cast<long> (type), None, None);
    // x goes in the high 16 bits and y in the low 16, so 300,200 becomes 0x012C00C8. The requested
    // action is copy.
    sendClientMessage (target, atom ("XdndPosition"), static_cast<long> (source), 0, (x << 16) | y, CurrentTime,
                       static_cast<long> (atom ("XdndActionCopy")));

    bool accepted = false, dropped = false;
    XEvent event {};
    // Each event must arrive within 10 s of the one before it, and silence ends the loop.
    while (nextEvent (event, 10.0))
    {
        if (event.type == SelectionRequest)
        {
            const auto& request = event.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            // Only the type that was offered is answered. Any other target keeps property None,
            // which tells the requestor the conversion was refused.
            if (request.target == type)
            {
                // The bytes are stored in the requestor's property before the notify is sent, so
                // the data is there when the requestor reads it.
                XChangeProperty (display, request.requestor, request.property, type, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (payload.data()), static_cast<int> (payload.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent (display, request.requestor, True, NoEventMask, &reply);
            XFlush (display);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndStatus"))
        {
            // Bit 0 of l[1] in XdndStatus is the accept flag.
            accepted = (event.xclient.data.l[1] & 1) != 0;
            if (! accepted)
            {
                std::fprintf (stderr, "[xdnd] the target refused the drag\n");
                sendClientMessage (target, atom ("XdndLeave"), static_cast<long> (source), 0, 0, 0, 0);
                return 1;
            }
            // The drop goes out on the first accepting status only, so any later statuses do not
            // repeat it.
            if (! dropped)
            {
                dropped = true;
                sendClientMessage (target, atom ("XdndDrop"), static_cast<long> (source), 0, CurrentTime, 0, 0);
            }
        }
        else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndFinished"))
        {
            XCloseDisplay (display);
            return 0;
        }
    }
    // The message names what was missing: no status at all, or a status but no finish.
    std::fprintf (stderr, "[xdnd] no %s from the target\n", accepted ? "finish" : "status");
    return 1;
}
