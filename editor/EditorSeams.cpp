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

} // namespace kelo
