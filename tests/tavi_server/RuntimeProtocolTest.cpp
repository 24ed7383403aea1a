// The JSON protocol through a real WebSocket client on loopback: the exact
// frames the server writes, their order, and its answers to bad requests.

#include "tavi_server/ServerFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <tuple>
#include <string>
#include <vector>

namespace tavi::test
{
namespace
{

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ProtocolTest = ServerTest;

// A request frame and the exact frames expected in reply, in order. An entry reading console is
// checked by its prefix, suffix and time stamp instead of exactly.
struct ExactCase
{
    const char* request;
    std::vector<std::string> replies;
};

TEST_F (ProtocolTest, AnswersWithExactFrames)
{
    // Keys appear in alphabetical order, as nlohmann::json writes objects. hello_ack echoes a
    // given protocolVersion and otherwise says "1". An error carries requestId only when the
    // request has it as a string, and a wrongly typed field gives nlohmann's own exception text.
    const ExactCase cases[] = {
        { R"j({"type":"hello"})j",
          { R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],"protocolVersion":"1","runtimeVersion":"0.1.0","type":"hello_ack"})j" } },
        { R"j({"type":"hello","clientName":"kelo-web","protocolVersion":"7"})j",
          { R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],"protocolVersion":"7","runtimeVersion":"0.1.0","type":"hello_ack"})j" } },
        { R"j({"type":"ping","ts":5})j", { R"j({"requestId":"","ts":5,"type":"pong"})j" } },
        { R"j({"type":"ping"})j", { R"j({"requestId":"","ts":0,"type":"pong"})j" } },
        { R"j({"type":"ping","requestId":"p1","ts":-2.9})j", { R"j({"requestId":"p1","ts":-2,"type":"pong"})j" } },
        // Out of the 32-bit range: limited, never undefined.
        { R"j({"type":"ping","ts":1700000000000})j", { R"j({"requestId":"","ts":2147483647,"type":"pong"})j" } },
        { R"j({"type":"ping","ts":-1e300})j", { R"j({"requestId":"","ts":-2147483648,"type":"pong"})j" } },
        { R"j({"type":"ping","ts":18446744073709551615})j", { R"j({"requestId":"","ts":2147483647,"type":"pong"})j" } },
        { R"j({"type":"reset_vm"})j", { R"j({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})j" } },
        { R"j({})j", { R"j({"message":"unknown command type","ok":false,"type":"error"})j" } },
        { R"j({"type":"nope","requestId":"r9"})j", { R"j({"message":"unknown command type","ok":false,"requestId":"r9","type":"error"})j" } },
        { R"j({"type":"HELLO"})j", { R"j({"message":"unknown command type","ok":false,"type":"error"})j" } },
        { R"j([1,2,3])j", { R"j({"message":"unknown command type","ok":false,"type":"error"})j" } },
        { R"j("hello")j", { R"j({"message":"unknown command type","ok":false,"type":"error"})j" } },
        { R"j({"type":5,"requestId":"t"})j",
          { R"j({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"requestId":"t","type":"error"})j" } },
        { R"j({"type":"run_segment","code":"x = 1"})j", { R"j({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})j" } },
        { R"j({"type":"run_segment","requestId":7,"code":"x = 1"})j", { R"j({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})j" } },
        { R"j({"type":"run_file","requestId":"c"})j", { R"j({"message":"missing or invalid string key: code","ok":false,"requestId":"c","type":"error"})j" } },
        { R"j({"type":"run_segment","requestId":"f","code":"x = 1","filename":3})j",
          { R"j({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"requestId":"f","type":"error"})j" } },
        { R"j({"type":"hello","protocolVersion":1})j",
          { R"j({"message":"[json.exception.type_error.302] type must be string, but is number","ok":false,"type":"error"})j" } },
        { R"j({"type":"ping","ts":"5"})j",
          { R"j({"message":"[json.exception.type_error.302] type must be number, but is string","ok":false,"type":"error"})j" } },
        { R"j({"type":"run_segment","requestId":"a","code":"print(1, 2)"})j",
          { R"j({"requestId":"a","state":"running","type":"status"})j",
            "console",
            R"j({"ok":true,"requestId":"a","type":"result"})j",
            R"j({"requestId":"a","state":"idle","type":"status"})j" } },
        { R"j({"type":"reset_vm","requestId":"z"})j",
          { R"j({"requestId":"z","state":"resetting","type":"status"})j",
            R"j({"ok":true,"requestId":"z","type":"result"})j",
            R"j({"requestId":"z","state":"idle","type":"status"})j" } },
    };

    auto client = connect();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        client->send (c.request);
        // take can return fewer frames than asked for, so the count is checked before the replies
        // are indexed.
        auto replies = client->take (c.replies.size());
        ASSERT_EQ (replies.size(), c.replies.size());
        for (std::size_t i = 0; i < replies.size(); ++i)
        {
            if (c.replies[i] == "console")
            {
                // The time stamp is the server's wall clock; everything else is exact.
                EXPECT_THAT (replies[i], StartsWith (R"j({"source":"lua","stream":"stdout","text":"1\t2","ts":)j"));
                EXPECT_TRUE (parsed (replies[i])["ts"].is_number_integer());
                // The time stamp must exceed 1.6e12, a bound that only a millisecond wall-clock
                // reading passes, not one in seconds.
                EXPECT_GT (parsed (replies[i])["ts"].get<std::int64_t>(), 1'600'000'000'000);
                EXPECT_THAT (replies[i], testing::EndsWith (R"j(,"type":"console"})j"));
            }
            else
            {
                EXPECT_EQ (replies[i], c.replies[i]);
            }
        }
    }
    // After the last case, no extra frame may arrive.
    EXPECT_TRUE (client->staysQuiet (std::chrono::milliseconds (100)));
}

// Completions come from the running Lua state. The cursor column is 1-based, so column 4 on "pri"
// sits just past the word. Columns past the end of the line (99, 1e99) complete the word that ends
// the line.
TEST_F (ProtocolTest, CompletionRequestsAreAnsweredFromTheLiveState)
{
    const ExactCase cases[] = {
        { R"j({"type":"completion_request","requestId":"c1","code":"pri","cursor":{"line":1,"column":4}})j",
          { R"j({"items":[{"kind":"function","label":"print"}],"requestId":"c1","type":"completion_response"})j" } },
        { R"j({"type":"completion_request","requestId":"c2","code":"x = string.fo","cursor":{"line":1,"column":99},"filename":"a.lua"})j",
          { R"j({"items":[{"kind":"function","label":"format"}],"requestId":"c2","type":"completion_response"})j" } },
        { R"j({"type":"completion_request","requestId":"c3","code":"nothing_like_this","cursor":{"line":1,"column":18}})j",
          { R"j({"items":[],"requestId":"c3","type":"completion_response"})j" } },
        { R"j({"type":"completion_request","requestId":"c4"})j",
          { R"j({"message":"missing or invalid string key: code","ok":false,"requestId":"c4","type":"error"})j" } },
        { R"j({"type":"completion_request","code":"pri"})j",
          { R"j({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})j" } },
        { R"j({"type":"completion_request","requestId":"c5","code":"pri","maxItems":"9"})j",
          { R"j({"message":"[json.exception.type_error.302] type must be number, but is string","ok":false,"requestId":"c5","type":"error"})j" } },
        { R"j({"type":"completion_request","requestId":"c6","code":"pri","cursor":{"line":1,"column":1e99}})j",
          { R"j({"items":[{"kind":"function","label":"print"}],"requestId":"c6","type":"completion_response"})j" } },
    };

    auto client = connect();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        client->send (c.request);
        // next gives an optional frame, which compares equal to the string only when a frame
        // arrived with that text.
        EXPECT_EQ (client->next(), c.replies[0]);
    }
}

TEST_F (ProtocolTest, CompletionCursorAndLimitDefaults)
{
    auto client = connect();
    // The code has two lines, "local seq = sequins.new" and "seq.". extra is spliced in before the
    // closing brace, so it must start with a comma. A missing reply gives a null Json.
    const auto itemsFor = [&] (const std::string& extra) {
        client->send (R"j({"type":"completion_request","requestId":"d","code":"local seq = sequins.new\nseq.")j" + extra + "}");
        const auto reply = client->next();
        return reply ? parsed (*reply)["items"] : Json();
    };

    // No cursor, or one that is no object: line 1, column 1, an empty word,
    // so every global, fewer than the default limit of 64.
    const auto defaults = itemsFor ("");
    EXPECT_GT (defaults.size(), 20u);
    EXPECT_NE (std::find (defaults.begin(), defaults.end(), Json { { "kind", "function" }, { "label", "print" } }), defaults.end());
    EXPECT_EQ (itemsFor (R"j(,"cursor":"2:5")j"), defaults);
    EXPECT_EQ (itemsFor (R"j(,"cursor":{})j"), defaults);
    // A maxItems of 0 or below still returns one item.
    EXPECT_EQ (itemsFor (R"j(,"maxItems":0)j").size(), 1u);
    EXPECT_EQ (itemsFor (R"j(,"maxItems":-5)j").size(), 1u);

    // A local made from a module's constructor completes with the module's fields.
    const auto members = itemsFor (R"j(,"cursor":{"line":2,"column":5})j");
    EXPECT_NE (std::find (members.begin(), members.end(), Json { { "kind", "function" }, { "label", "new" } }), members.end())
        << members.dump();
}

// Trailing text, comments and an empty frame are all parse errors. The reply is "invalid json: "
// followed by the parser's text, with no requestId even when one could be read.
TEST_F (ProtocolTest, TextThatIsNotJsonGetsTheParserText)
{
    auto client = connect();
    for (const char* text : { "not json", "{\"type\":\"hello\"} trailing", "{\"type\":\"hello\" // comment\n}", "" })
    {
        SCOPED_TRACE (text);
        client->send (text);
        const auto reply = client->next();
        ASSERT_TRUE (reply);
        const auto message = parsed (*reply);
        EXPECT_THAT (message["message"].get<std::string>(), StartsWith ("invalid json: [json.exception.parse_error."));
        EXPECT_FALSE (message.contains ("requestId"));
        EXPECT_EQ (message["ok"], false);
    }
}

TEST_F (ProtocolTest, BinaryFramesAreReadLikeText)
{
    auto client = connect();
    // The second argument sends the frame as binary, and the reply matches that of a text frame.
    client->send (R"j({"type":"ping","ts":9})j", true);
    EXPECT_EQ (client->next(), R"j({"requestId":"","ts":9,"type":"pong"})j");
}

// The chunk name is the filename when one is given and not empty, and otherwise the command's
// name. A syntax error fails before the code runs, so it carries no traceback.
TEST_F (ProtocolTest, LuaErrorsCarryTheChunkNameAndARunTimeTraceback)
{
    struct Case
    {
        const char* request;
        const char* messageStart;
        bool traceback;
    };
    const Case cases[] = {
        { R"j({"type":"run_segment","requestId":"e1","code":"error('boom')"})j", "[string \"run_segment\"]:1: boom", true },
        { R"j({"type":"run_file","requestId":"e2","code":"error('boom')"})j", "[string \"run_file\"]:1: boom", true },
        { R"j({"type":"run_segment","requestId":"e3","code":"\nerror('boom')","filename":"demo.lua:line:2"})j",
          "[string \"demo.lua:line:2\"]:2: boom", true },
        { R"j({"type":"run_segment","requestId":"e4","code":"error('boom')","filename":""})j", "[string \"run_segment\"]:1: boom", true },
        { R"j({"type":"run_segment","requestId":"e5","code":"local = 1"})j", "[string \"run_segment\"]:1:", false },
    };

    auto client = connect();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        // The requestId is read back from the request, so the expected status frames can be built
        // from it.
        const auto id = parsed (c.request)["requestId"].get<std::string>();
        client->send (c.request);
        // A failing run gives exactly three frames: running, the error and idle, with no result
        // frame.
        const auto replies = client->take (3);
        ASSERT_EQ (replies.size(), 3u);
        EXPECT_EQ (replies[0], R"j({"requestId":")j" + id + R"j(","state":"running","type":"status"})j");
        EXPECT_EQ (replies[2], R"j({"requestId":")j" + id + R"j(","state":"idle","type":"status"})j");

        const auto error = parsed (replies[1]);
        EXPECT_EQ (error["type"], "error");
        EXPECT_EQ (error["ok"], false);
        EXPECT_EQ (error["requestId"], id);
        EXPECT_THAT (error["message"].get<std::string>(), StartsWith (c.messageStart));
        EXPECT_EQ (error.contains ("traceback"), c.traceback);
        if (c.traceback)
        {
            EXPECT_THAT (error["traceback"].get<std::string>(), HasSubstr ("stack traceback:"));
        }
    }
}

// The run with no output and the reset each give three frames, running or resetting, then result,
// then idle. After the reset, the global kept reads as nil.
TEST_F (ProtocolTest, ResetGivesAFreshState)
{
    auto client = connect();
    client->send (R"j({"type":"run_segment","requestId":"a","code":"kept = 41"})j");
    ASSERT_EQ (client->take (3).size(), 3u);
    client->send (R"j({"type":"reset_vm","requestId":"r"})j");
    ASSERT_EQ (client->take (3).size(), 3u);
    client->send (R"j({"type":"run_segment","requestId":"b","code":"print(kept)"})j");
    const auto replies = client->take (4);
    ASSERT_EQ (replies.size(), 4u);
    EXPECT_EQ (parsed (replies[1])["text"], "nil");
}

TEST_F (ProtocolTest, InvalidUtf8IsReplacedAndTheServerGoesOn)
{
    auto client = connect();
    // Lua's "\xff" escape makes a byte that is not UTF-8, in printed text and
    // in an error message.
    client->send (R"j({"type":"run_segment","requestId":"u","code":"print('a\\xffb') error('c\\xfe')"})j");
    const auto replies = client->take (4);
    ASSERT_EQ (replies.size(), 4u);
    // The literal is split after \xBD because otherwise the hex escape would take in the b. EF BF
    // BD is the UTF-8 encoding of U+FFFD, the replacement character.
    EXPECT_EQ (parsed (replies[1])["text"], "a\xEF\xBF\xBD" "b");
    EXPECT_THAT (parsed (replies[2])["message"].get<std::string>(), HasSubstr ("c\xEF\xBF\xBD"));

    // The ping's answer shows the connection still works after the bad bytes.
    client->send (R"j({"type":"ping","ts":1})j");
    EXPECT_EQ (client->next(), R"j({"requestId":"","ts":1,"type":"pong"})j");
}

TEST_F (ProtocolTest, DeeplyNestedJsonIsAnsweredWithoutHarm)
{
    auto client = connect();
    const std::size_t depth = 400'000;
    // 400000 levels of nested arrays get the same reply as any JSON that is not an object, and no
    // error about depth.
    client->send (std::string (depth, '[') + std::string (depth, ']'));
    EXPECT_EQ (client->next(), R"j({"message":"unknown command type","ok":false,"type":"error"})j");
}

TEST_F (ProtocolTest, ConsoleOutputReachesEveryConnection)
{
    auto requester = connect();
    auto watcher = connect();
    requester->send (R"j({"type":"run_segment","requestId":"a","code":"print('shared')"})j");

    const auto replies = requester->take (4);
    ASSERT_EQ (replies.size(), 4u);
    EXPECT_EQ (parsed (replies[1])["text"], "shared");

    // The watcher gets the console event and nothing of the request itself.
    const auto seen = watcher->next();
    ASSERT_TRUE (seen);
    // The watcher's frame is byte for byte the requester's console frame, time stamp included.
    EXPECT_EQ (*seen, replies[1]);
    EXPECT_TRUE (watcher->staysQuiet (std::chrono::milliseconds (100)));
}

TEST_F (ProtocolTest, TimerErrorsAreBroadcastAsErrorEvents)
{
    auto requester = connect();
    auto watcher = connect();
    requester->send (R"j({"type":"run_segment","requestId":"a","code":"clock.run(function() clock.sleep(0.01) error('late') end)"})j");
    // running, result and idle come first, because the timer sleeps 10 ms before it raises.
    ASSERT_EQ (requester->take (3).size(), 3u);

    for (auto* client : { requester.get(), watcher.get() })
    {
        const auto event = client->next();
        ASSERT_TRUE (event);
        const auto message = parsed (*event);
        EXPECT_EQ (message["type"], "error");
        EXPECT_EQ (message["ok"], false);
        // A timer error belongs to no request, so it has no requestId and goes to every
        // connection.
        EXPECT_FALSE (message.contains ("requestId"));
        EXPECT_THAT (message["message"].get<std::string>(), HasSubstr ("late"));
    }
}

TEST_F (ProtocolTest, RequestsFromTwoConnectionsAreAnsweredOneAfterTheOther)
{
    auto first = connect();
    auto second = connect();
    // Each run takes a while, so the two overlap in time on the wire.
    const auto request = [] (const std::string& id) {
        return R"j({"type":"run_segment","requestId":")j" + id
             + R"j(","code":"local t = os.clock() while os.clock() - t < 0.05 do end print(')j" + id + R"j(')"})j";
    };
    first->send (request ("one"));
    second->send (request ("two"));

    // Each connection: its own four messages plus the other run's console
    // event, which never falls inside its own run.
    for (const auto& [client, own, other] : { std::tuple { first.get(), "one", "two" }, std::tuple { second.get(), "two", "one" } })
    {
        SCOPED_TRACE (own);
        // Five frames: the connection's own four, plus the console event from the other run.
        const auto messages = client->take (5);
        ASSERT_EQ (messages.size(), 5u) << testing::PrintToString (messages);

        std::vector<std::string> kinds;
        for (const auto& text : messages)
        {
            const auto message = parsed (text);
            if (message["type"] == "console")
                kinds.push_back ("console " + message["text"].get<std::string>());
            else
            {
                EXPECT_EQ (message["requestId"], own);
                kinds.push_back (message["type"] == "status" ? message["state"].get<std::string>() : message["type"].get<std::string>());
            }
        }
        const auto running = std::find (kinds.begin(), kinds.end(), "running");
        // The other run's console event can come first, so running must be at index 0 or 1. For
        // example, if "two" ran first, first sees: console two, running, console one, result,
        // idle.
        ASSERT_LE (running - kinds.begin(), 1);
        EXPECT_THAT (std::vector<std::string> (running, running + 4),
                     ElementsAre ("running", std::string ("console ") + own, "result", "idle"));
        // The other run's console event appears once and outside the four consecutive frames of
        // this connection's own run.
        EXPECT_EQ (std::count (kinds.begin(), kinds.end(), std::string ("console ") + other), 1);
    }
}

} // namespace
} // namespace tavi::test
