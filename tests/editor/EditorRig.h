#pragma once

// Editors over real processors, at a known scale and with their own settings
// folder, for the window and screenshot tests.

#include "EditorEnvironment.h"
#include "EditorSeams.h"
#include "KELOEditor.h"
#include "processor/ProcessorRig.h"

#include <memory>

namespace kelo::test
{

struct EditorRig
{
    explicit EditorRig (const char* uiScale = "1")
        : settings ("KELO_SETTINGS_DIR", folder.getFullPathName().toStdString()), scale ("KELO_UI_SCALE", uiScale)
    {
        resetEditorEnvironment();
        // An editor off screen stands for one in the focused window, with
        // the keyboard focus and no key held.
        editorSeams().windowFocused = [] (const juce::Component&) { return true; };
        editorSeams().keyboardFocusInside = [] (const juce::Component&) { return true; };
        editorSeams().isKeyDown = [] (int) { return false; };
        editorSeams().modifiers = [] { return juce::ModifierKeys(); };
        editorSeams().mousePosition = [] (const juce::Component&) { return juce::Point<float> (-1.0f, -1.0f); };
    }

    ~EditorRig()
    {
        resetEditorEnvironment();
        resetEditorSeams();
    }

    std::unique_ptr<KELOEditor> open (KELOProcessor& processor)
    {
        return std::make_unique<KELOEditor> (processor);
    }

    juce::TemporaryFile folderFile;
    juce::File folder = folderFile.getFile();
    ScopedEnvironment settings;
    ScopedEnvironment scale;
};

} // namespace kelo::test
