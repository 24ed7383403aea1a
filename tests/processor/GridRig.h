#pragma once

// A processor whose grid runtime found the one grid of the fake serialosc
// service, played on a free port of this test's own, with every grid time
// from one fake clock.

#include "ProcessorRig.h"
#include "grid/FakeSerialOsc.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelo::test
{

inline std::atomic<double> gridNow { 1000.0 };
inline double gridRigClock() noexcept { return gridNow.load(); }

class GridRig
{
public:
    GridRig (int cols, int rows)
    {
        if (! service.isBound())
            return;
        FakeSerialOsc::DeviceOptions options;
        options.id = deviceId;
        options.type = cols == 8 ? "monome 64" : "monome 128";
        options.cols = cols;
        options.rows = rows;
        service.addDevice (options);

        gridNow = 1000.0;
        processor = makeProcessor();
        KELOProcessorTestAccess::setGridClock (*processor, &gridRigClock);
        processor->setRateAndBufferSizeDetails (48000.0, 1024);
        processor->prepareToPlay (48000.0, 1024);
        connected = waitUntil ([this] { return processor->getMonomeStatus().connected; });
        block(); // the connection's clean slate
    }

    bool ready() const { return connected; }

    // A key sent by the device, once the processor has queued it.
    void key (int x, int y, bool down)
    {
        const auto before = KELOProcessorTestAccess::queuedGridKeys (*processor);
        ASSERT_TRUE (service.sendKey (deviceId, x, y, down ? 1 : 0));
        ASSERT_TRUE (waitUntil ([&] { return KELOProcessorTestAccess::queuedGridKeys (*processor) > before; }));
    }

    void tap (int x, int y)
    {
        key (x, y, true);
        key (x, y, false);
    }

    // A block, and the next ones while a block found a lock of the grid
    // taken (the poll thread renders LED frames under one): the work that
    // waited is done by the time this returns, as a host's next blocks would.
    void block (int samples = 256)
    {
        for (int extra = 0; extra < 100; ++extra)
        {
            const auto misses = KELOProcessorTestAccess::gridBlockLockMisses (*processor);
            blockOnce (samples);
            if (KELOProcessorTestAccess::gridBlockLockMisses (*processor) == misses)
                return;
            std::this_thread::yield();
        }
    }

    // Exactly one block, whatever it left for the next.
    void blockOnce (int samples = 256) { runBlock (*processor, samples, 0.0f); }

    VoiceHandle loop (size_t index) const { return processor->getLoopHandles().at (index); }

    // Records silence into a loop for half a second so it has an extent.
    void recordHalfSecond (VoiceHandle handle)
    {
        processor->toggleLoopRecord (handle);
        for (int i = 0; i < 94; ++i)
            block (256);
        processor->toggleLoopRecord (handle);
        for (int i = 0; i < 4; ++i)
            block (256);
    }

    std::vector<int> soundingNotes (VoiceHandle handle) const
    {
        std::vector<int> notes;
        const auto heads = processor->getEngine().getHeadSnapshots (handle);
        for (const auto& head : heads.value)
            if (head.role == HeadRole::note && head.releasing == 0)
                notes.push_back (head.note);
        return notes;
    }

    static constexpr const char* deviceId = "m1000001";
    ScopedEnvironment noSerialPorts { "KELO_MONOME_SERIAL_PORTS", std::string() };
    FakeSerialOsc service;
    // Read where the processor starts its grid runtime.
    ScopedEnvironment servicePort { "KELO_SERIALOSC_PORT", std::to_string (service.getServicePort()) };
    std::unique_ptr<KELOProcessor> processor;
    bool connected = false;
};

#define REQUIRE_GRID(rig)                   \
    ASSERT_TRUE ((rig).service.isBound()); \
    ASSERT_TRUE ((rig).ready())

} // namespace kelo::test
