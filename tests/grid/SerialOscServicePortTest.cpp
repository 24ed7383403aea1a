#include "ScopedEnvironment.h"
#include "SerialOscGridRuntime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelo
{
namespace
{

// A runtime looks for the service on 127.0.0.1:12002; a test names its own
// fake's port instead (the processor's grid tests reach their fakes that way),
// and a value that is no port at all leaves serialosc's own.
TEST (SerialOscServicePort, TheServiceIsOnLoopbackPort12002UnlessATestNamesAnother)
{
    struct Case
    {
        std::optional<std::string> variable; // empty: not set
        int port;
    };
    const Case cases[] = {
        { std::nullopt, 12002 }, { "", 12002 },      { "12345", 12345 }, { "1", 1 },
        { "65535", 65535 },      { "0", 12002 },     { "65536", 12002 }, { "99999999999999999999", 12002 },
        { "-5", 12002 },         { "+5", 12002 },    { " 5", 12002 },    { "5 ", 12002 },
        { "12x", 12002 },        { "0x10", 12002 },
    };
    for (const auto& c : cases)
    {
        test::ScopedEnvironment variable ("KELO_SERIALOSC_PORT", c.variable);
        const auto address = serialOscServiceAddressFromEnvironment();
        EXPECT_EQ (address.host, "127.0.0.1") << c.variable.value_or ("(not set)");
        EXPECT_EQ (address.port, c.port) << c.variable.value_or ("(not set)");
    }
    EXPECT_EQ (SerialOscServiceAddress().port, 12002);
}

} // namespace
} // namespace kelo
