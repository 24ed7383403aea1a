#pragma once

// The framework's GUI runtime for a test executable that is not a
// JUCEApplication: register it once with AddGlobalTestEnvironment.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace kelo::test
{

class JuceGuiRuntime : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Not a JUCEApplication: JUCE then keeps its X error handlers non-fatal.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

} // namespace kelo::test
