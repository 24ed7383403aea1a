#pragma once

// What the editor asks of the outside world that tests need to control: the
// clock its animations and holds run on, the keyboard's key and modifier
// state and the pointer (read from the X display on Linux, absent in unit
// tests), whether the editor's window has the keyboard (a window on screen
// only) and the random source of particle bursts. One set per process;
// message thread.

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
    // The component's window is the focused window.
    std::function<bool (const juce::Component&)> windowFocused;
    // The component or one of its children holds the keyboard focus.
    std::function<bool (const juce::Component&)> keyboardFocusInside;
    // The mouse pointer relative to the component.
    std::function<juce::Point<float> (const juce::Component&)> mousePosition;
};

// The seams in force; tests replace members and call resetEditorSeams after.
EditorSeams& editorSeams();
void resetEditorSeams();

double editorNowSeconds();
bool editorKeyDown (int keyCode);
juce::ModifierKeys editorModifiers();
float editorRandomFloat();
bool editorWindowFocused (const juce::Component& component);
bool editorKeyboardFocusInside (const juce::Component& component);
juce::Point<float> editorMousePosition (const juce::Component& component);

} // namespace kelo
