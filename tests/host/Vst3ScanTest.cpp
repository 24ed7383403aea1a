// A DAW scans plug-ins in a process of its own: it loads the bundle,
// constructs the plug-in, reads what it needs and quits, without ever
// preparing it to play. Such a scan must leave the grid alone: the instance
// that plays in another process keeps receiving the grid's keys.

#include "ScopedEnvironment.h"
#include "Vst3Component.h"
#include "grid/FakeSerialOsc.h"
#include "grid/GridTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kelo
{
namespace
{

constexpr const char* gridId = "m1000001";

// Run only as the child process of the test below: a scan in this process.
TEST (Vst3Scan, DISABLED_AScanInThisProcess)
{
    const juce::File bundle { KELO_VST3_BUNDLE };
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    (void) instance->getTotalNumInputChannels();
    // Long enough for a grid connection to be made, had the scan started one.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
}

TEST (Vst3Scan, AScanInAnotherProcessLeavesTheRunningInstanceTheGrid)
{
    // The instances (this one and the scan's) look for serialosc where the
    // fake plays it.
    test::FakeSerialOsc service;
    ASSERT_TRUE (service.isBound());
    test::ScopedEnvironment servicePort ("KELO_SERIALOSC_PORT", std::to_string (service.getServicePort()));
    test::FakeSerialOsc::DeviceOptions options;
    options.id = gridId;
    service.addDevice (options);

    // The playing instance connects and shows its first frame.
    auto playing = test::vst3::load (48000.0, 512);
    ASSERT_NE (playing, nullptr);
    ASSERT_TRUE (service.waitFor ([&] { return service.count (gridId, "/monome/grid/led/level/map") >= 2; }));
    const int playingPort = service.getDeviceHostPort (gridId);
    ASSERT_GT (playingPort, 0);

    juce::ChildProcess scan;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (scan.start (juce::StringArray { self, "--gtest_filter=Vst3Scan.DISABLED_AScanInThisProcess",
                                                 "--gtest_also_run_disabled_tests" }));
    const auto output = scan.readAllProcessOutput(); // until the scan's process ends
    ASSERT_TRUE (scan.waitForProcessToFinish (30000));
    ASSERT_EQ (scan.getExitCode(), 0u) << output;

    // The grid was never told to send elsewhere.
    EXPECT_EQ (service.getDeviceHostPort (gridId), playingPort);
    for (const auto& told : service.received (gridId, "/sys/port"))
        EXPECT_EQ (told.intAt (0), playingPort);

    // The scan's process did look at the plug-in.
    EXPECT_TRUE (output.contains ("[lifecycle] processor ctor complete")) << output;

    playing->releaseResources();
}

} // namespace
} // namespace kelo
