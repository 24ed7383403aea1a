// Exporting and importing a session archive of 16 loops with 80-second
// buffers at 48 kHz (491 MB of audio) through the processor: MB/s of archive
// content (the entries' uncompressed bytes), the archive's size, the peak
// memory each needs beyond what the processor holds, measured as the growth
// of the process's peak resident size (reset before each run), and, run as
// the editor runs them, the longest slice of the message thread's share. The buffers
// hold recorded-like audio throughout (the slowest to compress) or a
// recorded third and silence after it (the usual loop).

#include "BenchLoops.h"
#include "SessionArchive.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

using kelo::bench::resetPeakResidentSize;
using kelo::bench::statusBytes;

constexpr uint32_t frames = 80 * 48000;

// Two tones and some noise, as a microphone gives: no two float samples
// alike, so the deflater finds little to repeat.
void fill (kelo::KELOProcessor& processor, bool wholeBuffer)
{
    uint32_t seed = 12345;
    for (const auto& e : processor.getLoopEntries())
    {
        auto* entry = processor.findLoopEntry (e.handle);
        const size_t recorded = wholeBuffer ? entry->audioL.size() : entry->audioL.size() / 3;
        for (size_t i = 0; i < entry->audioL.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double (seed >> 8) / double (1 << 24) - 0.5) * 0.02;
            const double t = double (i) / 48000.0;
            const double v = i < recorded ? 0.3 * std::sin (2 * M_PI * 220 * t) + 0.1 * std::sin (2 * M_PI * 331 * t) + noise : 0.0;
            entry->audioL[i] = v;
            entry->audioR[i] = -v * 0.5;
        }
    }
}

std::unique_ptr<kelo::KELOProcessor> sixteenLoops (bool wholeBuffer)
{
    auto processor = kelo::bench::processorWithLoops (16, frames);
    fill (*processor, wholeBuffer);
    return processor;
}

int64_t contentBytes (const juce::File& archive)
{
    juce::ZipFile zip (archive);
    int64_t total = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        total += zip.getEntry (i)->uncompressedSize;
    return total;
}

juce::File archiveFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelo-archive-bench.zip");
}

void exportSixteenLoops (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = sixteenLoops (bench.range (0) != 0);
    const auto file = archiveFile();
    int64_t peakExtra = 0;
    double longestSlice = 0.0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        file.deleteFile();
        resetPeakResidentSize();
        const auto before = statusBytes ("VmRSS");
        bench.ResumeTiming();

        // As the editor runs it: the message thread's slices, each timed.
        juce::String error;
        kelo::SessionArchiveExport job;
        if (job.start (*processor, file, {}, &error))
            kelo::bench::runInSlices (job, longestSlice);
        if (! job.succeeded (&error))
            bench.SkipWithError (error.toRawUTF8());

        bench.PauseTiming();
        peakExtra = std::max (peakExtra, statusBytes ("VmHWM") - before);
        bench.ResumeTiming();
    }
    const auto content = contentBytes (file);
    bench.counters["content_MB"] = double (content) / 1e6;
    bench.counters["archive_MB"] = double (file.getSize()) / 1e6;
    bench.counters["peak_extra_MB"] = double (peakExtra) / 1e6;
    bench.counters["longest_message_thread_slice_ms"] = longestSlice;
    bench.SetBytesProcessed (int64_t (bench.iterations()) * content);
}

void importSixteenLoops (benchmark::State& bench)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = archiveFile();
    {
        auto source = sixteenLoops (bench.range (0) != 0);
        juce::String error;
        if (! kelo::SessionArchive::exportArchive (*source, file, {}, &error))
            bench.SkipWithError (error.toRawUTF8());
    }
    auto processor = std::make_unique<kelo::KELOProcessor>();
    int64_t peakExtra = 0;
    double longestSlice = 0.0;
    for (auto _ : bench)
    {
        bench.PauseTiming();
        processor->clearAllLoops();
        resetPeakResidentSize();
        const auto before = statusBytes ("VmRSS");
        bench.ResumeTiming();

        kelo::SessionImportResult result;
        kelo::SessionArchiveImport job;
        if (job.start (*processor, file, result))
            kelo::bench::runInSlices (job, longestSlice);
        if (! result.error.empty() || result.loadedLoopCount != 16)
            bench.SkipWithError ("import failed");

        bench.PauseTiming();
        // What the loops hold once loaded is no extra: the peak above it is.
        peakExtra = std::max (peakExtra, statusBytes ("VmHWM") - std::max (before, statusBytes ("VmRSS")));
        bench.ResumeTiming();
    }
    const auto content = contentBytes (file);
    bench.counters["content_MB"] = double (content) / 1e6;
    bench.counters["archive_MB"] = double (file.getSize()) / 1e6;
    bench.counters["peak_extra_MB"] = double (peakExtra) / 1e6;
    bench.counters["longest_message_thread_slice_ms"] = longestSlice;
    bench.SetBytesProcessed (int64_t (bench.iterations()) * content);
    file.deleteFile();
}

} // namespace

// Argument 1: recorded audio through the whole buffer; 0: a recorded third.
BENCHMARK (exportSixteenLoops)->Arg (1)->Arg (0)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (importSixteenLoops)->Arg (1)->Arg (0)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
