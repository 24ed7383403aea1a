// Round trips through the scripting server as a live coder feels them: the
// real server on a loopback port (over the in-memory host, as the separate
// server program runs it) and a real WebSocket client. One iteration is one
// request, from sending it to the last message that answers it: the closing
// "idle" status of a run, or the pong. Each case reports the median, 90th
// and 99th percentile of its round trips in milliseconds.

#include "RuntimeServer.h"
#include "tavi_server/ServerTestClients.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// True once the message ends the request: the run's idle status, or the pong.
bool endsRequest (const Json& message, const std::string& requestId, bool isPing)
{
    if (isPing)
        return message.value ("type", "") == "pong";
    return message.value ("type", "") == "status" && message.value ("requestId", "") == requestId
           && message.value ("state", "") == "idle";
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = static_cast<std::size_t> (fraction * static_cast<double> (values.size() - 1) + 0.5);
    return values[std::min (index, values.size() - 1)];
}

void roundTrip (benchmark::State& bench, const std::string& type, const std::string& code)
{
    tavi::RuntimeServer server (nullptr);
    server.start ("127.0.0.1", 0);
    tavi::test::WebSocketClient client (server.port());
    if (! client.isOpen())
    {
        bench.SkipWithError ("the WebSocket client did not connect");
        return;
    }

    const bool isPing = type == "ping";
    std::vector<double> milliseconds;
    std::int64_t sequence = 0;
    for (auto _ : bench)
    {
        const auto requestId = "b" + std::to_string (++sequence);
        Json request { { "type", type }, { "requestId", requestId } };
        if (isPing)
            request["ts"] = sequence;
        else
            request["code"] = code;

        const auto start = Clock::now();
        client.send (request.dump());
        for (;;)
        {
            const auto message = client.next();
            if (! message)
            {
                bench.SkipWithError ("no answer in time");
                return;
            }
            const auto parsed = Json::parse (*message);
            if (! isPing && parsed.value ("type", "") == "error")
            {
                bench.SkipWithError (("the line failed: " + parsed.value ("message", "")).c_str());
                return;
            }
            if (endsRequest (parsed, requestId, isPing))
                break;
        }
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        bench.SetIterationTime (elapsed.count() / 1000.0);
        milliseconds.push_back (elapsed.count());
    }

    bench.counters["p50_ms"] = percentile (milliseconds, 0.50);
    bench.counters["p90_ms"] = percentile (milliseconds, 0.90);
    bench.counters["p99_ms"] = percentile (milliseconds, 0.99);
}

void oneLineScript (benchmark::State& bench)
{
    roundTrip (bench, "run_segment", "x = (x or 0) + 1");
}

void lineCallingIntoLoops (benchmark::State& bench)
{
    roundTrip (bench, "run_segment", "local l = o.list()");
}

void ping (benchmark::State& bench)
{
    roundTrip (bench, "ping", "");
}

} // namespace

BENCHMARK (oneLineScript)->Iterations (300)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (lineCallingIntoLoops)->Iterations (300)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (ping)->Iterations (300)->UseManualTime()->Unit (benchmark::kMillisecond);
