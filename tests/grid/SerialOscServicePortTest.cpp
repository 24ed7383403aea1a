#include "FakeSerialOsc.h"
#include "GridTestSupport.h"
#include "MonomeRuntime.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

// Binds serialosc's own port: runs under a CTest resource lock, and skips on
// a machine where a real service holds the port.
TEST (SerialOscServicePort, ARuntimeLooksForTheServiceOnLoopbackPort12002ByDefault)
{
    test::FakeSerialOsc service (12002);
    if (! service.isBound())
        GTEST_SKIP() << "port 12002 is in use on this machine";

    test::FakeSerialOsc::DeviceOptions options;
    options.id = "m12002";
    service.addDevice (options);

    test::Journal journal;
    test::ScopedEnvironment noSerialPorts ("KELO_MONOME_SERIAL_PORTS", std::string());
    MonomeRuntime runtime ([] (unsigned int, unsigned int, bool) {}, [] (int, int, std::vector<float>&) {});
    runtime.claimMonomeRuntime();

    ASSERT_TRUE (journal.waitFor ("log:[monome] using serialosc serialosc:m12002 (16x8)"));
    const auto list = service.received ("service", "/serialosc/list").at (0);
    EXPECT_EQ (list.stringAt (0), "127.0.0.1");
    EXPECT_GE (list.intAt (1), 20000);
}

} // namespace
} // namespace kelo
