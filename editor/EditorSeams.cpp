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
        [] { return juce::ModifierKeys::getCurrentModifiersRealtime(); },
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
