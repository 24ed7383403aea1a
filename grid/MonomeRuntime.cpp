/*
 * Runs one grid connection on a poll thread of its own, guarded by a process-wide owner pointer so
 * only one runtime at a time drives the grid. claimMonomeRuntime takes ownership and starts
 * monomeThreadMain. That thread tries serialosc, then a serial-port grid, sizes the per-cell
 * buffers from the reported grid, and then alternates between waiting for keys and timed ticks.
 * Each tick ages and renders the key ripples, asks the LED frame callback for levels, combines
 * both and hands target and last-sent levels to gridframe::sendChangedQuads. Status is kept twice,
 * as a mutex-guarded snapshot and as a packed atomic word, and setStatus writes both.
 * releaseMonomeRuntime must join the thread before it touches the buffers and backends, because
 * the thread uses them without locks.
 */
#include "MonomeRuntime.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace kelo
{
namespace
{
    using gridframe::Clock;

    // How long the loop sleeps while no backend is connected; it also bounds how late a stop
    // request is noticed in that state.
    constexpr auto idlePause = std::chrono::milliseconds (100);
    // Short back-off after a failed poll that is still inside the grace window, so a failing
    // backend is not polled in a tight loop.
    constexpr auto failurePause = std::chrono::milliseconds (2);

    // Packs a key position into one set entry, with x in the high 32 bits and y in the low 32: (3,
    // 5) becomes 0x0000000300000005. releaseHeldKeys splits it back the same way.
    uint64_t keyOf (unsigned int x, unsigned int y) noexcept
    {
        return (static_cast<uint64_t> (x) << 32) | y;
    }

    void log (const juce::String& line)
    {
        juce::Logger::writeToLog (line);
    }
} // namespace

// Process-wide owner of the grid; only claim and release read or change it, and always under
// runtimeOwnerMutex.
std::mutex MonomeRuntime::runtimeOwnerMutex;
MonomeRuntime* MonomeRuntime::runtimeOwner = nullptr;

// Values are clamped rather than wrapped, so one field never spills into the next: a backend of 3
// or more stores 3, cols of 70000 store 65535 and negative sizes store 0. Example: published,
// connected, serialosc (2), 16 x 8 gives 1 | 2 | (2 << 2) | (16 << 16) | (8 << 32).
uint64_t packMonomeStatus (bool published, bool connected, uint32_t backend, int cols, int rows) noexcept
{
    const auto clamp16 = [] (int value) { return static_cast<uint64_t> (std::clamp (value, 0, 65535)); };

    return (published ? 1u : 0u) | (connected ? 2u : 0u) | (static_cast<uint64_t> (std::min (backend, 3u)) << 2)
           | (clamp16 (cols) << 16) | (clamp16 (rows) << 32);
}

MonomeStatusWord unpackMonomeStatus (uint64_t word) noexcept
{
    MonomeStatusWord decoded;
    decoded.published = (word & 1u) != 0;
    decoded.connected = (word & 2u) != 0;
    const auto backend = static_cast<uint32_t> ((word >> 2) & 3u);
    // A field of 3 arises only from a clamped backend code, so it decodes as none (0).
    decoded.backend = backend == 3u ? 0u : backend;
    decoded.cols = static_cast<uint32_t> ((word >> 16) & 0xFFFFu);
    decoded.rows = static_cast<uint32_t> ((word >> 32) & 0xFFFFu);
    return decoded;
}

MonomeRuntime::MonomeRuntime (MonomeKeyCallback keyCallbackToUse, MonomeLedFrameCallback ledFrameCallbackToUse,
                              SerialOscServiceAddress service)
    : serialOsc (std::move (service)),
      keyCallback (std::move (keyCallbackToUse)),
      ledFrameCallback (std::move (ledFrameCallbackToUse))
{
}

MonomeRuntime::~MonomeRuntime()
{
    // Joins the poll thread before the members it uses are destroyed; a runtime that never owned
    // the grid only clears its flags.
    releaseMonomeRuntime();
}

void MonomeRuntime::claimMonomeRuntime()
{
    // Unlocked fast path, so a running runtime returns without touching a mutex. The check is
    // repeated under lifecycleMutex because two claims can both get past this one.
    if (running.load())
        return;

    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);
    if (running.load())
        return;

    {
        // Lock order is lifecycleMutex, then runtimeOwnerMutex, the same order release uses.
        const std::lock_guard<std::mutex> ownerLock (runtimeOwnerMutex);

        if (runtimeOwner == nullptr)
        {
            runtimeOwner = this;
            log ("[monome] runtime owner claimed by processor instance");
        }
        else if (runtimeOwner != this)
        {
            {
                const std::lock_guard<std::mutex> statusLock (statusMutex);
                // The losing runtime reports nothing at all (published false). running stays
                // false, so its next claim tries for ownership again.
                status = {};
            }
            packedStatus.store (0);
            log ("[monome] runtime already owned by another processor instance; skipping start");
            return;
        }
    }

    // Cleared before the thread starts; a flag left over from the last release would otherwise end
    // the new loop at once.
    stopRequested.store (false);
    running.store (true);
    {
        const std::lock_guard<std::mutex> statusLock (statusMutex);
        status.published = true;
    }
    // Published but not connected until the thread has found a backend and called setStatus.
    packedStatus.store (packMonomeStatus (true, false, 0, 0, 0));
    pollThread = std::thread (&MonomeRuntime::monomeThreadMain, this);
}

void MonomeRuntime::releaseMonomeRuntime()
{
    const std::lock_guard<std::mutex> lifecycle (lifecycleMutex);

    bool owner = false;
    {
        const std::lock_guard<std::mutex> ownerLock (runtimeOwnerMutex);
        owner = runtimeOwner == this;
    }

    // A non-owner never started a thread or opened a backend, so it only clears its running flag
    // and its status word.
    if (! owner)
    {
        running.store (false);
        packedStatus.store (0);
        return;
    }

    // Order matters. The stop flag is raised and serialosc waits are interrupted so the thread
    // leaves its search or poll; only after the join may backends and buffers be touched.
    stopRequested.store (true);
    serialOsc.interruptWaits();
    if (pollThread.joinable())
        pollThread.join();

    // Both backends are cleared and closed, whatever activeBackend holds.
    closeBackends();
    heldKeys.clear();
    cols = 0;
    rows = 0;
    clearFrameBuffers();

    {
        const std::lock_guard<std::mutex> statusLock (statusMutex);
        status = {};
        status.published = true;
    }
    activeBackend = 0;
    packedStatus.store (packMonomeStatus (true, false, 0, 0, 0));
    running.store (false);

    // Ownership is given up last, after the join and the closing of the devices, so a runtime that
    // claims next never finds this one's grid still open.
    const std::lock_guard<std::mutex> ownerLock (runtimeOwnerMutex);
    if (runtimeOwner == this)
    {
        runtimeOwner = nullptr;
        log ("[monome] runtime owner released");
    }
}

MonomeStatusSnapshot MonomeRuntime::getStatusSnapshot() const
{
    const std::lock_guard<std::mutex> statusLock (statusMutex);
    // A copy taken under statusMutex, so the strings are never read half-written; it may wait
    // briefly while setStatus writes.
    return status;
}

MonomeStatusWord MonomeRuntime::readPackedStatus() const noexcept
{
    return unpackMonomeStatus (packedStatus.load());
}

// A null info publishes a disconnected status with zero size. The snapshot is written before the
// word, so by the time the word first shows a connection, the snapshot already holds its details.
void MonomeRuntime::setStatus (const GridDeviceInfo* info, uint32_t backend)
{
    {
        const std::lock_guard<std::mutex> statusLock (statusMutex);
        status = {};
        status.published = true;
        status.backend = backend;

        if (info != nullptr)
        {
            status.connected = true;
            status.id = info->id;
            status.serial = info->serial;
            status.name = info->name;
            status.transport = info->transport;
            status.rows = info->rows;
            status.cols = info->cols;
        }
    }

    packedStatus.store (packMonomeStatus (true, info != nullptr, backend, info != nullptr ? info->cols : 0,
                                          info != nullptr ? info->rows : 0));
}

//==============================================================================
void MonomeRuntime::monomeThreadMain()
{
    auto lastTick = Clock::now();
    auto deadline = lastTick + gridframe::tickInterval;

    // serialosc first; a grid on a serial port only when it offers none.
    bool serialOscFailed = false;
    uint32_t backend = static_cast<uint32_t> (MonomeBackend::none);

    // The connect is handed stopRequested so that a release during the search ends it.
    if (serialOsc.connect (&stopRequested))
        backend = static_cast<uint32_t> (MonomeBackend::serialosc);
    else
    {
        serialOscFailed = true;
        // The serial search is skipped when a stop arrived during the serialosc attempt.
        if (! stopRequested.load() && serialDevice.connectFirstAvailable (&stopRequested))
            backend = static_cast<uint32_t> (MonomeBackend::libmonome);
    }

    startConnection (backend, serialOscFailed);
    // Reset after the connection attempt, since the search can take long and the first tick's dt
    // must not include it.
    lastTick = Clock::now();
    deadline = lastTick + gridframe::tickInterval;

    gridframe::PollFailureWindow failures;

    while (! stopRequested.load())
    {
        // No backend, or the device went away: idle in 100 ms sleeps. The loop never reconnects by
        // itself; only a release followed by a new claim starts a new search.
        if (activeBackend == 0 || ! backendConnected())
        {
            std::this_thread::sleep_for (idlePause);
            continue;
        }

        // Wait stage: keys until the next tick is due.
        auto now = Clock::now();
        // Whole milliseconds left until the tick, or 0 once the deadline has passed. With 3.4 ms
        // left the wait is 3 ms, so it can end early; the check below then sends the loop back to
        // wait out the rest.
        const auto timeoutMs =
            now < deadline ? std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count() : 0;

        // A failed poll is tolerated until the failure window reports its grace exceeded; then the
        // device is dropped.
        if (! pollBackend (static_cast<int> (timeoutMs)))
        {
            if (pollFailureGraceExceeded ("wait", failures))
                disconnectDevice();
            else
                std::this_thread::sleep_for (failurePause);
            continue;
        }

        // Reset after every successful poll, so only failures with no success between them add up.
        failures.reset();
        now = Clock::now();
        // Not yet time for the tick: go back to waiting for keys for the rest of the interval.
        if (now < deadline)
            continue;

        // Drain stage: whatever is left, then the tick.
        if (! pollBackend (0))
        {
            if (pollFailureGraceExceeded ("drain", failures))
                disconnectDevice();
            else
                std::this_thread::sleep_for (failurePause);
            continue;
        }

        failures.reset();
        runTick (now, lastTick);
        deadline = gridframe::nextTickDeadline (deadline, now);
    }

    // On stop, keys still held are reported released, so nothing downstream is left with a key
    // pressed.
    releaseHeldKeys();
    closeActiveBackend();
    activeBackend = 0;
}

// Any failure here leaves activeBackend at none and a published but disconnected status, and the
// loop then idles.
void MonomeRuntime::startConnection (uint32_t backend, bool serialOscFailed)
{
    const auto noConnection = [this] {
        activeBackend = static_cast<uint32_t> (MonomeBackend::none);
        setStatus (nullptr, 0);
    };

    if (backend == static_cast<uint32_t> (MonomeBackend::none))
    {
        noConnection();
        return;
    }

    // Set before the size check so that closeActiveBackend below knows which backend to close.
    activeBackend = backend;
    const bool viaSerialOsc = backend == static_cast<uint32_t> (MonomeBackend::serialosc);
    const auto* reported = viaSerialOsc ? serialOsc.getDeviceInfo() : serialDevice.getDeviceInfo();

    // The per-cell buffers are sized from the device's word: refuse a size
    // no grid has.
    if (! reported->has_value() || ! isUsableGridSize ((*reported)->cols, (*reported)->rows))
    {
        // The backend did connect, so it is closed here; otherwise it would stay open with nothing
        // polling it.
        closeActiveBackend();
        noConnection();
        return;
    }

    const GridDeviceInfo info = **reported;
    cols = info.cols;
    rows = info.rows;
    heldKeys.clear();
    ripples.clear();
    newRipples.clear();

    const auto cells = static_cast<size_t> (cols) * static_cast<size_t> (rows);
    // Starts at gridframe::neverSentLevel, the same value a resend request writes, so the first
    // tick treats every cell as unsent.
    sentLevels.assign (cells, gridframe::neverSentLevel);
    targetLevels.assign (cells, 0);
    rippleField.assign (cells, 0.0f);
    frameLevels.assign (cells, 0.0f);

    // The backends call this on the poll thread, which is the only thread that touches heldKeys
    // and newRipples.
    auto onKey = [this] (unsigned int x, unsigned int y, bool pressed) { handleKey (x, y, pressed); };
    if (viaSerialOsc)
    {
        (void) serialOsc.clearLeds();
        serialOsc.setKeyCallback (onKey);
    }
    else
    {
        (void) serialDevice.clearLeds();
        serialDevice.setKeyCallback (onKey);
    }

    setStatus (&info, backend);

    juce::String line ("[monome] using ");
    line << monomeBackendName (backend);
    if (! viaSerialOsc && serialOscFailed)
        line << " (serialosc unavailable)";
    line << " " << juce::String (info.id) << " (" << info.cols << "x" << info.rows << ")";
    log (line);
}

bool MonomeRuntime::backendConnected()
{
    switch (activeBackend)
    {
        case static_cast<uint32_t> (MonomeBackend::serialosc): return serialOsc.isConnected();
        case static_cast<uint32_t> (MonomeBackend::libmonome): return serialDevice.isOpen();
        default: return false;
    }
}

bool MonomeRuntime::pollBackend (int timeoutMs)
{
    switch (activeBackend)
    {
        case static_cast<uint32_t> (MonomeBackend::serialosc): return serialOsc.poll (timeoutMs);
        case static_cast<uint32_t> (MonomeBackend::libmonome): return serialDevice.poll (timeoutMs);
        default: return false;
    }
}

// Used only by release, after the join, so no poll can race the close.
void MonomeRuntime::closeBackends()
{
    (void) serialOsc.clearLeds();
    serialOsc.disconnect();
    (void) serialDevice.clearLeds();
    serialDevice.close();
}

void MonomeRuntime::closeActiveBackend()
{
    switch (activeBackend)
    {
        case static_cast<uint32_t> (MonomeBackend::serialosc):
            (void) serialOsc.clearLeds();
            serialOsc.disconnect();
            break;
        case static_cast<uint32_t> (MonomeBackend::libmonome):
            (void) serialDevice.clearLeds();
            serialDevice.close();
            break;
        default: break;
    }
}

void MonomeRuntime::runTick (Clock::time_point now, Clock::time_point& lastTick)
{
    // dt is the real time since the last tick, so ripples age by the clock even when a tick runs
    // late.
    const float dt = std::chrono::duration<float> (now - lastTick).count();
    lastTick = now;

    // A cleared or unsized grid has nothing to render.
    if (cols < 1 || rows < 1 || targetLevels.empty())
        return;

    gridframe::ageRipples (ripples, dt);
    ripples.insert (ripples.end(), newRipples.begin(), newRipples.end());
    newRipples.clear();
    gridframe::renderRippleField (ripples, cols, rows, rippleField);

    const auto cells = static_cast<size_t> (cols) * static_cast<size_t> (rows);
    // The callback fills frameLevels in place and may resize it; with no callback the frame is
    // dark and only the ripples show.
    if (ledFrameCallback)
        ledFrameCallback (cols, rows, frameLevels);
    else
        std::fill (frameLevels.begin(), frameLevels.end(), 0.0f);

    // A frame of the wrong size is dropped for this tick.
    if (frameLevels.size() != cells)
        frameLevels.assign (cells, 0.0f);

    gridframe::combineLevels (frameLevels, rippleField, targetLevels);
    // A resend request marks every cell unsent, so the send that follows covers the whole grid.
    if (activeBackend == static_cast<uint32_t> (MonomeBackend::serialosc) && serialOsc.takeFrameResendRequest())
        std::fill (sentLevels.begin(), sentLevels.end(), gridframe::neverSentLevel);
    sendChangedLedQuads();
}

// Setting activeBackend to 0 parks the loop in the idle sleep until release; the held keys are
// reported released before the backend closes.
void MonomeRuntime::disconnectDevice()
{
    releaseHeldKeys();
    closeActiveBackend();
    activeBackend = 0;
    heldKeys.clear();
    cols = 0;
    rows = 0;
    clearFrameBuffers();
    setStatus (nullptr, 0);
    log ("[monome] disconnected");
}

// Returns false while the window still tolerates failures. Once it reports the grace exceeded,
// this logs the stage, count and elapsed time and resets the window for the next connection.
bool MonomeRuntime::pollFailureGraceExceeded (const char* stage, gridframe::PollFailureWindow& failures)
{
    int64_t elapsedMs = 0;
    if (! failures.recordFailure (Clock::now(), elapsedMs))
        return false;

    juce::String line ("[monome] poll failures exceeded grace window; disconnecting (stage=");
    line << stage << " count=" << failures.count << " elapsed_ms=" << juce::String (elapsedMs) << ")";
    log (line);
    failures.reset();
    return true;
}

//==============================================================================
void MonomeRuntime::handleKey (unsigned int x, unsigned int y, bool pressed)
{
    // Keys outside the current size are ignored. std::max keeps a negative size from becoming a
    // huge unsigned bound, and after a disconnect cols is 0, so late keys are dropped.
    if (x >= static_cast<unsigned int> (std::max (cols, 0)) || y >= static_cast<unsigned int> (std::max (rows, 0)))
        return;

    if (pressed)
    {
        // The ripple starts at the key with age 0 and waits in newRipples until the next tick.
        newRipples.push_back ({ static_cast<float> (x), static_cast<float> (y), 0.0f });
        // A repeated press of the same key is stored once, and releaseHeldKeys reports it released
        // once.
        heldKeys.insert (keyOf (x, y));
    }
    else
    {
        heldKeys.erase (keyOf (x, y));
    }

    if (keyCallback)
        keyCallback (x, y, pressed);
}

void MonomeRuntime::releaseHeldKeys()
{
    // Each held key is reported released, in set order, and the set is then emptied.
    if (keyCallback)
        for (const auto key : heldKeys)
            keyCallback (static_cast<unsigned int> (key >> 32), static_cast<unsigned int> (key & 0xFFFFFFFFu), false);

    heldKeys.clear();
}

void MonomeRuntime::sendChangedLedQuads()
{
    // The backend is chosen per quad; with no active backend every send returns false.
    gridframe::sendChangedQuads (cols, rows, targetLevels, sentLevels, [this] (int x, int y, const uint8_t* levels) {
        switch (activeBackend)
        {
            case static_cast<uint32_t> (MonomeBackend::serialosc): return serialOsc.sendLedMap (x, y, levels);
            case static_cast<uint32_t> (MonomeBackend::libmonome): return serialDevice.sendLedMap (x, y, levels);
            default: return false;
        }
    });
}

void MonomeRuntime::clearFrameBuffers()
{
    // The buffers are emptied rather than zeroed; runTick's empty check then skips rendering until
    // startConnection sizes them again.
    ripples.clear();
    newRipples.clear();
    sentLevels.clear();
    targetLevels.clear();
    rippleField.clear();
    frameLevels.clear();
}

} // namespace kelo
