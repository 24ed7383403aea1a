#pragma once

// Connects one processor instance to one monome grid and runs the grid's I/O
// on a poll thread of its own. The grid is a process-wide resource: only the
// runtime that owns it starts a poll thread; the others stay idle and report
// that the grid is owned elsewhere.
//
// Threads: claim and release come from the processor's lifecycle calls;
// the poll thread runs the backends and both callbacks; the audio thread
// reads readPackedStatus(); any thread may take getStatusSnapshot().

#include "GridFrame.h"
#include "GridTypes.h"
#include "MonomeSerialDevice.h"
#include "SerialOscGridRuntime.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kelo
{

struct MonomeStatusSnapshot
{
    bool published = false; // this runtime owns the grid and has started
    bool connected = false;
    uint32_t backend = 0; // MonomeBackend
    std::string id;
    std::string serial;
    std::string name;
    std::string transport;
    int32_t rows = 0;
    int32_t cols = 0;
};

// The status as the audio thread sees it, decoded from one 64-bit word.
struct MonomeStatusWord
{
    bool published = false;
    bool connected = false;
    uint32_t backend = 0;
    uint32_t rows = 0;
    uint32_t cols = 0;
};

// Bit 0 published, bit 1 connected, bits 2-3 backend, bits 16-31 columns,
// bits 32-47 rows; every field clamped to its bits.
uint64_t packMonomeStatus (bool published, bool connected, uint32_t backend, int cols, int rows) noexcept;
MonomeStatusWord unpackMonomeStatus (uint64_t word) noexcept;

class MonomeRuntime
{
public:
    // Nothing starts until claimMonomeRuntime(). `service` is where the
    // serialosc service is looked for.
    MonomeRuntime (MonomeKeyCallback keyCallback, MonomeLedFrameCallback ledFrameCallback,
                   SerialOscServiceAddress service = {});
    ~MonomeRuntime();

    MonomeRuntime (const MonomeRuntime&) = delete;
    MonomeRuntime& operator= (const MonomeRuntime&) = delete;

    // Becomes the owner and starts the poll thread, or notes that another
    // runtime owns the grid (tried again at the next call). Cheap when running.
    void claimMonomeRuntime();

    // Stops and joins the poll thread (ending a search in progress), clears
    // and closes the device and gives up ownership.
    void releaseMonomeRuntime();

    MonomeStatusSnapshot getStatusSnapshot() const;

    // One atomic load; never blocks. Safe on the audio thread.
    MonomeStatusWord readPackedStatus() const noexcept;

private:
    void monomeThreadMain();
    void startConnection (uint32_t backend, bool serialOscFailed);
    bool backendConnected();
    bool pollBackend (int timeoutMs);
    void closeBackends();
    void closeActiveBackend();
    void runTick (gridframe::Clock::time_point now, gridframe::Clock::time_point& lastTick);
    void disconnectDevice();

    void handleKey (unsigned int x, unsigned int y, bool pressed);
    void releaseHeldKeys();
    void sendChangedLedQuads();
    void clearFrameBuffers();
    void setStatus (const GridDeviceInfo* info, uint32_t backend);
    bool pollFailureGraceExceeded (const char* stage, gridframe::PollFailureWindow& failures);

    MonomeSerialDevice serialDevice;
    SerialOscGridRuntime serialOsc;
    const MonomeKeyCallback keyCallback;
    const MonomeLedFrameCallback ledFrameCallback;
    std::atomic<bool> running { false };
    std::atomic<bool> stopRequested { false };
    std::thread pollThread;
    mutable std::mutex statusMutex;
    MonomeStatusSnapshot status;
    std::atomic<uint64_t> packedStatus { 0 };
    std::vector<GridRipple> ripples;
    // Ripples of the keys taken since the last frame. They join `ripples` at
    // the next frame, at age 0: a key that waited out a long frame must not
    // count that frame into its ripple's life.
    std::vector<GridRipple> newRipples;
    std::vector<uint32_t> sentLevels;
    std::vector<uint32_t> targetLevels;
    std::vector<float> rippleField;
    std::vector<float> frameLevels;
    int32_t cols = 0;
    int32_t rows = 0;
    uint32_t activeBackend = 0;
    std::unordered_set<uint64_t> heldKeys;

    // Claims and releases of one runtime may come from different lifecycle
    // threads; they never overlap. Taken before runtimeOwnerMutex.
    std::mutex lifecycleMutex;

    static std::mutex runtimeOwnerMutex;
    static MonomeRuntime* runtimeOwner;
};

} // namespace kelo
