// The editor's footer per 60 Hz frame: the editor's tick (the processor's
// state read, the waveform overview refreshed) and the footer's paint pass
// (title, parameter lines, the selected loop's waveform with its window and
// heads, the CPU figure) into an 840 x 760 image, over a loop that plays
// while a thread runs audio blocks. Reported per frame, with the heap
// allocations the paint pass makes (its texts, the engine's head list).

#include "KELOEditor.h"
#include "KELOProcessor.h"
#include "editor/PlayingLoops.h"

#if KELO_BENCH_COUNTS_ALLOCATIONS
#include "AllocationCounter.h"
#endif

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using namespace kelo;

void BM_FooterFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<KELOProcessor>();
    test::replaceWithPlayingLoops (*processor, { { 8.0, 0.0, 0.0 } });
    auto audio = std::make_unique<test::AudioBlocks> (*processor);
    auto editor = std::make_unique<KELOEditor> (*processor);
    editor->setSize (840, 760);
    if (state.range (0) != 0)
        editor->getFooterEditing().handleFooterWaveformClick (1, { 420.0f, 717.0f },
                                                              juce::Rectangle<float> (292, 707, 256, 20));
    editor->timerCallback();

    juce::Image image (juce::Image::ARGB, 840, 760, true);
    double paintAllocations = 0.0;
    for (auto _ : state)
    {
        editor->timerCallback();
#if KELO_BENCH_COUNTS_ALLOCATIONS
        test::ScopedAllocationCounter counter;
#endif
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            editor->paintOverChildren (g);
        }
#if KELO_BENCH_COUNTS_ALLOCATIONS
        paintAllocations += static_cast<double> (counter.allocations());
#endif
        benchmark::DoNotOptimize (image.getPixelAt (420, 717));
    }
#if KELO_BENCH_COUNTS_ALLOCATIONS
    state.counters["paint_allocs_per_frame"] = benchmark::Counter (paintAllocations / static_cast<double> (state.iterations()));
#endif
    editor.reset();
    audio.reset();
}
BENCHMARK (BM_FooterFrame)->ArgName ("expanded")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

} // namespace
