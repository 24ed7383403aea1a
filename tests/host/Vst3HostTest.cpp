// A small headless VST3 host: loads the built KELO.vst3 bundle through the
// VST3 factory, as a DAW does, and checks what a host sees of it.

#include "JuceGuiRuntime.h"
#include "MessagePump.h"
#include "ScopedEnvironment.h"
#include "VirtualDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{

[[maybe_unused]] auto* const juceRuntime = ::testing::AddGlobalTestEnvironment (new kelo::test::JuceGuiRuntime);

const juce::File bundle { KELO_VST3_BUNDLE };

std::unique_ptr<juce::PluginDescription> describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
{
    const auto description = describe();
    if (description == nullptr)
        return nullptr;

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    auto instance = formats.createPluginInstance (*description, sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The class id JUCE's VST3 client gives the component, hashed the way JUCE's
// host hashes it.
int expectedUniqueId()
{
    const uint32_t longs[] = { 0xABCDEF01u, 0x9182FAEBu, 0x5452564Eu /* TRVN */, 0x4B454C4Fu /* KELO */ };
    uint32_t value = 0;
    for (auto l : longs)
        value = value * 31u + l;
    return static_cast<int> (value);
}

TEST (Vst3Host, FactoryDescribesTheKeloClass)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto description = describe();
    ASSERT_NE (description, nullptr);

    EXPECT_EQ (description->name, "KELO");
    EXPECT_EQ (description->manufacturerName, "TORVANE");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->category, "Fx");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
    EXPECT_EQ (description->uniqueId, expectedUniqueId());
}

TEST (Vst3Host, BusesAreOneStereoInputAndOutputAndMonoIsAccepted)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " / " << c.output.getDescription();
    }
}

struct ExpectedParameter
{
    const char* identifier;
    const char* name;
    float minimum, maximum, defaultValue;
};

// A sample of the table across every kind of row; the processor's own tests
// check all 47 rows field by field.
const ExpectedParameter sampleRows[] = {
    { "loop_pan", "Pan", -1, 1, 0 },
    { "loop_volume_db", "Volume", -160, 12, 0 },
    { "loop_start_seconds", "Start", 0, 60, 0 },
    { "loop_length_seconds", "Length", 0.005f, 60, 60 },
    { "loop_rate", "Rate", -4, 4, 1 },
    { "loop_bass_freq", "Bass Freq", 24, 60, 36 },
    { "loop_post_hpf_hz", "Post HPF", 20, 18000, 20 }, // its default of 10 lies below the range
    { "loop_fade_time_seconds", "Fade Time", 0, 10, 0.1f },
    { "loop_midi_channel_mode", "MIDI CH", 0, 17, 0 },
    { "loop_input_slot_1", "Input Loop 1", 0, 100, 0 },
    { "loop_input_slot_15", "Input Loop 15", 0, 100, 0 },
    { "loop_record_keep_freq", "Record Keep Freq", 0, 20000, 0 },
    { "loop_input_live", "Input Live", 0, 100, 100 },
};

juce::String vst3ParameterId (const char* identifier)
{
    return juce::String (static_cast<uint32_t> (juce::String (identifier).hashCode()) & 0x7fffffffu);
}

TEST (Vst3Host, HostSeesTheFortySevenLoopParametersByIdentifier)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    std::map<juce::String, juce::AudioProcessorParameter*> byId;
    int loopParameters = 0;
    for (auto* parameter : instance->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        ASSERT_NE (hosted, nullptr);
        byId[hosted->getParameterID()] = parameter;
        if (parameter != instance->getBypassParameter())
            ++loopParameters;
    }
    EXPECT_EQ (loopParameters, 47);

    for (int slot = 1; slot <= 15; ++slot)
        EXPECT_EQ (byId.count (vst3ParameterId (("loop_input_slot_" + juce::String (slot)).toRawUTF8())), 1u) << slot;

    for (const auto& row : sampleRows)
    {
        SCOPED_TRACE (row.identifier);
        const auto it = byId.find (vst3ParameterId (row.identifier));
        ASSERT_NE (it, byId.end());
        auto* parameter = it->second;

        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_NEAR (parameter->getText (0.0f, 100).getFloatValue(), row.minimum, 1e-4);
        EXPECT_NEAR (parameter->getText (1.0f, 100).getFloatValue(), row.maximum, 1e-4);
        EXPECT_NEAR (parameter->getText (parameter->getDefaultValue(), 100).getFloatValue(), row.defaultValue, 1e-3);
    }
}

void expectDryPath (juce::AudioPluginInstance& instance)
{
    const float expected = 0.5f * float (std::pow (10.0, -12.0 / 20.0)); // input -6 dB, dry -6 dB
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 512);
        instance.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; i += 37)
                ASSERT_NEAR (buffer.getSample (c, i), expected, 1e-5f) << block << " " << c << " " << i;
    }
}

TEST (Vst3Host, FreshInstancePassesTheInputThroughTheDryPath)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    expectDryPath (*instance);
    instance->releaseResources();
}

TEST (Vst3Host, TwoInstancesInOneProcessBothWork)
{
    auto first = load();
    auto second = load (44100.0, 256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    first->prepareToPlay (48000.0, 512);
    second->prepareToPlay (44100.0, 512);
    expectDryPath (*first);
    expectDryPath (*second);

    first.reset();
    expectDryPath (*second);
}

// Blocks longer than the engine takes in one call, and a mono layout, run
// through the engine like any other block: the input reaches the output
// through the dry path, not passed through untouched.
TEST (Vst3Host, LongBlocksAndMonoLayoutRunThroughTheEngine)
{
    const float expected = 0.5f * float (std::pow (10.0, -12.0 / 20.0)); // input -6 dB, dry -6 dB
    struct Case
    {
        int channels;
        int blockSize;
    };
    for (const Case c : { Case { 2, 2048 }, Case { 2, 4096 }, Case { 1, 512 }, Case { 1, 2048 } })
    {
        auto instance = load (48000.0, c.blockSize);
        ASSERT_NE (instance, nullptr);
        if (c.channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (instance->setBusesLayout (mono));
        }
        instance->prepareToPlay (48000.0, c.blockSize);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 72, uint8_t (100)), c.blockSize / 3);
        for (int block = 0; block < 3; ++block)
        {
            juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
            for (int ch = 0; ch < c.channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, c.blockSize);
            instance->processBlock (buffer, midi);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockSize; i += 97)
                    ASSERT_NEAR (buffer.getSample (ch, i), expected, 1e-5f)
                        << c.channels << " " << c.blockSize << " " << block << " " << i;
        }
        instance->releaseResources();
    }
}

} // namespace

namespace
{

// What xwininfo prints for its arguments.
std::string xwininfo (const std::string& arguments)
{
    std::string printed;
    if (FILE* pipe = ::popen (("xwininfo " + arguments + " 2>/dev/null").c_str(), "r"))
    {
        char chunk[4096];
        while (std::fgets (chunk, sizeof (chunk), pipe) != nullptr)
            printed += chunk;
        ::pclose (pipe);
    }
    return printed;
}

std::string windowId (const juce::ComponentPeer& peer)
{
    char id[32];
    std::snprintf (id, sizeof (id), "0x%lx", static_cast<unsigned long> (reinterpret_cast<std::uintptr_t> (peer.getNativeHandle())));
    return id;
}

// The windows inside a window, as xwininfo lists them: this test's windows
// only, whatever else the display shows.
std::string windowsInside (const std::string& window)
{
    return xwininfo ("-tree -id " + window);
}

// The ids of the listed windows of a size ("840x760+").
std::vector<std::string> windowsOfSize (const std::string& listing, const std::string& size)
{
    std::vector<std::string> ids;
    std::istringstream lines (listing);
    for (std::string line; std::getline (lines, line);)
    {
        std::istringstream words (line);
        std::string id;
        if (line.find (size) != std::string::npos && (words >> id) && id.rfind ("0x", 0) == 0)
            ids.push_back (id);
    }
    return ids;
}

bool windowExists (const std::string& window)
{
    return ! xwininfo ("-id " + window).empty();
}

} // namespace

TEST (Vst3Host, EditorOpensThroughThePlugViewAndClosesTwice)
{
    if (! kelo::test::runWithDisplay())
        return;

    kelo::test::ScopedEnvironment scale ("KELO_UI_SCALE", "1");
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->hasEditor());

        std::vector<std::string> windows;
        {
            // JUCE's host asks the controller for its IPlugView and attaches
            // it to a native window once the host window is on screen.
            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (editor->getWidth(), 840);
            EXPECT_EQ (editor->getHeight(), 760);
            EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);

            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            auto* peer = editor->getPeer();
            ASSERT_NE (peer, nullptr);
            peer->performAnyPendingRepaintsNow();

            // The host's window, and inside it the embedding window and the
            // plug-in's own window.
            const auto host = windowId (*peer);
            EXPECT_EQ (peer->getBounds().getWidth(), 840);
            EXPECT_EQ (peer->getBounds().getHeight(), 760);
            const auto inside = windowsInside (host);
            windows = windowsOfSize (inside, "840x760+");
            EXPECT_GE (windows.size(), 2u) << inside;
            windows.push_back (host);
            for (const auto& window : windows)
                EXPECT_TRUE (windowExists (window)) << window;
        }
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        // Gone, not left behind on the display (a plug-in window the host's
        // embedding hands back to the root window on closing lives on).
        for (const auto& window : windows)
            EXPECT_FALSE (windowExists (window)) << window << "\n" << xwininfo ("-id " + window);
    }
}

namespace
{

using kelo::test::pumpWhile;

// The host's view of the plug-in's gesture calls on one parameter.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends).fetch_add (1); }
    std::atomic<int> begins { 0 }, ends { 0 };
};

void xdotool (const std::string& arguments)
{
    const auto command = "xdotool " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ (std::system (command.c_str()), 0) << command;
}

// xdotool's steps with every pointer move made at a point of the window.
std::string inWindow (const std::string& window, std::string steps)
{
    const std::string move = "mousemove ", moveInWindow = "mousemove --window " + window + " ";
    for (auto at = steps.find (move); at != std::string::npos; at = steps.find (move, at + moveInWindow.size()))
        steps.replace (at, move.size(), moveInWindow);
    return steps;
}

} // namespace

// Dragging the loop in the plug-in's window, as a user does with a real
// pointer: the host sees one gesture on pan and one on volume, begun at the
// first movement and ended once the loop has been still for 0.2 s, or when
// the window closes mid-drag.
TEST (Vst3Host, ALoopDragIsOneBalancedGestureOnPanAndVolume)
{
    if (! kelo::test::runWithDisplay())
        return;

    kelo::test::ScopedEnvironment scale ("KELO_UI_SCALE", "1");
    // A user who closed the key bindings once: they do not cover the loop
    // at the window's start.
    const juce::TemporaryFile settingsFolder;
    ASSERT_TRUE (settingsFolder.getFile().createDirectory());
    ASSERT_TRUE (settingsFolder.getFile().getChildFile ("ui-settings.json").replaceWithText ("{\"show_help_on_startup\": false}"));
    kelo::test::ScopedEnvironment settings ("KELO_SETTINGS_DIR", settingsFolder.getFile().getFullPathName().toStdString());
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    juce::AudioProcessorParameter* pan = nullptr;
    juce::AudioProcessorParameter* volume = nullptr;
    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        {
            if (hosted->getParameterID() == vst3ParameterId ("loop_pan"))
                pan = parameter;
            if (hosted->getParameterID() == vst3ParameterId ("loop_volume_db"))
                volume = parameter;
        }
    ASSERT_NE (pan, nullptr);
    ASSERT_NE (volume, nullptr);
    GestureCount panGestures, volumeGestures;
    pan->addListener (&panGestures);
    volume->addListener (&volumeGestures);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pumpWhile ([] {}, 0.5); // the window maps and the loop's view appears

        ASSERT_NE (editor->getPeer(), nullptr);
        const auto window = windowId (*editor->getPeer());

        // The fresh instance's one loop sits in the middle at 0 dB.
        pumpWhile ([&window] { xdotool (inWindow (window, "mousemove 420 380 sleep 0.1 mousedown 1 sleep 0.1 mousemove 440 370 "
                                                          "sleep 0.05 mousemove 470 350 sleep 0.1 mousemove 500 330 sleep 0.05 "
                                                          "mouseup 1")); },
                   0.6);
        EXPECT_EQ (panGestures.begins.load(), 1);
        EXPECT_EQ (panGestures.ends.load(), 1);
        EXPECT_EQ (volumeGestures.begins.load(), 1);
        EXPECT_EQ (volumeGestures.ends.load(), 1);
        EXPECT_GT (pan->getValue(), 0.5f) << "dragged to the right";

        // Closed while the loop is still being dragged.
        pumpWhile ([&window] { xdotool (inWindow (window, "mousemove 500 330 sleep 0.1 mousedown 1 sleep 0.1 mousemove 460 350 "
                                                          "sleep 0.05 mousemove 430 370")); },
                   0.05);
        EXPECT_EQ (panGestures.begins.load(), 2);
        EXPECT_EQ (panGestures.ends.load(), 1) << "still dragging";
    }
    xdotool ("mouseup 1");
    EXPECT_EQ (panGestures.begins.load(), panGestures.ends.load()) << "balanced after the window closed";
    EXPECT_EQ (volumeGestures.begins.load(), volumeGestures.ends.load());
    pan->removeListener (&panGestures);
    volume->removeListener (&volumeGestures);
}
