/*
 * Exercises the processor's lifecycle through its log lines and public calls. Construction alone
 * prepares the engine at 48 kHz, while prepareToPlay and configureEngine later move only the
 * sample rate. A fresh instance passes input and dry at -6 dB each, and only matched mono or
 * stereo bus layouts are accepted. Other tests cover the environment variable that gates the
 * scripting runtime for each wrapper, the startup preset offered once, grid ownership passing
 * between instances, the first-run marker file and the embedded flute, the logging of host state
 * saves and restores, and editor creation. Exact log text is part of what these tests hold fixed.
 */
#include "ProcessorRig.h"

#include "FirstRunImport.h"
#include "SettingsDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

// The plug-in entry point that creates an instance; the alignment test calls it directly.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace kelo
{
namespace
{

using WrapperType = juce::AudioProcessor::WrapperType;

TEST (Lifecycle, ConstructionLogsAndConfiguresTheEngineOnceAt48kHz)
{
    test::LogCapture log;
    // Construction alone prepares the engine at 48 kHz with a 1024-frame block limit and 16 loops,
    // and logs that a VST3 wrapper skips the first-run flute import.
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import skipped by startup policy. wrapper=vst3 "
                               "resolved_wrapper=vst3"));
    EXPECT_TRUE (log.contains ("[lifecycle] processor ctor complete"));

    auto& engine = processor->getEngine();
    EXPECT_TRUE (engine.isPrepared());
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_EQ (engine.getMaxBlockFrames(), 1024u);
    EXPECT_EQ (engine.getMaxLoops(), 16u);

    log.clear();
    // The host's 44.1 kHz and 512 frames move the engine's rate only; the block limit stays at
    // 1024.
    processor->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (log.contains ("[lifecycle] prepareToPlay wrapper=vst3 sampleRate=44100.000 block=512"));
    EXPECT_TRUE (log.contains ("[lifecycle] engine sample rate 48000.000 -> 44100.000 ok"));
    // The engine follows the host's rate; its block limit stays.
    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_EQ (engine.getMaxBlockFrames(), 1024u);
    EXPECT_EQ (processor->getEngineSampleRate(), 44100.0);
    const auto first = processor->getLoopEntries().front().handle;
    // A second configureEngine keeps the existing loop handle, so the engine is retuned rather
    // than rebuilt and its loops survive.
    EXPECT_TRUE (processor->configureEngine (96000.0, 64)); // already configured: only the rate follows
    EXPECT_EQ (engine.getSampleRate(), 96000.0);
    EXPECT_EQ (engine.getMaxBlockFrames(), 1024u);
    ASSERT_EQ (processor->getLoopEntries().size(), 1u);
    EXPECT_EQ (processor->getLoopEntries().front().handle, first); // the same loop, not a new one
    // A NaN rate still returns true but leaves the rate at 96 kHz.
    EXPECT_TRUE (processor->configureEngine (std::numeric_limits<double>::quiet_NaN(), 64));
    EXPECT_EQ (engine.getSampleRate(), 96000.0);

    const auto levels = processor->getGlobalParameters();
    // Default levels: input, dry and wet at -6 dB, record threshold -120 dB, quantize tempo 120,
    // reverb lowpass 15 kHz.
    EXPECT_EQ (levels.inputDb, -6.0);
    EXPECT_EQ (levels.dryDb, -6.0);
    EXPECT_EQ (levels.wetDb, -6.0);
    EXPECT_EQ (levels.recordThresholdDb, -120.0);
    EXPECT_EQ (levels.quantizeBpm, 120.0);
    EXPECT_EQ (levels.reverbInputLowpassHz, 15000.0);
    EXPECT_EQ (engine.getDryDb().value, -6.0);

    log.clear();
    // Teardown logs in this order: release, destructor begin and complete, and the monome runtime
    // owner released last.
    processor->releaseResources();
    processor.reset();
    EXPECT_EQ (log.all(), (std::vector<std::string> { "[lifecycle] releaseResources wrapper=vst3",
                                                      "[lifecycle] processor dtor begin",
                                                      "[lifecycle] processor dtor complete",
                                                      "[monome] runtime owner released" }));
}

TEST (Lifecycle, FreshInstancePassesInputAtMinusSixTimesDryAtMinusSix)
{
    auto processor = test::makeProcessor();
    // Input and dry at -6 dB each multiply to -12 dB: 0.5 × 10^(-12/20) ≈ 0.5 × 0.2512 ≈ 0.1256 on
    // every sample of both channels.
    const float expected = 0.5f * float (std::pow (10.0, -12.0 / 20.0));

    processor->prepareToPlay (48000.0, 512);
    // Three blocks show the level holds from the first sample, with no ramp.
    for (int block = 0; block < 3; ++block)
    {
        const auto out = test::runBlock (*processor, 512, 0.5f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (out.getSample (c, i), expected, 1e-6f) << block << " " << c << " " << i;
    }

    // Mono: the left input feeds both sides and only the left output returns.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // Switching to mono on both sides is accepted on an instance that is already prepared.
    ASSERT_TRUE (processor->setBusesLayout (mono));
    const auto out = test::runBlock (*processor, 256, 0.5f, 1);
    EXPECT_NEAR (out.getSample (0, 100), expected, 1e-6f);

    // A block longer than one engine call runs through the engine in pieces.
    const auto big = test::runBlock (*processor, 2048, 0.25f, 1);
    // 2048 frames exceed the engine's 1024-frame limit; sample 2000 lies in the second piece and
    // still shows 0.25 × 0.2512.
    EXPECT_NEAR (big.getSample (0, 2000), 0.5f * expected, 1e-6f);
}

TEST (Lifecycle, BusLayoutsAreStereoOrMonoOnBothSides)
{
    auto processor = test::makeProcessor();
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool supported;
    };
    // Only matched mono/mono or stereo/stereo layouts pass; mixed, 5.1 and disabled layouts are
    // refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " / " << c.output.getDescription();
    }
    // A layout with no buses at all is refused too.
    EXPECT_FALSE (processor->checkBusesLayoutSupported ({}));

    // The fixed bus names, product name and MIDI flags; zero tail and a single program.
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getName(), "KELO");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getNumPrograms(), 1);
}

TEST (Lifecycle, EntryAllocatesTheProcessorOnA64ByteBoundary)
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
    for (int i = 0; i < 3; ++i)
    {
        // Three instances from the entry point are each a KELOProcessor at an address that is a
        // multiple of 64, so one lucky address is not enough to pass.
        processors.emplace_back (createPluginFilter());
        ASSERT_NE (dynamic_cast<KELOProcessor*> (processors.back().get()), nullptr);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (processors.back().get()) % 64, 0u);
    }
}

TEST (Lifecycle, WrapperNames)
{
    // Names indexed by wrapper type 0 to 8.
    const char* names[] = { "undefined", "vst", "vst3", "au", "auv3", "aax", "standalone", "unity", "lv2" };
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ (wrapperTypeName (i), names[i]);
    // Any index outside 0 to 8, above or below, gives "undefined".
    EXPECT_STREQ (wrapperTypeName (9), "undefined");
    EXPECT_STREQ (wrapperTypeName (-1), "undefined");
}

using test::ScopedEnvironment;

TEST (Lifecycle, ScriptingRuntimePolicy)
{
    struct Case
    {
        WrapperType wrapper;
        const char* variable;
        bool allowed;
    };
    // The values show the variable is read with surrounding spaces ignored and without regard to
    // case (" Yes ", "ON", "1" allow it); "0", "false", "off", empty and unset do not. Standalone
    // is allowed with no variable, and an undefined wrapper is refused even with "1".
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, " Yes ", true },
        { juce::AudioProcessor::wrapperType_VST3, "ON", true },
        { juce::AudioProcessor::wrapperType_VST3, "1", true },
        { juce::AudioProcessor::wrapperType_VST3, "0", false },
        { juce::AudioProcessor::wrapperType_VST3, "false", false },
        { juce::AudioProcessor::wrapperType_VST3, "off", false },
        { juce::AudioProcessor::wrapperType_VST3, "", false },
        { juce::AudioProcessor::wrapperType_VST3, nullptr, false },
        { juce::AudioProcessor::wrapperType_Standalone, nullptr, true },
        { juce::AudioProcessor::wrapperType_Undefined, "1", false },
    };

    // One processor for each wrapper, checked only against that wrapper's cases.
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                          juce::AudioProcessor::wrapperType_Undefined })
    {
        auto processor = test::makeProcessor (wrapper);
        for (const auto& c : cases)
        {
            if (c.wrapper != wrapper)
                continue;
            ScopedEnvironment env ("KELO_TAVI_RUNTIME_IN_PLUGIN", c.variable);
            // The same processor gives different answers as the variable changes, so the policy is
            // read on each call, not fixed at construction.
            EXPECT_EQ (processor->isTaviRuntimeAllowed(), c.allowed) << (c.variable ? c.variable : "(unset)");
        }
    }
}

TEST (Lifecycle, ScriptingRuntimeStartsOnlyWhereAllowed)
{
    test::LogCapture log;
    {
        auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        ScopedEnvironment env ("KELO_TAVI_RUNTIME_IN_PLUGIN", nullptr);
        log.clear();
        // With the variable unset, a VST3 instance logs exactly these two lines, the skip and the
        // unavailable web UI, and reports an empty URL.
        plugin->maybeStartTaviRuntime();
        EXPECT_EQ (plugin->getTaviWebUiUrl(), "");
        EXPECT_EQ (log.all(), (std::vector<std::string> {
            "[tavi] runtime start skipped by policy (wrapper=vst3). Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.",
            "[tavi] runtime web UI unavailable: policy disabled for wrapper=vst3. Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers." }));
    }
    {
        auto undefinedWrapper = test::makeProcessor();
        log.clear();
        undefinedWrapper->maybeStartTaviRuntime();
        // An undefined wrapper is turned away before the policy check, with its own log line.
        EXPECT_TRUE (log.contains ("[lifecycle] maybeStartTaviRuntime skipped: wrapper undefined"));
    }
    {
        auto standalone = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        log.clear();
        // Asking a standalone instance for its URL brings up the runtime host on the loopback
        // address, with exactly one start-success line.
        const auto url = standalone->getTaviWebUiUrl().toStdString();
        EXPECT_EQ (url.rfind ("http://127.0.0.1:", 0), 0u) << url;
        EXPECT_TRUE (log.contains ("[lifecycle] [tavi] host constructed"));
        EXPECT_TRUE (log.contains ("[lifecycle] maybeStartTaviRuntime start request wrapper=standalone"));
        EXPECT_EQ (log.countStartingWith ("[lifecycle] [tavi] start success host=127.0.0.1 port="), 1u);

        log.clear();
        // Destroying the instance stops the runtime host between destructor begin and complete;
        // other lines, such as the grid's, are filtered out by prefix.
        standalone.reset();
        std::vector<std::string> lifecycle;
        for (const auto& line : log.all())
            if (line.rfind ("[lifecycle] processor", 0) == 0)
                lifecycle.push_back (line);
        EXPECT_EQ (lifecycle, (std::vector<std::string> { "[lifecycle] processor dtor begin",
                                                          "[lifecycle] processor dtor stopping tavi runtime host",
                                                          "[lifecycle] processor dtor complete" }));
        EXPECT_TRUE (log.contains ("[lifecycle] [tavi] stop complete"));
    }
    {
        // A plug-in wrapper starts the runtime when the variable allows it.
        ScopedEnvironment env ("KELO_TAVI_RUNTIME_IN_PLUGIN", "1");
        auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        // With the variable set to "1" before construction, a VST3 instance does start the runtime
        // and reports a URL.
        EXPECT_NE (plugin->getTaviWebUiUrl(), "");
    }
}

TEST (Lifecycle, StartupPresetIsOfferedOnceAndOnlyToAStandaloneApplication)
{
    test::LogCapture log;
    auto standalone = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    log.clear();
    // A standalone instance is offered the preset once, with a log line; the second call answers
    // false and logs nothing.
    EXPECT_TRUE (standalone->consumeStartupPresetAutoApply());
    EXPECT_TRUE (log.contains ("[lifecycle] startup_preset_auto_apply=1 wrapper=standalone resolved_wrapper=standalone"));
    log.clear();
    EXPECT_FALSE (standalone->consumeStartupPresetAutoApply());
    EXPECT_TRUE (log.all().empty());

    auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // A plug-in wrapper is never offered the preset.
    EXPECT_FALSE (plugin->consumeStartupPresetAutoApply());

    // A host restore before the editor opens cancels the startup preset.
    auto restored = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // Any state restore, even a one-byte "x", cancels the offer.
    restored->setStateInformation ("x", 1);
    EXPECT_FALSE (restored->consumeStartupPresetAutoApply());
}

TEST (Lifecycle, SecondInstanceFindsTheGridOwnedAndStillWorks)
{
    test::LogCapture log;
    auto first = test::makeProcessor();
    // Constructing claims nothing; the grid is claimed on the first prepareToPlay.
    EXPECT_EQ (log.countStartingWith ("[monome]"), 0u); // constructing claims nothing (a host's scan does only that)
    first->prepareToPlay (48000.0, 128);
    EXPECT_TRUE (log.contains ("[monome] runtime owner claimed by processor instance"));
    log.clear();

    // The second instance finds the grid owned and skips starting it, but still passes audio (0.5
    // in gives about 0.126 out, above 0.1) and can add a loop.
    auto second = test::makeProcessor();
    second->prepareToPlay (48000.0, 128);
    EXPECT_TRUE (log.contains ("[monome] runtime already owned by another processor instance; skipping start"));

    const auto out = test::runBlock (*second, 128, 0.5f);
    EXPECT_GT (out.getSample (0, 64), 0.1f);
    EXPECT_TRUE (second->addLoop().has_value());

    // Once the owner is gone, the next claim takes the grid.
    first.reset();
    log.clear();
    // After the owner is destroyed, the second instance's next prepareToPlay claims the grid.
    second->prepareToPlay (48000.0, 128);
    EXPECT_TRUE (log.contains ("[monome] runtime owner claimed by processor instance"));
}

TEST (Lifecycle, FirstRunMarkerContent)
{
    // Gives the test its own settings folder, so the marker file written here belongs to this test
    // alone.
    test::OwnSettingsFolder settings;
    const auto marker = getSettingsDirectory().getChildFile ("first_run_bootstrap.json");
    struct Case
    {
        const char* content;
        bool done;
        const char* logged;
    };
    // Only an object whose default_flute_loaded is a boolean is read silently; a non-object or
    // empty file logs invalid JSON, and a missing or non-boolean field logs the other line. false
    // reads as not done.
    const Case cases[] = {
        { "5", false, "[KELO] First-run bootstrap marker invalid JSON; will retry import." },
        { "", false, "[KELO] First-run bootstrap marker invalid JSON; will retry import." },
        { "{\"default_flute_loaded\": 1}", false,
          "[KELO] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import." },
        { "{}", false, "[KELO] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import." },
        { "{\"default_flute_loaded\": false}", false, nullptr },
        { "{\"default_flute_loaded\": true}", true, nullptr },
    };

    test::LogCapture log;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (marker.replaceWithText (c.content));
        log.clear();
        EXPECT_EQ (readFirstRunMarker(), c.done) << c.content;
        if (c.logged != nullptr)
            EXPECT_EQ (log.all(), std::vector<std::string> { c.logged }) << c.content;
        else
            EXPECT_TRUE (log.all().empty()) << c.content;
    }

    // A missing marker reads as not done and logs nothing.
    marker.deleteFile();
    EXPECT_FALSE (readFirstRunMarker());
    EXPECT_TRUE (log.all().empty());

    ASSERT_TRUE (writeFirstRunMarker());
    // The written marker is indented JSON with CRLF line endings, and reads back as done.
    EXPECT_EQ (marker.loadFileAsString(), "{\r\n  \"default_flute_loaded\": true\r\n}");
    EXPECT_TRUE (readFirstRunMarker());
    marker.deleteFile();

    // size starts at 7 to show that a miss resets it to 0; names are compared exactly, so
    // "Flute.wav" does not match.
    int size = 7;
    EXPECT_EQ (findEmbeddedResourceByFileName ("Flute.wav", size), nullptr); // names compare exactly
    EXPECT_EQ (size, 0);
    EXPECT_EQ (findEmbeddedResourceByFileName ("other.wav", size), nullptr);
    const void* flute = findEmbeddedResourceByFileName ("flute.wav", size);
    ASSERT_NE (flute, nullptr);
    // The flute resource is larger than 44 bytes and begins with the RIFF tag of a WAV file.
    EXPECT_GT (size, 44);
    EXPECT_EQ (std::string (static_cast<const char*> (flute), 4), "RIFF");
}

TEST (Lifecycle, HostStateLogsTheLoopCountBeforeAndTheBytesAfter)
{
    test::LogCapture log;
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // The grid's poll thread may log in between: only the state lines count.
    const auto saveLines = [&log] {
        std::vector<std::string> lines;
        for (const auto& line : log.all())
            if (line.rfind ("[save] ", 0) == 0)
                lines.push_back (line);
        return lines;
    };
    // The block starts holding 5 bytes; the logged byte count must equal its final size.
    juce::MemoryBlock state ("stale", 5);
    processor->getStateInformation (state);
    // More than 80 × 48000 × 8 = 30,720,000 bytes.
    EXPECT_GT (state.getSize(), 80u * 48000u * 8u); // the first loop's whole buffer
    EXPECT_EQ (saveLines(), (std::vector<std::string> { "[save] get_state begin loops=1",
                                                      "[save] get_state ok bytes=" + std::to_string (state.getSize()) }));

    log.clear();
    // Restoring the same bytes logs decode, restore with nothing skipped, and apply, and records
    // that no startup preset auto-applies.
    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto bytes = std::to_string (state.getSize());
    EXPECT_EQ (saveLines(), (std::vector<std::string> { "[save] set_state begin bytes=" + bytes,
                                                      "[save] set_state startup_preset_auto_apply=0",
                                                      "[save] set_state decoded loops=1",
                                                      "[save] set_state restored loops=1 skipped=0",
                                                      "[save] set_state apply_ok loops=1" }));
    EXPECT_FALSE (processor->consumeStartupPresetAutoApply());
}

TEST (Lifecycle, EditorIsCreatedWithTheRuntimeStepsOnce)
{
    // The GUI initialiser below brings up the JUCE GUI system that editor creation needs; the
    // factory returns no application object.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    test::LogCapture log;
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    log.clear();
    // Two editors are created one after the other: both log createEditor, the mic permission skip
    // and the host's construction appear once, and a runtime start is requested for each editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    editor.reset();
    editor.reset (processor->createEditor());
    editor.reset();

    EXPECT_EQ (log.countStartingWith ("[lifecycle] createEditor wrapper=standalone shuttingDown=0"), 2u);
    EXPECT_EQ (log.countStartingWith ("[lifecycle] mic permission request skipped"), 1u);
    EXPECT_EQ (log.countStartingWith ("[lifecycle] [tavi] host constructed"), 1u);
    EXPECT_EQ (log.countStartingWith ("[lifecycle] [tavi] start requested"), 2u);
}

} // namespace
} // namespace kelo
