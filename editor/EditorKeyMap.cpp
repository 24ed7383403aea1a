/*
 * Maps one key press to an editor action by checking a fixed sequence of tests; the first match
 * returns. Letters and digits are compared on the lower-cased typed character, so both cases
 * match. The named keys are compared on the key code. The sequence sets the priority when a press
 * fits more than one test.
 */
#include "EditorKeyMap.h"

namespace kelo
{

EditorKeyBinding bindingForKey (const juce::KeyPress& key) noexcept
{
    using A = EditorKeyAction;
    const int code = key.getKeyCode();
    // Lower-casing makes "R" and "r" give the same binding.
    const auto typed = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());

    const int functionKeys[] = { juce::KeyPress::F1Key, juce::KeyPress::F2Key,  juce::KeyPress::F3Key,
                                 juce::KeyPress::F4Key, juce::KeyPress::F5Key,  juce::KeyPress::F6Key,
                                 juce::KeyPress::F7Key, juce::KeyPress::F8Key,  juce::KeyPress::F9Key,
                                 juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key };
    // The value is the F-key's position: F3 gives index 2.
    for (int i = 0; i < 12; ++i)
        if (code == functionKeys[i])
            return { A::selectLoopAt, i };

    if (typed == 'r')
        return { A::toggleRecord, 0 };
    // Space matches by key code and P by the typed character.
    if (code == juce::KeyPress::spaceKey || typed == 'p')
        return { A::togglePlay, 0 };
    // Only digits 0 to 7 bind, so "5" gives 5 while "8" and "9" fall through to the later tests.
    if (typed >= '0' && typed <= '7')
        return { A::jumpToEighth, static_cast<int> (typed - '0') };

    struct Letter
    {
        juce::juce_wchar character;
        EditorKeyAction action;
        int value;
    };
    static constexpr Letter letters[] = {
        { 'z', A::savePresetsHold, 0 }, { 'c', A::copyLoop, 0 },         { 'v', A::pasteLoop, 0 },
        { 'n', A::newLoop, 0 },         { 'o', A::saveSessionHold, 0 }, { 'i', A::loadSessionHold, 0 },
    };
    for (const auto& l : letters)
        if (typed == l.character)
            return { l.action, l.value };

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return { A::deleteLoopHold, 0 };

    // W and S raise and lower the LFO maximum, and Q and A do the same for the minimum, as +1 and
    // -1.
    static constexpr Letter later[] = {
        { 'x', A::clearLoopHold, 0 }, { 'h', A::toggleHelp, 0 }, { 't', A::cycleTheme, 0 },
        { 'w', A::lfoMaximum, 1 },    { 's', A::lfoMaximum, -1 }, { 'q', A::lfoMinimum, 1 },
        { 'a', A::lfoMinimum, -1 },   { 'l', A::toggleLfo, 0 },
    };
    for (const auto& l : later)
        if (typed == l.character)
            return { l.action, l.value };

    if (code == juce::KeyPress::leftKey)
        return { A::moveSelection, -1 };
    if (code == juce::KeyPress::rightKey)
        return { A::moveSelection, 1 };
    if (code == juce::KeyPress::upKey)
        return { A::step, 1 };
    if (code == juce::KeyPress::downKey)
        return { A::step, -1 };
    // A press with no match gives none with value 0.
    return {};
}

} // namespace kelo
