// The standalone application's processor and audio without its window: the
// reference for what a window costs while hidden (bench/editor/window_cpu.py
// --no-window). Plays the processor through the default audio device as the
// standalone does, starts the scripting runtime as opening the window
// would, and runs the message loop until SIGTERM or SIGINT.

#include "KELOProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <csignal>
#include <memory>
#include <pthread.h>
#include <thread>

int main()
{
    // The signals are taken by a thread of their own, which ends the loop.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGINT);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    juce::ScopedJuceInitialiser_GUI gui;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<kelo::KELOProcessor>();

    juce::AudioDeviceManager devices;
    const auto problem = devices.initialiseWithDefaultDevices (2, 2);
    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "[headless] no audio device: %s\n", problem.toRawUTF8());
        return 1;
    }
    juce::AudioProcessorPlayer player;
    player.setProcessor (processor.get());
    devices.addAudioCallback (&player);
    processor->maybeStartTaviRuntime();

    std::thread waiter ([&signals] {
        int received = 0;
        sigwait (&signals, &received);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    waiter.join();

    devices.removeAudioCallback (&player);
    player.setProcessor (nullptr);
    processor.reset();
    return 0;
}
