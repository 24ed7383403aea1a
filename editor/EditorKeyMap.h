#pragma once

// Which editor action a key press asks for. Letters and digits are matched
// on the typed character in either case, F-keys, arrows, Space, Delete and
// Backspace on the key code; modifier keys play no part. The first binding
// that matches wins; whether the action then applies (a loop selected, the
// LFO on) is the editor's to decide.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelo
{

enum class EditorKeyAction
{
    none,
    selectLoopAt,     // F1..F12: index 0..11
    toggleRecord,     // R
    togglePlay,       // Space, P
    jumpToEighth,     // 0..7: index is the digit
    savePresetsHold,  // Z
    copyLoop,         // C
    pasteLoop,        // V
    newLoop,          // N
    saveSessionHold,  // O
    loadSessionHold,  // I
    deleteLoopHold,   // Delete, Backspace
    clearLoopHold,    // X
    toggleHelp,       // H
    cycleTheme,       // T
    lfoMaximum,       // W (+1), S (-1)
    lfoMinimum,       // Q (+1), A (-1)
    toggleLfo,        // L
    moveSelection,    // Left (-1), Right (+1)
    step,             // Up (+1), Down (-1)
};

struct EditorKeyBinding
{
    EditorKeyAction action = EditorKeyAction::none;
    int value = 0; // the F-key's index, the digit, or the direction
};

EditorKeyBinding bindingForKey (const juce::KeyPress& key) noexcept;

} // namespace kelo
