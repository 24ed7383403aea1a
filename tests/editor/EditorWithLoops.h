#pragma once

// An editor over a real processor whose loops play, with the editor's clock
// in the test's hands: for tests of the editor's tick and footer.

#include "EditorRig.h"
#include "PlayingLoops.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelo::test
{

class EditorWithLoops : public ::testing::Test
{
protected:
    // Prepared for 512-frame blocks, the loops made, then the editor opened.
    void open (const std::vector<PlayingLoopSpec>& specs,
               juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
    {
        editorSeams().clockSeconds = [this] { return now; };
        processor = makeProcessor (wrapper);
        processor->prepareToPlay (48000.0, 512);
        loops = replaceWithPlayingLoops (*processor, specs);
        ASSERT_EQ (loops.size(), specs.size());
        editor = rig.open (*processor);
    }

    void TearDown() override
    {
        editor.reset();
        if (processor != nullptr)
            processor->releaseResources();
    }

    void tick()
    {
        now += 1.0 / 60.0;
        editor->timerCallback();
    }

    void block() { runBlock (*processor, 512, 0.0f); }

    EditorRig rig;
    double now = 1000.0;
    std::unique_ptr<KELOProcessor> processor;
    std::vector<VoiceHandle> loops;
    std::unique_ptr<KELOEditor> editor;
};

} // namespace kelo::test
