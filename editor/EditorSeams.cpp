#include "EditorSeams.h"

namespace kelo
{
namespace
{

EditorSeams systemSeams()
{
    return {
        [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; },
        [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); },
        [] {
            // Asking the display for the keys' state is a round trip to the
            // display server, and the editor asks on every tick: the state the
            // window's own key and pointer events left is asked for first, and
            // the server only while that says a modifier is down (it then
            // confirms it, and clears one whose release went to another window).
            const auto fromEvents = juce::ModifierKeys::currentModifiers;
            return fromEvents.isAnyModifierKeyDown() ? juce::ModifierKeys::getCurrentModifiersRealtime() : fromEvents;
        },
        [] { return juce::Random::getSystemRandom().nextFloat(); },
        [] (const juce::Component& c) {
            const auto* peer = c.getPeer();
            return peer != nullptr && peer->isFocused();
        },
        [] (const juce::Component& c) { return c.hasKeyboardFocus (true); },
        [] (const juce::Component& c) { return c.getMouseXYRelative().toFloat(); },
    };
}

} // namespace

EditorSeams& editorSeams()
{
    static EditorSeams seams = systemSeams();
    return seams;
}

void resetEditorSeams()
{
    editorSeams() = systemSeams();
}

double editorNowSeconds()
{
    return editorSeams().clockSeconds();
}

bool editorKeyDown (int keyCode)
{
    return editorSeams().isKeyDown (keyCode);
}

juce::ModifierKeys editorModifiers()
{
    return editorSeams().modifiers();
}

float editorRandomFloat()
{
    return editorSeams().randomFloat();
}

bool editorWindowFocused (const juce::Component& component)
{
    return editorSeams().windowFocused (component);
}

bool editorKeyboardFocusInside (const juce::Component& component)
{
    return editorSeams().keyboardFocusInside (component);
}

juce::Point<float> editorMousePosition (const juce::Component& component)
{
    return editorSeams().mousePosition (component);
}

} // namespace kelo
