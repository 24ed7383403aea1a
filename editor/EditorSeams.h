#pragma once

// What the editor asks of the outside world that tests need to control: the
// clock its animations and holds run on, the keyboard's key and modifier
// state (read from the X display on Linux, absent in unit tests) and the
// random source of particle bursts. One set per process; message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kelo
{

struct EditorSeams
{
    std::function<double()> clockSeconds;            // monotonic seconds
    std::function<bool (int keyCode)> isKeyDown;     // a key held now
    std::function<juce::ModifierKeys()> modifiers;   // modifier keys held now
    std::function<float()> randomFloat;              // uniform in [0, 1)
};

// The seams in force; tests replace members and call resetEditorSeams after.
EditorSeams& editorSeams();
void resetEditorSeams();

double editorNowSeconds();
bool editorKeyDown (int keyCode);
juce::ModifierKeys editorModifiers();
float editorRandomFloat();

} // namespace kelo
