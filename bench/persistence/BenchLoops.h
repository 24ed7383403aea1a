#pragma once

// What the persistence benchmarks share: a processor holding full-size loops,
// the process's peak memory, and a job run as the editor runs it, in slices
// on its thread.

#include "KELOProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace kelo::bench
{

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline int64_t statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stoll (line.substr (field.size() + 1)) * 1024;
    return -1;
}

// Lets the peak resident size start again from the present one.
inline void resetPeakResidentSize()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// A processor with `loops` loops whose buffers hold `frames` frames (it
// starts with one loop; the others are made full size).
inline std::unique_ptr<KELOProcessor> processorWithLoops (size_t loops, uint32_t frames)
{
    auto processor = std::make_unique<KELOProcessor>();
    while (processor->getLoopEntries().size() < loops)
        if (! processor->createLoop (frames, nullptr, 10.0, 1.0, std::nullopt).has_value())
            break;
    return processor;
}

// Pumps a sliced job (an archive export or import) to its end as the editor
// does, waiting between slices; the longest slice in milliseconds is kept
// in `longestSliceMs`.
template <typename Job>
void runInSlices (Job& job, double& longestSliceMs)
{
    for (bool running = true; running;)
    {
        const auto sliceStart = std::chrono::steady_clock::now();
        running = job.pump();
        const auto slice = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - sliceStart);
        longestSliceMs = std::max (longestSliceMs, slice.count());
        if (running)
            job.waitForChange (16);
    }
}

} // namespace kelo::bench
