// What the window repaints per 60 Hz frame, and what that painting costs:
// the editor's tick, the loop field's refresh and two animation steps of
// every loop view, then the region they asked for painted into an 840 x 760
// image (the window's own painting, clipped as the window system clips
// it). States: one stopped loop with nothing selected; the same loop
// selected; one loop playing, selected; eight loops playing, one selected.
// Reported per frame: the painted area in pixels and the paint time.

#include "KELOEditor.h"
#include "KELOProcessor.h"
#include "editor/PlayingLoops.h"
#include "editor/RepaintRecorder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

using namespace kelo;

enum WindowState
{
    idleNothingSelected,
    idleOneSelected,
    onePlaying,
    eightPlaying,
};

void BM_WindowFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto windowState = static_cast<WindowState> (state.range (0));
    auto processor = std::make_unique<KELOProcessor>();
    std::vector<test::PlayingLoopSpec> specs;
    const int count = windowState == eightPlaying ? 8 : 1;
    for (int i = 0; i < count; ++i)
        specs.push_back ({ 1.0 + 0.5 * i, -0.7 + 0.2 * i, 6.0 - 3.0 * i });
    const auto loops = test::replaceWithPlayingLoops (*processor, specs);
    if (windowState == idleNothingSelected || windowState == idleOneSelected)
        processor->getEngine().setPlaybackEnabled (loops.at (0), false);
    // Audio blocks run only where loops play: a block would publish the
    // processor's selection again over the cleared one.
    std::unique_ptr<test::AudioBlocks> audio;
    if (windowState == onePlaying || windowState == eightPlaying)
        audio = std::make_unique<test::AudioBlocks> (*processor);
    auto editor = std::make_unique<KELOEditor> (*processor);
    editor->setSize (840, 760);
    editor->setVisible (true);
    auto& manager = editor->getLoopManager();
    if (windowState == idleNothingSelected)
    {
        // A double click on the empty field clears the selection.
        const juce::Point<float> empty (800.0f, 400.0f);
        const auto now = juce::Time::getCurrentTime();
        manager.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), empty, {},
                                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &manager,
                                             &manager, now, empty, now, 2, false));
    }
    else
        manager.selectLoop (loops.at (0));

    const auto frame = [&] {
        editor->timerCallback();
        manager.reconcile();
        for (size_t i = 0; i < manager.getNumLoopViews(); ++i)
            for (int step = 0; step < 2; ++step)
                manager.getLoopView (i)->advanceAnimation();
    };
    for (int i = 0; i < 60; ++i)
        frame();
    auto& recorder = test::RepaintRecorder::attach (*editor);

    juce::Image image (juce::Image::ARGB, 840, 760, true);
    double paintedPixels = 0.0, paintSeconds = 0.0;
    for (auto _ : state)
    {
        frame();
        const auto painted = recorder.area();
        const auto region = recorder.take();
        const auto start = juce::Time::getHighResolutionTicks();
        if (! region.isEmpty())
        {
            juce::Graphics g (image);
            g.reduceClipRegion (region);
            editor->paintEntireComponent (g, true);
        }
        paintSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        paintedPixels += static_cast<double> (painted);
        benchmark::DoNotOptimize (image.getPixelAt (420, 380));
    }
    const auto frames = static_cast<double> (state.iterations());
    state.counters["painted_px_per_frame"] = benchmark::Counter (paintedPixels / frames);
    state.counters["paint_ms_per_frame"] = benchmark::Counter (1000.0 * paintSeconds / frames);
    state.counters["selected"] = manager.hasSelection() ? 1.0 : 0.0;
}
BENCHMARK (BM_WindowFrame)
    ->ArgName ("state")
    ->Arg (idleNothingSelected)
    ->Arg (idleOneSelected)
    ->Arg (onePlaying)
    ->Arg (eightPlaying)
    ->Unit (benchmark::kMillisecond);

} // namespace
