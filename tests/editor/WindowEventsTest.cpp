// A window's events that the framework read from the display server but did
// not hand out (its wait for a finished paint reads the socket and takes out
// only what it waits for) reach the window on the editor's next tick, not
// whenever another event happens to arrive: a key's release must not wait
// for the next key press.

#include "DisplayQueue.h"
#include "EditorRig.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

TEST (EditorWindow, EventsLeftInTheDisplayQueueReachTheWindowOnTheNextTick)
{
    if (! test::runWithDisplay())
        return;

    test::EditorRig rig;
    auto processor = test::makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> base (processor->createEditorIfNeeded());
    auto* editor = dynamic_cast<KELOEditor*> (base.get());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    // A click on the theme button, queued and not handed out: only the tick
    // can bring it to the window.
    const auto* theme = editor->getButtons().theme;
    test::leaveClickQueued (*peer, peer->getComponent().getLocalArea (theme, theme->getLocalBounds()).getCentre());
    const auto before = editor->getTheme();
    editor->timerCallback();
    EXPECT_NE (editor->getTheme(), before);
    EXPECT_EQ (test::queuedDisplayEvents(), 0);
    base.reset();
}

} // namespace
} // namespace kelo
