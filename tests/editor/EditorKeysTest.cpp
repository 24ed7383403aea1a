// The editor's keys and press-and-hold actions over a real processor whose
// loops play, with the key state, the window focus and the clock in the
// test's hands.

#include "EditorKeyMap.h"
#include "EditorWithLoops.h"
#include "UiSettingsFile.h"
#include "VirtualDisplay.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <set>

namespace kelo
{
namespace
{

// Builds a key press whose key code and text character are both the given character, with no
// modifiers, the way a typed letter arrives; both the binding table and the fixture's presses use
// it.
juce::KeyPress typedKey (juce::juce_wchar c)
{
    return juce::KeyPress (static_cast<int> (c), juce::ModifierKeys(), c);
}

// Each case names a key and the action and value the key map must return. Value carries the loop
// index for F-keys (F1 is 0, F12 is 11), the eighth for digits, and a direction of 1 or -1 for
// paired keys such as w/s, q/A and the arrows.
TEST (EditorKeyMap, EachKeyFindsItsBinding)
{
    using A = EditorKeyAction;
    struct Case
    {
        juce::KeyPress key;
        A action;
        int value;
    };
    // Upper and lower case of a letter map to the same action. 8 and 9 have no binding because
    // only 0 to 7 name eighths.
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::F1Key), A::selectLoopAt, 0 },
        { juce::KeyPress (juce::KeyPress::F12Key), A::selectLoopAt, 11 },
        { typedKey ('r'), A::toggleRecord, 0 },
        { typedKey ('R'), A::toggleRecord, 0 },
        { typedKey ('p'), A::togglePlay, 0 },
        { typedKey ('P'), A::togglePlay, 0 },
        { juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys(), ' '), A::togglePlay, 0 },
        { typedKey ('0'), A::jumpToEighth, 0 },
        { typedKey ('7'), A::jumpToEighth, 7 },
        { typedKey ('8'), A::none, 0 },
        { typedKey ('9'), A::none, 0 },
        { typedKey ('Z'), A::savePresetsHold, 0 },
        { typedKey ('c'), A::copyLoop, 0 },
        { typedKey ('v'), A::pasteLoop, 0 },
        { typedKey ('n'), A::newLoop, 0 },
        { typedKey ('o'), A::saveSessionHold, 0 },
        { typedKey ('I'), A::loadSessionHold, 0 },
        { juce::KeyPress (juce::KeyPress::deleteKey), A::deleteLoopHold, 0 },
        { juce::KeyPress (juce::KeyPress::backspaceKey), A::deleteLoopHold, 0 },
        { typedKey ('x'), A::clearLoopHold, 0 },
        { typedKey ('h'), A::toggleHelp, 0 },
        { typedKey ('T'), A::cycleTheme, 0 },
        { typedKey ('w'), A::lfoMaximum, 1 },
        { typedKey ('s'), A::lfoMaximum, -1 },
        { typedKey ('q'), A::lfoMinimum, 1 },
        { typedKey ('A'), A::lfoMinimum, -1 },
        { typedKey ('l'), A::toggleLfo, 0 },
        { juce::KeyPress (juce::KeyPress::leftKey), A::moveSelection, -1 },
        { juce::KeyPress (juce::KeyPress::rightKey), A::moveSelection, 1 },
        { juce::KeyPress (juce::KeyPress::upKey), A::step, 1 },
        { juce::KeyPress (juce::KeyPress::downKey), A::step, -1 },
        { typedKey ('y'), A::none, 0 },
        // Modifiers play no part: Ctrl+R is still R.
        { juce::KeyPress ('r', juce::ModifierKeys::ctrlModifier, 'r'), A::toggleRecord, 0 },
    };
    for (const auto& c : cases)
    {
        // Puts the key's description in any failure message, so a mismatch inside the loop shows
        // which case broke.
        SCOPED_TRACE (c.key.getTextDescription());
        const auto binding = bindingForKey (c.key);
        EXPECT_EQ (binding.action, c.action);
        EXPECT_EQ (binding.value, c.value);
    }
}

// Fixture over a real editor and processor with loops. The editor polls keysDown as the physical
// key state through its isKeyDown seam, so the test alone decides when a key is held and when it
// is released.
class EditorKeys : public test::EditorWithLoops
{
protected:
    void SetUp() override
    {
        // The editor asks whether a key code is down rather than relying only on press events.
        // Answering from keysDown lets hold() and letGo() decide when a hold ends.
        editorSeams().isKeyDown = [this] (int code) { return keysDown.count (code) > 0; };
    }

    // Returns whether the editor took the key, which the tests check apart from the key's effect.
    bool press (const juce::KeyPress& key) { return editor->keyPressed (key); }

    // Holds the key from now for the given seconds of ticks, then lets go.
    void hold (juce::juce_wchar key, int code, double seconds, bool release = true)
    {
        // Marks both the key code and the character as down, so the editor sees the key held
        // whichever of the two it asks about.
        keysDown = { code, static_cast<int> (key) };
        press (key != 0 ? typedKey (key) : juce::KeyPress (code));
        const double end = now + seconds;
        // Steps in 1/60 s ticks until one more tick would pass the end. The 1e-9 slack keeps
        // rounding in now from dropping the last tick, so a 1.0 s hold runs 60 ticks and a 0.9 s
        // hold 54.
        while (now + 1.0 / 60.0 <= end + 1.0e-9)
            tick();
        // Passing release as false leaves the key down, so a test can go on with the hold.
        if (release)
            letGo();
    }

    // Lets go of every key and ticks until the release counts.
    void letGo()
    {
        // The keys are cleared before the editor is told, so its check of the key state on
        // keyStateChanged finds them up.
        keysDown.clear();
        editor->keyStateChanged (false);
        // One tick is not enough, because a release only counts once the key has read up for a
        // while; the autorepeat test relies on a one-tick key-up not ending a hold.
        for (int i = 0; i < 6; ++i)
            tick(); // well past the confirmation of the release
    }

    // Holds the key for the given seconds as the X server's autorepeat
    // delivers it: from 0.66 s on, every 0.04 s, the key reads up for a
    // moment (with a tick falling into that moment) and is pressed again.
    void holdWithAutorepeat (juce::juce_wchar key, int code, double seconds,
                             const std::function<void (double elapsed)>& eachTick = {})
    {
        // The held set is kept so that each repeat restores exactly the same keys after its brief
        // key-up.
        const std::set<int> held { code, static_cast<int> (key) };
        const auto keyPress = key != 0 ? typedKey (key) : juce::KeyPress (code);
        keysDown = held;
        press (keyPress);
        const double start = now, end = now + seconds;
        // The first repeat falls 0.66 s after the press and then every 0.04 s, so a 0.9 s hold
        // sees repeats at about 0.66, 0.70 and on to 0.90 and still must not complete.
        double nextRepeat = start + 0.66;
        while (now + 1.0 / 60.0 <= end + 1.0e-9)
        {
            tick();
            // Gives the caller the elapsed time after each tick, before any repeat in that tick.
            if (eachTick)
                eachTick (now - start);
            if (now >= nextRepeat)
            {
                // The key reads up for exactly one tick, then is pressed again with
                // keyStateChanged(true); a hold must ride through this gap.
                keysDown.clear();
                editor->keyStateChanged (false);
                tick();
                keysDown = held;
                press (keyPress);
                editor->keyStateChanged (true);
                nextRepeat += 0.04;
            }
        }
        // The final release lasts, so it is the one that ends the hold.
        letGo();
    }

    LoopStatus status (VoiceHandle loop) { return processor->getEngine().getLoopStatus (loop); }

    // Empty when no loop is selected, for instance after the selected loop has been removed and
    // the loop manager reconciled.
    std::optional<VoiceHandle> selected() { return editor->getLoopManager().getSelectedLoopKey(); }

    std::set<int> keysDown;
};

// The key 't' cycles the theme, which gives a visible effect. keyPressed returns false unless the
// window is focused and keyboard focus is inside the editor.
TEST_F (EditorKeys, KeysNeedTheFocusedWindowAndAreLeftToAnOpenEntry)
{
    open ({ { 1.0, 0.0, -6.0 } });
    editorSeams().windowFocused = [] (const juce::Component&) { return false; };
    EXPECT_FALSE (press (typedKey ('t')));
    editorSeams().windowFocused = [] (const juce::Component&) { return true; };
    editorSeams().keyboardFocusInside = [] (const juce::Component&) { return false; };
    EXPECT_FALSE (press (typedKey ('t')));
    editorSeams().keyboardFocusInside = [] (const juce::Component&) { return true; };
    const auto theme = editor->getTheme();
    EXPECT_TRUE (press (typedKey ('t')));
    EXPECT_NE (editor->getTheme(), theme);
    // 8 and 9 have no binding, so they are passed on even with full focus.
    EXPECT_FALSE (press (typedKey ('8')));
    EXPECT_FALSE (press (typedKey ('9')));

    // An open typed entry takes the keys.
    editor->openNumericEntry();
    ASSERT_TRUE (editor->getFooterEditing().isNumericEntryOpen());
    EXPECT_FALSE (press (typedKey ('t')));
    editor->cancelNumericEntry();
    EXPECT_TRUE (press (typedKey ('t')));
}

// F2 selects the loop at index 1 in the handle order. A function key past the last loop is still
// consumed but changes nothing.
TEST_F (EditorKeys, FunctionKeysSelectByPositionAndAreAlwaysTaken)
{
    open ({ { 1.0, -0.5, -6.0 }, { 1.0, 0.5, -6.0 } });
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::F2Key)));
    EXPECT_EQ (selected(), std::optional (loops[1]));
    // The processor publishes the new selection only after a block has run.
    block();
    EXPECT_EQ (processor->getPublishedSelectedLoop(), std::optional (loops[1])) << "the processor follows";
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::F5Key))) << "no fifth loop: taken all the same";
    EXPECT_EQ (selected(), std::optional (loops[1]));
}

TEST_F (EditorKeys, PlayRecordAndCutFollowTheSelection)
{
    open ({ { 2.0, -0.5, -6.0 }, { 2.0, 0.5, -6.0 } });
    ASSERT_EQ (selected(), std::optional (loops[0]));

    // "p" and "P" both toggle the selected loop.
    EXPECT_TRUE (press (typedKey ('p')));
    block();
    // The loops play once opened, so the first toggle stops the selected loop and leaves the other
    // playing.
    EXPECT_EQ (status (loops[0]).isPlaying, 0);
    EXPECT_EQ (status (loops[1]).isPlaying, 1) << "only the selected loop";
    EXPECT_TRUE (press (typedKey ('P')));
    block();
    EXPECT_EQ (status (loops[0]).isPlaying, 1);

    // Digit 4 jumps to eighth 4, that is 4/8 = 0.5 of the loop window. It is checked within 0.02
    // because playback moves on during the block.
    EXPECT_TRUE (press (typedKey ('4')));
    block();
    EXPECT_NEAR (status (loops[0]).windowPhase, 0.5, 0.02) << "4 cuts to 4/8 of the window";

    EXPECT_TRUE (press (typedKey ('r')));
    block();
    EXPECT_EQ (status (loops[0]).isRecording, 1);
    EXPECT_TRUE (press (typedKey ('R')));
    block();
    EXPECT_EQ (status (loops[0]).isRecording, 0);

    // With no loop selected, Space stops every loop when all play, and
    // starts those that do not otherwise.
    ASSERT_TRUE (processor->removeLoop (loops[0]));
    editor->getLoopManager().reconcile();
    ASSERT_FALSE (selected().has_value());
    const auto space = juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys(), ' ');
    // Only loops[1] remains and it plays, so all loops play and the first Space stops it; the
    // second Space starts it again.
    EXPECT_TRUE (press (space));
    block();
    EXPECT_EQ (status (loops[1]).isPlaying, 0);
    EXPECT_TRUE (press (space));
    block();
    EXPECT_EQ (status (loops[1]).isPlaying, 1);
    EXPECT_TRUE (press (typedKey ('0')));
    block();
    EXPECT_LT (status (loops[1]).windowPhase, 0.02) << "no selection: every loop is cut";
    // Without a selection 'r' is consumed but starts no recording.
    EXPECT_TRUE (press (typedKey ('r'))) << "taken without a selection";
    block();
    EXPECT_EQ (status (loops[1]).isRecording, 0);
}

TEST_F (EditorKeys, NewLoopAndCopyPasteSelectTheNewLoop)
{
    open ({ { 1.0, 0.0, -6.0 } });
    // 'n' adds a loop and selects it.
    EXPECT_TRUE (press (typedKey ('n')));
    ASSERT_EQ (processor->getLoopHandles().size(), 2u);
    const auto added = selected();
    ASSERT_TRUE (added.has_value());
    EXPECT_NE (*added, loops[0]);

    // 'v' with no copy source is still taken.
    EXPECT_TRUE (press (typedKey ('v'))) << "nothing copied yet: nothing happens";
    EXPECT_EQ (processor->getLoopHandles().size(), 2u);

    editor->getLoopManager().selectLoop (loops[0]);
    EXPECT_TRUE (press (typedKey ('c')));
    EXPECT_EQ (editor->getCopySource(), std::optional (loops[0]));
    // Upper-case V pastes like v, selects the new copy and makes the copy the next copy source.
    EXPECT_TRUE (press (typedKey ('V')));
    ASSERT_EQ (processor->getLoopHandles().size(), 3u);
    const auto copy = selected();
    ASSERT_TRUE (copy.has_value());
    EXPECT_NE (*copy, loops[0]);
    EXPECT_NE (*copy, *added);
    EXPECT_EQ (editor->getCopySource(), copy) << "the next V copies the copy";

    // The copy source outlives its loop; a later V then finds nothing.
    ASSERT_TRUE (processor->removeLoop (*copy));
    EXPECT_TRUE (press (typedKey ('v')));
    EXPECT_EQ (processor->getLoopHandles().size(), 2u);
}

TEST_F (EditorKeys, DeleteHoldCompletesAfterOneSecondAndIsCancelledByAnEarlyRelease)
{
    open ({ { 1.0, -0.5, -6.0 }, { 1.0, 0.5, -6.0 } });
    auto& overlay = editor->getNoticeOverlay();

    // A hold starts on the press and completes after 1 s of ticks; a release at 0.9 s cancels it
    // and shows no toast.
    hold (0, juce::KeyPress::deleteKey, 0.9);
    EXPECT_EQ (processor->getLoopHandles().size(), 2u) << "released after 0.9 s";
    EXPECT_FALSE (overlay.isHoldActive());
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none);
    EXPECT_FALSE (overlay.isToastActive());

    // Backspace does the same; key repeat presses do not restart the ring.
    keysDown = { juce::KeyPress::backspaceKey };
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (editor->getHoldAction(), HoldAction::deleteLoop);
    // 30 ticks at 60 per second is half a second, so the ring should show a little under half,
    // checked as above 0.4.
    for (int i = 0; i < 30; ++i)
        tick();
    const float halfway = overlay.getHoldProgress();
    EXPECT_GT (halfway, 0.4f);
    // A repeated press in the middle of the hold must not reset its progress.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_GE (overlay.getHoldProgress(), halfway);
    // 32 more ticks bring the total to 62, past 60, completing the hold with a small margin.
    for (int i = 0; i < 32; ++i)
        tick();
    // loops[0], selected since the loops were opened, is deleted; no selection remains, and toast
    // kind 0 is the one shown on completion.
    EXPECT_EQ (processor->getLoopHandles(), std::vector<VoiceHandle> { loops[1] });
    EXPECT_TRUE (overlay.isToastActive());
    EXPECT_EQ (overlay.getToastKind(), 0u);
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none);
    EXPECT_FALSE (selected().has_value());

    // Without a selection the delete and clear keys are not taken.
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_FALSE (press (typedKey ('x')));
}

TEST_F (EditorKeys, ClearHoldStopsAndSilencesTheLoop)
{
    open ({ { 1.0, 0.0, 0.0 } });
    // Runs one block to apply pending changes, then a 512-sample block with silent input, and
    // measures the output's magnitude.
    const auto level = [this] {
        block();
        const auto out = test::runBlock (*processor, 512, 0.0f);
        return out.getMagnitude (0, 0, 512);
    };
    ASSERT_GT (level(), 1.0e-3f) << "the loop sounds";

    // 60 ticks complete the clear hold before the release.
    hold ('x', 'x', 1.0);
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none);
    auto& overlay = editor->getNoticeOverlay();
    EXPECT_TRUE (overlay.isToastActive());
    EXPECT_EQ (overlay.getToastKind(), 0u) << "cleared";
    EXPECT_LT (level(), 1.0e-5f) << "only what the stop's fade and the reverb leave";
    // The clear stops playback and recording but keeps the loop.
    EXPECT_EQ (status (loops[0]).isPlaying, 0);
    EXPECT_EQ (status (loops[0]).isRecording, 0);
    EXPECT_EQ (processor->getLoopHandles().size(), 1u) << "cleared, not deleted";
}

// The structural actions run beside real blocks on another thread: the next
// block makes each change, and no block is withheld for one.
TEST_F (EditorKeys, StructuralKeysAndHoldsBesideTheAudioThread)
{
    open ({ { 1.0, -0.5, 0.0 }, { 1.0, 0.5, 0.0 } });
    // Runs processor blocks on another thread for the rest of the test, counting the blocks run
    // and the blocks withheld.
    test::AudioBlocks blocks (*processor);
    // Waits until three more blocks have run, so a block has made each pending change before the
    // next check.
    const auto waitForBlocks = [&blocks] {
        const auto start = blocks.blocksRun();
        while (blocks.blocksRun() < start + 3)
            juce::Thread::sleep (1);
    };
    // The blocks play before the first key, as in a host that plays. Until
    // the thread's first block the processor cannot know that blocks will
    // come, and makes a change with processing suspended; on a loaded
    // machine that first block came during the clear and was withheld.
    waitForBlocks();

    hold ('x', 'x', 1.0);
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u) << "cleared";
    waitForBlocks();
    EXPECT_EQ (status (loops[0]).isPlaying, 0);

    EXPECT_TRUE (press (typedKey ('c')));
    EXPECT_TRUE (press (typedKey ('v')));
    EXPECT_TRUE (press (typedKey ('n')));
    // The test started with 2 loops; the paste and the new loop add one each.
    EXPECT_EQ (processor->getLoopHandles().size(), 4u);
    // The transport buttons' click callbacks are called directly while blocks run on the other
    // thread.
    editor->getButtons().fastForward->onClick();
    editor->getButtons().stop->onClick();
    waitForBlocks();

    hold (0, juce::KeyPress::deleteKey, 1.0);
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
    waitForBlocks();
    tick();
    // No block may be withheld for any of the changes above; each change is made inside a block.
    EXPECT_EQ (blocks.blocksWithheld(), 0u) << "the keys' changes are made in the block";
}

TEST_F (EditorKeys, PresetHoldWritesThePresetsOnlyAfterAFullSecond)
{
    open ({ { 1.0, 0.0, -6.0 } });
    // The preset hold writes presets.json in the rig folder. It is deleted first, so its existence
    // proves a write.
    const auto presets = rig.folder.getChildFile ("presets.json");
    presets.deleteFile();
    // Lower-case z starts the same preset hold as Z.
    hold ('z', 'z', 0.9);
    EXPECT_FALSE (presets.exists()) << "released after 0.9 s";
    EXPECT_FALSE (editor->getNoticeOverlay().isToastActive());
    hold ('Z', 'Z', 1.0);
    EXPECT_TRUE (presets.existsAsFile());
    EXPECT_TRUE (editor->getNoticeOverlay().isToastActive());
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u) << "written";
}

TEST_F (EditorKeys, HoldsCompleteUnderKeyAutorepeatAndEndOnlyOnTheRealRelease)
{
    open ({ { 1.0, -0.5, -6.0 }, { 1.0, 0.5, -6.0 } });
    const auto presets = rig.folder.getChildFile ("presets.json");
    presets.deleteFile();
    holdWithAutorepeat ('z', 'z', 0.9);
    EXPECT_FALSE (presets.exists()) << "released after 0.9 s, repeats and all";
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none);

    // Held on for 2.5 s: the presets are written once, at 1 s; the presses
    // repeated after that start no second ring.
    int writes = 0;
    holdWithAutorepeat ('z', 'z', 2.5, [&] (double) {
        if (presets.existsAsFile())
        {
            ++writes;
            presets.deleteFile();
        }
    });
    EXPECT_EQ (writes, 1);
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);
    // After a real release, a fresh 1.4 s hold completes once more.
    holdWithAutorepeat ('z', 'z', 1.4);
    EXPECT_TRUE (presets.existsAsFile()) << "released, Z holds again";

    editor->getLoopManager().selectLoop (loops[0]);
    // A delete hold under autorepeat removes only the selected loop, and only once.
    holdWithAutorepeat (0, juce::KeyPress::deleteKey, 1.4);
    EXPECT_EQ (processor->getLoopHandles(), std::vector<VoiceHandle> { loops[1] }) << "one loop deleted, once";

    // A release that lasts is the end: the ring stops at once and goes when
    // the release is confirmed.
    keysDown = { 'z' };
    press (typedKey ('z'));
    for (int i = 0; i < 30; ++i)
        tick();
    keysDown.clear();
    editor->keyStateChanged (false);
    // Progress is read right after the release, before any tick.
    const float progress = editor->getNoticeOverlay().getHoldProgress();
    // On the first tick with the key up the ring stays shown and stands still, since a short
    // key-up may only be an autorepeat gap.
    tick();
    EXPECT_TRUE (editor->getNoticeOverlay().isHoldActive());
    EXPECT_FLOAT_EQ (editor->getNoticeOverlay().getHoldProgress(), progress) << "the ring waits while the key is up";
    // Three ticks later the release is confirmed, and the hold ends without completing.
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_FALSE (editor->getNoticeOverlay().isHoldActive());
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none);
}

// The choosers are the framework's own dialog windows: they need a display.
TEST_F (EditorKeys, SessionHoldsOpenTheirChoosersOnlyAfterAFullSecond)
{
    // Returns early, passing, where no display is available.
    if (! test::runWithDisplay())
        return;
    open ({ { 1.0, 0.0, -6.0 } });
    // i is released after 0.5 s, so no load chooser opens.
    hold ('i', 'i', 0.5);
    EXPECT_EQ (editor->getHoldAction(), HoldAction::none) << "released early";
    EXPECT_EQ (editor->getSessionLoadChooser(), nullptr);
    hold ('o', 'o', 1.0);
    ASSERT_NE (editor->getSessionSaveChooser(), nullptr);
    EXPECT_EQ (editor->getSessionLoadChooser(), nullptr);
    hold ('I', 'I', 1.0);
    EXPECT_NE (editor->getSessionLoadChooser(), nullptr);
}

TEST_F (EditorKeys, HelpKeyOpensFadesAndClosesTheHelpAndTheClosingIsStored)
{
    open ({ { 1.0, 0.0, -6.0 } });
    // h sets the target alpha to 1. Each tick then fades the shown alpha up by 0.08, reaching full
    // well within the 21 ticks.
    EXPECT_TRUE (press (typedKey ('h')));
    EXPECT_FLOAT_EQ (editor->getHelpTargetAlpha(), 1.0f);
    tick();
    EXPECT_NEAR (editor->getHelpAlpha(), 0.08f, 1.0e-6f);
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_FLOAT_EQ (editor->getHelpAlpha(), 1.0f);
    // H closes the help at once with no fade, and stores that the help should not show on startup.
    EXPECT_TRUE (press (typedKey ('H')));
    EXPECT_FLOAT_EQ (editor->getHelpAlpha(), 0.0f);
    EXPECT_FALSE (editor->isHelpVisible());
    EXPECT_FALSE (UiSettingsFile (rig.folder).loadShowHelpOnStartup());
}

} // namespace
} // namespace kelo
