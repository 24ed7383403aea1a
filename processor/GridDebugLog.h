#pragma once

// The grid's debug lines ("[MONOME_PATTERN] ..."), written only while
// KELO_DEBUG_MONOME_PATTERN is on. Most of them describe what the audio
// thread does, and the audio thread neither logs nor allocates: it formats
// each line into a fixed ring, and the grid's other threads (the poll
// thread's LED frames, the editor's status reads, the processor's end) write
// the waiting lines to the logger in order. A full ring drops new lines and
// says how many at the next drain.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kelo
{

class GridDebugLog
{
public:
    static constexpr size_t lineCount = 512;
    static constexpr size_t lineBytes = 240;

    // One writer at a time (the audio block). Does nothing while the debug
    // switch is off.
    void add (const char* format, ...) noexcept __attribute__ ((format (printf, 2, 3)));

    // Any thread but the audio block's.
    void drain();

private:
    std::array<std::array<char, lineBytes>, lineCount> lines {};
    std::atomic<uint64_t> written { 0 }, read { 0 }, dropped { 0 };
    std::mutex drainMutex;
};

// A grid pattern action as the debug lines show it ("note_on note=48",
// "slice_cut a=0.250000 b=0.000000").
struct GridActionText
{
    char text[96];
    const char* c_str() const noexcept { return text; }
};

} // namespace kelo
