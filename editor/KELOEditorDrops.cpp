// Drops of one audio file onto the editor, as a file or as a text naming it:
// checked, imported into the selected loop, reported on the status line and
// in a toast, and logged with the tag "[drop]".

#include "KELOEditor.h"

#include "EditorDrops.h"
#include "EditorEnvironment.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <exception>

namespace kelo
{
namespace
{

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

void logDrop (const juce::String& line)
{
    juce::Logger::writeToLog ("[drop] " + line);
}

constexpr const char* importFailedText = "Failed to import dropped audio.";

} // namespace

bool KELOEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! files.isEmpty();
}

bool KELOEditor::isInterestedInTextDrag (const juce::String& text)
{
    return text.trim().isNotEmpty();
}

// The framework calls these from its event handling: nothing may escape.
void KELOEditor::filesDropped (const juce::StringArray& files, int, int)
{
    try
    {
        handleFileDrop (files, "files");
    }
    catch (...)
    {
        logDrop ("failed: an exception escaped the import");
        setStatusMessage (importFailedText, 1, 3.2, true);
    }
}

void KELOEditor::textDropped (const juce::String& text, int, int)
{
    try
    {
        handleTextDrop (text);
    }
    catch (...)
    {
        logDrop ("failed: an exception escaped the import");
        setStatusMessage (importFailedText, 1, 3.2, true);
    }
}

void KELOEditor::handleFileDrop (const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String ("<none>") : files[0];
    logDrop ("attempt kind=" + kind + " count=" + juce::String (files.size()) + " first=" + quoted (trimForLog (first)));
    if (files.size() == 1)
    {
        importDroppedFile (juce::File (files[0]), kind);
        return;
    }
    setStatusMessage ("Drop exactly one audio file.", 1, 2.8, true);
    logDrop ("rejected: expected exactly one file.");
}

void KELOEditor::handleTextDrop (const juce::String& text)
{
    logDrop ("attempt kind=text chars=" + juce::String (text.length()) + " preview=" + quoted (trimForLog (text)));
    const auto parsed = parseDroppedText (text);
    if (parsed.file)
    {
        importDroppedFile (*parsed.file, "text");
        return;
    }
    setStatusMessage (parsed.error, 1, 3.2, true);
    logDrop ("rejected text payload: " + parsed.error + " firstCandidate=" + quoted (trimForLog (parsed.firstCandidate)));
}

bool KELOEditor::importDroppedFile (const juce::File& file, const juce::String& kind)
{
    const auto selected = loopManager.getSelectedLoopKey();
    if (const auto rejection = checkDroppedFile (file, selected.has_value()))
    {
        setStatusMessage (rejection->message, 1, rejection->seconds, true);
        logDrop ("rejected kind=" + kind + " reason=" + rejection->reason
                 + (rejection->logPath ? " path=" + quoted (file.getFullPathName()) : juce::String()));
        return false;
    }

    const auto settings = toLoopSettings (footerModel.captureSelectedLoopControls());
    auto newHandle = VoiceHandle::invalid();
    juce::String error;
    bool ok = false;
    try
    {
        ok = processor.importAudioFile (file, *selected, &newHandle, &settings, &error);
    }
    catch (const std::exception& e)
    {
        error = importFailedText;
        logDrop (juce::String ("import threw: ") + e.what());
    }
    catch (...)
    {
        error = importFailedText;
    }
    logDrop ("import kind=" + kind + " file=" + quoted (file.getFullPathName()) + " success=" + (ok ? "1" : "0")
             + (error.isNotEmpty() ? " error=" + quoted (error) : juce::String()));

    if (! ok)
    {
        setStatusMessage (error.isNotEmpty() ? error : juce::String (importFailedText), 1, 3.2, true);
        return false;
    }

    loopManager.refreshSelection (true);
    // An import that made the loop anew leaves the old handle behind: the
    // new loop is selected first (which loads it into the footer), so the
    // footer's values below reach it.
    if (newHandle.isWellFormed() && loopManager.getSelectedLoopKey() != std::optional (newHandle))
        loopManager.selectLoop (newHandle);

    // The engine may answer with the whole padded buffer until its next
    // block takes the imported window; the tick then shows the window.
    auto& engine = processor.getEngine();
    const auto length = engine.getLoopLengthSeconds (newHandle);
    if (length.status == EngineStatus::ok)
        footerModel.footerLoopValues.loopLengthSeconds = std::clamp (length.value, 0.005, 600.0);
    const auto window = engine.getLoopWindow (newHandle);
    if (window.status == EngineStatus::ok)
        footerModel.footerLoopValues.loopStartSeconds = std::clamp (window.start, 0.0, 600.0);

    pruneRemovedLoopState();
    footerModel.commitSelectedLoopEdits();
    setStatusMessage ("Imported audio: " + file.getFileName(), 0, 2.0, false);
    return true;
}

void KELOEditor::logDropHost()
{
    juce::PluginHostType host;
    logDrop ("host=" + juce::String (host.getHostDescription()) + " wrapper="
             + editorWrapperName (processor.getResolvedWrapperType()));
}

} // namespace kelo
