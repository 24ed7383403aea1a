// The loop field as the editor runs it: sixteen real loops playing while a
// thread runs audio blocks. One iteration is one 60 Hz frame of the field:
// the manager's refresh (the loop list, each loop's status and heads read
// from the engine), two 120 Hz animation steps of every view, and painting
// the whole field into an 840 x 760 image. Reported per frame, with the
// heap allocations the paint itself makes.

#include "KELOProcessor.h"
#include "LoopManager.h"
#include "editor/PlayingLoops.h"

#if KELO_BENCH_COUNTS_ALLOCATIONS
#include "AllocationCounter.h"
#endif

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using namespace kelo;

struct Field
{
    Field()
    {
        processor = std::make_unique<KELOProcessor>();
        // Lengths from a quarter second to two minutes, spread over the field.
        std::vector<test::PlayingLoopSpec> loops;
        for (int i = 0; i < 16; ++i)
            loops.push_back ({ 0.25 * std::pow (2.0, i * 9.0 / 15.0), -0.9 + 0.12 * i, 6.0 - 2.5 * i });
        test::replaceWithPlayingLoops (*processor, loops);
        audio = std::make_unique<test::AudioBlocks> (*processor);
        manager = std::make_unique<LoopManager> (*processor);
        manager->setBounds (0, 0, 840, 760);
        manager->reconcile();
    }

    ~Field()
    {
        manager.reset();
        audio.reset();
        processor.reset();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<KELOProcessor> processor;
    std::unique_ptr<test::AudioBlocks> audio;
    std::unique_ptr<LoopManager> manager;
};

void BM_LoopFieldFrame (benchmark::State& state)
{
    Field field;
    auto& manager = *field.manager;
    manager.setTheme (static_cast<EditorTheme> (state.range (0)));
    const auto background = state.range (0) == themeSmile ? juce::Colour (0xfffbf8cc) : juce::Colours::black;
    juce::Image image (juce::Image::ARGB, 840, 760, true);
    double paintAllocations = 0.0;

    for (auto _ : state)
    {
        manager.reconcile();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            for (int step = 0; step < 2; ++step)
                manager.getLoopView (i)->advanceAnimation();

#if KELO_BENCH_COUNTS_ALLOCATIONS
        test::ScopedAllocationCounter counter;
#endif
        {
            juce::Graphics g (image);
            g.fillAll (background);
            manager.paintEntireComponent (g, false);
        }
#if KELO_BENCH_COUNTS_ALLOCATIONS
        paintAllocations += static_cast<double> (counter.allocations());
#endif
        benchmark::DoNotOptimize (image.getPixelAt (420, 380));
    }
    state.counters["loops"] = static_cast<double> (manager.getNumLoopViews());
#if KELO_BENCH_COUNTS_ALLOCATIONS
    state.counters["paint_allocs_per_frame"] = benchmark::Counter (paintAllocations / static_cast<double> (state.iterations()));
#endif
}
BENCHMARK (BM_LoopFieldFrame)->ArgName ("theme")->Arg (themeDark)->Arg (themeSmile)->Unit (benchmark::kMillisecond);

} // namespace
