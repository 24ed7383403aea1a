// The grid's debug lines with KELO_DEBUG_MONOME_PATTERN on. The switch is
// read once per process, so the lines are checked in a child process: this
// test executable again, running only the child's test with the variable
// set. The audio thread formats its lines without allocating; the status
// read writes them out in order.

#include "AllocationCounter.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelo
{
namespace
{

constexpr const char* childMarker = "KELO_GRID_DEBUG_TEST_CHILD";

using Access = KELOProcessorTestAccess;

std::atomic<double> childNow { 12.5 };
double childGridClock() noexcept { return childNow.load(); }

TEST (GridDebugLog, ChildRecordsAndPlaysAPatternWithTheSwitchOn)
{
    if (std::getenv (childMarker) == nullptr)
        GTEST_SKIP() << "run as a child by GridDebugLog.AudioThreadLinesAreWrittenOutInOrderWithoutAllocating";

    test::LogCapture log;
    auto processor = test::makeProcessor();
    auto& p = *processor;
    Access::setGridClock (p, &childGridClock);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    test::runBlock (p, 512, 0.0f);
    (void) p.getMonomeStatus();
    log.clear();

    // Without a connected grid every key lands on tile 0.
    const auto tap = [&p] (uint32_t x, uint32_t y) { p.queueGridInput (x, y, true); p.queueGridInput (x, y, false); };
    tap (0, 4); // record
    tap (1, 7); // note 36 on and off
    tap (0, 5); // stop, play
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        test::ScopedAllocationCounter counter;
        p.processBlock (buffer, midi);
        EXPECT_EQ (counter.allocations(), 0u);
    }
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] live_iso"), 0u); // nothing written on the audio thread

    (void) p.getMonomeStatus();
    const auto lines = log.all();
    const std::string expected[] = {
        "[MONOME_PATTERN] dispatch_events count=6",
        "[MONOME_PATTERN] record_stop tile=0 keep=0 events=0 duration=0.000000",
        "[MONOME_PATTERN] menu start_pattern_record tile=0 t=12.500000",
        "[MONOME_PATTERN] live_iso tile=0 down note_on note=36 x=1 y=7 t=12.500000",
        "[MONOME_PATTERN] record_action tile=0 note_on note=36 raw=0.000000 q=0.000000 events=1 duration=0.000000",
        "[MONOME_PATTERN] live_iso tile=0 up note_off note=36 x=1 y=7 t=12.500000",
        "[MONOME_PATTERN] record_action tile=0 note_off note=36 raw=0.000000 q=0.000000 events=2 duration=0.000000",
        "[MONOME_PATTERN] record_stop tile=0 keep=1 events=2 duration=0.001000",
        "[MONOME_PATTERN] record_event tile=0 idx=0 t=0.000000 note_on note=36",
        "[MONOME_PATTERN] record_event tile=0 idx=1 t=0.000000 note_off note=36",
        "[MONOME_PATTERN] menu toggle_pattern_playback tile=0 playback=1 recording=0 events=2 duration=0.001000 t=12.500000",
        "[MONOME_PATTERN] playback_queue tile=0 note_on note=36 evt=0.000000 start=0.000000 end=0.001000 cursor=0.000000",
    };
    std::vector<std::string> grid;
    for (const auto& line : lines)
        if (line.rfind ("[MONOME_PATTERN] ", 0) == 0 && line.rfind ("[MONOME_PATTERN] queue_input", 0) != 0)
            grid.push_back (line);
    ASSERT_GE (grid.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (grid[i], expected[i]) << i;
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] queue_input pressed=1 x=0 y=4 tile=0 t=12.500000"), 1u);

    // A ring that fills says how many lines it dropped.
    for (int i = 0; i < 40; ++i)
        test::runBlock (p, 512, 0.0f); // about twenty playback lines a block
    log.clear();
    (void) p.getMonomeStatus();
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] playback_"), GridDebugLog::lineCount);
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] ") - GridDebugLog::lineCount, 1u);

    // A 1-s pattern (note on at 0, off at 0.6 s) in one block of 2.5 s: the
    // block passes through it more than once, so the on plays three times
    // and the off twice.
    tap (0, 5); // stop
    tap (0, 4);
    p.queueGridInput (2, 7, true);
    childNow = childNow + 0.6;
    p.queueGridInput (2, 7, false);
    childNow = childNow + 0.4;
    tap (0, 4);
    test::runBlock (p, 512, 0.0f);
    tap (0, 5);
    log.clear();
    test::runBlock (p, 120000, 0.0f);
    (void) p.getMonomeStatus();
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] playback_apply tile=0 note_on note=41 evt=0.000000"), 3u);
    EXPECT_EQ (log.countStartingWith ("[MONOME_PATTERN] playback_apply tile=0 note_off note=41 evt=0.600000"), 2u);
}

TEST (GridDebugLog, AudioThreadLinesAreWrittenOutInOrderWithoutAllocating)
{
    const std::string executable
        = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const std::string command = std::string (childMarker) + "=1 KELO_DEBUG_MONOME_PATTERN=1 '" + executable
                                + "' --gtest_filter=GridDebugLog.ChildRecordsAndPlaysAPatternWithTheSwitchOn 2>&1";
    FILE* child = popen (command.c_str(), "r");
    ASSERT_NE (child, nullptr);
    std::string output;
    char chunk[4096];
    for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), child)) > 0;)
        output.append (chunk, n);
    ASSERT_EQ (pclose (child), 0) << output;
    EXPECT_NE (output.find ("[       OK ] GridDebugLog.ChildRecordsAndPlaysAPatternWithTheSwitchOn"), std::string::npos)
        << output;
}

} // namespace
} // namespace kelo
