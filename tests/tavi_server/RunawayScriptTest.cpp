// A script that never ends holds the server's only Lua thread: a reset_vm
// stops it and is then served, and everything after it is answered again.

#include "tavi_server/ServerFixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace tavi::test
{
namespace
{

using namespace std::chrono_literals;

struct RunawayCase
{
    const char* name;
    const char* code;
    // What comes before it spins (after "running").
    std::size_t repliesBeforeSpinning;
    // What the stop produces, before the queued ping's pong; tracebacks
    // left out, and the stop's message without the place it was raised.
    std::vector<const char*> stopped;
};

void PrintTo (const RunawayCase& c, std::ostream* out)
{
    *out << c.name;
}

class RunawayScriptTest : public ServerTest, public ::testing::WithParamInterface<RunawayCase>
{
};

std::vector<Json> withoutTracebacks (const std::vector<std::string>& messages)
{
    std::vector<Json> result;
    for (const auto& text : messages)
    {
        auto message = parsed (text);
        if (message.is_object())
        {
            message.erase ("traceback");
            // A timer's stop passes through the scheduler's Lua, which adds
            // where it was raised.
            const auto stopped = std::string ("runtime stopped");
            const auto said = message.value ("message", std::string());
            if (said.size() >= stopped.size() && said.compare (said.size() - stopped.size(), stopped.size(), stopped) == 0)
                message["message"] = stopped;
        }
        result.push_back (std::move (message));
    }
    return result;
}

TEST_P (RunawayScriptTest, AResetStopsItAndIsThenServed)
{
    const auto& c = GetParam();
    auto client = connect();
    client->send (Json { { "type", "run_segment" }, { "requestId", "spin" }, { "code", c.code } }.dump());
    ASSERT_EQ (client->next(), R"j({"requestId":"spin","state":"running","type":"status"})j");
    ASSERT_EQ (client->take (c.repliesBeforeSpinning).size(), c.repliesBeforeSpinning);

    // The worker is held: a ping waits.
    client->send (R"j({"type":"ping","ts":1})j");
    ASSERT_TRUE (client->staysQuiet (300ms));

    client->send (R"j({"type":"reset_vm","requestId":"r"})j");
    std::vector<Json> expected;
    for (const char* message : c.stopped)
        expected.push_back (parsed (message));
    for (const char* message : { R"j({"requestId":"","ts":1,"type":"pong"})j",
                                 R"j({"requestId":"r","state":"resetting","type":"status"})j",
                                 R"j({"ok":true,"requestId":"r","type":"result"})j",
                                 R"j({"requestId":"r","state":"idle","type":"status"})j" })
        expected.push_back (parsed (message));
    EXPECT_EQ (withoutTracebacks (client->take (expected.size())), expected);

    // Served again, and scripts run to their end: the stop is over.
    client->send (R"j({"type":"ping","ts":2})j");
    EXPECT_EQ (client->next(), R"j({"requestId":"","ts":2,"type":"pong"})j");
    client->send (R"j({"type":"run_segment","requestId":"n","code":"local n = 0 for i = 1, 1000000 do n = n + 1 end print(n, spun)"})j");
    const auto replies = client->take (4);
    ASSERT_EQ (replies.size(), 4u);
    EXPECT_EQ (parsed (replies[1])["text"], "1000000\tnil");
    EXPECT_EQ (replies[2], R"j({"ok":true,"requestId":"n","type":"result"})j");
}

const char* const stoppedRun[] = { R"j({"message":"runtime stopped","ok":false,"requestId":"spin","type":"error"})j",
                                   R"j({"requestId":"spin","state":"idle","type":"status"})j" };

INSTANTIATE_TEST_SUITE_P (
    Runaways, RunawayScriptTest,
    ::testing::Values (
        RunawayCase { "loop", "spun = true while true do end", 0, { std::begin (stoppedRun), std::end (stoppedRun) } },
        // The error the stop raises is caught, and the loop goes on: it is
        // raised again at once, outside the pcall.
        RunawayCase { "loop_that_catches_errors", "spun = true while true do pcall(function() while true do end end) end", 0,
                      { std::begin (stoppedRun), std::end (stoppedRun) } },
        // A timer runs between requests: its errors are events for everyone.
        RunawayCase { "timer", "spun = true clock.run(function() clock.sleep(0.001) print('spinning') while true do end end)", 3,
                      { R"j({"message":"runtime stopped","ok":false,"type":"error"})j",
                        R"j({"message":"clock.resume callback failed","ok":false,"type":"error"})j" } }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST_F (ServerTest, AResetThatWillNotBeServedStopsNothing)
{
    auto client = connect();
    client->send (R"j({"type":"run_segment","requestId":"spin","code":"while true do end"})j");
    ASSERT_EQ (client->next(), R"j({"requestId":"spin","state":"running","type":"status"})j");

    // Without its "requestId" a reset is refused when its turn comes, so it
    // must not end the script either.
    client->send (R"j({"type":"reset_vm"})j");
    EXPECT_TRUE (client->staysQuiet (500ms));
    // The fixture's server ends the script when it stops.
}

} // namespace
} // namespace tavi::test
